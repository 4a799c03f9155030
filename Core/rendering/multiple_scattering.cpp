/*
 * Computes the light scattered inside a volume on a grid of its own and serves it to the renderer.
 * init() displaces the volume's channels if needed, has init_radiance_fields() store the direct
 * light and the starting radiance, and lets run_sweeps() carry that radiance through the
 * propagation map, one scattering order per sweep. Each order becomes the source of the next and
 * is added to light_grid, which lookup() reads afterwards. During init() the volume's samplers may
 * be replaced for a while, so nothing else may use the volume then.
 */
#include "Core/rendering/multiple_scattering.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "Core/math/field_pool.h"
#include "Core/math/field_sampling.h"
#include "Core/rendering/lighting.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

using Clock = std::chrono::steady_clock;
// Least time between two progress calls within the long loops; the calls at the start and end of a
// stage do not wait for it.
constexpr auto kProgressInterval = std::chrono::milliseconds(500);

// The order of the tests sends NaN to 0.
inline float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// Stream formatting keeps small norms readable, where std::to_string would print 1e-8 as 0.000000.
std::string norm_text(float v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

// The medium of the sweeps: the volume's extinction and smoke colour per
// grid cell (which the sweeps do not change, so they are tabulated once) and
// the current order's radiance as the source.
class ScatteringMedium : public PropagationMedium {
 public:
  // Needs ms.scattered at its final size, and keeps references, so both arguments must outlive the
  // medium. Because the source is read through ms_ at each call, one medium serves all sweeps
  // although scattered is swapped between them.
  ScatteringMedium(const MultipleScattering& ms, const ShadedVolume& v) : ms_(ms), v_(v) {
    // Channel values are read directly at the cell when the grid has the
    // channels' dims; otherwise (another resolution, or a channel of other
    // dims) they are interpolated.
    direct_ = ms.resolution == 1.0;
    // A channel without a grid does not prevent direct reading, since properties() takes it as 0.
    for (const ShaderBase* s : {static_cast<const ShaderBase*>(&v.smoke_shader), static_cast<const ShaderBase*>(&v.fire_shader)})
      for (const ChannelSampler* c : {&s->primary_channel, &s->secondary_channel})
        if (c->grid && !c->grid->same_dims(ms.scattered)) direct_ = false;
    const Vec3i d = ms.scattered.dims();
    table_.resize(d);
    parallel_for_dynamic(0, d[2], 1, [&](long z0, long z1) {
      for (long z = z0; z < z1; ++z)
        for (int y = 0; y < d[1]; ++y)
          for (int x = 0; x < d[0]; ++x) {
            float extinction;
            Vec3f loss;
            properties(x, y, int(z), extinction, loss);
            table_(x, y, int(z)) = Vec4f{{extinction, loss[0], loss[1], loss[2]}};
          }
    });
  }

  void sample(int x, int y, int z, float& extinction, Vec3f& loss, Vec3f& source) const override {
    const Vec4f& t = table_(x, y, z);
    extinction = t[0];
    loss = Vec3f{{t[1], t[2], t[3]}};
    // Stays constant during a sweep, because the deposits go to scattered_next.
    source = ms_.scattered(x, y, z);
  }

 private:
  void properties(int x, int y, int z, float& extinction, Vec3f& loss) const {
    const FireShader& fire = v_.fire_shader;
    const SmokeShader& smoke = v_.smoke_shader;
    // Without fire these defaults leave the smoke untouched: no fire density, and a full share a
    // of smoke.
    float sigma_f = 0.0f, a = 1.0f, sigma;
    if (direct_) {
      auto at = [&](const ChannelSampler& c) { return c.grid ? (*c.grid)(x, y, z) : 0.0f; };
      if (v_.has_fire) {
        sigma_f = fire.density_of(fire.has_secondary() ? at(fire.secondary_channel) : at(fire.primary_channel));
        // The share of smoke the fire leaves: a consumption of 0.5 and a fire density of 1.2 give
        // 1 - 0.6 = 0.4. Dense fire brings it to 0, never below.
        a = clamp01(1.0f - fire.smoke_consumption * sigma_f);
      }
      const float t1 = smoke.curve.evaluate(at(smoke.primary_channel));
      // Without a secondary channel the density follows the primary curve value that also picks
      // the colour.
      const float d = smoke.has_secondary() ? smoke.secondary_curve.evaluate(at(smoke.secondary_channel)) : t1;
      loss = smoke.color_ramp.evaluate(t1) * a;
      // The denser of smoke and fire counts, not their sum: density_scale 2, d = 0.5 and a = 0.4
      // make 0.4 for the smoke, so a fire density of 1.2 wins.
      sigma = std::max(smoke.density_scale * d * a, sigma_f);
    } else {
      // Grid cells are turned into voxel coordinates: at resolution 0.5, cell 3 lies at voxel 6.
      const Vec3d p{{x * ms_.inverse_resolution, y * ms_.inverse_resolution, z * ms_.inverse_resolution}};
      if (v_.has_fire) {
        const ChannelSampler& c = fire.has_secondary() ? fire.secondary_channel : fire.primary_channel;
        const float f = c.grid ? sample_trilinear(*c.grid, 0.0f, float(p[0]), float(p[1]), float(p[2])) : 0.0f;
        sigma_f = fire.density_of(f);
        a = clamp01(1.0f - fire.smoke_consumption * sigma_f);
      }
      Vec3f colour;
      float e;
      smoke.sample_point(p, colour, e);
      loss = colour * a;
      // Must follow the same rule as the direct branch, or the result would depend on which way
      // the channels were read.
      sigma = std::max(a * e, sigma_f);
    }
    // The scale applies to the extinction alone; the loss, which sets the deposits, stays
    // unscaled.
    extinction = sigma * ms_.extinction_scale;
  }

  const MultipleScattering& ms_;
  const ShadedVolume& v_;
  bool direct_;
  FieldT<Vec4f> table_;
};

// Lookup of a colour grid: cubic B-spline where the 4x4x4 points lie
// inside (mode 2), else trilinear, clamped in mode 2 and 0 outside otherwise.
Vec3f lookup_grid(const FieldT<Vec3f>& g, int mode, const float p[3]) {
  const Vec3i n = g.dims();
  if (mode == 2) {
    // The conversion truncates toward zero, so a coordinate of -0.5 gives 0; the test below still
    // rejects it because the spline needs a neighbour at c - 1.
    const int c[3] = {int(p[0]), int(p[1]), int(p[2])};
    bool inside = true;
    // The spline reads c - 1 to c + 2, which must stay within 0 to n - 1: with n = 8, c may run
    // from 1 to 5.
    for (int a = 0; a < 3; ++a) inside = inside && 1 <= c[a] && c[a] <= n[a] - 3;
    if (inside) {
      float w[3][4];
      for (int a = 0; a < 3; ++a) bspline_weights(p[a] - float(c[a]), w[a]);
      Vec3f sum{{0, 0, 0}};
      for (int k = 0; k < 4; ++k)
        for (int j = 0; j < 4; ++j) {
          // Points at the first of four neighbours along x, which lie next to each other in
          // memory.
          const Vec3f* row = g.row(c[1] - 1 + j, c[2] - 1 + k) + (c[0] - 1);
          const float wyz = w[1][j] * w[2][k];
          for (int i = 0; i < 4; ++i) sum += row[i] * (w[0][i] * wyz);
        }
      return sum;
    }
  }
  LatticeCell cell;
  // A position the lattice refuses yields black.
  if (!lattice_cell(n, p, mode == 2, cell)) return Vec3f{{0, 0, 0}};
  Vec3f v[2][2][2];
  for (int dz = 0; dz < 2; ++dz)
    for (int dy = 0; dy < 2; ++dy)
      for (int dx = 0; dx < 2; ++dx)
        v[dz][dy][dx] = g(dx ? cell.hi[0] : cell.lo[0], dy ? cell.hi[1] : cell.lo[1], dz ? cell.hi[2] : cell.lo[2]);
  return blend_trilinear(cell, v);
}

}  // namespace

