// The fluid container made through the host stand-in as the host makes it:
// its defaults, status text, the parameter record it fills for a run, its
// geometry, handles, cache binding and autosave, and its queued slots.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <boost/filesystem.hpp>
#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/common/scene_walk.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/shell/host_services.h"
#include "C4D/tag/volume_tag.h"
#include "C4D/video_post/volume_renderer.h"
#include "C4D/windows/pref_dialog.h"
#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/signal.h"
#include "c4d.h"
#include "host_stub.h"
#include "solver_headless.h"
#include "support/frame_advance.h"
#include "support/container_fixture.h"
#include "support/container_values.h"
#include "support/log_lines.h"
#include "support/pipeline_state_access.h"
#include "support/planted_entries.h"

namespace fs = boost::filesystem;

namespace {

using test_support::LogMark;
using namespace test_support::values;

// The shared container fixture; containers go first into the document.
struct ContainerTest : test_support::ContainerFixture {
  // A container as the host makes one: allocated (which runs Init) and put
  // into the document.
  BaseObject* add_container(int fps = 30) {
    // The rate has to be set before the allocation, because Init derives the half-lives from the
    // document's frame rate as it writes the defaults.
    doc->SetFps(fps);
    BaseObject* op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    return op;
  }
};

// Rounds to float precision and back, as the container does with a real parameter on its way into
// the record. f32(0.02) is 0.019999999552965164, which an exact comparison with 0.02 would reject.
double f32(double v) { return double(float(v)); }

// --- Defaults -----------------------------------------------------------------

TEST_F(ContainerTest, DefaultsOfANewContainer) {
  BaseObject* op = add_container();
  const BaseContainer& bc = *op->GetDataInstance();
  struct Real {
    Int32 id;
    double value;
  };
  // The parameter defaults of a new container; the float-rounded ones
  // spelled out.
  for (const Real& r : {Real{kFcVoxelSize, 2.0},
                        Real{kFcLegacySceneScale, 0.009999999776482582},
                        Real{kFcUpresNoiseRoughness, 0.5600000023841858},
                        Real{kFcTurbulencePersistence, 0.5600000023841858},
                        Real{kFcTemperatureLoss, 0.019999999552965164},
                        Real{kFcDensityLoss, 0.019999999552965164},
                        Real{kFcTemperatureThreshold, 0.0010000000474974513},
                        Real{kFcDensityThreshold, 0.0010000000474974513},
                        Real{kFcBurnLinearLoss, 0.10000000149011612},
                        Real{kFcBurnLoss, 0.10000000149011612},
                        Real{kFcFireShadingValue, 0.30000001192092896},
                        Real{kFcTemperatureBuoyancy, 20.0},
                        Real{kFcVelocityContentThreshold, 1000.0},
                        Real{kFcUpresFactor, 2.0},
                        Real{kFcUpresNoiseScale, 3.0},
                        Real{kFcDisplayDensityScale, 50.0},
                        Real{kFcBlackBodyLow, 600.0},
                        Real{kFcBlackBodyHigh, 2200.0},
                        Real{kFcSmokeColourScale, 15.0},
                        Real{kFcPressureCycles, 1.0},
                        Real{kFcFuelCurveBlur, 2.0},
                        Real{kFcRayStepFactor, 0.5}}) {
    SCOPED_TRACE(r.id);
    // Presence is checked on its own because a getter answers with a fallback for a missing entry,
    // which could hide that Init never wrote it.
    ASSERT_NE(bc.GetDataPointer(r.id), nullptr);
    EXPECT_EQ(bc.GetDataPointer(r.id)->GetType(), DA_REAL);
    // The comparison is exact on purpose: 0.019999999552965164 is 0.02 after a trip through float,
    // and storing the plain double would be a change of the default.
    EXPECT_EQ(bc.GetFloat(r.id), r.value);
  }
  struct Int {
    Int32 id;
    Int32 value;
  };
  for (const Int& i : {Int{kFcTimeRange, 1252}, Int{kFcVelocityAdvection, 1426}, Int{kFcChannelAdvection, 1426},
                       Int{kFcVorticityMaskChannel, 1185}, Int{kFcBurnLossMode, 1373}, Int{kFcDisplayMode, 1345},
                       Int{kFcDisplayChannel, 1098}, Int{kFcSliceOrientation, 1348}, Int{kFcFireChannel, 1098},
                       Int{kFcFireColourMode, 1180}, Int{kFcSmokeIllumination, 1281}, Int{kFcLightMapLevels, 3},
                       Int{kFcSamplingMode, 1209}, Int{kFcSceneVersion, 39}}) {
    SCOPED_TRACE(i.id);
    // No row expects -1, so an entry that is missing cannot pass.
    EXPECT_EQ(bc.GetInt32(i.id, -1), i.value);
  }
  struct Flag {
    Int32 id;
    bool value;
  };
  for (const Flag& f :
       {Flag{kFcAdaptiveContainer, true}, Flag{kFcClosedSideNegZ, false}, Flag{kFcStartEmpty, true},
        Flag{kFcStretchSourcesToSides, true}, Flag{kFcZeroInsideSolids, false}, Flag{kFcCubicInterpolation, true},
        Flag{kFcSimulateDensity, false}, Flag{kFcSimulateTemperature, true}, Flag{kFcCacheDensity, true},
        Flag{kFcCacheFuel, false}, Flag{kFcCacheVelocity, false}, Flag{kFcDrawBox, true},
        Flag{kFcDisplayLinearFilter, true}, Flag{kFcSimulateWhileRendering, false}}) {
    SCOPED_TRACE(f.id);
    ASSERT_NE(bc.GetDataPointer(f.id), nullptr);
    // The fallback is the opposite of the expected value, so the answer has to come from the
    // stored entry.
    EXPECT_EQ(bc.GetBool(f.id, !f.value), f.value);
  }
  EXPECT_EQ(bc.GetDataPointer(kFcCacheSolid), nullptr);  // read as true, never written
  EXPECT_EQ(bc.GetDataPointer(kFcInitialStateFile), nullptr);
  EXPECT_EQ(bc.GetVector(kFcSize), Vector(400, 400, 400));
  EXPECT_EQ(bc.GetVector(kFcDensityBuoyancyDirection), Vector(0, -1, 0));
  EXPECT_EQ(bc.GetVector(kFcInitialVelocityDirection), Vector(1, 0, 0));
  EXPECT_EQ(bc.GetTime(kFcTurbulencePeriod), BaseTime(1.0));
  // The custom range is not a fixed default but a copy of the document's own limits at the time
  // the container is made.
  EXPECT_EQ(bc.GetTime(kFcCustomRangeStart).Get(), doc->GetMinTime().Get());
  EXPECT_EQ(bc.GetTime(kFcCustomRangeEnd).Get(), doc->GetMaxTime().Get());
  const auto* cache_list = static_cast<const CacheList*>(bc.GetCustomDataType(kFcCacheList, kCacheListTypeId));
  ASSERT_NE(cache_list, nullptr);
  // The cache list is present from the start but equal to an empty one: no folder is chosen until
  // a cache is asked for.
  EXPECT_EQ(*cache_list, CacheList());
}

TEST_F(ContainerTest, HalfLivesFollowTheFrameRate) {
  struct Case {
    int fps;
    Int32 id;
    double seconds;
  };
  // The half-life is the time in which the loss per frame leaves one half: ln 0.5 / ln(1 - loss)
  // frames, divided by the rate. A loss of 0.02 gives about 34.31 frames, which is 1.3724 s at 25
  // fps and 1.1437 s at 30. The burn loss of 0.1 gives about 6.58 frames, or 0.2632 s at 25 fps.
  for (const Case& c :
       {Case{24, kFcTemperatureHalfLife, 1.4295674694249743}, Case{25, kFcTemperatureHalfLife, 1.3723847706479753},
        Case{25, kFcDensityHalfLife, 1.3723847706479753}, Case{25, kFcBurnHalfLife, 0.2631525350231209},
        Case{30, kFcTemperatureHalfLife, 1.1436539755399795}}) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, " << c.id);
    BaseObject* op = add_container(c.fps);
    EXPECT_NEAR(op->GetDataInstance()->GetTime(c.id).Get(), c.seconds, 1e-15);
  }
}

