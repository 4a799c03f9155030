// Host side of the sample generator, the image filter and the thin-lens
// camera record. Their kernels use the cuRAND device API, which has no host
// form: the emulated device refuses their launches, so these tests cover
// what the host does around them.
#include <gtest/gtest.h>

#include <cfloat>
#include <string>

#include "Core/rendering/cuda_image_sampler.h"
#include "device_support.h"

using namespace vlx;
using vlx_test::count_of;
using vlx_test::read_log;

namespace {

class ImageKernels : public vlx_test::EmulatedDevice {};

TEST_F(ImageKernels, SamplerSettings) {
  const Sampler s(640, 480, 4, 2, true, 0.25f, 0.75f);
  EXPECT_EQ(s.state_width, 640);
  EXPECT_EQ(s.state_height, 480 * 8);
  EXPECT_EQ(s.spacing_x, 0.25f);
  EXPECT_EQ(s.spacing_y, 0.5f);
  EXPECT_EQ(s.time_step, 0.5f / 8.f);
  EXPECT_TRUE(s.flag);
  EXPECT_EQ(s.states.get(), nullptr);
  EXPECT_EQ(s.image_grid.x, 0u);
}

TEST_F(ImageKernels, InitSamplesChecksItsSettingsAndSizesTheStates) {
  struct Bad {
    int w, h, sx, sy;
    float t0, t1;
  } bad[] = {{0, 480, 2, 2, 0.f, 1.f}, {640, 0, 2, 2, 0.f, 1.f}, {640, 480, 0, 2, 0.f, 1.f},
             {640, 480, 2, -1, 0.f, 1.f}, {640, 480, 2, 2, 1.f, 0.5f}};
  for (const Bad& b : bad) {
    Sampler s(b.w, b.h, b.sx, b.sy, false, b.t0, b.t1);
    EXPECT_FALSE(cuda_init_samples(s));
    EXPECT_EQ(s.states.get(), nullptr);
  }
  EXPECT_EQ(cuda_emu::live_allocations(), 0);

  Sampler s(100, 40, 3, 2, false, 0.f, 0.f);
  try {
    (void)cuda_init_samples(s);
    FAIL() << "the emulated device has no cuRAND";
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 98);
    EXPECT_NE(std::string(e.what()).find("Core/rendering/cuda_image_sampler:"), std::string::npos) << e.what();
  }
  EXPECT_EQ(s.image_grid.x, 4u);
  EXPECT_EQ(s.image_grid.y, 3u);
  EXPECT_EQ(s.image_block.x, 32u);
  EXPECT_EQ(s.image_block.y, 16u);
  EXPECT_EQ(s.state_grid.x, 4u);
  EXPECT_EQ(s.state_grid.y, 15u);  // 240 state rows
  ASSERT_NE(s.states.get(), nullptr);
  EXPECT_GE(s.states.pitch(), 100 * sizeof(SampleState));
  EXPECT_EQ(s.states.use_count(), 1);  // the launch's copy is gone
  EXPECT_EQ(cuda_emu::bytes_in_use(0), s.states.pitch() * 240);

  // A second set-up replaces the states; the filter sizes its image.
  EXPECT_THROW(cuda_init_samples(s), CUDAException);
  EXPECT_EQ(cuda_emu::live_allocations(), 1);
  PixelImage image;
  EXPECT_THROW(cuda_filter(image, s), CUDAException);
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 40);
  EXPECT_GE(image.pixels.pitch(), 100 * sizeof(Pixel));
  EXPECT_EQ(image.pixels.use_count(), 1);
  EXPECT_EQ(cuda_emu::live_allocations(), 2);
}

TEST_F(ImageKernels, PitchedHandlesLogAFailedFree) {
  const std::string before = read_log();
  {
    shared_pitched_ptr<Pixel> a;
    a.allocate(16, 4);
    shared_pitched_ptr<Pixel> b(a);
    EXPECT_EQ(a.use_count(), 2);
    a.release();
    EXPECT_EQ(b.use_count(), 1);
    cuda_emu::fail_calls(700);  // the free of b, in its destructor
  }
  EXPECT_EQ(count_of(read_log().substr(before.size()), "CUDAError(700) in Core/util/cuda_host_util(318)"), 1);
  cuda_emu::clear_faults();
  shared_pitched_ptr<Pixel> c;
  cuda_emu::fail_allocations_after(0);
  try {
    c.allocate(8, 8);
    FAIL();
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_NE(std::string(e.what()).find("Core/util/cuda_host_util:336"), std::string::npos);
  }
  EXPECT_EQ(c.get(), nullptr);
}

TEST_F(ImageKernels, ThinLensRecord) {
  const Sampler s(200, 100, 2, 2, false, 0.f, 1.f);
  const ThinLensCamera cam(s, 200, 100, 36.f, 24.f, 1.f, -2.f, 50.f, 1000.f, 2.f);
  const float expect_map[6] = {36.f / 200.f, 0.f, 0.f, -24.f / 100.f, 1.f - 18.f, -2.f + 12.f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(cam.film_map[i], expect_map[i]) << i;
  EXPECT_EQ(cam.near_clip, 0.5f);
  EXPECT_EQ(cam.far_clip, FLT_MAX);
  EXPECT_EQ(cam.focus_distance, 1000.f);
  EXPECT_NEAR(cam.image_distance, 1.0 / (1.0 / 50.0 - 1.0 / 1000.0), 1e-3);
  EXPECT_FLOAT_EQ(cam.aperture_radius, 12.5f);
  EXPECT_EQ(cam.settings.state_height, 400);
}

}  // namespace
