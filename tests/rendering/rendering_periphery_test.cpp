// The image motion blur and the fluid light samples.
#include <gtest/gtest.h>

#include <cmath>

#include "Core/rendering/fluid_light_samples.h"
#include "Core/math/image.h"
#include "rendering/rendering_support.h"

using namespace vlx;
using namespace rtest;

namespace {

FieldT<float> velocity_grid(int nx, int ny, float v) {
  FieldT<float> g(nx, ny, 1);
  std::fill(g.data(), g.data() + g.padded_size(), -99.0f);  // padding that must not be read
  for (int y = 0; y < ny; ++y)
    for (int x = 0; x < nx; ++x) g(x, y, 0) = v;
  return g;
}

}  // namespace

TEST(MotionBlur, StreaksAlongTheVelocity) {
  const uint32_t w = 12, h = 3;
  ImageRGBA in(w, h);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) in.at(x, y) = Vec4f{{float(x), 1.0f, 0.0f, 1.0f}};
  ImageRGBA out;
  FieldT<float> scratch;
  // No motion, or a streak of at most a pixel: copies.
  FieldT<float> zero = velocity_grid(w, h + 1, 0.0f), slow = velocity_grid(w, h + 1, 0.5f);
  MotionBlur(out, in, zero, zero, scratch, 1.0f);
  EXPECT_EQ(out.at(5, 1), in.at(5, 1));
  MotionBlur(out, in, slow, zero, scratch, 2.0f);
  EXPECT_EQ(out.at(5, 1), in.at(5, 1));
  EXPECT_EQ(scratch.dims(), zero.dims());
  // A 4-pixel streak through x = 5: samples at 3, 4, 5, 6 (a linear ramp).
  FieldT<float> fast = velocity_grid(w, h + 1, 2.0f);
  MotionBlur(out, in, fast, zero, scratch, 2.0f);
  EXPECT_NEAR(out.at(5, 1)[0], (3 + 4 + 5 + 6) / 4.0f, 1e-5);
  EXPECT_NEAR(out.at(5, 1)[3], 1.0f, 1e-6);
  // Near the border the streak reads the border column; the last column's
  // velocity is read from the grid, not from its padding.
  EXPECT_NEAR(out.at(0, 1)[0], (0 + 0 + 0 + 1) / 4.0f, 1e-5);
  EXPECT_NEAR(out.at(w - 1, 1)[0], (9 + 10 + 11 + 11) / 4.0f, 1e-5);
}

TEST(MotionBlur, TransparentStreaksGiveZero) {
  ImageRGBA in(6, 2);
  for (uint32_t x = 0; x < 6; ++x)
    for (uint32_t y = 0; y < 2; ++y) in.at(x, y) = Vec4f{{2, 1, 1, 0}};
  in.at(0, 0) = Vec4f{{2, 0, 0, 1}};
  ImageRGBA out;
  FieldT<float> scratch, vx = velocity_grid(6, 3, 3.0f), vy = velocity_grid(6, 3, 0.0f);
  MotionBlur(out, in, vx, vy, scratch, 1.0f);
  EXPECT_EQ(out.at(4, 1), (Vec4f{{0, 0, 0, 0}}));
  // Colour is averaged with alpha weights.
  EXPECT_NEAR(out.at(1, 0)[0], 2.0f, 1e-5);
  EXPECT_GT(out.at(1, 0)[3], 0.0f);
}

namespace {

// A fire volume whose temperature channel is `temperature`, glowing with
// colour (t, 0.5 t, 0) through linear curves.
std::shared_ptr<ShadedVolume> fire_volume(TestVolume& t, const Vec3i& n, const std::function<float(int, int, int)>& f) {
  t.voxel_size = 0.5;
  t.frame->add("density", n, [](int, int, int) { return 0.0f; });
  t.frame->add("temperature", n, f);
  t.prepare();
  FireShader& fire = t.volume->fire_shader;
  fire.primary_channel.assign(t.frame->field("temperature"), 0);
  linear_curve(fire.curve);
  linear_ramp(fire.color_ramp, Vec3f{{1.0f, 0.5f, 0.0f}});
  return t.volume;
}

}  // namespace