TEST_F(ContainerTest, CurvesAndGradientsOfANewContainer) {
  BaseObject* op = add_container();
  const BaseContainer& bc = *op->GetDataInstance();
  const auto* fire = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(kFcFireCurve, kBiasedSplineTypeId));
  ASSERT_NE(fire, nullptr);
  ASSERT_EQ(fire->curve.knot_count(), 3);
  // The literal is a float because the knot has float precision. Compared with the double 0.16 the
  // test would fail.
  EXPECT_EQ(fire->curve.knots()[1].x, 0.16f);
  EXPECT_EQ(fire->curve.knots()[2].y, 0.f);
  EXPECT_EQ(fire->curve.knots()[1].in_mode, 0);
  EXPECT_EQ(fire->channel, "temperature");
  EXPECT_EQ(fire->owner(), op);
  EXPECT_TRUE(fire->flag2);
  EXPECT_EQ(fire->view_scale[0], 0.0);
  const auto* mask =
      static_cast<const BiasedSplineData*>(bc.GetCustomDataType(kFcVorticityMaskCurve, kBiasedSplineTypeId));
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->curve.knots()[0].x, 0.1f);
  EXPECT_EQ(mask->view_scale[1], 1.0);

  const auto* slice = static_cast<const Gradient*>(bc.GetCustomDataType(kFcDisplayGradient, CUSTOMDATATYPE_GRADIENT));
  ASSERT_NE(slice, nullptr);
  EXPECT_EQ(slice->GetKnotCount(), 5);
  EXPECT_EQ(slice->GetKnot(3).col, Vector(1, 1, 0));
  EXPECT_EQ(slice->GetData(1002).GetInt32(), 2);
  const auto* particle =
      static_cast<const Gradient*>(bc.GetCustomDataType(kFcParticleDisplayGradient, CUSTOMDATATYPE_GRADIENT));
  ASSERT_NE(particle, nullptr);
  ASSERT_NE(particle->GetAlphaGradient(), nullptr);
  // The opacity is a gradient of its own hung on the colour gradient, with the opacity repeated in
  // the three colour components.
  EXPECT_EQ(particle->GetAlphaGradient()->GetKnot(0).col, Vector(0.05, 0.05, 0.05));
  const auto* fire_colours =
      static_cast<const Gradient*>(bc.GetCustomDataType(kFcFireGradient, CUSTOMDATATYPE_GRADIENT));
  ASSERT_NE(fire_colours, nullptr);
  // The brightness is kept apart from the colour, so the colour stays within 0 to 1 while the knot
  // shines twenty times as strong.
  EXPECT_EQ(fire_colours->GetKnot(1).brightness, 20.0);
  EXPECT_EQ(fire_colours->GetKnot(1).col, Vector(1.0, 0.38875, 0.185));
  EXPECT_EQ(fire_colours->GetData(1003).GetInt32(), 1);
}

// The plug-in's own resources give every default curve its editor label.
TEST_F(ContainerTest, DefaultCurvesAreLabelledFromThePluginResources) {
  // The resources are loaded before the container is made, because the labels are stored in the
  // curves as Init creates them.
  ASSERT_TRUE(g_resource.Init(Filename(VLX_PLUGIN_DIR)));
  BaseObject* op = add_container();
  const BaseContainer& bc = *op->GetDataInstance();
  const struct {
    Int32 id, label;
  } curves[] = {{kFcVorticityMaskCurve, 10129}, {kFcTurbulenceMaskCurve, 10080}, {kFcFuelCurve, 10092},
                {kFcDepthCurve, 10106},         {kFcSmokeCurve, 10073},          {kFcSmokeSecondCurve, 10103},
                {kFcFireCurve, 10074},          {kFcFireSecondCurve, 10072}};
  for (const auto& c : curves) {
    SCOPED_TRACE(c.id);
    const auto* curve = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(c.id, kBiasedSplineTypeId));
    ASSERT_NE(curve, nullptr);
    // Checked before the comparison: if the string were missing from the resources, both sides
    // could be empty and would compare equal.
    EXPECT_FALSE(curve->label.empty());
    EXPECT_EQ(curve->label, GeLoadString(c.label).GetUtf8());
  }
}

TEST_F(ContainerTest, InitAddsTheVolumeRendererOnce) {
  RenderData* rd = RenderData::Alloc();
  doc->InsertRenderData(rd);
  // The settings have to be the active ones before the first container is made, since the renderer
  // is looked for and added there.
  doc->SetActiveRenderData(rd);
  add_container();
  BaseVideoPost* vp = find_volume_renderer(doc);
  ASSERT_NE(vp, nullptr);
  EXPECT_EQ(rd->GetFirstVideoPost(), vp);
  add_container();
  int count = 0;
  // Walks the whole list of effects and counts by type, so a second renderer is found wherever it
  // was inserted. The comparison adds 1 or 0.
  for (BaseVideoPost* p = rd->GetFirstVideoPost(); p; p = p->GetNext()) count += p->GetType() == kVolumeRendererId;
  EXPECT_EQ(count, 1);
}

TEST_F(ContainerTest, BubbleHelpNamesAProxy) {
  BaseObject* op = add_container();
  maxon::String help;
  fc(op)->GetBubbleHelp(op, help);
  EXPECT_EQ(help.GetUtf8(), "A fluid simulation box");
  // The secondary text alone makes no proxy; the primary one does.
  op->GetDataInstance()->SetString(kFcProxySecondary, String("secondary"));
  fc(op)->GetBubbleHelp(op, help);
  EXPECT_EQ(help.GetUtf8(), "A fluid simulation box");
  // The secondary text is removed again so that the changed help below can come from the primary
  // text alone.
  op->GetDataInstance()->RemoveData(kFcProxySecondary);
  op->GetDataInstance()->SetString(kFcProxyPrimary, String("proxy"));
  fc(op)->GetBubbleHelp(op, help);
  EXPECT_EQ(help.GetUtf8(), "Allows old 3rd party renderers to render Pyrexa volumes");
}

// --- Workspace estimate and status text ------------------------------------------

TEST(WorkspaceMemory, HandCountedFields) {
  const std::set<std::string> t{"temperature"};
  const std::set<std::string> t_solid{"temperature", "solid"};
  // The expected sizes are whole multiples of F, the bytes of one padded field, so a row shows how
  // many fields are counted. With temperature simulated the processor needs 16, solids raise this
  // to 21 unless memory is to be saved, and the graphics card needs 9.
  struct Case {
    const char* name;
    int nx, ny, nz;
    std::set<std::string> cached;
    bool low_memory, gpu, solids, upres;
    uint64_t bytes, cache_bytes;
  };
  // F = (nx + 3) (ny + 2) (nz + 2) 4 = 7488 for 10^3 (x takes the 3 on a
  // tie), 12 · 12 · 8 · 4 = 4608 for 10 x 10 x 5 (z takes it).
  for (const Case& c : {
           Case{"cpu", 10, 10, 10, t_solid, false, false, false, false, 16 * 7488, 7488},
           Case{"gpu", 10, 10, 10, {}, true, true, false, false, 9 * 7488, 0},
           Case{"upres", 10, 10, 10, t_solid, false, false, false, true, 16 * 7488, 7488},
           Case{"solids", 10, 10, 5, t_solid, false, false, true, false, 21 * 4608, 2 * 4608},
           Case{"low memory", 10, 10, 5, t_solid, true, false, true, false, 16 * 4608, 2 * 4608},
       }) {
    SCOPED_TRACE(c.name);
    // Starts at a value that no row expects, so that the graphics card case, which expects 0,
    // proves that the function wrote the result.
    uint64_t cache_bytes = 1;
    EXPECT_EQ(vlx::estimate_workspace_memory(c.nx, c.ny, c.nz, t, c.cached, c.low_memory, c.gpu, c.solids, c.upres,
                                             cache_bytes),
              c.bytes);
    // The solid channel counts towards a cached frame only when there are solids: the same two
    // cached channels give one F without them and two F with them.
    EXPECT_EQ(cache_bytes, c.cache_bytes);
  }
}

