#pragma once
// Host side of a GPU image path: pitched shared device images, a per-pixel
// sample generator (one random-generator state per sample), an image filter
// and a thin-lens camera record. The kernels use the cuRAND device API (its
// XORWOW generator), built for the host as well, so the emulated device
// runs them as the runtime does.
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "Core/util/cuda_api.h"
#include "Core/util/cuda_host_util.h"

namespace vlx {

// A pitched shared handle to one device image of T (width x height
// elements), shared as shared_device_ptr is.
template <class T>
class shared_pitched_ptr : public detail::SharedDeviceBuffer<T, 318> {
 public:
  size_t pitch() const { return this->extent(); }  // bytes per row

  // A new image of width x height elements; the handle lets go of its old
  // one, and holds the new one only when both pointer and pitch are
  // non-zero. A failed allocation raises vlx::CUDAException.
  void allocate(size_t width, size_t height) {
    CudaPitchedPtr p;
    const int rc = cuda::malloc_pitched(&p, width * sizeof(T), height, 1);
    if (rc != 0) check_cuda_error(rc, detail::kHostUtilUnit, 336, false);
    this->release();
    if (p.ptr && p.pitch) this->adopt(p.ptr, p.pitch);
    else if (p.ptr) {
      const int f = cuda::free(p.ptr);  // a buffer without rows is not kept
      if (f != 0) check_cuda_error(f, detail::kHostUtilUnit, 318, true);
    }
  }
};

// A 16-byte pixel.
struct Pixel {
  float r, g, b, a;
};

// One random-generator state (the 48 bytes of cuRAND's XORWOW state).
struct alignas(8) SampleState {
  unsigned char bytes[48];
};

// An image on the device: the pixels and the size in pixels.
struct DevicePixelImage {
  shared_pitched_ptr<Pixel> pixels;
  int width = 0, height = 0;
};

// What a sampler is set up with.
struct SamplerSettings {
  int width = 0, height = 0;              // image size in pixels
  int samples_x = 0, samples_y = 0;       // a grid of samples in every pixel
  int state_width = 0, state_height = 0;  // width, height * samples_x * samples_y
  float spacing_x = 0.0f, spacing_y = 0.0f;  // 1 / samples_x, 1 / samples_y
  float t0 = 0.0f, t1 = 0.0f;             // shutter interval
  float time_step = 0.0f;                 // (t1 - t0) / (samples_x * samples_y)
  bool flag = false;                      // handed to the kernels unchanged
};

struct Sampler : SamplerSettings {
  Sampler(int w, int h, int sx, int sy, bool flag_, float t0_, float t1_) {
    width = w;
    height = h;
    samples_x = sx;
    samples_y = sy;
    state_width = w;
    state_height = h * sx * sy;
    spacing_x = 1.0f / float(sx);
    spacing_y = 1.0f / float(sy);
    t0 = t0_;
    t1 = t1_;
    time_step = (t1_ - t0_) / float(sx * sy);
    flag = flag_;
  }
  shared_pitched_ptr<SampleState> states;  // one per element of the state buffer
  Dim3 image_grid{0, 0, 0}, image_block{0, 0, 0};
  Dim3 state_grid{0, 0, 0}, state_block{0, 0, 0};
};

// A thin-lens camera over a sampler's image: the pixel-to-film map x' =
// (fx / w) px + ox - fx / 2, y' = -(fy / h) py + oy + fy / 2, the clip range
// (0.5, FLT_MAX), the focus distance F, the image distance 1 / (1/f - 1/F)
// and the aperture radius f * 0.5 / N.
struct ThinLensCamera {
  SamplerSettings settings;
  float film_map[6];
  float near_clip, far_clip;
  float focus_distance, image_distance, aperture_radius;

  ThinLensCamera(const Sampler& s, int w, int h, float fx, float fy, float ox, float oy, float f, float F, float N)
      : settings(s),
        film_map{fx / float(w), 0.0f, 0.0f, -fy / float(h), ox - fx / 2.0f, oy + fy / 2.0f},
        near_clip(0.5f),
        far_clip(FLT_MAX),
        focus_distance(F),
        image_distance(1.0f / (1.0f / f - 1.0f / F)),
        aperture_radius(f * 0.5f / N) {}
};

// Sets up the sampler's launch sizes (blocks of 32 x 16 over the image and
// over the state buffer), gives it a new state buffer and seeds one state
// per sample on the device. False, with nothing done, unless the image has
// pixels, there is at least one sample per pixel on each axis and t1 >= t0.
bool cuda_init_samples(Sampler& sampler);
// Gives the image the sampler's size and a new pixel buffer, and fills every
// pixel from its samples, each weighted 1 / (samples_x * samples_y).
void cuda_filter(DevicePixelImage& image, Sampler& sampler);

}  // namespace vlx