// ---- colour grid operations -------------------------------------------------

float infnorm(const FieldT<Vec3f>& f) {
  const int nx = f.nx();
  const long rows = long(f.ny()) * long(f.nz());
  // An empty grid has norm 0, which run_sweeps() would take as converged.
  if (nx <= 0 || rows <= 0) return 0.0f;
  return parallel_reduce(
      0, rows, row_grain(nx), 0.0f,
      [&](long b, long e) {
        float m = 0.0f;
        for (long r = b; r < e; ++r) {
          // Rows are reached through the stride and read up to nx, so padding cannot affect the
          // result.
          const Vec3f* row = f.data() + size_t(r) * size_t(f.stride());
          for (int x = 0; x < nx; ++x)
            for (int c = 0; c < 3; ++c) m = std::max(m, std::fabs(row[x][c]));
        }
        return m;
      },
      [](float a, float b) { return std::max(a, b); });
}

float min(const FieldT<Vec3f>& f) {
  const int nx = f.nx();
  const long rows = long(f.ny()) * long(f.nz());
  const float inf = std::numeric_limits<float>::infinity();
  // Infinity is the neutral value of a minimum, so an empty grid never lowers a combined result.
  if (nx <= 0 || rows <= 0) return inf;
  return parallel_reduce(
      0, rows, row_grain(nx), inf,
      [&](long b, long e) {
        float m = inf;
        for (long r = b; r < e; ++r) {
          const Vec3f* row = f.data() + size_t(r) * size_t(f.stride());
          for (int x = 0; x < nx; ++x)
            for (int c = 0; c < 3; ++c) m = std::min(m, row[x][c]);
        }
        return m;
      },
      [](float a, float b) { return std::min(a, b); });
}