TEST_F(ContainerTest, StatusText) {
  // The text is read below without a call to update it, so making the container has to write it.
  // The units are decimal: F = 208 * 207 * 207 * 4 = 35,650,368 bytes, shown as 35.7MB, and 16 F
  // as 570.4MB.
  BaseObject* op = add_container();
  BaseContainer& bc = *op->GetDataInstance();
  // 205^3 cells with the two-cell margin; temperature simulated and cached,
  // the solid channel cached but no solid in the scene: F = 208 · 207 · 207
  // · 4 bytes, CPU 16 F, GPU 9 F; up-res 410^3: F' = 413 · 412 · 412 · 4,
  // 16 F'.
  EXPECT_EQ(bc.GetString(kFcStatusText).GetUtf8(),
            "205x205x205, 8.6MV - CPU 570.4MB GPU 320.9MB UpRes 4.5GB - Cache/F: 35.7MB UpRes 280.4MB");
  // Even a box without any size keeps two cells a side, so the later steps never see an empty
  // grid. Its 8 cells are shown as 0.0MV.
  bc.SetVector(kFcSize, Vector(0, 0, 0));
  // The text is a stored value, not one worked out when it is read, so it has to be written again
  // after the size changes.
  fc(op)->update_status_text();
  EXPECT_EQ(bc.GetString(kFcStatusText).GetUtf8().substr(0, 13), "2x2x2, 0.0MV ");
}

// Grids beyond counting (a voxel size far too small for the box, a box
// beyond the voxel corners) are shown as too large, and an up-resolution
// beyond counting as its part of the text.
TEST_F(ContainerTest, StatusTextOfAGridTooLargeToCount) {
  struct Case {
    const char* name;
    double voxel;
    Vector size;
    double upres;
    std::string text;
  };
  const std::string normal = "205x205x205, 8.6MV - CPU 570.4MB GPU 320.9MB UpRes ";
  // The limits are met in different ways. 4 * 10^5 voxels a side have corners well within range,
  // but about 6.4 * 10^16 cells. The long box has few cells across, but its corner lies near 2.5 *
  // 10^11. A factor of 10^30 exceeds even a 64-bit integer, so it has to be tested while it is
  // still a real number.
  const Case cases[] = {
      {"a voxel of 1e-9 cm", 1e-9, Vector(400, 400, 400), 2.0, "Grid too large"},
      {"4 * 10^5 voxels a side", 0.001, Vector(400, 400, 400), 2.0, "Grid too large"},
      {"a box beyond the corners along x", 2.0, Vector(1e12, 2, 2), 2.0, "Grid too large"},
      {"an up-resolution by 10^9", 2.0, Vector(400, 400, 400), 1e9,
       normal + "too large - Cache/F: 35.7MB UpRes too large"},
      {"an up-resolution by 10^30", 2.0, Vector(400, 400, 400), 1e30,
       normal + "too large - Cache/F: 35.7MB UpRes too large"},
  };
  BaseObject* op = add_container();
  BaseContainer& bc = *op->GetDataInstance();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All three inputs are written in every round, because the container is shared and a value
    // left by the case before would change the result.
    bc.SetFloat(kFcVoxelSize, c.voxel);
    bc.SetVector(kFcSize, c.size);
    bc.SetFloat(kFcUpresFactor, c.upres);
    fc(op)->update_status_text();
    EXPECT_EQ(bc.GetString(kFcStatusText).GetUtf8(), c.text);
  }
  // The run's box of such a grid keeps its corners within +-2^29.
  bc.SetFloat(kFcVoxelSize, 1e-9);
  // Half the box is 2 m, which is 2 * 10^11 voxels of 10^-11 m. That does not fit a 32-bit
  // integer, so the corner is limited to 2^29 = 536,870,912 before it is converted. The limit also
  // leaves room to subtract the corners without overflow.
  vlx::AABBoxT<int, 3> box;
  fc(op)->container_bounds(box, fc(op)->voxel_size());
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(box.min[a], -(1 << 29));
    EXPECT_EQ(box.max[a], 1 << 29);
  }
}

// --- The parameter record -------------------------------------------------------

struct RecordCase {
  // One setting of the container and what the record must hold for it. Parameters that set does
  // not name keep the defaults of a new container.
  const char* name;
  std::vector<Param> set;
  std::function<void(const vlx::SimulationParameters&)> check;
};

