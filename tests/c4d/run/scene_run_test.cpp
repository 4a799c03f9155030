// A whole run from the host's scene: a fluid container, a tagged cube
// moving through it by scripted time and a tagged particle emitter, turned
// into object groups at every step and simulated through the pipeline into
// a cache folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/object/fluid_container.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "support/scene_support.h"

namespace fs = boost::filesystem;

namespace {

using namespace test_support;

class RunTest : public SceneTest {
 protected:
  void TearDown() override {
    vlx::CacheHive::release_instance();
    boost::system::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  fs::path temp() {
    const char* base = std::getenv("TMPDIR");
    dir_ = fs::path(base && *base ? base : "/tmp") / ("scene-run-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    return dir_;
  }

 private:
  fs::path dir_;
};

TEST_F(RunTest, TheCubesPathFillsWithDensityAndTheParticlesWarmTheirPlace) {
  // A container of 2 m at 10 cm voxels, frames 0 to 3 at 24 fps, its box
  // fixed, nothing that moves the fluid.
  BaseObject* container = add(kFluidContainerId, "container");
  BaseContainer& cp = *container->GetDataInstance();
  cp.SetVector(kFcSize, Vector(200, 200, 200));
  cp.SetFloat(kFcVoxelSize, 10.0);
  cp.SetInt32(kFcTimeRange, 1253);
  cp.SetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0));
  cp.SetTime(kFcCustomRangeEnd, BaseTime(3.0, 24.0));
  cp.SetBool(kFcAdaptiveContainer, false);
  cp.SetBool(kFcSimulateDensity, true);  // simulate and cache the density
  cp.SetBool(kFcCacheDensity, true);
  cp.SetFloat(kFcDensityBuoyancy, 0.0);  // no buoyancy of density
  cp.SetFloat(kFcTemperatureBuoyancy, 0.0);  // nor of temperature
  C4DFluidContainer& fc = *container->GetNodeData<C4DFluidContainer>();
  fc.set_cache_dir(temp().string(), "run");

  // A 20 cm cube sweeping from x = -60 to 60 over the three frames; it
  // fills its inside with density.
  PolygonObject* cube = box_object(Vector(-10, -10, -10), Vector(10, 10, 10), "cube");
  cube->SetAnimation([](BaseObject& o, BaseDocument& d) { o.SetMl(moved(Vector(-60.0 + 960.0 * d.GetTime().Get(), 0, 0))); });
  insert_last(cube, nullptr);
  BaseContainer& ct = *tag(cube)->GetDataInstance();
  ct.SetFloat(kVolumeTagDensity, 1.0);
  ct.SetBool(kVolumeTagFillInside, true);
  ct.SetFloat(kVolumeTagThickness, 10.0);

  // Three particles at rest 70 cm up, emitting temperature 2 voxels around.
  auto* emitter = add<ParticleObject>(Oparticle, "emitter");
  emitter->SetParticleCount(3);
  for (Int32 i = 0; i < 3; ++i) {
    Particle* p = emitter->GetParticleW(i);
    p->off = Vector(-10.0 + 10.0 * i, 70, 0);
    p->bits = PARTICLEFLAGS_ALIVE | PARTICLEFLAGS_VISIBLE;
  }
  BaseContainer& et = *tag(emitter)->GetDataInstance();
  et.SetFloat(kVolumeTagTemperature, 1.0);
  et.SetFloat(kVolumeTagThickness, 20.0);

  {
    SceneRun run(doc, &fc);
    for (const std::string& name :
         {vlx::kTemperatureChannel, vlx::kDensityChannel, vlx::kFuelChannel, vlx::kBurnChannel})
      run.add_module(std::make_shared<vlx::ScalarFluidChannel>(&run, name));
    run.lock_objects().groups = std::make_shared<C4DSimObjGroupSet>(&run, doc);
    ASSERT_TRUE(run.start_simulation());
    while (run.step_frame()) {
    }
    run.cleanup();
    ASSERT_NE(run.parameters().cache, nullptr);
    run.parameters().cache->sequence.flush();
    EXPECT_EQ(run.failures, 0);
    EXPECT_GE(doc->execute_passes_count(), 3);
  }

  std::shared_ptr<vlx::SimulationCache> cache = fc.get_cache(false);
  ASSERT_NE(cache, nullptr);
  int lowest = 0, highest = 0;
  std::string lowest_path, highest_path;
  ASSERT_TRUE(cache->get_frame_range(lowest, lowest_path, highest, highest_path));
  EXPECT_EQ(highest, 3);
  vlx::SimulationCacheFrame last(highest_path, highest);
  ASSERT_TRUE(last.read_index());
  const vlx::AABBoxT<int, 3> box = last.voxel_bounds();
  vlx::MField density = last.field(vlx::kDensityChannel), temperature = last.field(vlx::kTemperatureChannel);
  ASSERT_TRUE(density.has_data());
  ASSERT_TRUE(temperature.has_data());
  const vlx::FieldT<float>& d = density.cpu();
  const vlx::FieldT<float>& t = temperature.cpu();
  ASSERT_GE(d.nx(), 16);
  ASSERT_LE(d.nx(), 32);
  // Voxel coordinates of the container (host z mirrored) to grid indices.
  auto at = [&](const vlx::FieldT<float>& f, int x, int y, int z) { return f(x - box.min[0], y - box.min[1], z - box.min[2]); };

  // Along the cube's path (voxels x -6 .. 6, one voxel around the axis)
  // the cells hold density; every cell farther than two voxels from the
  // swept box holds none.
  for (int x = -6; x <= 6; ++x) EXPECT_GT(at(d, x, 0, 0), 0.5f) << "x " << x;
  float outside = 0.0f;
  for (int z = box.min[2]; z <= box.max[2]; ++z)
    for (int y = box.min[1]; y <= box.max[1]; ++y)
      for (int x = box.min[0]; x <= box.max[0]; ++x)
        if (std::abs(x) > 9 || std::abs(y) > 3 || std::abs(z) > 3) outside = std::max(outside, at(d, x, y, z));
  EXPECT_LT(outside, 1e-4f);
  // The particles warmed their place, and only there.
  EXPECT_GT(at(t, 0, 7, 0), 0.5f);
  EXPECT_EQ(at(t, 0, 0, 0), 0.0f);
  EXPECT_EQ(at(d, 0, 7, 0), 0.0f);
}

}  // namespace
