/*
 * Renders an image by marching camera rays through the volumes, and answers the transmittance
 * along single rays. Control runs from rayCasting for each pixel to trace, which repeats walk per
 * time sample; walk clips the ray to the volumes, cuts it where their intervals begin or end and
 * marches the covered segments. Results and the per-volume sample records gather in a RayContext,
 * so a context belongs to one thread, and begin_ray must clear it before a camera ray. The camera
 * setters, update_flags and begin_frame change members that the rays only read, so they must run
 * before rendering starts.
 */
#include "Core/rendering/renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Core/rendering/lighting.h"
#include "Core/rendering/shaded_volume.h"

namespace vlx {
namespace {

// Each new RayContext takes the current value as its seed and advances it atomically, so contexts
// built at once on several threads start from different seeds.
std::atomic<uint64_t> g_context_seed{0x243F6A8885A308D3ull};

inline float largest(const Vec3f& v) { return std::max({v[0], v[1], v[2]}); }

enum class Step { Rejected, Accepted, Ended };

// The most samples one segment of a ray takes: with steps of a tenth of a
// voxel, a segment of 1.6 million voxels. Rays of sane cameras never come
// near it; it bounds the march of any other.
constexpr long kMaxSegmentSteps = 1L << 24;

// The fixed step count of a segment of length L at step h0.
long fixed_step_count(double L, double h0) {
  // The count is rounded up so that the real step L / n does not exceed h0 below the cap: L = 1
  // and h0 = 0.3 give 4 steps of 0.25.
  const double n = std::ceil(L / h0);
  // The negated test also catches NaN and an empty segment, so callers can divide by the result.
  if (!(n >= 1.0)) return 1;
  // Compared as a double first, because converting a value too large for long is undefined.
  return n < double(kMaxSegmentSteps) ? long(n) : kMaxSegmentSteps;
}

}  // namespace

// A negative count gives empty arrays. The mask starts at -1, and walk skips a volume only where
// its entry is 0, so every volume takes part until a caller clears its entry.
RayContext::RayContext(int volume_count)
    : fire_records(size_t(std::max(volume_count, 0))),
      smoke_records(size_t(std::max(volume_count, 0))),
      volume_mask(size_t(std::max(volume_count, 0)), -1),
      random(g_context_seed.fetch_add(0x9E3779B97F4A7C15ull, std::memory_order_relaxed)) {
  if (volume_count > 0) select_volume(0);
  intervals.reserve(size_t(std::max(volume_count, 2)));
}

// Hashes the exact bit patterns, chained from axis to axis, so the order of the coordinates
// matters and 0.0 and -0.0 give different seeds. The same point and h repeat the same seed.
uint64_t seed_of(const Vec3d& point, uint64_t h) {
  for (int a = 0; a < 3; ++a) {
    uint64_t bits;
    std::memcpy(&bits, &point[a], sizeof bits);
    h ^= bits + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h = (h ^ (h >> 31)) * 0xBF58476D1CE4E5B9ull;
  }
  return h;
}

void RayContext::begin_ray() {
  colour = Vec3f{{0, 0, 0}};
  transmittance = Vec3f{{1, 1, 1}};
  cutoff_transmittance = Vec3f{{1, 1, 1}};
  reset_previous_samples();
}

// The previous samples belong to one pass along one ray; without this a new ray or time sample
// would be joined to the end of the last one.
void RayContext::reset_previous_samples() {
  for (SampleRecord& r : fire_records) r.reset_previous();
  for (SampleRecord& r : smoke_records) r.reset_previous();
}

// What the active volumes give at one sample of a camera ray.
struct Renderer::Sums {
  float raw = 0.0f;  // extinction as the volumes answer it
  float s = 0.0f;    // times each volume's extinction scale
  float cut = 0.0f;  // the same over volumes that end rays early
  Vec3f q{{0, 0, 0}};   // emitted and scattered light
  Vec3f qe{{0, 0, 0}};  // the same, each volume's times its extinction scale
};

Renderer::Renderer() = default;

// The field of view is vertical: s is the height of the image plane at the given distance. With 90
// degrees, distance 1 and 200 x 100 pixels, s is 2 and a pixel measures 0.02 both ways. Neither
// dimension may be 0.
void Renderer::set_perspective(unsigned width, unsigned height, double distance, double fov_degrees) {
  image_distance = distance;
  const double s = 2.0 * std::tan(fov_degrees * 3.141592653589793 / 180.0 * 0.5) * distance;
  pixel_width = (double(width) / double(height)) * s / double(width);
  pixel_height = s / double(height);
  image_centre[0] = double(width >> 1);
  image_centre[1] = double(height >> 1);
}

// Pixel height is fixed at 1, so the distance is expressed in pixels: width 1000 with a / b = 2
// gives 2000. b must not be 0.
void Renderer::set_pixel_camera(int32_t width, double a, double b, double pixel_size, double centre_x,
                                double centre_y) {
  image_distance = double(width) * (a / b);
  pixel_width = pixel_size;
  pixel_height = 1.0;
  image_centre[0] = centre_x;
  image_centre[1] = centre_y;
}

// A distance and b of equal sign give a negative pixel width; distance -2 with b 3 gives 1.5. The
// distance must not be 0.
void Renderer::set_view_plane(double distance, double b, double centre_x, double centre_y) {
  image_distance = distance;
  pixel_width = -b / distance;
  pixel_height = 1.0;
  image_centre[0] = centre_x;
  image_centre[1] = centre_y;
}

// Keeps the shutter open only if some volume has velocity data and time_samples is positive;
// otherwise trace walks each ray once. The shutter length is overwritten, so it has to be set
// again before a later call can find it open. Without any content it is left as it was.
void Renderer::update_flags() {
  has_content = false;
  for (const auto& v : volumes)
    if (v && (v->has_fire || v->has_smoke)) has_content = true;
  if (!has_content || !(shutter_length > 0.0)) return;
  for (const auto& v : volumes) {
    if (!v || !v->frame_set) continue;
    if (v->frame_set->field("velocity.u").has_data()) {
      if (time_samples <= 0) shutter_length = 0.0;
      return;
    }
  }
  shutter_length = 0.0;
}

// log_cutoff is the natural logarithm of cutoff. march tests the one and march_transmittance the
// other, so the two must change together.
void Renderer::begin_frame() {
  for (const auto& v : volumes)
    if (v) v->begin_frame();
  cutoff = 0.001;
  log_cutoff = -6.907755278982137;
}

void Renderer::rayCasting(const PixelImage& image, const PixelRect& rect, const std::atomic<bool>* stop,
                          const Lighting* lighting) {
  // The cache is updated first because the image bounds below are limited to its dimensions.
  ray_cache.updateCPU(*this, rect, left_handed);
  sample_count_.store(0, std::memory_order_relaxed);
  rows_skipped_.store(0, std::memory_order_relaxed);
  const int width = std::min(image.width, ray_cache.pixel_rays.nx());
  const int height = std::min(image.height, ray_cache.pixel_rays.ny());
  const int n = int(volumes.size());
  parallel_for_dynamic(0, height, 1, [&](long first, long last) {
    const int thread = loop_thread_number();
    // Lighting is cloned for each block of rows, so that blocks running in parallel do not share
    // one lighting object through their contexts.
    std::shared_ptr<Lighting> light = lighting ? lighting->clone(thread) : std::make_shared<SimpleLighting>();
    RayContext ctx(n);
    ctx.thread = thread;
    ctx.lighting = light.get();
    ctx.kind = kRayCamera;
    uint64_t skipped = 0;
    for (long i = first; i < last; ++i) {
      // A stop does not leave the loop: the remaining rows are passed over and counted, keep their
      // old pixels and are not reported to row_finished.
      if (stop && stop->load(std::memory_order_relaxed)) {
        ++skipped;
        continue;
      }
      // Each row draws from its own stream, so an image does not depend on
      // which thread rendered which row.
      ctx.random.seed(0x9E3779B97F4A7C15ull * uint64_t(i + 1) + 0xD1B54A32D192ED03ull);
      uint8_t* row = image.pixels + size_t(i) * size_t(image.stride);
      for (int j = 0; j < width; ++j) {
        ctx.ray = ray_cache.ray(j, int(i));
        ctx.begin_ray();
        if (ctx.ray.end > ctx.ray.start) trace_ray(ctx);
        const float knee = highlight_knee;
        const uint32_t word = encode_srgb8(compress_highlights(ctx.colour[0], knee)) +
                              256u * encode_srgb8(compress_highlights(ctx.colour[1], knee)) +
                              65536u * encode_srgb8(compress_highlights(ctx.colour[2], knee)) + 255u * 16777216u;
        // The bytes are taken out by shifts, so memory holds red, green, blue and alpha 255 in
        // that order whatever the byte order of the machine.
        const uint8_t bytes[4] = {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
        std::memcpy(row + 4 * size_t(j), bytes, 4);
      }
      // Called from the worker threads, so the callback must bear concurrent calls and rows
      // arriving out of order.
      if (row_finished) row_finished(int32_t(i));
    }
    sample_count_.fetch_add(ctx.samples, std::memory_order_relaxed);
    if (skipped) rows_skipped_.fetch_add(skipped, std::memory_order_relaxed);
  });
}

bool Renderer::trace_ray(RayContext& context) const { return trace(context, true); }

bool Renderer::trace_transmittance(RayContext& context) const { return trace(context, false); }

// With an open shutter the ray is walked at evenly spaced times that share one random shift:
// length 0.5 and 5 samples lie 0.1 apart. Transmittance restarts from its incoming value for each
// time and is averaged, while colour simply accumulates across the walks.
bool Renderer::trace(RayContext& ctx, bool camera) const {
  if (!(shutter_length > 0.0)) return walk(ctx, camera);
  const int samples = std::max(time_samples, 1);
  const double dt = shutter_length / double(samples);
  ctx.time = ctx.random.offset() * dt;
  const Vec3f t0 = ctx.transmittance, c0 = ctx.cutoff_transmittance;
  Vec3f t_sum{{0, 0, 0}}, c_sum{{0, 0, 0}};
  bool hit = false;
  for (int i = 0; i < samples; ++i) {
    if (i > 0) {
      ctx.reset_previous_samples();
      ctx.transmittance = t0;
      ctx.cutoff_transmittance = c0;
    }
    hit = walk(ctx, camera) || hit;
    t_sum += ctx.transmittance;
    c_sum += ctx.cutoff_transmittance;
    ctx.time += dt;
  }
  const float inv = 1.0f / float(samples);
  // This scales everything in colour, including what was there before the call, so colour has to
  // be 0 on entry.
  ctx.colour *= inv;
  ctx.transmittance = t_sum * inv;
  ctx.cutoff_transmittance = c_sum * inv;
  return hit;
}

// Returns false, with the ray unchanged, when no volume is hit. Otherwise the ray's start and end
// are replaced by the range from the first entry to the last exit, gaps between volumes included.
bool Renderer::walk(RayContext& ctx, bool camera) const {
  std::vector<VolumeInterval>& iv = ctx.intervals;
  iv.clear();
  for (size_t k = 0; k < volumes.size(); ++k) {
    const ShadedVolume* v = volumes[k].get();
    if (!v || ctx.volume_mask[k] == 0 || !v->renderable) continue;
    const uint32_t mask = (ctx.kind & kRayLightSample) ? v->exclude_mask_flagged : v->exclude_mask;
    if (uint32_t(ctx.kind) & mask) continue;
    // Each volume clips its own copy, so one volume's bounds do not shorten the ray for the next.
    // The clipped origin and direction are kept per interval, while the parameter t is common to
    // all of them.
    Ray r = ctx.ray;
    double remaining = 0.0;
    if (!v->clip_ray(r, remaining)) continue;
    VolumeInterval in;
    in.volume = v;
    in.index = int(k);
    in.origin = r.origin;
    in.direction = r.direction;
    in.t_enter = r.start;
    in.t_exit = r.end;
    iv.push_back(in);
  }
  if (iv.empty()) return false;
  // A single interval needs no events: it is one segment with the volume's own step.
  if (iv.size() == 1) {
    VolumeInterval& in = iv[0];
    in.active = true;
    ctx.ray.start = in.t_enter;
    ctx.ray.end = in.t_exit;
    march_segment(ctx, camera, (camera ? in.volume->camera_step : in.volume->shadow_step) * in.volume->voxel_size,
                  in.volume->voxel_size);
    return true;
  }
  std::vector<IntervalEvent>& ev = ctx.events;
  ev.clear();
  for (size_t k = 0; k < iv.size(); ++k) {
    ev.push_back({true, iv[k].t_enter, int(k)});
    ev.push_back({false, iv[k].t_exit, int(k)});
  }
  // At equal t entries come before exits, so even an interval of length 0 is opened before it is
  // closed and the active count never drops below 0. Volumes over [1, 4] and [3, 6] give the
  // events 1, 3, 4, 6 and so three segments, the middle one with both active.
  std::sort(ev.begin(), ev.end(), [](const IntervalEvent& a, const IntervalEvent& b) {
    if (a.t != b.t) return a.t < b.t;
    return a.entering && !b.entering;
  });
  ctx.ray.start = ev.front().t;
  int active = 0;
  for (size_t i = 0; i < ev.size(); ++i) {
    if (i > 0) {
      ctx.ray.end = ev[i].t;
      // Gaps between volumes and segments of no length are not marched.
      if (active > 0 && ev[i].t > ev[i - 1].t) {
        double step = HUGE_VAL, max_step = HUGE_VAL;
        for (const VolumeInterval& in : iv) {
          if (!in.active) continue;
          // The finest active volume sets the step, so a coarse volume overlapping it does not
          // make the march miss its detail.
          step = std::min(step, (camera ? in.volume->camera_step : in.volume->shadow_step) * in.volume->voxel_size);
          max_step = std::min(max_step, in.volume->voxel_size);
        }
        march_segment(ctx, camera, step, max_step);
      }
    }
    ctx.ray.start = ev[i].t;
    iv[size_t(ev[i].interval)].active = ev[i].entering;
    active += ev[i].entering ? 1 : -1;
  }
  ctx.ray.start = ev.front().t;
  ctx.ray.end = ev.back().t;
  return true;
}

void Renderer::march_segment(RayContext& ctx, bool camera, double step, double max_step) const {
  if (camera)
    march(ctx, step, max_step);
  else
    march_transmittance(ctx, step, ctx.ray.start, ctx.ray.end);
}

// Run after a sample is finished, and only for active volumes, since the others were not sampled
// in this segment.
void Renderer::exchange_active(RayContext& ctx) const {
  for (const VolumeInterval& in : ctx.intervals)
    if (in.active) {
      ctx.fire_records[size_t(in.index)].exchange();
      ctx.smoke_records[size_t(in.index)].exchange();
    }
}

// Sums the active volumes at one t, each at its own point. Only the first extinction component is
// used, so a camera ray is dimmed equally in all colours. Matte volumes give extinction alone;
// march adds their colour.
void Renderer::sample_shaded(RayContext& ctx, double t, Sums& sums) const {
  sums = Sums();
  for (const VolumeInterval& in : ctx.intervals) {
    if (!in.active) continue;
    ctx.select_volume(in.index);
    ctx.sample_t = t;
    const Vec3d p = in.origin + in.direction * t;
    Vec3f ext{{0, 0, 0}}, c{{0, 0, 0}};
    if (in.volume->matte)
      in.volume->extinction(ctx, ext, p);
    else
      in.volume->shade(ctx, c, ext, p);
    ++ctx.samples;
    const float e = float(in.volume->extinction_scale);
    sums.raw += ext[0];
    sums.s += e * ext[0];
    if (!in.volume->cutoff_exempt) sums.cut += e * ext[0];
    sums.q += c;
    sums.qe += c * e;
  }
}

void Renderer::march(RayContext& ctx, double h0, double max_step) const {
  // The matte colour of the first matte volume of the segment.
  const Vec3f* matte = nullptr;
  for (const VolumeInterval& in : ctx.intervals)
    if (in.active && in.volume->matte) {
      matte = &in.volume->matte_color;
      break;
    }
  // Adds one step of length h: its light attenuated by the transmittance
  // so far, then its own attenuation, then Russian roulette once the
  // transmittance is low. Where the extinction is 0 the step's light is the
  // limit of the same formula, emission times extinction scale times h.
  // With can_reject a step whose light exceeds the adaptive threshold is
  // refused before anything is applied.
  auto step = [&](const Sums& s, double h, bool can_reject, float& m) {
    const Vec3f before = ctx.transmittance;
    Vec3f K;
    float w = 1.0f;
    if (s.raw > 0.0f) {
      // The light of a step is q * (1 - exp(-x)) / raw, the integral over a step of constant
      // extinction. With raw 2, scale 0.5 and h 0.1, x is 0.1 and the factor 0.0476, close to the
      // limit 0.05 used at zero extinction. expm1 keeps the digits that 1 - exp(-x) would lose for
      // small x.
      const float x = float(double(s.s) * h);
      w = std::exp(-x);
      K = mul(s.q * (-std::expm1(-x) / s.raw), before);
    } else {
      K = mul(s.qe * float(h), before);
    }
    m = largest(K);
    if (can_reject && m > adaptive_threshold) return Step::Rejected;
    ctx.colour += K;
    if (s.raw > 0.0f) {
      if (matte) ctx.colour += mul(*matte, before) * (1.0f - w);
      ctx.transmittance *= w;
      ctx.cutoff_transmittance *= s.cut == s.s ? w : std::exp(-float(double(s.cut) * h));
      // Half of the rays below the cutoff end here and the survivors count double, which keeps the
      // expected result. Volumes exempt from the cutoff are not in this transmittance, so they
      // cannot end a ray.
      if (cutoff > double(largest(ctx.cutoff_transmittance))) {
        if (ctx.random.unit() >= 0.5) return Step::Ended;
        ctx.transmittance *= 2.0f;
        ctx.cutoff_transmittance *= 2.0f;
      }
    }
    return Step::Accepted;
  };
  auto lit = [](const Sums& s) { return s.raw > 0.0f || largest(s.q) > 0.0f; };

  const double tmin = ctx.ray.start, tmax = ctx.ray.end;
  const double L = tmax - tmin;
  Sums s;
  float m = 0.0f;
  if (!adaptive_steps) {
    const long n = fixed_step_count(L, h0);
    const double h = L / double(n);
    // One random shift for the whole segment turns the banding of regular steps into noise.
    double t = tmin + ctx.random.offset() * h;
    for (long i = 0; i < n; ++i) {
      sample_shaded(ctx, t, s);
      if (lit(s) && step(s, h, false, m) == Step::Ended) return;
      exchange_active(ctx);
      t += h;
    }
    return;
  }
  // Adaptive steps: h0 times a power of two, never above h_max. Every
  // sample stands for the span from the previous one (the first from the
  // segment's start) up to itself, the last sample lies on the segment's
  // end, so the whole segment is integrated once.
  double t_prev = tmin + ctx.random.offset() * h0;
  double span_start = tmin;
  // The segment divided into whole steps no longer than max_step: L = 10 and max_step = 3 give 4
  // steps, so 2.5.
  const double h_max = L / std::ceil(L / max_step);
  double h = h0;
  double t = std::min(t_prev + h, tmax);
  for (long samples = 0; samples < 4 * kMaxSegmentSteps; ++samples) {
    sample_shaded(ctx, t, s);
    if (lit(s)) {
      // Only steps longer than h0 can be refused, so repeated halving ends at h0, where the sample
      // is taken whatever its light.
      const Step r = step(s, t - span_start, h > h0, m);
      if (r == Step::Rejected) {
        // t_prev, span_start and the sample records stay as they are, so the retry covers the same
        // span's beginning with a nearer sample.
        h *= 0.5;
        t = std::min(t_prev + h, tmax);
        continue;
      }
      if (r == Step::Ended) return;
      // Doubling the step roughly doubles its light, so growing only below a quarter of the
      // threshold leaves room before the next refusal.
      if (2.0 * h <= h_max && m < 0.25f * adaptive_threshold) h *= 2.0;
    }
    exchange_active(ctx);
    t_prev = t;
    span_start = t;
    if (!(tmax > t_prev)) break;
    const double next = std::min(t_prev + h, tmax);
    // Stops when h is too small to change t in double precision; the loop would otherwise repeat
    // the same point.
    if (!(next > t_prev)) break;
    t = next;
  }
}

// Sums extinction without the step length and applies exp(-h * sum) once at the end, which saves
// an exponential per sample.
void Renderer::march_transmittance(RayContext& ctx, double h0, double tmin, double tmax) const {
  const double L = tmax - tmin;
  const long n = fixed_step_count(L, h0);
  const double h = L / double(n);
  double t = tmin + ctx.random.offset() * h;
  double D[3] = {0, 0, 0}, Dc[3] = {0, 0, 0};
  // The cutoff in units of that sum. With h = 0.5 it is about -13.8, so roulette starts once the
  // sum passes 13.8; subtracting ln 2 / h, here 1.386, doubles the transmittance.
  const double q = log_cutoff / h;
  constexpr double kLn2 = 0.6931471805599453;
  if (ctx.intervals.size() == 1 && ctx.intervals[0].active) {
    // One volume, the common case: the same march without the interval
    // bookkeeping per sample.
    const VolumeInterval& in = ctx.intervals[0];
    const ShadedVolume& v = *in.volume;
    ctx.select_volume(in.index);
    SampleRecord& fire = *ctx.current_fire_record;
    SampleRecord& smoke = *ctx.current_smoke_record;
    const double e = double(float(v.extinction_scale));
    double depth = 0.0;
    for (long i = 0; i < n; ++i) {
      ++ctx.samples;
      ctx.sample_t = t;
      Vec3f ext;
      v.extinction(ctx, ext, in.origin + in.direction * t);
      depth += e * double(ext[0]);
      if (q > -depth) {
        if (ctx.random.unit() >= 0.5) break;
        depth -= kLn2 / h;
      }
      fire.exchange();
      smoke.exchange();
      t += h;
    }
    const float f = float(std::exp(-h * depth));
    ctx.transmittance *= f;
    if (!v.cutoff_exempt) ctx.cutoff_transmittance *= f;
    return;
  }
  // Overlapping volumes add up in the same sum, kept per colour component; Dc leaves out the
  // volumes exempt from the cutoff.
  for (long i = 0; i < n; ++i) {
    for (const VolumeInterval& in : ctx.intervals) {
      if (!in.active) continue;
      ctx.select_volume(in.index);
      ctx.sample_t = t;
      Vec3f ext;
      in.volume->extinction(ctx, ext, in.origin + in.direction * t);
      ++ctx.samples;
      const double e = double(float(in.volume->extinction_scale));
      for (int c = 0; c < 3; ++c) {
        D[c] += e * double(ext[c]);
        if (!in.volume->cutoff_exempt) Dc[c] += e * double(ext[c]);
      }
    }
    if (q > -std::max({D[0], D[1], D[2]})) {
      if (ctx.random.unit() >= 0.5) break;
      for (int c = 0; c < 3; ++c) {
        D[c] -= kLn2 / h;
        Dc[c] -= kLn2 / h;
      }
    }
    exchange_active(ctx);
    t += h;
  }
  // Without exempt volumes both sums are identical and one exponential per component serves both.
  const bool same = D[0] == Dc[0] && D[1] == Dc[1] && D[2] == Dc[2];
  for (int c = 0; c < 3; ++c) {
    const float f = float(std::exp(-h * D[c]));
    ctx.transmittance[c] *= f;
    ctx.cutoff_transmittance[c] *= same ? f : float(std::exp(-h * Dc[c]));
  }
}

}  // namespace vlx