TEST_F(ContainerTest, FillSimParameters) {
  const vlx::VectorT<double, 3> zero{{0, 0, 0}};
  const std::vector<RecordCase> cases = {
      {"defaults",
       {},
       [](const vlx::SimulationParameters& p) {
         EXPECT_TRUE(p.adaptive_container);
         EXPECT_EQ(p.velocity_advection, 0);
         EXPECT_EQ(p.advection_tracer, 1);
         EXPECT_EQ(p.advection_interpolation, 1);
         EXPECT_EQ(p.pressure_cycles, 1);
         // Lengths and speeds are stored in the host's centimetres and read in metres: 1000
         // becomes 10.
         EXPECT_DOUBLE_EQ(p.velocity_threshold, 10.0);
         EXPECT_TRUE(p.snap_closed_sides);
         EXPECT_FALSE(p.extrapolate_into_solids);
         EXPECT_DOUBLE_EQ(p.upres_noise_strength, 0.03);
         EXPECT_EQ(p.upres_noise_falloff, f32(0.56));
         for (int i = 0; i < 6; ++i) EXPECT_EQ(p.open_sides[i], 1);
         // Half of 400 cm is 100 voxels of 2 cm, and one more voxel is added on each side, so the
         // box runs from -101 to 101.
         EXPECT_EQ(p.container_bounds.min, (vlx::VectorT<int, 3>{{-101, -101, -101}}));
         EXPECT_EQ(p.container_bounds.max, (vlx::VectorT<int, 3>{{101, 101, 101}}));
         const vlx::ChannelParameters& t = p.channel_parameters.at("temperature");
         EXPECT_EQ(t.dissipation, f32(0.02));
         EXPECT_EQ(t.dissipation_mode, 1);
         // The stored buoyancy counts per frame and in centimetres, so it is multiplied by the
         // rate and by 0.01: 20 * 25 * 0.01 = 5.
         EXPECT_DOUBLE_EQ(t.buoyancy, 20.0 * 25.0 * 0.01);
         EXPECT_EQ(t.buoyancy_direction, (vlx::VectorT<double, 3>{{0, 1, 0}}));
         EXPECT_EQ(t.threshold, f32(0.001));
         const vlx::ChannelParameters& d = p.channel_parameters.at("density");
         // A channel that is not simulated by default is still filled in, direction included, so
         // code that looks it up by name finds an entry.
         EXPECT_EQ(d.buoyancy, 0.0);
         EXPECT_EQ(d.buoyancy_direction, (vlx::VectorT<double, 3>{{0, -1, 0}}));
         const vlx::ChannelParameters& f = p.channel_parameters.at("fuel");
         EXPECT_EQ(f.dissipation_mode, 0);
         EXPECT_EQ(f.dissipation, 1.0);
         EXPECT_DOUBLE_EQ(f.curve_blur_radius, 0.02);
         EXPECT_EQ(f.curve_channel, "");
         EXPECT_EQ(f.curve.knot_count(), 2);
         EXPECT_FALSE(f.curve.dirty());
         // The couplings differ in kind: the one into burn is not additive, while the one into
         // divergence is, and starts at 0.
         EXPECT_EQ(f.couplings.at("burn").amount, 1.0);
         EXPECT_FALSE(f.couplings.at("burn").additive);
         EXPECT_TRUE(f.couplings.at("divergence").additive);
         EXPECT_EQ(f.couplings.at("divergence").amount, 0.0);
         const vlx::ChannelParameters& b = p.channel_parameters.at("burn");
         EXPECT_EQ(b.dissipation_mode, 0);
         EXPECT_EQ(b.dissipation, f32(0.1));
       }},
      {"damping above 1",
       {real(kFcVelocityDamping, 1.5)},
       [](const vlx::SimulationParameters& p) { EXPECT_EQ(p.damping, 1.0); }},
      {"damping below 0",
       {real(kFcVelocityDamping, -0.5)},
       [](const vlx::SimulationParameters& p) { EXPECT_EQ(p.damping, 0.0); }},
      {"zero directions",
       {vec(kFcInitialVelocityDirection, Vector()), vec(kFcTemperatureBuoyancyDirection, Vector())},
       [&](const vlx::SimulationParameters& p) {
         // A direction of zero length cannot be normalised. The initial velocity falls back to the
         // x axis, while the buoyancy keeps a zero vector and so pushes nowhere.
         EXPECT_EQ(p.wind_direction, (vlx::VectorT<double, 3>{{1, 0, 0}}));
         EXPECT_EQ(p.channel_parameters.at("temperature").buoyancy_direction, zero);
       }},
      {"directions normalised, z mirrored",
       {vec(kFcInitialVelocityDirection, Vector(0, 3, 4)), real(kFcInitialVelocitySpeed, 0.1)},
       [](const vlx::SimulationParameters& p) {
         // (0, 3, 4) has length 5, which gives 0.6 and 0.8, and the z component changes sign
         // because the core's z axis is the mirror of the host's.
         EXPECT_DOUBLE_EQ(p.wind_direction[1], 0.6);
         EXPECT_DOUBLE_EQ(p.wind_direction[2], -0.8);
         // The order of the steps shows in the last bits: the value is rounded to float first and
         // scaled as a double afterwards.
         EXPECT_EQ(p.wind_speed, f32(0.1) * 0.01);
       }},
      {"schemes, tracer, interpolation, cycles",
       {whole(kFcVelocityAdvection, 1425), whole(kFcChannelAdvection, 1430), on(kFcAdaptiveTracer),
        off(kFcCubicInterpolation), real(kFcPressureCycles, 0.0), real(kFcMaxSubsteps, 3.9)},
       [](const vlx::SimulationParameters& p) {
         // The stored numbers are menu entries, not the solver's own: 1425 is read as scheme 1
         // here, 1430 as scheme 2, and the default 1426 as scheme 0.
         EXPECT_EQ(p.velocity_advection, 1);
         EXPECT_EQ(p.channel_advection, 2);
         EXPECT_EQ(p.advection_tracer, 2);
         EXPECT_EQ(p.advection_interpolation, 0);
         // At least one cycle is run, so a stored 0 is raised to 1. Fractions are cut off and not
         // rounded, so 3.9 substeps become 3.
         EXPECT_EQ(p.pressure_cycles, 1);
         EXPECT_EQ(p.max_substeps, 3);
       }},
      {"face flags: a switch closes its side, host z sides swapped",
       {on(kFcClosedSideNegX), on(kFcClosedSideNegZ)},
       [](const vlx::SimulationParameters& p) {
         // The sides are in pairs by axis, the lower one first. The host's negative z side is the
         // core's positive one, so that switch closes the last entry and not the fifth.
         const int32_t expected[6] = {0, 1, 1, 1, 1, 0};
         for (int i = 0; i < 6; ++i) EXPECT_EQ(p.open_sides[i], expected[i]) << i;
       }},
      {"turbulence with both scales 0",
       {real(kFcTurbulenceScaleFirst, 0.0), real(kFcTurbulenceScaleSecond, 0.0)},
       [](const vlx::SimulationParameters& p) {
         // Scales of zero would lead to a division by zero and a logarithm of zero, so one octave
         // at frequency 1 is used instead.
         EXPECT_EQ(p.curl_noise_octaves, 1.f);
         EXPECT_EQ(p.curl_noise_base_frequency, 1.f);
       }},
      {"turbulence octaves, frequency and phase",
       {real(kFcTurbulenceIntensity, 50.0), real(kFcTurbulenceScaleFirst, 16.0), real(kFcTurbulenceScaleSecond, 4.0),
        seconds(kFcTurbulencePeriod, 2.0)},
       [](const vlx::SimulationParameters& p) {
         // Scales 0.04 m to 0.16 m: three octaves, the first at 1/8 of a
         // voxel's frequency; t = 1.25 s, start 12 / 25 s.
         EXPECT_FLOAT_EQ(p.curl_noise_octaves, 3.f);
         // The octaves follow from the ratio of the scales, log2(16 / 4) + 1 = 3. The base
         // frequency is the voxel over the larger scale, 0.02 / 0.16 = 0.125.
         EXPECT_FLOAT_EQ(p.curl_noise_base_frequency, 0.125f);
         EXPECT_FLOAT_EQ(p.curl_noise_strength, 0.5f);
         EXPECT_FLOAT_EQ(p.curl_noise_frequency, 0.5f);
         // The time is the record's time plus the part of the frame already done, 1.0 + 0.25. The
         // phase counts from the start of the run, (1.25 - 0.48) * 0.5 = 0.385, so it does not
         // depend on where the range begins on the timeline.
         EXPECT_FLOAT_EQ(p.curl_noise_time, 1.25f);
         EXPECT_FLOAT_EQ(p.curl_noise_phase, float((1.25 - 0.48) * 0.5));
       }},
      {"couplings and fuel curve",
       {real(kFcFuelToDivergence, -2.0), real(kFcFuelToDensity, 3.0), whole(kFcFuelCurveChannel, 1098)},
       [](const vlx::SimulationParameters& p) {
         const vlx::ChannelParameters& f = p.channel_parameters.at("fuel");
         // The negative amount for divergence is raised to 0, while the positive one for density
         // passes unchanged.
         EXPECT_EQ(f.couplings.at("divergence").amount, 0.0);
         EXPECT_EQ(f.couplings.at("density").amount, 3.0);
         EXPECT_EQ(f.curve_channel, "temperature");
       }},
      {"exponential burn loss is clamped",
       {whole(kFcBurnLossMode, 1374), real(kFcBurnLoss, 1.0)},
       [](const vlx::SimulationParameters& p) {
         const vlx::ChannelParameters& b = p.channel_parameters.at("burn");
         EXPECT_EQ(b.dissipation_mode, 1);
         // An exponential loss of exactly 1 would leave ln(1 - 1), which is not finite, so the
         // value is held just below 1.
         EXPECT_EQ(b.dissipation, 0.999999);
       }},
      {"vorticity mask",
       {real(kFcVorticity, 0.25), whole(kFcVorticityMaskChannel, 1097)},
       [](const vlx::SimulationParameters& p) {
         EXPECT_EQ(p.vorticity_strength, 0.25);
         EXPECT_EQ(p.vorticity_mask_channel, "density");
         EXPECT_EQ(p.vorticity_mask_curve.knot_count(), 2);
         // The vorticity mask and the turbulence mask are separate settings: choosing a channel
         // for the first must not select one for the second.
         EXPECT_EQ(p.curl_noise_mask_channel, "");
       }},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a container of its own, so that the parameters written for one do not reach
    // the next.
    BaseObject* op = add_container(25);
    write_params(*op->GetDataInstance(), c.set);
    vlx::SimulationParameters p;
    // These fields belong to the run and are read by fill_sim_parameters, not set from the
    // container's data. The turbulence case depends on all of them: the voxel size for the
    // frequency, and the start frame, the time and the elapsed part for the phase.
    p.voxel_size = 0.02;
    p.start_frame.frame = 12;
    p.start_frame.rate = vlx::Rational(25, 1);
    p.time = 1.0;
    p.frame_elapsed = 0.25;
    // One record serves as both source and target, as in the pipeline run below, so the function
    // must cope with reading from the record it is writing.
    fc(op)->fill_sim_parameters(p, p);
    c.check(p);
  }
}

