#pragma once
// The CPU volume ray caster of the final render and of the preview: camera
// rays collect colour and transmittance through all shaded volumes they
// meet, shadow rays transmittance alone. The per-ray state lives in a
// RayContext owned by the caller, one per thread.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "Core/math/vector.h"
#include "Core/rendering/render_math.h"
#include "Core/rendering/shaders.h"
#include "Core/rendering/view_geometry.h"

namespace vlx {

class Lighting;
class ShadedVolume;

// Ray-kind bits.
constexpr int kRayCamera = 1;
constexpr int kRayShadow = 2;
constexpr int kRayTransparency = 4;
constexpr int kRayReflection = 8;
constexpr int kRayRefraction = 16;
constexpr int kRayScaledEmission = 32;  // sees a volume's emission_scale
constexpr int kRayGI = kRayScaledEmission;  // global illumination rays see the emission scale
constexpr int kRayAO = 64;
constexpr int kRayLightSample = 128;    // issued while one of our own light samples is taken

// A small, fast generator of uniform 32-bit values (SplitMix64), one per
// ray context, so that render threads never share a generator.
class RandomStream {
 public:
  explicit RandomStream(uint64_t seed = 0) : state_(seed) {}
  void seed(uint64_t s) { state_ = s; }
  uint32_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return uint32_t((z ^ (z >> 31)) >> 32);
  }
  // A value strictly between 0 and 1 (start offsets).
  double offset() { return (double(next()) + 1.0) * 2.3283064359965952e-10; }
  // A value in [0, 1) (Russian roulette).
  double unit() { return double(next()) * 2.3283064365386963e-10; }

 private:
  uint64_t state_;
};

// A stream seed that depends on the given coordinates alone (their bits),
// continuing from `h`: a sample drawn for a point or a ray then does not
// depend on which thread drew it, or after which other rays.
uint64_t seed_of(const Vec3d& point, uint64_t h = 0x6A09E667F3BCC909ull);
// The seed of a ray: its origin, then its direction.
inline uint64_t seed_of(const Ray& ray) { return seed_of(ray.direction, seed_of(ray.origin)); }

// One volume met by a ray, inside a walk.
struct VolumeInterval {
  const ShadedVolume* volume = nullptr;
  int index = 0;
  Vec3d origin{{0, 0, 0}};     // the ray in the volume's voxel coordinates
  Vec3d direction{{0, 0, 0}};
  double t_enter = 0.0;        // the clipped range, parameters of the world ray
  double t_exit = 0.0;
  bool active = false;
};

struct IntervalEvent {
  bool entering;
  double t;
  int interval;
};

struct RayContext {
  // volume_count: the number of volumes in the renderer's list.
  explicit RayContext(int volume_count = 0);
  RayContext(const RayContext&) = delete;
  RayContext& operator=(const RayContext&) = delete;
  RayContext(RayContext&&) = default;
  RayContext& operator=(RayContext&&) = default;

  // Colour 0, transmittances 1, and every record integrating from 0.
  void begin_ray();
  void reset_previous_samples();
  // Points the current records at those of volume `index`.
  void select_volume(int index) {
    current_fire_record = &fire_records[size_t(index)];
    current_smoke_record = &smoke_records[size_t(index)];
  }

  int thread = 0;
  Lighting* lighting = nullptr;
  Ray ray{};
  double sample_t = 0.0;
  double time = 0.0;
  int kind = 0;
  Vec3f colour{{0, 0, 0}};
  Vec3f transmittance{{1, 1, 1}};
  Vec3f cutoff_transmittance{{1, 1, 1}};
  std::vector<SampleRecord> fire_records;
  std::vector<SampleRecord> smoke_records;
  SampleRecord* current_fire_record = nullptr;
  SampleRecord* current_smoke_record = nullptr;
  std::vector<int32_t> volume_mask;
  RandomStream random;
  // Volume samples taken through this context (statistics).
  uint64_t samples = 0;
  // Scratch of the walks.
  std::vector<VolumeInterval> intervals;
  std::vector<IntervalEvent> events;
};

// An image of 8-bit RGBA pixels (bytes R, G, B, A in memory order).
struct PixelImage {
  int32_t stride = 0;  // bytes per row
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* pixels = nullptr;
};

