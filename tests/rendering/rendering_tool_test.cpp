// The render tool end to end: a frame written through the frame cache is
// rendered to PNG by the tool, read back with libpng and compared with a
// brute-force integral of the same scene.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/rendering/renderer.h"
#include "rendering/rendering_support.h"
#include "tools/render/png_io.h"

using namespace vlx;
using namespace rtest;
namespace fs = boost::filesystem;

namespace {

struct ToolRun {
  int status;
  std::string output;
};

ToolRun run_tool(const std::string& args) {
  const std::string command = std::string(RENDER_TOOL_PATH) + " " + args + " 2>&1";
  ToolRun r{-1, ""};
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
    const int s = pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
  }
  return r;
}

class ToolDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (fs::path(std::getenv("XDG_CONFIG_HOME") ? std::getenv("XDG_CONFIG_HOME") : "/tmp") /
           fs::unique_path("render-%%%%%%"))
              .string();
    fs::create_directories(dir);
  }
  void TearDown() override {
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string dir;
};

}  // namespace

TEST_F(ToolDir, RendersACachedFrameAsTheBruteForceIntegral) {
  // A lopsided blob of 16^3 voxels of 2 scene units, frame 3 of a cache.
  const int n = 16;
  const double h = 2.0;
  auto density = std::make_shared<FieldT<float>>(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        const double r2 = (x - 7.5) * (x - 7.5) + (y - 7.0) * (y - 7.0) * 1.5 + (z - 7.5) * (z - 7.5);
        (*density)(x, y, z) = float(std::max(0.0, 1.0 - r2 / 40.0) * (0.7 + 0.02 * y));
      }
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir));
  {
    SimulationCacheFrame frame(cache.frame_path(3), uint32_t(cache.get_codec()));
    const double voxel_to_world[12] = {h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0};
    frame.add_channel(MField(density), "density", Vec3i{{0, 0, 0}}, voxel_to_world);
    ASSERT_GT(frame.write(), 0);
  }

  const std::string png = dir + "/out.png";
  const double extinction = 30.0, albedo = 0.8;  // extinction per 100 scene units
  const ToolRun r = run_tool("--cache " + dir + " --frame 3 --out " + png +
                             " --size 48x36 --camera 15,15,90 --target 15,15,15 --fov 40 --light -1,0.3,0"
                             " --extinction 30 --albedo 0.8 --mode 3 --no-fire");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("wrote " + png), std::string::npos) << r.output;
  RGBA8Image image;
  std::string error;
  ASSERT_TRUE(read_png(png, image, error)) << error;
  ASSERT_EQ(image.width, 48);
  ASSERT_EQ(image.height, 36);

  // The camera as the ray caster builds it (right-handed: image x along +x
  // when looking along -z, rows downward).
  const Vec3d eye{{15, 15, 90}};
  const Vec3d d{{0, 0, -1}}, right{{1, 0, 0}}, down{{0, -1, 0}};
  const double pixel = 2.0 * std::tan(20.0 * 3.141592653589793 / 180.0) / 36.0;
  const Vec3d toward_light = Vec3d{{-1, 0.3, 0}} / length(Vec3d{{-1, 0.3, 0}});
  int compared = 0;
  double lit_side = 0.0, far_side = 0.0;
  for (int i = 0; i < 36; ++i)
    for (int j = 0; j < 48; ++j) {
      const uint8_t* p = &image.pixels[size_t(i * 48 + j) * 4];
      ASSERT_EQ(p[3], 255);
      ASSERT_EQ(p[0], p[2]);  // grey smoke under a white light
      (j < 24 ? lit_side : far_side) += p[0];
      if ((i * 48 + j) % 7 != 0) continue;  // a sample of the pixels
      Vec3d dir = d + right * ((j + 0.5 - 24) * pixel) + down * ((i + 0.5 - 18) * pixel);
      dir = dir / length(dir);
      const double L = reference_radiance(*density, h, extinction * 0.01, 1.0, albedo, eye, dir, toward_light, 1500);
      // Within the error of the tool's half-voxel steps (a few per cent).
      EXPECT_NEAR(int(p[1]), int(encode_srgb8(float(L))), 8) << "pixel " << j << ", " << i;
      compared += L > 0.05;
    }
  EXPECT_GT(compared, 15);
  EXPECT_GT(lit_side, 1.3 * far_side);  // the side away from the light is darker
}

TEST_F(ToolDir, WritesAProceduralPlumeWhenGivenNoFrame) {
  const std::string png = dir + "/plume.png";
  const ToolRun r = run_tool("--out " + png + " --grid 24 --size 32x24 --multiple --sweeps 1");
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("multiple scattering"), std::string::npos);
  RGBA8Image image;
  std::string error;
  ASSERT_TRUE(read_png(png, image, error)) << error;
  int bright = 0;
  for (size_t i = 0; i < image.pixels.size(); i += 4) bright += image.pixels[i] > 40;
  EXPECT_GT(bright, 20);
  EXPECT_TRUE(fs::exists(dir + "/plume_cache"));
}

TEST_F(ToolDir, ReportsBadUseAndMissingFrames) {
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const Case cases[] = {
      {"--frame 2", 2, "--out FILE.png is required"},
      {"--out x.png --size 0x5", 2, "--size expects WxH"},
      {"--out x.png --cache " + dir, 2, "--cache needs --frame N"},
      {"--out x.png --light 0,0,0", 2, "--light expects"},
      {"--out x.png --bogus", 2, "unknown option --bogus"},
      {"--out " + dir + "/x.png --cache " + dir + " --frame 9", 1, "Cannot read the frame file"},
  };
  for (const Case& c : cases) {
    const ToolRun r = run_tool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.output;
    EXPECT_NE(r.output.find(c.says), std::string::npos) << r.output;
  }
  EXPECT_FALSE(fs::exists(dir + "/x.png"));
}