void scale(FieldT<Vec3f>& f, float s) {
  Vec3f* d = f.data();
  // Runs over the padding too, which allows one flat loop instead of a loop per row.
  parallel_for(0, long(f.padded_size()), kCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) d[i] *= s;
  });
}

void add(FieldT<Vec3f>& a, const FieldT<Vec3f>& b) {
  // Checked first because the loop below indexes b with a's padded size.
  if (!a.same_dims(b)) throw FieldDimensionMismatchException("Core/rendering/multiple_scattering", __LINE__);
  Vec3f* d = a.data();
  const Vec3f* s = b.data();
  parallel_for(0, long(a.padded_size()), kCellGrain, [&](long i0, long i1) {
    for (long i = i0; i < i1; ++i) d[i] += s[i];
  });
}

// ---- displacement -------------------------------------------------------------

void displace_channel(DisplacedChannelCache& cache, ChannelSampler& sampler, const ShadedVolume& volume, bool smoke) {
  // A sampler without data stays as it is.
  if (!sampler.field.has_data()) return;
  // The cache is keyed by the sampler's address. A first request creates an empty entry to fill,
  // and a repeated one for the same sampler reuses the finished copy.
  std::shared_ptr<FieldT<float>>& copy = cache[&sampler];
  if (!copy) {
    const FieldT<float>& channel = sampler.grid ? *sampler.grid : sampler.field.cpu();
    PooledFieldGuard guard;
    guard.acquire(channel.dims());
    FieldT<float>& out = *guard;
    const DisplacementNoise& noise = smoke ? volume.smoke_noise : volume.fire_noise;
    const double s = smoke ? volume.smoke_time_offset : volume.fire_time_offset;
    parallel_for(0, out.nz(), 1, [&](long b, long e) {
      for (long z = b; z < e; ++z)
        for (int y = 0; y < out.ny(); ++y)
          for (int x = 0; x < out.nx(); ++x) {
            // Each output voxel fetches its value from its displaced position, so it is written
            // exactly once and the threads do not meet.
            const Vec3d q = volume.displaced_position(Vec3d{{double(x), double(y), double(z)}}, noise, s);
            out(x, y, int(z)) = sample_trilinear(channel, 0.0f, float(q[0]), float(q[1]), float(q[2]));
          }
    });
    // Stored after the loop, so an exception on the way leaves an empty entry rather than a
    // half-filled grid.
    copy = guard.field;
  }
  // Replaces the sampler's field but keeps its interpolation; init() puts the former sampler back.
  sampler.assign(MField(copy), sampler.interpolation);
}

// ---- multiple scattering ---------------------------------------------------------

MultipleScattering::MultipleScattering(int mode_, int sweeps_, int sub_samples, int directions_per_side,
                                       double resolution_, double extinction_scale_, double scattering_scale_,
                                       double emission_scale_, double length_scale_)
    : mode(mode_),
      length_scale(length_scale_),
      resolution(resolution_),
      inverse_resolution(1.0 / resolution_),
      extinction_scale(float(extinction_scale_)),
      scattering_scale(float(scattering_scale_)),
      emission_scale(float(emission_scale_)),
      sweeps(sweeps_),
      map(sub_samples, directions_per_side) {}