TEST_F(ContainerTest, PrepareUpresFillsTheRunRange) {
  BaseObject* op = add_container(25);
  op->SetName(String("Smoke box"));
  BaseContainer& bc = *op->GetDataInstance();
  // The custom times count only with this choice of range, so it has to be written along with
  // them.
  bc.SetInt32(kFcTimeRange, 1253);
  bc.SetTime(kFcCustomRangeStart, BaseTime(1.0));
  bc.SetTime(kFcCustomRangeEnd, BaseTime(2.5));
  bc.SetFloat(kFcUpresFactor, 3.7);
  bc.SetFilename(kFcInitialStateFile, Filename("/state/frame.bcf"));
  vlx::SimulationParameters p;
  fc(op)->prepare_upres(p);
  EXPECT_EQ(p.start_frame.frame, 25);
  // The current frame is set to the start of the range as well, so that the run begins there.
  EXPECT_EQ(p.current_frame, p.start_frame);
  // 2.5 s at 25 fps is frame 62.5, kept as the whole frame 62 and the exact fraction 1/2 instead
  // of being rounded.
  EXPECT_EQ(p.end_frame.frame, 62);
  EXPECT_EQ(p.end_frame.fraction, vlx::Rational(1, 2));
  // The factor is cut to a whole number, so 3.7 refines the grid by 3.
  EXPECT_EQ(p.upres_factor, 3);
  EXPECT_DOUBLE_EQ(p.voxel_size, 0.02);
  EXPECT_EQ(p.initial_state_file, "/state/frame.bcf");
  EXPECT_EQ(p.container_name, "Smoke box");
  EXPECT_EQ(p.cache_codec, 4);
}

TEST_F(ContainerTest, AFailedUpresSourceRefusesTheStart) {
  BaseObject* op = add_container();
  vlx::SimulationParameters p;
  p.upres = true;  // and no source cache
  LogMark mark;
  // The failure has to leave the function as an exception, so the caller cannot go on with a
  // half-filled record. The log line gives the reason in addition.
  EXPECT_THROW(fc(op)->prepare_upres(p), std::exception);
  EXPECT_TRUE(mark.contains("Failed to prepare upres"));
}

// A pipeline run of the container: the record its core view fills drives
// the frame step.
class ContainerManager : public solvertest::HeadlessManager {
 public:
  // Just a reference is held, so the container must outlive the manager.
  explicit ContainerManager(vlx::FluidContainer& c) : container_(c) {}
  vlx::FluidContainer& container() override { return container_; }

 private:
  vlx::FluidContainer& container_;
};

TEST_F(ContainerTest, ItsRecordDrivesFramesOfThePipeline) {
  BaseObject* op = add_container(24);
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetVector(kFcSize, Vector(20, 20, 20));  // 0.2 m at 2 cm: 11 cells and the margin
  bc.SetInt32(kFcTimeRange, 1253);
  bc.SetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0));
  bc.SetTime(kFcCustomRangeEnd, BaseTime(3.0, 24.0));
  // With a fixed box the bounds stay at their full size throughout, which is what the checks of
  // voxel_bounds below rely on.
  bc.SetBool(kFcAdaptiveContainer, false);
  bc.SetFloat(kFcInitialVelocitySpeed, 48.0);  // 0.48 m/s along x
  C4DFluidContainer& c = *fc(op);
  ContainerManager m(c);
  // The order matters: the channels are chosen first, then prepare_upres sets the range and the
  // voxel size, and fill_sim_parameters comes last because it works from these values.
  c.cached_channels(m.parameters().simulated_channels, m.parameters().cached_channels, false);
  c.prepare_upres(m.parameters());
  c.fill_sim_parameters(m.parameters(), m.parameters());
  m.set_store_initial_frame(true);
  // The manager is stepped without start_simulation, which would make a cache folder, so the
  // running state is set by hand for step_frame to do its work.
  vlx::PipelineStateAccess::set_running(m, true);
  while (m.step_frame()) {
  }
  EXPECT_EQ(m.parameters().current_frame.frame, 3);
  EXPECT_EQ(m.stores, 4);  // the initial state and three frames
  // Half of 20 cm is 5 voxels of 2 cm, plus one for the margin, so the bounds are -6 and 6.
  EXPECT_EQ(m.parameters().voxel_bounds.min, (vlx::VectorT<int, 3>{{-6, -6, -6}}));
  EXPECT_EQ(m.parameters().voxel_bounds.max, (vlx::VectorT<int, 3>{{6, 6, 6}}));
  ASSERT_NE(m.get_velocity(), nullptr);
  const vlx::FieldT<float>& u = m.get_velocity()->u.cpu();
  // Index 6 counts from the lower bound of -6 and so lies in the middle of the box, away from the
  // sides.
  EXPECT_NEAR(u(6, 6, 6), 0.48f, 1e-3f);
}

// --- A whole run into a cache folder -------------------------------------------------

// The pipeline's run of one container on the calling thread: the scene
// follows the requested frame times.
class ContainerRunManager : public vlx::SimulationPipelineManager {
 public:
  explicit ContainerRunManager(vlx::FluidContainer& c) : container_(c) {}
  // No thread is started: the test calls step_frame itself, so failures and results appear in a
  // fixed order on the calling thread.
  void start_thread() override {}
  // There is no animated scene to evaluate, so the requested time is handed back as the time
  // reached.
  void evaluate_scene_at(vlx::FrameTime& out, const vlx::FrameTime& at) override { out = at; }
  void advance_scene(vlx::FrameTime& t, vlx::Rational step) override {
    test_support::advance_frame_time(t, step);
  }
  // Accepts the warning without asking, since nobody is there to answer a question.
  bool confirm_memory_warning() override { return true; }
  // Counts instead of showing a box, so the test can require that no failure was reported.
  void report_failure() override { ++failures; }
  vlx::FluidContainer& container() override { return container_; }
  int failures = 0;

 private:
  vlx::FluidContainer& container_;
};

