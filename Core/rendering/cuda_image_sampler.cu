// Sample generator and image filter kernels. Their device code uses the
// cuRAND device API, whose functions are built here for the host as well
// (it ships host copies of its tables), so that the emulated device runs
// them too. Without the cuRAND headers (a host build on a machine without
// the CUDA toolkit) the launchers are built but their launches are refused.
#include "Core/rendering/cuda_image_sampler.h"

#include <algorithm>

#include "Core/util/cuda_launch.h"

#if defined(__CUDACC__) || defined(VLX_HAVE_CURAND)
#define VLX_SAMPLER_KERNELS 1
#if !defined(__CUDACC__)
#include <cuda_runtime.h>
#endif
// The device API's functions for both sides.
#define QUALIFIERS static __forceinline__ __host__ __device__
#include <curand_kernel.h>
#endif

namespace vlx {
namespace {

constexpr const char* kUnit = "Core/rendering/cuda_image_sampler";

// What the kernels read of a sampler.
struct SamplerView {
  SamplerSettings settings;
  SampleState* states;
  size_t state_pitch;  // bytes
};

SamplerView view_of(const Sampler& s) { return SamplerView{s, s.states.get(), s.states.pitch()}; }

}  // namespace

#if defined(VLX_SAMPLER_KERNELS)
static_assert(sizeof(curandStateXORWOW) == sizeof(SampleState), "one sample state is one XORWOW state");

namespace {

// The state of sample k of pixel (x, y): element x of row y * samples + k of
// the state buffer.
VLX_HD inline curandStateXORWOW* sample_state(const SamplerView& s, int x, int y, int k) {
  const int n = s.settings.samples_x * s.settings.samples_y;
  char* row = reinterpret_cast<char*>(s.states) + size_t(y * n + k) * s.state_pitch;
  return reinterpret_cast<curandStateXORWOW*>(row) + x;
}

}  // namespace

// One thread per pixel seeds the states of its samples: sample k of pixel
// (x, y) takes subsequence (y * samples + k) * width + x of seed 5489.
struct init_samples {
  SamplerView s;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y();
    if (x >= s.settings.width || y >= s.settings.height) return;
    const int n = s.settings.samples_x * s.settings.samples_y;
    for (int k = 0; k < n; ++k) {
      const unsigned long long sequence = (unsigned long long)(y * n + k) * s.settings.width + x;
      curand_init(5489ull, sequence, 0ull, sample_state(s, x, y, k));
    }
  }
};

// One thread per pixel: the weighted sum, in sample order, of one uniform
// draw of each of its samples, as grey with full opacity.
struct d_filter {
  Pixel* pixels;
  size_t pitch;  // bytes
  SamplerView s;
  float weight;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y();
    if (x >= s.settings.width || y >= s.settings.height) return;
    const int n = s.settings.samples_x * s.settings.samples_y;
    float sum = 0.0f;
    for (int k = 0; k < n; ++k) sum += weight * curand_uniform(sample_state(s, x, y, k));
    Pixel* row = reinterpret_cast<Pixel*>(reinterpret_cast<char*>(pixels) + size_t(y) * pitch);
    row[x] = Pixel{sum, sum, sum, 1.0f};
  }
};
#endif

namespace {

Dim3 cover(int w, int h) { return Dim3{unsigned(w + 31) / 32, unsigned(h + 15) / 16, 1}; }

}  // namespace

bool cuda_init_samples(Sampler& s) {
  if (!(std::min(s.width, s.height) > 0 && s.samples_x > 0 && s.samples_y > 0 && s.t1 >= s.t0)) return false;
  s.image_grid = cover(s.width, s.height);
  s.image_block = Dim3{32, 16, 1};
  s.state_grid = cover(s.state_width, s.state_height);
  s.state_block = Dim3{32, 16, 1};
  s.states.allocate(size_t(s.state_width), size_t(s.state_height));
  const Sampler held(s);  // the states stay alive during the launch call
#if defined(VLX_SAMPLER_KERNELS)
  launch_kernel(init_samples{view_of(held)}, held.image_grid, held.image_block, LaunchSite{kUnit, __LINE__});
#else
  launch_without_kernels(LaunchSite{kUnit, __LINE__});
#endif
  return true;
}

void cuda_filter(DevicePixelImage& image, Sampler& s) {
  image.width = s.width;
  image.height = s.height;
  image.pixels.allocate(size_t(s.width), size_t(s.height));
  const shared_pitched_ptr<Pixel> pixels(image.pixels);
  const Sampler held(s);
#if defined(VLX_SAMPLER_KERNELS)
  const float weight = s.spacing_x * s.spacing_y;
  launch_kernel(d_filter{pixels.get(), pixels.pitch(), view_of(held), weight}, held.image_grid, held.image_block,
                LaunchSite{kUnit, __LINE__});
#else
  launch_without_kernels(LaunchSite{kUnit, __LINE__});
#endif
}

}  // namespace vlx