bool MultipleScattering::init(Lighting& lighting, ShadedVolume& volume, const IlluminationProgress& progress) {
  if (!volume.frame_set) return false;
  Clock::time_point last_call = Clock::now();
  progress(0, 1, 1, 2);
  const Vec3i dims = illumination_grid_dims(volume.frame_set->voxel_bounds(), resolution);

  // The samplers are displaced below; whatever happens, the volume gets its
  // own back and the working grids go.
  ChannelSampler* samplers[4] = {&volume.smoke_shader.primary_channel, &volume.smoke_shader.secondary_channel,
                                 &volume.fire_shader.primary_channel, &volume.fire_shader.secondary_channel};
  // Copies taken before any displacement. The guard below restores them on every way out,
  // exceptions included. light_grid is left out of the clean-up because lookup() needs it, so
  // after a stopped run it may hold a partial result.
  ChannelSampler saved[4] = {*samplers[0], *samplers[1], *samplers[2], *samplers[3]};
  ScopeExit clean_up([&] {
    map.clear();
    scattered = FieldT<Vec3f>();
    scattered_next = FieldT<Vec3f>();
    for (int i = 0; i < 4; ++i) *samplers[i] = saved[i];
  });

  if (volume.smoke_time_shift != 0.0 || volume.fire_time_shift != 0.0) {
    DisplacedChannelCache cache;
    if (volume.has_smoke && volume.smoke_time_shift != 0.0) {
      displace_channel(cache, volume.smoke_shader.primary_channel, volume, true);
      if (volume.smoke_shader.secondary_channel.field.has_data())
        displace_channel(cache, volume.smoke_shader.secondary_channel, volume, true);
    }
    if (volume.has_fire && volume.fire_time_shift != 0.0) {
      displace_channel(cache, volume.fire_shader.primary_channel, volume, false);
      if (volume.fire_shader.secondary_channel.field.has_data())
        displace_channel(cache, volume.fire_shader.secondary_channel, volume, false);
    }
  }

  // Comes after the displacement, so that the fire is sampled where the noise has moved it. The
  // same volume serves as the medium and as the one the lights are asked about.
  init_radiance_fields(lighting, volume, volume, dims, [&](int done, int total) { return progress(done, total, 1, 2); });

  // The edge of a grid cell in scaled length units: resolution 0.5, length_scale 1 and voxel_size
  // 0.1 give 0.2.
  const double step = inverse_resolution * length_scale * volume.voxel_size;
  // Six directions of about ten runs per sweep. Short axes have fewer runs and the sweeps may end
  // early, so the count can stay below this total; the last progress call fills the gap.
  const int total = 60 * sweeps;
  // A true answer from progress asks to stop, here and in the loops.
  if (progress(0, total, 2, 2)) return false;
  // With sweeps below 1 just the direct light remains in light_grid.
  if (sweeps >= 1 && !run_sweeps(volume, dims, step, progress, last_call)) return false;
  progress(total, total, 2, 2);
  log_message("done infnrm(U) " + norm_text(infnorm(scattered)) + " infnrm(I) " + norm_text(infnorm(light_grid)), LogLevel::Detail);
  return true;
}

bool MultipleScattering::run_sweeps(ShadedVolume& volume, const Vec3i& dims, double step,
                                    const IlluminationProgress& progress, Clock::time_point& last_call) {
  // Both counts enter order_scale, which reduces to 1 / (6 n^2 m^2 step): n = 2, m = 2 and step =
  // 0.5 give 1/48.
  const int n = map.directions_per_side, m = map.sub_samples;
  // The weight of one direction's share of the scattered light; without
  // sub-rays or directions nothing is carried.
  const float order_scale =
      (n >= 1 && m >= 1) ? float((1.0 / (6.0 * n * n)) * ((step / m) * (step / m)) / (step * step * step)) : 0.0f;
  const int total = 60 * sweeps;
  int counter = 0;
  const ScatteringMedium medium(*this, volume);
  // The end tests stand at the bottom, so one sweep takes place whatever the count.
  for (int i = 0;; ++i) {
    log_message("sweep " + std::to_string(i) + " infnrm(U) " + norm_text(infnorm(scattered)), LogLevel::Detail);
    // The propagation map adds to its output, so the previous contents must go first.
    fill_storage(scattered_next, Vec3f{{0, 0, 0}});
    for (int d = 0; d < 6; ++d) {
      // Also zeroes the rays, so no light passes from one direction to the next.
      map.setup(dims, d);
      const int count = dims[d % 3];
      // Slices are carried in runs of about a tenth of the direction, after
      // each of which progress may be reported.
      double last_fraction = 0.0;
      // A run grows until it covers a tenth of the axis: with count 100 the first takes slices 0
      // to 9, while with count 4 each slice is its own run. The order of the runs matters, as the
      // rays carry their radiance from one to the next.
      for (int first = 0; first < count;) {
        int end = first + 1;
        while (end < count && double(end) / double(count) - last_fraction < 0.1) ++end;
        map.propagate(medium, scattered_next, first, end, step);
        first = end;
        last_fraction = double(end) / double(count);
        const Clock::time_point now = Clock::now();
        if (now - last_call >= kProgressInterval) {
          last_call = now;
          // Stopping here leaves light_grid with the orders completed so far; the unfinished one
          // is not added.
          if (progress(counter, total, 2, 2)) return false;
        }
        ++counter;
      }
    }
    // After the swap the new order is the source of the next sweep. It must be scaled before it is
    // added, or light_grid would receive the raw sum over all sub-rays and directions.
    scattered.swap(scattered_next);
    scale(scattered, order_scale);
    add(light_grid, scattered);
    // Further orders are skipped once the largest component falls below this limit.
    if (infnorm(scattered) < 0.01f) break;
    if (!(i + 1 < sweeps)) break;
  }
  return true;
}