TEST_F(ContainerTest, SimulatesIntoItsCacheFolderAndASecondContainerReadsItBack) {
  // The preferences container has to exist before GetContainerInstance can hand out a pointer to
  // it. The base folder in it decides where new cache folders are made.
  GetWorldContainerInstance()->SetContainer(kPrefsId, BaseContainer(kPrefsId));
  GetWorldContainerInstance()->GetContainerInstance(kPrefsId)->SetFilename(kPrefCacheBase,
                                                                           Filename(temp().string().c_str()));
  BaseObject* op = add_container(24);
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetVector(kFcSize, Vector(20, 20, 20));
  bc.SetInt32(kFcTimeRange, 1253);
  bc.SetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0));
  bc.SetTime(kFcCustomRangeEnd, BaseTime(3.0, 24.0));
  bc.SetBool(kFcAdaptiveContainer, false);
  bc.SetBool(kFcCacheVelocity, true);   // cache the velocity
  bc.SetFloat(kFcInitialVelocitySpeed, 48.0);  // 0.48 m/s along x
  {
    // The manager lives in a block of its own, so it is gone before the second container opens the
    // same folder.
    ContainerRunManager m(*fc(op));
    // The scalar channels as the host's simulation thread adds them.
    for (const std::string& name : {vlx::kTemperatureChannel, vlx::kDensityChannel, vlx::kFuelChannel,
                                    vlx::kBurnChannel})
      m.add_module(std::make_shared<vlx::ScalarFluidChannel>(&m, name));
    // The channel modules are added before the start, so that they take part from the initial
    // state on.
    ASSERT_TRUE(m.start_simulation());
    while (m.step_frame()) {
    }
    m.cleanup();
    ASSERT_NE(m.parameters().cache, nullptr);
    // Frames still waiting to be written go to disk here. Without this the reader below could find
    // the last frame missing.
    m.parameters().cache->sequence.flush();
    EXPECT_EQ(m.failures, 0);
  }
  const fs::path dir = temp() / "Solvane Caches 001" / "Cache 001";
  // The start of the run saves the project once, next to the frames it belongs to.
  ASSERT_EQ(host_stub::saved_documents().size(), 1u);
  EXPECT_EQ(host_stub::saved_documents()[0].path, (dir / "Autosave.c4d").string());

  BaseObject* reader = add_container(24);
  // The cache list is the one thing copied, so the second container can find the frames through
  // this value alone.
  reader->GetDataInstance()->SetData(kFcCacheList, *bc.GetDataPointer(kFcCacheList));
  // Asking without permission to create makes sure that the folder found is the existing one.
  std::shared_ptr<vlx::SimulationCache> cache = fc(reader)->get_cache(false);
  ASSERT_NE(cache, nullptr);
  EXPECT_TRUE(vlx::CacheHive::same_directory(dir.string(), cache.get()));
  int lowest = 0, highest = 0;
  std::string lowest_path, highest_path;
  ASSERT_TRUE(cache->get_frame_range(lowest, lowest_path, highest, highest_path));
  EXPECT_EQ(lowest, 0);
  EXPECT_EQ(highest, 3);
  vlx::SimulationCacheFrame last(highest_path, 3);
  // The index has to be read first, since the channel queries below are answered from it.
  ASSERT_TRUE(last.read_index());
  vlx::MField u = last.field(vlx::kVelocityUChannel);
  ASSERT_TRUE(u.has_data());
  const vlx::FieldT<float>& g = u.cpu();
  EXPECT_NEAR(g(g.nx() / 2, g.ny() / 2, g.nz() / 2), 0.48f, 1e-3f);
  EXPECT_TRUE(last.has_channel(vlx::kTemperatureChannel));
  // Caching density is on by default but simulating it is off, so the stored frame has no such
  // channel.
  EXPECT_FALSE(last.has_channel(vlx::kDensityChannel));  // not simulated
}

// --- Geometry -------------------------------------------------------------------

TEST_F(ContainerTest, GeometryInCoreUnits) {
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  EXPECT_DOUBLE_EQ(c->voxel_size(), 0.02);
  vlx::AABBoxT<int, 3> box;
  c->container_bounds(box, c->voxel_size());
  EXPECT_EQ(box.min[0], -101);
  EXPECT_EQ(box.max[2], 101);
  // A box 10 cm up the host's z axis lies 5 voxels down the core's.
  op->GetDataInstance()->SetVector(kFcOffset, Vector(0, 0, 10));
  c->container_bounds(box, c->voxel_size());
  // The sum of the corners is twice the centre: 10 cm are 5 voxels, mirrored to -5, so the sum is
  // -10. The width of 202 voxels stays the same.
  EXPECT_EQ(box.min[2] + box.max[2], -10);
  EXPECT_EQ(box.max[2] - box.min[2], 202);
  // Without stored values the size falls back to 200 cm and not to the 400 cm of a new container:
  // half of it is 50 voxels, plus one for the margin.
  op->GetDataInstance()->RemoveData(kFcSize);
  op->GetDataInstance()->RemoveData(kFcOffset);
  c->container_bounds(box, c->voxel_size());
  EXPECT_EQ(box.min[1], -51);
  EXPECT_EQ(box.max[1], 51);

  Matrix m;
  m.off = Vector(10, 20, 30);
  m.v1 = Vector(0, 1, 0);
  m.v2 = Vector(-1, 0, 0);
  op->SetMg(m);
  // The transform is stored by columns: three entries for each axis, then the translation in
  // entries 9 to 11.
  const vlx::Transform3x4d t = c->update_transform();
  // A core point p (metres, z mirrored) lands at o + 100 (p.x e1 + p.y e2 - p.z e3).
  const double p[3] = {0.01, 0.02, 0.03};
  double host[3];
  for (int r = 0; r < 3; ++r) host[r] = t[r] * p[0] + t[3 + r] * p[1] + t[6 + r] * p[2] + t[9 + r];
  // The point becomes (1, 2, -3) in centimetres along the container's axes. v1 turns the 1 into +1
  // on y, v2 turns the 2 into -2 on x, and v3 is still the z axis, so the result is (8, 21, 27).
  EXPECT_DOUBLE_EQ(host[0], 10 - 2);
  EXPECT_DOUBLE_EQ(host[1], 20 + 1);
  EXPECT_DOUBLE_EQ(host[2], 30 - 3);
  // These scales go the other way, from centimetres to metres with z mirrored, and contain neither
  // rotation nor translation.
  const vlx::Transform3x4f s = c->axis_scales();
  EXPECT_EQ(s[0], 0.01f);
  EXPECT_EQ(s[8], -0.01f);
  EXPECT_EQ(s[9], 0.f);
}

TEST_F(ContainerTest, CachedChannelsNeedTheirChannelSimulated) {
  BaseObject* op = add_container();
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetBool(kFcCacheDensity, true);  // cache density, which is not simulated
  bc.SetBool(kFcSimulateBurn, true);
  bc.SetBool(kFcCacheVelocity, true);
  // Switched off explicitly, because a missing entry for the solid channel is read as true.
  bc.SetBool(kFcCacheSolid, false);
  std::set<std::string> simulated, cached;
  // A channel is cached when its switch is on and it is simulated, so density drops out here. The
  // velocity needs no simulated channel and is listed as its three components.
  fc(op)->cached_channels(simulated, cached, false);
  EXPECT_EQ(simulated, (std::set<std::string>{"temperature", "burn"}));
  EXPECT_EQ(cached, (std::set<std::string>{"temperature", "burn", "velocity.u", "velocity.v", "velocity.w"}));
}

