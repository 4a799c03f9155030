// Sample generator and image filter kernels. The device code uses the cuRAND
// device API and is compiled by nvcc only; without nvcc (and on the emulated
// device) the launchers are built but their launches are refused.
#include "Core/rendering/cuda_image_sampler.h"

#include <algorithm>

#include "Core/util/cuda_launch.h"

#if defined(__CUDACC__)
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

#if defined(__CUDACC__)
static_assert(sizeof(curandStateXORWOW) == sizeof(SampleState), "one sample state is one XORWOW state");

// The state of sample k of pixel (x, y): row y * samples + k of the buffer.
__device__ curandStateXORWOW* sample_state(const SamplerView& s, int x, int y, int k) {
  const int n = s.settings.samples_x * s.settings.samples_y;
  char* row = reinterpret_cast<char*>(s.states) + size_t(y * n + k) * s.state_pitch;
  return reinterpret_cast<curandStateXORWOW*>(row) + x;
}

// One thread per pixel seeds the states of its samples, each on its own
// subsequence.
__global__ void init_samples(SamplerView s) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= s.settings.width || y >= s.settings.height) return;
  const int n = s.settings.samples_x * s.settings.samples_y;
  for (int k = 0; k < n; ++k) {
    const unsigned long long sequence = (unsigned long long)(y * n + k) * s.settings.width + x;
    curand_init(5489ull, sequence, 0ull, sample_state(s, x, y, k));
  }
}

// One thread per pixel: the weighted sum of one uniform draw per sample, as
// grey with full opacity.
__global__ void d_filter(Pixel* pixels, size_t pitch, SamplerView s, float weight) {
  const int x = blockIdx.x * blockDim.x + threadIdx.x, y = blockIdx.y * blockDim.y + threadIdx.y;
  if (x >= s.settings.width || y >= s.settings.height) return;
  const int n = s.settings.samples_x * s.settings.samples_y;
  float sum = 0.0f;
  for (int k = 0; k < n; ++k) sum += weight * curand_uniform(sample_state(s, x, y, k));
  Pixel* row = reinterpret_cast<Pixel*>(reinterpret_cast<char*>(pixels) + size_t(y) * pitch);
  row[x] = Pixel{sum, sum, sum, 1.0f};
}
#endif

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
  const SamplerView v = view_of(held);
  launch_device_only(
      [&] {
#if defined(__CUDACC__)
        const dim3 g(held.image_grid.x, held.image_grid.y, 1), b(held.image_block.x, held.image_block.y, 1);
        init_samples<<<g, b>>>(v);
#endif
      },
      LaunchSite{kUnit, __LINE__});
  (void)v;
  return true;
}

void cuda_filter(PixelImage& image, Sampler& s) {
  image.width = s.width;
  image.height = s.height;
  image.pixels.allocate(size_t(s.width), size_t(s.height));
  const shared_pitched_ptr<Pixel> pixels(image.pixels);
  const Sampler held(s);
  const SamplerView v = view_of(held);
  const float weight = s.spacing_x * s.spacing_y;
  launch_device_only(
      [&] {
#if defined(__CUDACC__)
        const dim3 g(held.image_grid.x, held.image_grid.y, 1), b(held.image_block.x, held.image_block.y, 1);
        d_filter<<<g, b>>>(pixels.get(), pixels.pitch(), v, weight);
#endif
      },
      LaunchSite{kUnit, __LINE__});
  (void)v;
  (void)weight;
}

}  // namespace vlx