bool MultipleScattering::init_radiance_fields(Lighting& lighting, ShadedVolume& volume,
                                              const ShadedVolume& light_volume, const Vec3i& dims,
                                              const std::function<bool(int, int)>& step) {
  light_grid.resize(dims);
  scattered_next.resize(dims);
  scattered.resize(dims);
  const int nx = dims[0], ny = dims[1], nz = dims[2];

  const int previous_threads = parallel_max_threads();
  // A threads value below 1 keeps the current limit. The guard restores the old one even when the
  // loop throws.
  set_parallel_max_threads(threads >= 1 ? threads : previous_threads);
  ScopeExit restore_threads([&] { set_parallel_max_threads(previous_threads); });

  std::atomic<bool> stop{false};
  std::atomic<long> rows_done{0};
  // The callback is called just from the thread that entered this method, so it need not cope with
  // several threads.
  const std::thread::id caller = std::this_thread::get_id();
  Clock::time_point last_call = Clock::now();
  const FireShader& fire = volume.fire_shader;
  parallel_for_dynamic(0, nz, 1, [&](long z0, long z1) {
    // A Lighting holds a cursor, so each chunk of slices works on its own clone.
    const std::shared_ptr<Lighting> light = lighting.clone(loop_thread_number());
    for (long z = z0; z < z1; ++z) {
      // Once stop is set, the remaining cells keep whatever the resize left in them.
      if (stop.load(std::memory_order_acquire)) return;
      for (int y = 0; y < ny; ++y) {
        if (stop.load(std::memory_order_acquire)) return;
        for (int x = 0; x < nx; ++x) {
          const Vec3d p{{x * inverse_resolution, y * inverse_resolution, double(z) * inverse_resolution}};
          Vec3f e{{0, 0, 0}};
          float a = 1.0f;
          if (volume.has_fire) {
            Vec3f c;
            float sigma;
            fire.sample_point(p, c, sigma);
            e = c * emission_scale;
            // The share of smoke the fire leaves, as in the medium's properties().
            a = clamp01(1.0f - sigma * fire.smoke_consumption);
          }
          Vec3f L{{0, 0, 0}};
          // Asking the lights is the costly part, so it is skipped where no smoke is left or
          // scattering is off.
          if (a > 0.0f && volume.has_smoke && scattering_scale > 0.0f) {
            // A positive distance marks a cell as empty and it gets no direct light; without a
            // distance field no cell is skipped this way.
            const bool empty = volume.distance_field &&
                               sample_clamped(*volume.distance_field, float(p[0]), float(p[1]), float(p[2])) > 0.0f;
            if (!empty) {
              const Vec3d W = volume.voxel_to_world.apply(p);
              // The constant weight makes the scattering independent of the light's direction.
              L = gather_light(*light, light_volume, W, [](const Vec3d&) { return 1.0f; }) * scattering_scale;
            }
            e += L;
          }
          // light_grid starts with the direct light alone, while scattered also holds the fire's
          // emission. The emission therefore reaches light_grid only through the sweeps.
          light_grid(x, y, int(z)) = L;
          scattered(x, y, int(z)) = e;
        }
        rows_done.fetch_add(1, std::memory_order_relaxed);
        if (std::this_thread::get_id() == caller) {
          const Clock::time_point now = Clock::now();
          if (now - last_call >= kProgressInterval) {
            last_call = now;
            // The row count comes from all threads, and the answer reaches them through stop.
            stop.store(step(int(rows_done.load(std::memory_order_relaxed)), ny * nz), std::memory_order_release);
          }
        }
      }
    }
  });
  return step(1, 1);
}

Vec3f MultipleScattering::lookup(Lighting&, const Ray&, const Vec3d& point) {
  // The reverse of the cell-to-voxel step in init_radiance_fields(): at resolution 0.5, voxel 6
  // reads cell 3. The lighting and the ray play no part, since the light is already stored.
  const float p[3] = {float(point[0] * resolution), float(point[1] * resolution), float(point[2] * resolution)};
  return lookup_grid(light_grid, mode, p);
}

}  // namespace vlx