TEST_F(ContainerTest, HandlesAndExtent) {
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  BaseContainer& bc = *op->GetDataInstance();
  // The offset tells the two results apart: the handles leave it out and sit at half the size on
  // their axes, while the centre from GetDimension includes it.
  bc.SetVector(kFcOffset, Vector(100, 0, 0));
  EXPECT_EQ(c->GetHandleCount(op), 3);
  const Vector expected[3] = {Vector(200, 0, 0), Vector(0, 200, 0), Vector(0, 0, 200)};
  for (Int32 i = 0; i < 3; ++i) {
    HandleInfo info;
    c->GetHandle(op, i, info);
    EXPECT_EQ(info.position, expected[i]) << i;
  }
  Vector centre, radius;
  c->GetDimension(op, &centre, &radius);
  EXPECT_EQ(centre, Vector(100, 0, 0));
  EXPECT_EQ(radius, Vector(200, 200, 200));

  // A bad index from the host is logged and leaves the handle at the origin.
  HandleInfo bad;
  // Starts away from the origin, so that the check below proves the handle was reset and not
  // merely left alone.
  bad.position = Vector(1, 2, 3);
  LogMark mark;
  EXPECT_NO_THROW(c->GetHandle(op, 3, bad));
  EXPECT_EQ(bad.position, Vector());
  EXPECT_FALSE(mark.since().empty());

  struct Drag {
    Vector to;
    double size_y;
  };
  // Dragging a handle sets the half size, so 150.3 gives 300.6, rounded to float precision. A
  // handle pulled past the centre would give a negative size, which becomes 0, and so does a
  // position that is not a number.
  for (const Drag& d : {Drag{Vector(0, 150.3, 0), double(float(300.6))}, Drag{Vector(0, -5, 0), 0.0},
                        Drag{Vector(0, std::numeric_limits<double>::quiet_NaN(), 0), 0.0}}) {
    c->SetHandle(op, 1, d.to, HandleInfo());
    EXPECT_EQ(bc.GetVector(kFcSize).y, d.size_y);
  }
  // An index without a handle changes nothing, so the size along x stays at its default.
  c->SetHandle(op, 7, Vector(1, 1, 1), HandleInfo());
  EXPECT_EQ(bc.GetVector(kFcSize).x, 400.0);

  bc.SetString(kFcProxyPrimary, String("proxy"));
  // A proxy has no box to resize, so it offers no handles.
  EXPECT_EQ(c->GetHandleCount(op), 0);
}

// --- Cache binding, autosave, queued slots ---------------------------------------

TEST_F(ContainerTest, CacheFolderMadeOnDemandIsFoundByASecondContainer) {
  GetWorldContainerInstance()->SetContainer(kPrefsId, BaseContainer(kPrefsId));
  GetWorldContainerInstance()->GetContainerInstance(kPrefsId)->SetFilename(
      kPrefCacheBase, Filename((temp() / "base").string().c_str()));
  BaseObject* first = add_container();
  EXPECT_EQ(fc(first)->get_cache(false), nullptr);  // nothing to resolve yet
  // With permission to create, the value is filled in and the numbered folders are made below the
  // base, which does not exist yet at this point.
  std::shared_ptr<vlx::SimulationCache> made = fc(first)->get_cache(true);
  ASSERT_NE(made, nullptr);
  const fs::path dir = temp() / "base" / "Solvane Caches 001" / "Cache 001";
  EXPECT_TRUE(vlx::CacheHive::same_directory(dir.string(), made.get()));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(made->get_codec(), 4);

  // A second container whose value names the same folder shares the cache.
  BaseObject* second = add_container();
  second->GetDataInstance()->SetData(kFcCacheList, *first->GetDataInstance()->GetDataPointer(kFcCacheList));
  // Both containers get the very same cache object, not two objects for one folder, so its state
  // is shared between them.
  EXPECT_EQ(fc(second)->get_cache(false), made);
  // The binding stays while the folder does.
  EXPECT_EQ(fc(first)->get_cache(false), made);

  // This call changes the stored value. The folder itself is made by the next request that may
  // create it, and the binding to the former folder is given up then.
  fc(first)->set_cache_dir((temp() / "elsewhere").string(), "Run 7");
  const auto* value =
      static_cast<const CacheList*>(first->GetDataInstance()->GetCustomDataType(kFcCacheList, kCacheListTypeId));
  EXPECT_EQ(value->basePath, (temp() / "elsewhere").string());
  EXPECT_EQ(value->cacheName, "Run 7");
  std::shared_ptr<vlx::SimulationCache> moved = fc(first)->get_cache(true);
  ASSERT_NE(moved, nullptr);
  EXPECT_NE(moved, made);
  EXPECT_TRUE(fs::is_directory(temp() / "elsewhere" / "Run 7"));
}

TEST_F(ContainerTest, ConcurrentCacheRequestsShareOneBinding) {
  GetWorldContainerInstance()->SetContainer(kPrefsId, BaseContainer(kPrefsId));
  GetWorldContainerInstance()->GetContainerInstance(kPrefsId)->SetFilename(
      kPrefCacheBase, Filename((temp() / "base").string().c_str()));
  BaseObject* op = add_container();
  C4DFluidContainer* c = fc(op);
  // The threads start with no folder at all, so their first requests compete to make one. Each
  // thread writes just its own slot of got, which therefore needs no lock.
  constexpr int kThreads = 4;
  std::vector<std::shared_ptr<vlx::SimulationCache>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; ++i) got[size_t(t)] = c->get_cache(true);
    });
  // The threads are joined before got is read, both to finish the writes and to make them visible
  // here.
  for (std::thread& t : threads) t.join();
  ASSERT_NE(got[0], nullptr);
  for (const auto& g : got) EXPECT_EQ(g, got[0]);
  // One value, one folder: no request made a second one.
  EXPECT_FALSE(fs::exists(temp() / "base" / "Solvane Caches 002"));
  EXPECT_FALSE(fs::exists(temp() / "base" / "Solvane Caches 001" / "Cache 002"));
}

// When neither base of the value resolves, only the host that renders for
// others (application type 4) binds the value's folder as it is stored.
TEST_F(ContainerTest, UnresolvedCacheFolderIsBoundOnlyByTheRenderClientHost) {
  const struct {
    VERSIONTYPE type;
    bool bound;
  } cases[] = {{VERSIONTYPE::TEAMRENDER_CLIENT, true}, {VERSIONTYPE::COMMANDLINE, false}, {VERSIONTYPE::STUDIO, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.type));
    host_stub::set_application_type(c.type);
    BaseObject* op = add_container();
    CacheList value;
    // The base does not exist, so the stored path cannot be resolved, whichever host type is set.
    value.basePath = (temp() / "missing").string();
    value.cacheName = "Cache 001";
    op->GetDataInstance()->SetData(kFcCacheList, GeData(kCacheListTypeId, value));
    const std::shared_ptr<vlx::SimulationCache> cache = fc(op)->get_cache(false);
    EXPECT_EQ(cache != nullptr, c.bound);
    if (cache) {
      EXPECT_TRUE(vlx::CacheHive::same_directory((temp() / "missing" / "Cache 001").string(), cache.get()));
    }
    // Binding without permission to create must leave the disk as it was, even in the case where a
    // cache is returned.
    EXPECT_FALSE(fs::exists(temp() / "missing"));
  }
  // The application type would otherwise stay changed for the tests that follow.
  host_stub::set_application_type(VERSIONTYPE::STUDIO);
}

TEST_F(ContainerTest, MissingCacheListIsLogged) {
  BaseObject* op = add_container();
  op->SetName(String("Box"));
  op->GetDataInstance()->RemoveData(kFcCacheList);
  LogMark mark;
  // Creation is allowed in this call, yet there is no value to hold a folder, so the path stays
  // empty and the log names the container.
  EXPECT_EQ(fc(op)->cache_dir(true, false), "");
  EXPECT_TRUE(mark.contains("No cache list data on Box"));
}

// A run that cannot make its cache folder tells the user in the host's box
// (the windowing toolkit is not running here).
TEST_F(ContainerTest, AFailedRunStartIsShownInAHostMessageBox) {
  install_host_services();
  BaseObject* op = add_container();
  op->GetDataInstance()->RemoveData(kFcCacheList);
  // The manager's report_failure merely counts, so the box checked below has to come from the host
  // services installed above.
  ContainerRunManager m(*fc(op));
  EXPECT_FALSE(m.start_simulation());
  const auto& boxes = host_stub::message_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text,
            "ERROR\n\nFailed to create cache directory for simulation output.\nPlease check the cache path parameter.");
  EXPECT_EQ(boxes[0].flags, GEMB::OK | GEMB::ICONEXCLAMATION);
}