// A linear colour channel as an 8-bit sRGB value (IEC 61966-2-1 encoding,
// clamped to [0, 1], scaled by 255 and truncated).
inline uint32_t encode_srgb8(float linear) {
  const double c = double(linear);
  const double v = c > 0.0031308 ? 1.055 * std::pow(c, 0.4166666666666667) - 0.055 : 12.92 * c;
  float f = float(v);
  f = f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f;
  return uint32_t(f * 255.0f);
}

// A linear colour channel with its highlights compressed: as it is up to
// `knee`, above it k + (1 - k) x / (1 + x) with x = (c - k) / (1 - k), which
// leaves the knee at slope 1 and nears 1 without reaching it, so that bright
// fire keeps its gradation where a clamp at 1 flattens it to one colour. A
// knee of 1 or more leaves every channel as it is.
inline float compress_highlights(float c, float knee) {
  if (!(knee < 1.0f) || !(c > knee)) return c;
  const float x = (c - knee) / (1.0f - knee);
  return knee + (1.0f - knee) * (x / (1.0f + x));
}

class Renderer {
 public:
  Renderer();

  // Camera set-ups.
  void set_perspective(unsigned width, unsigned height, double distance, double fov_degrees);
  void set_pixel_camera(int32_t width, double a, double b, double pixel_size, double centre_x, double centre_y);
  void set_view_plane(double distance, double b, double centre_x, double centre_y);

  // has_content, and motion blur off when nothing can move.
  void update_flags();
  // Preview quality for the next image.
  void begin_frame();

  // Traces one camera ray per pixel of the rectangle (whose size must be
  // the image's) into 8-bit sRGB pixels with alpha 255. Rows not yet
  // started when *stop becomes true are skipped. Each thread lights its
  // samples with a clone of `lighting`, or with a SimpleLighting when none
  // is given. After each row, row_finished (when set) is called with the
  // row's index on the thread that traced it.
  void rayCasting(const PixelImage& image, const PixelRect& rect, const std::atomic<bool>* stop,
                  const Lighting* lighting = nullptr);
  // A camera ray: true when some volume was met; the context's colour and
  // transmittances hold the answer.
  bool trace_ray(RayContext& context) const;
  // A shadow ray: transmittances only.
  bool trace_transmittance(RayContext& context) const;

  // Volume samples of camera rays taken by the last rayCasting.
  uint64_t last_sample_count() const { return sample_count_.load(std::memory_order_relaxed); }
  // Rows that the last rayCasting skipped for a stop (0: the image is whole).
  uint64_t last_rows_skipped() const { return rows_skipped_.load(std::memory_order_relaxed); }

  // Each channel of a pixel passes compress_highlights with this knee
  // before its encoding (1: clamped at 1).
  float highlight_knee = 1.0f;
  double cutoff = 0.0001;
  double log_cutoff = -9.210340371976182;
  VolumeRayCache ray_cache;
  bool has_content = false;
  bool adaptive_steps = true;
  bool left_handed = true;
  float adaptive_threshold = 0.0001f;
  int32_t time_samples = 4;
  double shutter_length = 0.0;
  std::vector<std::shared_ptr<ShadedVolume>> volumes;
  // Called from the ray-casting threads for every finished image row.
  std::function<void(int32_t row)> row_finished;
  Vec3d camera_position{{0, 1, 2}};
  Vec3d view_direction{{0, -0.4472135954999579, -0.8944271909999159}};
  Vec3d camera_up{{0, 1, 0}};
  double image_distance = 0.05;
  double pixel_width = 3.501037691048549e-4;
  double pixel_height = 3.501037691048549e-4;
  double image_centre[2] = {100, 100};

 private:
  struct Sums;
  bool trace(RayContext& context, bool camera) const;
  bool walk(RayContext& context, bool camera) const;
  void march_segment(RayContext& context, bool camera, double step, double max_step) const;
  void march(RayContext& context, double h0, double max_step) const;
  void march_transmittance(RayContext& context, double h0, double tmin, double tmax) const;
  void sample_shaded(RayContext& context, double t, Sums& sums) const;
  void exchange_active(RayContext& context) const;

  mutable std::atomic<uint64_t> sample_count_{0};
  std::atomic<uint64_t> rows_skipped_{0};
};

}  // namespace vlx
