// The render tool's scene of a frame file, as the main job's pictures use it:
// its bytes at every thread count, and the traces of smoke that a simulated
// frame holds in most of its box, which the scene skips without moving the
// picture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/mfield.h"
#include "Core/math/number_util.h"
#include "Core/util/parallel.h"
#include "tools/render/plume.h"
#include "tools/render/render_scene.h"

using namespace vlx;
namespace fs = boost::filesystem;

namespace {

constexpr int kGrid = 32;

class SceneDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = (fs::temp_directory_path() / fs::unique_path("render-scene-%%%%%%")).string();
    fs::create_directories(dir);
  }
  void TearDown() override {
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
  }

  // The procedural plume as frame `frame` of the folder; with traces, every
  // cell that the plume leaves empty holds some 1e-9 of density and of
  // temperature, as the cells of a simulated frame that the smoke never
  // reached hold the leftovers of its numerics.
  std::string plume_frame(int frame, bool traces) {
    PlumeShape shape;
    shape.size = kGrid;
    shape.voxel_size = kPlumeBoxSize / kGrid;
    auto density = std::make_shared<FieldT<float>>();
    auto temperature = std::make_shared<FieldT<float>>();
    make_plume(shape, *density, *temperature);
    if (traces)
      for (FieldT<float>* g : {density.get(), temperature.get()})
        for (int z = 0; z < kGrid; ++z)
          for (int y = 0; y < kGrid; ++y)
            for (int x = 0; x < kGrid; ++x) {
              float& c = (*g)(x, y, z);
              if (c == 0.0f) c = float(1e-9 * (1.5 + std::sin(0.7 * x + 1.3 * y + 0.4 * z)));
            }
    SimulationCache cache;
    EXPECT_TRUE(cache.open(dir));
    const std::string path = cache.frame_path(frame);
    SimulationCacheFrame out(path, uint32_t(cache.get_codec()));
    const double h = shape.voxel_size;
    const double voxel_to_world[12] = {h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0};
    out.add_channel(MField(density), "density", Vec3i{{0, 0, 0}}, voxel_to_world);
    out.add_channel(MField(temperature), "temperature", Vec3i{{0, 0, 0}}, voxel_to_world);
    EXPECT_GT(out.write(), 0);
    return path;
  }

  std::string dir;
};

// The scene of a frame file, made after the process's one generator has
// been drawn from a different number of times for each scene, as a run
// and the samples beside it draw from it before a picture: a scene's
// colour tables place their samples from a stream of their own, so two
// scenes of a frame differ only by what the test varies.
std::unique_ptr<RenderScene> scene_of(const std::string& frame, const SceneSettings& settings) {
  static int scenes = 0;
  const int draws = 1 + 37 * (scenes++ % 5);
  for (int i = 0; i < draws; ++i) (void)random_uint32();
  return std::make_unique<RenderScene>(frame, settings);
}

SceneSettings small_picture() {
  SceneSettings s;
  s.width = 64;
  s.height = 48;
  return s;
}

RGBA8Image picture(RenderScene& scene) {
  EXPECT_TRUE(scene.illuminate());
  return scene.render();
}

int lit_pixels(const RGBA8Image& image) {
  int lit = 0;
  for (size_t i = 0; i < image.pixels.size(); i += 4) lit += image.pixels[i] > 20;
  return lit;
}

}  // namespace

// A picture is the same bytes whatever the number of threads that render
// it, with single and with multiple scattering.
TEST_F(SceneDir, APictureIsTheSameBytesAtAnyThreadCount) {
  const std::string frame = plume_frame(0, true);
  const int saved = parallel_max_threads();
  for (const bool multiple : {false, true}) {
    SCOPED_TRACE(multiple ? "multiple scattering" : "single scattering");
    SceneSettings settings = small_picture();
    settings.multiple = multiple;
    settings.sweeps = 2;
    std::vector<uint8_t> first;
    for (const int threads : {1, 2, 5}) {
      set_parallel_max_threads(threads);
      const std::unique_ptr<RenderScene> scene = scene_of(frame, settings);
      const RGBA8Image image = picture(*scene);
      if (first.empty()) {
        first = image.pixels;
        EXPECT_GT(lit_pixels(image), 200);
      } else {
        EXPECT_TRUE(image.pixels == first) << threads << " threads";
      }
    }
  }
  set_parallel_max_threads(saved);
}

// The traces are no matter for the empty-space grid: the frame with them
// gets the empty space of the frame without them, its camera rays take as
// many samples, and its picture is the same within a level.
TEST_F(SceneDir, TracesOfSmokeAreSkippedWithoutMovingThePicture) {
  const SceneSettings settings = small_picture();
  const std::unique_ptr<RenderScene> clean = scene_of(plume_frame(0, false), settings);
  const RGBA8Image clean_picture = picture(*clean);
  const std::unique_ptr<RenderScene> traced = scene_of(plume_frame(1, true), settings);
  const RGBA8Image traced_picture = picture(*traced);

  const FieldT<float>& d = *traced->volume->distance_field;
  size_t empty = 0;
  for (int z = 0; z < d.nz(); ++z)
    for (int y = 0; y < d.ny(); ++y)
      for (int x = 0; x < d.nx(); ++x) empty += d(x, y, z) > 0.0f;
  EXPECT_GT(double(empty) / double(d.voxel_count()), 0.3);
  const double samples = double(clean->renderer.last_sample_count());
  EXPECT_NEAR(double(traced->renderer.last_sample_count()), samples, 0.01 * samples);
  int worst = 0;
  for (size_t i = 0; i < clean_picture.pixels.size(); ++i)
    worst = std::max(worst, std::abs(int(clean_picture.pixels[i]) - int(traced_picture.pixels[i])));
  EXPECT_GT(lit_pixels(clean_picture), 200);
  EXPECT_LE(worst, 1);
}