TEST(FluidLightSamples, BrightCellsBecomeSamples) {
  TestVolume t;
  auto v = fire_volume(t, Vec3i{{4, 3, 2}}, [](int x, int y, int z) {
    return (x == 1 && y == 2 && z == 0) || (x == 3 && y == 0 && z == 1) ? 0.8f : 0.005f;
  });
  LightSampleList samples;
  double weight = -1.0;
  sample_volume_radiance(samples, weight, v, 10);
  ASSERT_EQ(samples.size(), 2u);
  EXPECT_DOUBLE_EQ(weight, 0.5);
  // In z, y, x order at cell centres, z negated.
  EXPECT_EQ(samples[0].position, (Vec3d{{0.75, 1.25, -0.25}}));
  EXPECT_EQ(samples[1].position, (Vec3d{{1.75, 0.25, -0.75}}));
  EXPECT_NEAR(samples[0].radiance[1], 0.4f, 1e-6);

  // Beyond the limit only the brightest stay, carrying the others' light.
  TestVolume t2;
  auto many = fire_volume(t2, Vec3i{{3, 3, 3}}, [](int x, int y, int z) { return 0.1f + 0.1f * x + 0.01f * (y + 3 * z); });
  sample_volume_radiance(samples, weight, many, 30);
  ASSERT_EQ(samples.size(), 27u);
  double total = 0.0;
  for (const LightSample& s : samples) total += s.radiance[0];
  sample_volume_radiance(samples, weight, many, 20);  // 27 <= 40: cut without coarsening
  ASSERT_EQ(samples.size(), 20u);
  EXPECT_DOUBLE_EQ(weight, 0.05);
  double kept = 0.0;
  for (size_t i = 0; i < samples.size(); ++i) {
    kept += samples[i].radiance[0];
    if (i) {
      EXPECT_LE(samples[i].radiance[0], samples[i - 1].radiance[0]);
    }
  }
  EXPECT_NEAR(kept, total, 1e-4);

  // Nothing bright: an empty list of weight 0, whatever the limit.
  TestVolume t3;
  auto dark = fire_volume(t3, Vec3i{{3, 3, 3}}, [](int, int, int) { return 0.005f; });
  for (int limit : {4, 0}) {
    sample_volume_radiance(samples, weight, dark, limit);
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(weight, 0.0);
  }
}

TEST(FluidLightSamples, CoarseningAndChannelsOfOtherDims) {
  // 128 bright cells, at most 4 samples: x, y, z, then x again are halved
  // (8 cells), whose light is folded into the 4 that remain.
  TestVolume t;
  auto v = fire_volume(t, Vec3i{{8, 4, 4}}, [](int, int, int) { return 0.6f; });
  LightSampleList samples;
  double weight;
  sample_volume_radiance(samples, weight, v, 4);
  ASSERT_EQ(samples.size(), 4u);
  for (const LightSample& s : samples) {
    EXPECT_NEAR(s.radiance[0], 0.6f * 2.0f, 1e-5);
    EXPECT_TRUE(s.position[0] == 1.0 || s.position[0] == 3.0) << s.position;  // cells of 4 voxels of 0.5
    EXPECT_TRUE(s.position[1] == 0.5 || s.position[1] == 1.5) << s.position;
    EXPECT_TRUE(s.position[2] == -0.5 || s.position[2] == -1.5) << s.position;
  }
  // A channel smaller than the frame's box is interpolated (0 outside it).
  TestVolume t2;
  auto w = fire_volume(t2, Vec3i{{2, 2, 2}}, [](int, int, int) { return 0.6f; });
  t2.frame->add("density", Vec3i{{5, 2, 2}}, [](int, int, int) { return 0.0f; });
  sample_volume_radiance(samples, weight, w, 100);
  EXPECT_EQ(samples.size(), 8u);

  FieldT<Vec3f> grid(3, 1, 1);
  grid(0, 0, 0) = Vec3f{{0.01f, 0, 0}};
  grid(1, 0, 0) = Vec3f{{0, -0.02f, 0}};
  grid(2, 0, 0) = Vec3f{{0.009f, 0, 0}};
  EXPECT_EQ(count_light_samples(grid, 0.01f), 2);
}