TEST_F(ContainerTest, AutosaveFollowsThePreference) {
  GetWorldContainerInstance()->SetContainer(kPrefsId, BaseContainer(kPrefsId));
  BaseContainer* prefs = GetWorldContainerInstance()->GetContainerInstance(kPrefsId);
  prefs->SetFilename(kPrefCacheBase, Filename(temp().string().c_str()));
  prefs->SetBool(kPrefAutosave, false);
  BaseObject* op = add_container();
  // With the preference off nothing is saved, although the base folder is set and a cache folder
  // could be made.
  fc(op)->autosave_project();
  EXPECT_TRUE(host_stub::saved_documents().empty());
  prefs->SetBool(kPrefAutosave, true);
  fc(op)->autosave_project();
  ASSERT_EQ(host_stub::saved_documents().size(), 1u);
  EXPECT_EQ(host_stub::saved_documents()[0].doc, doc);
  EXPECT_EQ(host_stub::saved_documents()[0].path,
            (temp() / "Solvane Caches 001" / "Cache 001" / "Autosave.c4d").string());
}

// The host writes the autosave by its path, following whatever stands
// there: the container first looks at the name from the cache folder it
// opened, never through a link, and leaves only a regular file of its own
// there. A link (to a user's file or to nowhere), a pipe or a second name
// of a user's file is removed, so that the host makes a new file and the
// user's file keeps its bytes; a folder refuses the save (logged as an
// error). No save waits on a pipe.
TEST_F(ContainerTest, AutosaveNeverWritesThroughWhatStandsAtItsName) {
  GetWorldContainerInstance()->SetContainer(kPrefsId, BaseContainer(kPrefsId));
  BaseContainer* prefs = GetWorldContainerInstance()->GetContainerInstance(kPrefsId);
  prefs->SetFilename(kPrefCacheBase, Filename(temp().string().c_str()));
  prefs->SetBool(kPrefAutosave, true);
  host_stub::write_saved_documents(true);
  vlx::set_log_host_echo(true);
  // Switches the echo off in a destructor, because a failed ASSERT leaves the test early and would
  // skip a plain call at the end.
  struct EchoOff {
    ~EchoOff() { vlx::set_log_host_echo(false); }
  } echo_off;
  BaseObject* op = add_container();
  const std::string dir = fc(op)->cache_dir(true, false);
  ASSERT_FALSE(dir.empty());
  const std::string at = (fs::path(dir) / "Autosave.c4d").string();
  const fs::path outside = temp() / "outside";
  fs::create_directories(outside);
  // The bytes of the regular file at `p` (never waiting on a pipe there).
  auto read = [](const std::string& p) {
    // symlink_status looks at the entry itself and not at what a link points to, so a link never
    // counts as a file of its own, and a pipe is never opened.
    if (!fs::is_regular_file(fs::symlink_status(p))) return std::string("<no file of its own>");
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // The save on a thread of its own, so that one that waits is seen (and
  // let go by a reader of the pipe).
  auto save = [&]() {
    std::future<void> done = std::async(std::launch::async, [&] { fc(op)->autosave_project(); });
    // The limit is far longer than a save takes, so reaching it means that the save is stuck and
    // not merely slow.
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    // A writer that opens a pipe waits for a reader. Opening this end without blocking returns at
    // once and lets the save go on, so the wait below ends and the test fails instead of hanging.
    const int reader = ::open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    done.wait();
    if (reader >= 0) ::close(reader);
    return false;
  };

  // A regular file of its own, an earlier autosave, is written over.
  std::ofstream(at, std::ios::binary) << "an earlier autosave";
  ASSERT_TRUE(save());
  EXPECT_EQ(read(at), host_stub::kSavedDocumentText);
  ASSERT_EQ(host_stub::saved_documents().size(), 1u);

  for (const test_support::Planted kind : test_support::every_planted_entry()) {
    SCOPED_TRACE(test_support::planted_name(kind));
    boost::system::error_code ec;
    // Clears what the round before left at the name, so the next kind of entry can be put there.
    // Removing a link removes the link alone, not its target.
    fs::remove_all(at, ec);
    const test_support::PlantedEntry entry(kind, at, outside.string());
    ASSERT_TRUE(entry.planted());
    // Both lists grow over the rounds, so the checks compare with their lengths before this save.
    const size_t saves = host_stub::saved_documents().size();
    const size_t console = host_stub::console().size();
    LogMark mark;
    EXPECT_TRUE(save()) << "the save waited on what stands at its name";
    EXPECT_TRUE(entry.outside_untouched());
    if (entry.is_folder()) {
      // A folder could hold files of the user, so it is neither removed nor written into, and the
      // host is not asked to save at all.
      EXPECT_EQ(host_stub::saved_documents().size(), saves);  // refused
      EXPECT_TRUE(entry.folder_left_empty());
      const std::string line = "Refused to autosave the project to " + quoted_path(at) + ": a folder stands at its name";
      EXPECT_TRUE(mark.contains(line)) << testing::PrintToString(mark.since());
      // At the level of errors: echoed to the host's console.
      const std::vector<std::string> echoed(host_stub::console().begin() + long(console), host_stub::console().end());
      EXPECT_TRUE(std::any_of(echoed.begin(), echoed.end(),
                              [&](const std::string& l) { return l.find(line) != std::string::npos; }))
          << testing::PrintToString(echoed);
    } else {
      EXPECT_EQ(host_stub::saved_documents().size(), saves + 1);
      // The planted entry itself has to be gone. A correct text alone would not show it, as a
      // write through a link could be read back through the same link.
      EXPECT_TRUE(entry.replaced_by_a_file_of_its_own());
      EXPECT_EQ(read(at), host_stub::kSavedDocumentText);
    }
  }
}

TEST_F(ContainerTest, QueuedCacheStateReachesOnlyALiveContainer) {
  // Empties the queue first, because it is shared by the whole process and calls left by other
  // tests would run in the middle of this one.
  vlx::SignalQueue::instance()->process();
  BaseObject* op = add_container();
  op->GetDataInstance()->SetBool(kFcCacheLocked, true);
  (*fc(op)->cache_state_slot())();
  // The slot just puts the call into the queue. The change happens when the queue is processed, so
  // the value still reads as locked here.
  EXPECT_TRUE(op->GetDataInstance()->GetBool(kFcCacheLocked, true));  // not yet: queued
  vlx::SignalQueue::instance()->process();
  EXPECT_FALSE(op->GetDataInstance()->GetBool(kFcCacheLocked, true));

  // A document freed at the end of a batch run: its container gets no late
  // call (AddressSanitizer reports the use of the freed object otherwise).
  std::shared_ptr<std::function<void()>> slot = fc(op)->cache_state_slot();
  std::shared_ptr<std::function<void()>> redraw = fc(op)->redraw_slot();
  (*slot)();
  (*redraw)();
  // The object is taken out of the document before it is freed, or the document would keep a
  // pointer to freed memory.
  op->Remove();
  BaseObject::Free(op);
  // Counted after the removal, so that the difference below comes from the queued calls alone.
  const int events = host_stub::event_adds();
  vlx::SignalQueue::instance()->process();
  EXPECT_EQ(vlx::SignalQueue::instance()->size(), 0u);
  // The queue is emptied and one event still reaches the host, although the container is gone:
  // dropping the late work on the container must not hold up the rest of the queue.
  EXPECT_EQ(host_stub::event_adds(), events + 1);
}

}  // namespace
