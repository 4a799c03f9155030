// A picture rendered through the video post as the host renders it: a ball
// of smoke in its container, one light from the side whose shadow rays the
// smoke stops, camera rays from the render threads composited over a
// background; written as PNG, read back and checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "C4D/common/fluid_container_ids.h"
#include "support/render_host.h"
#include "tools/render/png_io.h"

namespace {

using test_support::RenderHost;

TEST(RenderPictureTest, ALitBallIsBrighterTowardItsLightAndLeavesTheBackgroundAlone) {
  RenderHost host;
  ASSERT_TRUE(host.registered);
  BaseObject* op = host.add_container("Ball");
  RenderHost::write_frame(op, 0, 16, test_support::density_ball(7.5, 7.5, 7.5, 6.5));
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetFloat(kFcSmokeColourScale, 2.0);
  bc.SetInt32(kFcSmokeIllumination, 1281);  // single scattering on a grid
  host.start_render(4);
  host.add_directional_light(Vector(1.0, 0.0, 0.0), Vector(2.0));  // from +x
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  ASSERT_EQ(host.open_frame(0), RENDERRESULT::OK);

  // Rays straight down the host's -z axis over x, y from -40 to 200 cm;
  // the container's box spans 0 .. 160.
  constexpr int kSize = 96;
  constexpr double kLow = -40.0, kStep = 240.0 / kSize;
  const Vector background(0.2, 0.3, 0.4);
  vlx::RGBA8Image image;
  image.width = image.height = kSize;
  image.pixels.assign(size_t(kSize) * kSize * 4, 0);
  auto to_byte = [](double v) { return uint8_t(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); };
  host.render->run_render_threads([&](Int32 cpu) {
    for (int row = cpu; row < kSize; row += host.render->cpu_count()) {
      for (int col = 0; col < kSize; ++col) {
        const Ray ray = RenderHost::down_z(kLow + (col + 0.5) * kStep, kLow + (kSize - row - 0.5) * kStep);
        Vector c, t;
        host.render->trace_volumetric(cpu, ray, 1000.0, RAYBIT::NONE, c, t);
        const Vector p(c.x + t.x * background.x, c.y + t.y * background.y, c.z + t.z * background.z);
        uint8_t* px = &image.pixels[(size_t(row) * kSize + size_t(col)) * 4];
        px[0] = to_byte(p.x);
        px[1] = to_byte(p.y);
        px[2] = to_byte(p.z);
        px[3] = 255;
      }
    }
  });
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
  ASSERT_EQ(host.close_sequence(), RENDERRESULT::OK);

  const std::string path = (host.base / "ball.png").string();
  std::string error;
  ASSERT_TRUE(vlx::write_png(path, image, error)) << error;
  vlx::write_png("c4d_render_picture.png", image, error);  // kept beside the tests for a look
  vlx::RGBA8Image back;
  ASSERT_TRUE(vlx::read_png(path, back, error)) << error;
  ASSERT_EQ(back.width, kSize);
  ASSERT_EQ(back.pixels, image.pixels);

  auto pixel = [&](int row, int col) { return &back.pixels[(size_t(row) * kSize + size_t(col)) * 4]; };
  auto host_x = [&](int col) { return kLow + (col + 0.5) * kStep; };
  auto host_y = [&](int row) { return kLow + (kSize - row - 0.5) * kStep; };
  const uint8_t bg[3] = {to_byte(background.x), to_byte(background.y), to_byte(background.z)};
  int outside = 0;
  for (int row = 0; row < kSize; ++row)
    for (int col = 0; col < kSize; ++col) {
      const double x = host_x(col), y = host_y(row);
      if (x >= -1.0 && x <= 161.0 && y >= -1.0 && y <= 161.0) continue;
      ++outside;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(pixel(row, col)[k], bg[k]) << row << " " << col;
    }
  EXPECT_GT(outside, kSize * kSize / 4);

  // Across the ball's middle rows: the half toward the light against the
  // half away from it (the ball spans 10 .. 140 cm, its centre is at 75).
  double lit = 0.0, shadowed = 0.0;
  for (int row = 0; row < kSize; ++row) {
    if (std::abs(host_y(row) - 75.0) > 20.0) continue;
    for (int col = 0; col < kSize; ++col) {
      const double x = host_x(col);
      const double v = pixel(row, col)[0] + pixel(row, col)[1] + pixel(row, col)[2];
      if (x > 95.0 && x < 125.0) lit += v;
      if (x > 25.0 && x < 55.0) shadowed += v;
    }
  }
  EXPECT_GT(lit, 1.3 * shadowed);
  const uint8_t* centre = pixel(kSize / 2, kSize * 115 / 240);
  EXPECT_NE(centre[0], bg[0]);
}

}  // namespace
