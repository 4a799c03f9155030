// A render-time volume's set-up from the cache and its shading inputs from
// the container's parameters: the mapping of each parameter onto the
// volume, the channel choices, the placement in the world, the compositing
// tag's ray visibility, the detail noises, the kinds of illumination and
// their precomputation, and the frames that render nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_time.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/video_post/lighting.h"
#include "C4D/video_post/shaded_volume.h"
#include "Core/io/binary_container_file.h"
#include "Core/rendering/multiple_scattering.h"
#include "Core/rendering/single_scattering.h"
#include "support/container_values.h"
#include "support/log_lines.h"
#include "support/render_host.h"

namespace {

using test_support::RenderHost;
using test_support::LogMark;
using namespace test_support::values;

// The boolean parameters with ids between 1000 and 1143 that the tests below switch belong to the
// container of this tag. An id absent from that container counts as switched on for the ray kinds,
// so a freshly made or flushed tag hides nothing.
constexpr Int32 kCompositingTag = 5637;

// Googletest builds a new fixture for each test, so the host, the container and its frames start
// afresh each time and a test may change them freely. Frame 0 holds a ball of density of radius 6
// voxels in a 16 voxel cube, and the render runs with two threads.
struct ShadingTest : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(host.registered);
    op = host.add_container("Box");
    RenderHost::write_frame(op, 0, 16, test_support::density_ball(7.5, 7.5, 7.5, 6.0));
    BaseContainer& bc = *op->GetDataInstance();
    // With a fire density scale of 1 the per-density division of the smoke mask factor has no
    // effect, so a case reads the plain reciprocal unless it sets a scale of its own.
    bc.SetFloat(kFcFireDensityScale, 1.0);
    bc.SetInt32(kFcSmokeIllumination, 1283);  // no illumination unless a case asks
    host.start_render(2);
    host.add_directional_light(Vector(0, 1, 0));
  }
  BaseContainer& params() { return *op->GetDataInstance(); }
  // A fresh volume of the container set up for document frame 0 (with the
  // render's call when `with_post`).
  std::unique_ptr<C4DShadedVolume> set_up(bool with_post = true, double shutter = 0.0) {
    // The arguments of setup after the render's call are the preview start, the document start,
    // the current time, the frame rate and the shutter. The three times are zero here, which maps
    // to cache frame 0. The result is expected to be true even when the volume has nothing to
    // render, so callers that need smoke or fire must check renderable themselves.
    auto v = std::make_unique<C4DShadedVolume>(RenderHost::fc(op));
    EXPECT_TRUE(v->setup(with_post ? &host.vps : nullptr, BaseTime(), BaseTime(), BaseTime(), 30.0f, shutter));
    return v;
  }

  RenderHost host;
  BaseObject* op = nullptr;
};

// Each case changes a few parameters on top of the fixture's, sets up a fresh volume and reads one
// number back. Both ends of each accepted range are tried as well as a value inside it, because
// setup is where out-of-range input gets clamped.
TEST_F(ShadingTest, EachParameterReachesItsShadingInput) {
  using Read = std::function<double(const C4DShadedVolume&)>;
  // The parameters in set are written over the base container, then read picks one value from the
  // finished volume. Read returns a double, so integer inputs such as octave counts and
  // interpolation modes share the table with the real ones.
  struct Case {
    const char* name;
    std::vector<Param> set;
    Read read;
    double want;
  };
  const Read smoke_scale = [](const C4DShadedVolume& v) { return v.smoke_shader.density_scale; };
  const Read fire_scale = [](const C4DShadedVolume& v) { return v.fire_shader.density_scale; };
  const Read consumption = [](const C4DShadedVolume& v) { return v.fire_shader.smoke_consumption; };
  const Read camera_step = [](const C4DShadedVolume& v) { return v.camera_step; };
  const Read shadow_step = [](const C4DShadedVolume& v) { return v.shadow_step; };
  const Read interpolation = [](const C4DShadedVolume& v) { return v.smoke_shader.primary_channel.interpolation; };
  const Read amplitude = [](const C4DShadedVolume& v) { return v.smoke_noise.amplitude; };
  const Read octaves = [](const C4DShadedVolume& v) { return v.smoke_noise.octaves; };
  const Read frequency = [](const C4DShadedVolume& v) { return v.smoke_noise.frequency; };
  const Read persistence = [](const C4DShadedVolume& v) { return v.smoke_noise.persistence; };
  const Read rate = [](const C4DShadedVolume& v) { return v.smoke_noise.time_scale; };
  const Read fire_octaves = [](const C4DShadedVolume& v) { return v.fire_noise.octaves; };
  const Read fire_amplitude = [](const C4DShadedVolume& v) { return v.fire_noise.amplitude; };
  // Id 1097 selects the density channel. Frame 0 has no burn channel, which is what fire takes by
  // default, so the fire cases must point fire at density to have any fire data.
  const Param fire_on = whole(kFcFireChannel, 1097);
  // The mask factor is held above zero before the reciprocal: 4503599627370496 is 2^52, the
  // reciprocal of the double epsilon, so 0 and -2 both give a huge but finite consumption. Ray
  // steps are kept in 0.001 .. 1 as floats, hence double(0.3f), and positive infinity goes to the
  // smallest step, not to 1. Amplitudes are percentages, so 50 becomes 0.5. A period of 0.5 s
  // gives a rate of 2 per second, while a period of 0 gives a rate of 0 instead of a division by
  // zero.
  const Case cases[] = {
      {"smoke colour scale", {real(kFcSmokeColourScale, 2.5)}, smoke_scale, 2.5},
      {"fire colour scale", {real(kFcFireDensityScale, 3.0), fire_on}, fire_scale, 3.0},
      // The smoke mask factor is 1 / x, then per unit of fire density.
      {"smoke mask factor", {real(kFcFireSmokeMask, 4.0), fire_on}, consumption, 0.25},
      {"smoke mask factor 0", {real(kFcFireSmokeMask, 0.0), fire_on}, consumption, 4503599627370496.0},
      {"negative smoke mask factor", {real(kFcFireSmokeMask, -2.0), fire_on}, consumption, 4503599627370496.0},
      {"smoke mask factor per fire density", {real(kFcFireSmokeMask, 4.0), fire_on, real(kFcFireDensityScale, 2.0)},
       consumption, 0.125},
      {"smoke displacement", {real(kFcSmokeDisplacementRate, 2.0)},
       [](const C4DShadedVolume& v) { return v.smoke_time_shift; }, 2.0},
      {"fire displacement", {real(kFcFireDisplacementRate, 3.0), fire_on},
       [](const C4DShadedVolume& v) { return v.fire_time_shift; }, 3.0},
      {"march step", {real(kFcRayStepFactor, 0.3)}, camera_step, double(0.3f)},
      {"march step below", {real(kFcRayStepFactor, 0.0)}, camera_step, 0.001},
      {"march step above", {real(kFcRayStepFactor, 5.0)}, camera_step, 1.0},
      {"shadow step", {real(kFcShadowStepFactor, 0.4)}, shadow_step, double(0.4f)},
      {"shadow step below", {real(kFcShadowStepFactor, -1.0)}, shadow_step, 0.001},
      // A step that is not a finite number takes the smallest step.
      {"march step not a number", {real(kFcRayStepFactor, std::nan(""))}, camera_step, 0.001},
      {"march step infinite", {real(kFcRayStepFactor, HUGE_VAL)}, camera_step, 0.001},
      {"shadow step not a number", {real(kFcShadowStepFactor, std::nan(""))}, shadow_step, 0.001},
      {"shadow step infinite", {real(kFcShadowStepFactor, -HUGE_VAL)}, shadow_step, 0.001},
      {"trilinear sampling", {whole(kFcSamplingMode, 1208)}, interpolation, 0},
      {"cubic sampling", {whole(kFcSamplingMode, 1209)}, interpolation, 1},
      {"monotone sampling", {whole(kFcSamplingMode, 1210)}, interpolation, 2},
      {"other sampling", {whole(kFcSamplingMode, 4711)}, interpolation, 1},
      {"noise amplitude", {real(kFcSmokeDetailAmplitude, 50.0)}, amplitude, 0.5},
      {"negative noise amplitude", {real(kFcSmokeDetailAmplitude, -10.0)}, amplitude, 0.0},
      // Sizes 0 and 0: one octave of the voxel size (0.1 m).
      {"noise of no size", {real(kFcSmokeDetailScaleFirst, 0.0), real(kFcSmokeDetailScaleSecond, 0.0)}, octaves, 1.0},
      {"noise ratio of no size", {real(kFcSmokeDetailScaleFirst, 0.0), real(kFcSmokeDetailScaleSecond, 0.0)},
       frequency, 1.0},
      // 20 cm to 80 cm: log2(4) + 1 octaves, finest-to-coarsest ratio 0.1 / 0.8.
      {"noise octaves", {real(kFcSmokeDetailScaleFirst, 80.0), real(kFcSmokeDetailScaleSecond, 20.0)}, octaves, 3.0},
      {"noise ratio", {real(kFcSmokeDetailScaleFirst, 80.0), real(kFcSmokeDetailScaleSecond, 20.0)}, frequency, 0.125},
      {"noise persistence", {real(kFcSmokeDetailPersistence, 0.5)}, persistence, 0.5},
      {"noise persistence below", {real(kFcSmokeDetailPersistence, 0.0)}, persistence, 0.001},
      {"noise persistence above", {real(kFcSmokeDetailPersistence, 3.0)}, persistence, 1.0},
      {"noise period", {seconds(kFcSmokeDetailPeriod, 0.5)}, rate, 2.0},
      {"noise period 0", {seconds(kFcSmokeDetailPeriod, 0.0)}, rate, 0.0},
      {"fire noise sizes",
       {real(kFcFireDetailScaleFirst, 40.0), real(kFcFireDetailScaleSecond, 40.0), fire_on},
       fire_octaves,
       1.0},
      {"fire noise amplitude", {real(kFcFireDetailAmplitude, 20.0), fire_on}, fire_amplitude, 0.2},
      {"depth curve scale", {}, [](const C4DShadedVolume& v) { return v.distance_curve_scale; }, 0.01},
  };
  // A copy taken before the first case. Writing it back at the top of the loop removes what the
  // previous case set, so no case depends on the order of the table.
  const BaseContainer base = params();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    op->SetData(base);
    // The container is fetched again through params() after SetData instead of being held in a
    // reference across that call.
    write_params(params(), c.set);
    const auto v = set_up();
    ASSERT_TRUE(v->renderable);
    // The tolerance is relative for expected values above 1 and absolute below: about 4.5e9 for
    // the 2^52 cases, and 1e-6 for a step of 0.001. This leaves room for inputs that pass through
    // a float.
    EXPECT_NEAR(c.read(*v), c.want, 1e-6 * std::max(1.0, std::abs(c.want)));
  }
}

// The first half calls assign_channel directly on the frame that a set-up volume has loaded. The
// second half goes through setup, to show how the choices decide has_smoke, has_fire and
// renderable.
TEST_F(ShadingTest, ChannelChoicesBindTheFramesChannelsOrARamp) {
  const auto v = set_up();
  // The frame set and the density field are references into what v holds, so v has to outlive the
  // loop over the cases.
  vlx::FieldSet& frame = *v->frame_set;
  const vlx::FieldT<float>& density = frame.field("density").cpu();
  struct Case {
    // The value function stays empty for ids that bind nothing. The loop moves on before it would
    // call one, since calling an empty std::function throws.
    Int32 id;
    bool bound;
    std::function<float(int, int, int)> value;
  };
  // The inner lambda captures axis by value because it is called long after ramp has returned.
  auto ramp = [](int axis) {
    return [axis](int x, int y, int z) {
      // Interior cells 1 .. 14 from 0 to 1; each border cell repeats its
      // neighbour.
      const int c[3] = {x, y, z};
      // Cells 0 and 1 give 0, cell 8 gives 7 / 14 = 0.5, and cells 14 and 15 give 13 / 14.
      return float(std::clamp(c[axis], 1, 14) - 1) / 14.0f;
    };
  };
  // Id 1185 stands for no channel and 4711 for an unknown id; both leave the sampler unbound, as
  // does a channel that the frame lacks. The ids 1212, 1213 and 1214 need no channel in the frame,
  // because they bind a ramp along x, y and z.
  const Case cases[] = {
      {1097, true, [&](int x, int y, int z) { return density(x, y, z); }},
      {1098, false, {}},  // the frame has no temperature
      {1185, false, {}},
      {4711, false, {}},
      {1212, true, ramp(0)},
      {1213, true, ramp(1)},
      {1214, true, ramp(2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A new sampler for each case, so a grid bound by the previous id cannot pass for a result of
    // this one.
    vlx::ChannelSampler s;
    // The returned flag and the grid pointer must agree, as callers may test either. The last
    // argument is the interpolation mode, which is handed on to a bound sampler unchanged.
    EXPECT_EQ(assign_channel(s, frame, c.id, 2), c.bound);
    EXPECT_EQ(s.grid != nullptr, c.bound);
    if (!c.bound) continue;
    EXPECT_EQ(s.interpolation, 2);
    for (int z = 0; z < 16; ++z)
      for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) ASSERT_NEAR((*s.grid)(x, y, z), c.value(x, y, z), 1e-6) << x << " " << y << " " << z;
  }

  // No smoke channel: no smoke even with density in the frame; fire from
  // the burn channel by default.
  params().SetInt32(kFcSmokeChannel, 1185);
  // The parameter is removed rather than set, so that setup has to fall back on the default fire
  // channel.
  params().RemoveData(kFcFireChannel);
  RenderHost::write_frame(op, 1, 16, test_support::density_ball(7.5, 7.5, 7.5, 6.0), "burn");
  host.doc->SetTime(BaseTime(1.0, 30.0));
  auto w = std::make_unique<C4DShadedVolume>(RenderHost::fc(op));
  // BaseTime(1.0, 30.0) is 1/30 of a second, which at 30 frames per second is cache frame 1.
  ASSERT_TRUE(w->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(1.0, 30.0), 30.0f, 0.0));
  EXPECT_FALSE(w->has_smoke);
  EXPECT_TRUE(w->has_fire);
  EXPECT_TRUE(w->renderable);
  params().SetInt32(kFcFireChannel, 1185);
  // The same volume is set up again, so has_fire from the previous call must be cleared. With both
  // channels off setup still succeeds, and only renderable tells that there is nothing to draw.
  ASSERT_TRUE(w->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(1.0, 30.0), 30.0f, 0.0));
  EXPECT_FALSE(w->has_smoke || w->has_fire);
  EXPECT_FALSE(w->renderable);
}

// The voxels are 10 cm wide, so a blur of 20 cm reaches two voxels. Cell (7, 7, 7) lies next to
// the centre of the ball. Cell (7, 7, 14) is about 6.5 voxels from it, just outside the radius of
// 6, and can hold density only through the blur.
TEST_F(ShadingTest, BlurAndCurvesShapeTheChannels) {
  params().SetFloat(kFcSmokeBlur, 20.0);  // two voxels
  vlx::RationalSpline curve;
  curve.add_knot(0.0f, 0.0f, 0, 0);
  curve.add_knot(0.5f, 1.0f, 0, 0);
  curve.update();
  params().SetData(kFcSmokeCurve, GeData(kBiasedSplineTypeId, BiasedSplineData(String("c"), curve, "density", nullptr,
                                                                       {{0, 0}}, {{1, 1}}, false, false)));
  const auto v = set_up();
  const vlx::FieldT<float>& blurred = *v->smoke_shader.primary_channel.grid;
  EXPECT_LT(blurred(7, 7, 7), 0.99f);  // the peak is spread
  EXPECT_GT(blurred(7, 7, 14), 0.0f);  // into the empty rim
  EXPECT_EQ(v->smoke_shader.curve.knot_count(), 2);
  // Evaluated between the two knots, where the result depends on the interpolation as well as on
  // the knots. Comparing with the source curve avoids fixing that interpolation here.
  EXPECT_FLOAT_EQ(v->smoke_shader.curve.evaluate(0.25f), curve.evaluate(0.25f));
}

TEST_F(ShadingTest, TheGridFollowsTheContainersTransformAndTheFramesBox) {
  // A frame whose box starts at voxel (2, 3, 4), in a container turned a
  // quarter about the host's y axis and moved.
  std::shared_ptr<vlx::SimulationCache> cache = RenderHost::fc(op)->get_cache(false);
  auto grid = std::make_shared<vlx::FieldT<float>>(8, 8, 8);
  // The single index runs through x first, then y, then z. The uniform 0.5 gives the frame smoke
  // throughout, which it needs to be renderable.
  for (int i = 0; i < 8 * 8 * 8; ++i) (*grid)(i % 8, (i / 8) % 8, i / 64) = 0.5f;
  {
    // The extra block ends the life of the frame writer before setup reads the same file. The
    // three rows of to_world scale voxels to 0.1 m without an offset, so the box corner is carried
    // by the voxel origin alone.
    vlx::SimulationCacheFrame f(cache->frame_path(2), uint32_t(cache->get_codec()));
    const double to_world[12] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0};
    f.add_channel(vlx::MField(grid), "density", vlx::Vec3i{{2, 3, 4}}, to_world);
    ASSERT_GT(f.write(), 0);
  }
  // The second axis keeps its default, which makes the matrix a pure rotation about y with a
  // translation. For g = (0, 0, 0) the core point is (0.2, 0.3, 0.4) m, and the host point is (100
  // - 40, 200 + 30, 300 - 20) = (60, 230, 280) cm, which must map back to (0, 0, 0).
  Matrix m;
  m.v1 = Vector(0, 0, -1);
  m.v3 = Vector(1, 0, 0);
  m.off = Vector(100, 200, 300);
  op->SetMg(m);
  auto v = std::make_unique<C4DShadedVolume>(RenderHost::fc(op));
  ASSERT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(2.0, 30.0), 30.0f, 0.0));
  ASSERT_TRUE(v->renderable);
  // Grid point g is core point 0.1 (g + corner) in metres, the host point
  // off + 100 (x v1 + y v2 - z v3) in centimetres.
  for (const vlx::Vec3d g : {vlx::Vec3d{{0, 0, 0}}, vlx::Vec3d{{1, 2, 3}}, vlx::Vec3d{{7, 0, 5}}}) {
    const double x = 0.1 * (g[0] + 2), y = 0.1 * (g[1] + 3), z = 0.1 * (g[2] + 4);
    const Vector host_point = m.off + m.v1 * (100 * x) + m.v2 * (100 * y) - m.v3 * (100 * z);
    const vlx::Vec3d back = v->world_to_voxel.apply(vlx::Vec3d{{host_point.x, host_point.y, host_point.z}});
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(back[a], g[a], 1e-9) << a;
  }
  // 10 cm voxels of a 10 cm container: extinction per centimetre of the
  // host times 0.01.
  EXPECT_NEAR(v->extinction_scale, 0.01, 1e-12);
}

// The tag yields two masks of the ray kinds the volume is hidden from. They differ only in the
// shadow bit: exclude_mask applies to shadow rays cast onto the scene, and exclude_mask_flagged to
// the volume's own shadow rays.
TEST_F(ShadingTest, TheCompositingTagHidesTheVolumeFromKindsOfRays) {
  struct Case {
    const char* name;
    std::vector<Int32> off;
    uint32_t rays, own_shadow_rays;
  };
  // The bits are 1 camera, 2 shadow, 4 transparency, 8 reflection, 16 refraction, 32 GI and 64 AO.
  // Switching off secondary rays sets 8 + 16 + 32 + 64 = 120 and leaves transparency rays alone.
  const Case cases[] = {
      {"all on", {}, 0, 0},
      {"camera", {1002}, 1, 1},
      {"secondary rays", {1003}, 8 | 16 | 32 | 64, 8 | 16 | 32 | 64},
      {"GI", {1017}, 32, 32},
      {"transparency", {1127}, 4, 4},
      {"refraction", {1129}, 16, 16},
      {"reflection", {1128}, 8, 8},
      {"AO", {1142}, 64, 64},
      // Casting no shadows onto the scene, it still shadows itself.
      {"cast shadows", {1000}, 2, 0},
      {"self shadowing", {1126}, 0, 2},
      {"both shadows", {1000, 1126}, 2, 2},
  };
  BaseTag* tag = op->MakeTag(kCompositingTag);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One tag serves all the cases, so it is emptied first; the ids that the previous case
    // switched off then count as on again.
    tag->GetDataInstance()->FlushAll();
    for (Int32 id : c.off) tag->GetDataInstance()->SetBool(id, false);
    const auto v = set_up();
    EXPECT_EQ(v->exclude_mask, c.rays);
    EXPECT_EQ(v->exclude_mask_flagged, c.own_shadow_rays);
    EXPECT_FALSE(v->matte);
  }
  tag->GetDataInstance()->FlushAll();
  tag->GetDataInstance()->SetBool(1143, true);
  tag->GetDataInstance()->SetVector(1144, Vector(0.25, 0.5, 0.75));
  EXPECT_TRUE(set_up()->matte);
  // The three components are exact in binary, so the conversion from double to float loses nothing
  // and the colours can be compared for equality.
  EXPECT_EQ(set_up()->matte_color, (vlx::Vec3f{{0.25f, 0.5f, 0.75f}}));
}

// One volume object is set up repeatedly with changed parameters. Masks, the matte flag,
// renderable and the depth curve must each be computed anew in setup, because a value that is only
// ever switched on would leak from one frame into the next.
TEST_F(ShadingTest, WhatTheTagMarksIsReadAgainForEveryFrame) {
  BaseTag* tag = op->MakeTag(kCompositingTag);
  tag->GetDataInstance()->SetBool(1002, false);
  tag->GetDataInstance()->SetBool(1143, true);
  auto v = std::make_unique<C4DShadedVolume>(RenderHost::fc(op));
  ASSERT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
  EXPECT_EQ(v->exclude_mask, 1u);
  EXPECT_TRUE(v->matte);
  tag->GetDataInstance()->FlushAll();
  ASSERT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
  EXPECT_EQ(v->exclude_mask, 0u);
  EXPECT_EQ(v->exclude_mask_flagged, 0u);
  EXPECT_FALSE(v->matte);
  // A frame without smoke is not rendered, though an earlier one was.
  params().SetInt32(kFcSmokeChannel, 1185);
  ASSERT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
  EXPECT_FALSE(v->renderable);
  // The depth curve follows its switch.
  params().SetInt32(kFcSmokeChannel, 1097);
  params().SetBool(kFcDepthCurveOn, true);
  ASSERT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
  // The curve pointer doubles as the switch: it is set only while the depth curve is on, and has
  // to return to null when it is turned off.
  EXPECT_NE(v->distance_curve, nullptr);
  params().SetBool(kFcDepthCurveOn, false);
  ASSERT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
  EXPECT_EQ(v->distance_curve, nullptr);
}

TEST_F(ShadingTest, RaysOfAHiddenKindPassTheVolume) {
  BaseTag* tag = op->MakeTag(kCompositingTag);
  tag->GetDataInstance()->SetBool(1003, false);  // no secondary rays
  tag->GetDataInstance()->SetBool(1000, false);  // no shadows onto the scene
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  ASSERT_EQ(host.open_frame(0), RENDERRESULT::OK);
  // The ray passes through the centre of the ball: 7.5 voxels of 10 cm are 75 cm in x and y.
  const Ray ray = RenderHost::down_z(75, 75);
  Vector col, trans;
  host.render->trace_volumetric(0, ray, 1000, RAYBIT::NONE, col, trans);
  EXPECT_LT(trans.x, 0.9);
  // On entry col and trans still hold the camera ray's result, so the checks also prove that a ray
  // passing the volume writes black and full transmission instead of leaving its outputs
  // untouched.
  for (const RAYBIT bits : {RAYBIT::REFLECTION, RAYBIT::CURR_REFRACTION, RAYBIT::GI, RAYBIT::AO}) {
    host.render->trace_volumetric(0, ray, 1000, bits, col, trans);
    EXPECT_EQ(col, Vector(0.0)) << Int32(bits);
    EXPECT_EQ(trans, Vector(1.0)) << Int32(bits);
  }
  EXPECT_EQ(host.render->trace_shadow(0, ray, 1000, RAYBIT::NONE, nullptr), Vector(1.0));
  // The shadow rays of its own light samples still stop at the smoke: a
  // point on the far side from the light gets less light than one facing it.
  C4DLighting light(0, host.render->GetInitialVolumeData(0), host.post().lighting.get());
  // The ball spans 15 to 135 cm in y around 75 cm, and the light comes from +y. The point at y =
  // 140 is just above the ball and the one at y = 10 just below it, so only the second has the
  // smoke between itself and the light. The z coordinate is -75 because the host's z axis runs
  // against the volume's.
  vlx::Vec3f near_side, far_side;
  vlx::Vec3d direction;
  light.rewind();
  light.sample(*host.post().renderer.volumes[0], vlx::Vec3d{{75, 140, -75}}, near_side, direction);
  light.rewind();
  light.sample(*host.post().renderer.volumes[0], vlx::Vec3d{{75, 10, -75}}, far_side, direction);
  EXPECT_GT(near_side[0], 0.9f);
  EXPECT_LT(far_side[0], 0.5f * near_side[0]);
}

// The phase of the noise is the time since the chosen start divided by the period. A current time
// of 2 s and a period of 0.5 s give (2 - 0) / 0.5 = 4 for a start at 0, (2 - 1) / 0.5 = 2 for the
// given start and (2 - 1.5) / 0.5 = 1 for the document start.
TEST_F(ShadingTest, DetailNoiseRunsOnTheClockOfTheCachesTimeMapping) {
  struct Case {
    const char* name;
    std::optional<Int32> mode;
    BaseTime preview_start, start, given;
    float phase;
  };
  // Current time 2 s, period 0.5 s.
  const Case cases[] = {
      {"preview start by default", std::nullopt, BaseTime(0.0, 1.0), BaseTime(1.5, 1.0), BaseTime(), 4.0f},
      {"given start", 1253, BaseTime(0.0, 1.0), BaseTime(0.0, 1.0), BaseTime(1.0, 1.0), 2.0f},
      {"document start", 1252, BaseTime(0.0, 1.0), BaseTime(1.5, 1.0), BaseTime(), 1.0f},
      {"another mode", 4711, BaseTime(1.0, 1.0), BaseTime(1.5, 1.0), BaseTime(), 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseContainer& bc = params();
    if (c.mode)
      bc.SetInt32(kFcTimeRange, *c.mode);
    else
      bc.RemoveData(kFcTimeRange);
    bc.SetTime(kFcCustomRangeStart, c.given);
    bc.SetTime(kFcSmokeDetailPeriod, BaseTime(0.5, 1.0));
    bc.SetFloat(kFcSmokeDetailAmplitude, 10.0);
    // The cache frame of the same mapping must exist.
    const int frame = cache_frame_for_time(c.preview_start, c.start, BaseTime(2.0, 1.0), bc, 30.0f);
    RenderHost::write_frame(op, frame, 16, test_support::density_ball(7.5, 7.5, 7.5, 6.0));
    auto v = std::make_unique<C4DShadedVolume>(RenderHost::fc(op));
    ASSERT_TRUE(v->setup(&host.vps, c.preview_start, c.start, BaseTime(2.0, 1.0), 30.0f, 0.0));
    ASSERT_TRUE(v->renderable);
    // The time kept for the noise is the current time itself in each case; the chosen start shows
    // only in the tile.
    EXPECT_EQ(v->smoke_noise.time, 2.0f);
    // The tile is the one a fresh noise makes for that start and phase.
    const float start_seconds = c.mode == 1253 ? 1.0f : c.mode == 1252 ? 1.5f : 0.0f;
    vlx::WaveletNoise reference;
    reference.init_tile(true, false);
    reference.set_time(start_seconds, c.phase);
    const vlx::FieldT<float>& got = v->smoke_noise.noise.tile();
    const vlx::FieldT<float>& want = reference.tile();
    ASSERT_EQ(got.nx(), want.nx());
    EXPECT_EQ(v->smoke_noise.noise.time_index(), reference.time_index());
    // Both tiles come from the same computation, so they are compared for exact equality. The flag
    // ends the three loops at the first difference and leaves one failure to report instead of one
    // per cell.
    bool same = true;
    for (int z = 0; z < want.nz() && same; ++z)
      for (int y = 0; y < want.ny() && same; ++y)
        for (int x = 0; x < want.nx() && same; ++x) same = got(x, y, z) == want(x, y, z);
    EXPECT_TRUE(same);
  }
}

TEST_F(ShadingTest, TheIlluminationKindIsChosenOnceFromTheParameters) {
  struct Case {
    const char* name;
    Int32 kind;
    bool multiple;
    bool matte;
    bool with_post;
    int single_mode;  // 0: none, -1: multiple scattering
  };
  // Kinds 1281, 1282 and 1284 give single scattering modes 1, 2 and 3. Asking for multiple
  // scattering changes the result for 1281 but not for the direct kind 1284. A matte volume, kind
  // 1283 or a set-up without the render's call gets no illumination at all.
  const Case cases[] = {
      {"trilinear grid", 1281, false, false, true, 1},
      {"cubic grid", 1282, false, false, true, 2},
      {"direct", 1284, false, false, true, 3},
      {"direct with multiple scattering asked", 1284, true, false, true, 3},
      {"multiple scattering", 1281, true, false, true, -1},
      {"none", 1283, false, false, true, 0},
      {"matte", 1281, false, true, true, 0},
      {"without a render", 1281, false, false, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BaseContainer& bc = params();
    bc.SetInt32(kFcSmokeIllumination, c.kind);
    bc.SetBool(kFcMultipleScattering, c.multiple);
    // The anisotropy of 2 and the resolution of 0 lie outside their ranges on purpose and come
    // back as 0.9999 and 0.001. The three factors below differ from each other, so a mix-up would
    // show: the first scales scattering, the second emission and the third extinction.
    bc.SetFloat(kFcScatteringAnisotropy, 2.0);
    bc.SetFloat(kFcIlluminationResolution, 0.0);
    bc.SetInt32(kFcScatteringSweeps, 5);
    bc.SetInt32(kFcLightMapLevels, 2);
    bc.SetFloat(kFcScatteringFactorFirst, 0.75);
    bc.SetFloat(kFcScatteringFactorSecond, 0.5);
    bc.SetFloat(kFcScatteringFactorThird, 0.25);
    // The tag exists only from the matte case on. Later cases find it and must write the matte
    // flag back to false, or they would stay matte.
    BaseTag* tag = op->GetTag(kCompositingTag);
    if (c.matte && !tag) tag = op->MakeTag(kCompositingTag);
    if (tag) tag->GetDataInstance()->SetBool(1143, c.matte);
    // Each case needs a new volume, because an illumination once made is kept through later
    // set-ups.
    const auto v = set_up(c.with_post);
    const auto& light = v->smoke_shader.illumination;
    if (c.single_mode == 0) {
      EXPECT_EQ(light, nullptr);
      continue;
    }
    ASSERT_NE(light, nullptr);
    if (c.single_mode > 0) {
      const auto* s = dynamic_cast<const vlx::SingleScattering*>(light.get());
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->mode, c.single_mode);
      EXPECT_EQ(s->resolution, 0.001);
      EXPECT_EQ(s->anisotropy, 0.9999);
    } else {
      const auto* m = dynamic_cast<const vlx::MultipleScattering*>(light.get());
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(m->mode, 1);
      EXPECT_EQ(m->sweeps, 5);
      EXPECT_EQ(m->map.directions_per_side, 2);
      EXPECT_EQ(m->map.sub_samples, 1);
      EXPECT_EQ(m->resolution, 0.001);
      EXPECT_EQ(m->extinction_scale, 0.25f);
      EXPECT_EQ(m->scattering_scale, 0.75f);
      EXPECT_EQ(m->emission_scale, 0.5f);
      EXPECT_EQ(m->length_scale, 0.01);
      EXPECT_EQ(m->threads, 2);
    }
  }
  // Made once per volume: a later kind does not replace it.
  params().SetInt32(kFcSmokeIllumination, 1282);
  params().SetBool(kFcMultipleScattering, false);
  if (BaseTag* tag = op->GetTag(kCompositingTag)) tag->GetDataInstance()->SetBool(1143, false);
  auto v = set_up();
  // This copy shares ownership of the illumination, so the object cannot be freed meanwhile and an
  // equal pointer afterwards really means the same object.
  const auto first = v->smoke_shader.illumination;
  params().SetInt32(kFcSmokeIllumination, 1284);
  ASSERT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
  EXPECT_EQ(v->smoke_shader.illumination, first);
}

// A missing frame, a frame too thin to render and a missing cache all leave setup returning true,
// so the render goes on without the volume. Only a volume that has no container at all makes it
// return false.
TEST_F(ShadingTest, FramesThatRenderNothingSayWhy) {
  // No frame 5 in the cache.
  LogMark mark;
  auto v = std::make_unique<C4DShadedVolume>(RenderHost::fc(op));
  EXPECT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(5.0, 30.0), 30.0f, 0.0));
  EXPECT_FALSE(v->renderable || v->has_smoke);
  EXPECT_EQ(v->frame_set, nullptr);
  const std::string dir = RenderHost::fc(op)->get_cache(false)->get_directory();
  EXPECT_TRUE(mark.contains("Failed to load frame 5 from cache " + vlx::quote_path(dir) + " for object Box"))
      << testing::PrintToString(mark.since());

  // A frame two voxels thick.
  RenderHost::write_frame(op, 6, 2, [](int, int, int) { return 1.0f; });
  LogMark thin;
  EXPECT_TRUE(v->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(6.0, 30.0), 30.0f, 0.0));
  // The frame did load this time, unlike frame 5, so frame_set is kept although nothing is
  // rendered and no load failure may be logged.
  EXPECT_NE(v->frame_set, nullptr);
  EXPECT_FALSE(v->renderable || v->has_smoke);
  for (const std::string& l : thin.since()) EXPECT_EQ(l.find("Failed to load"), std::string::npos) << l;

  // A container without a cache.
  BaseObject* bare = BaseObject::Alloc(kFluidContainerId);
  host.doc->InsertObject(bare, nullptr);
  bare->SetName(String("Bare"));
  auto w = std::make_unique<C4DShadedVolume>(RenderHost::fc(bare));
  LogMark none;
  EXPECT_TRUE(w->setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
  EXPECT_FALSE(w->renderable);
  EXPECT_TRUE(none.contains("No cache for object Bare")) << testing::PrintToString(none.since());

  // Without a container nothing can be set up.
  C4DShadedVolume orphan(nullptr);
  EXPECT_FALSE(orphan.setup(&host.vps, BaseTime(), BaseTime(), BaseTime(), 30.0f, 0.0));
}

// Opening a frame runs the precomputation, which is why the texts, the progress and a break can be
// checked right after open_frame. The three parts need separate renders, each closing its sequence
// before the next start.
TEST_F(ShadingTest, MultipleScatteringShowsItsPassesAndStopsWithTheRender) {
  params().SetInt32(kFcSmokeIllumination, 1281);
  params().SetBool(kFcMultipleScattering, true);
  params().SetInt32(kFcScatteringSweeps, 2);
  params().SetInt32(kFcLightMapLevels, 1);
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  ASSERT_EQ(host.open_frame(0), RENDERRESULT::OK);
  const std::vector<std::string> texts = host.render->status_texts();
  // Two sweeps were asked for, so the passes are counted from 1 to 2.
  for (const char* pass : {"Multiple Scattering Pass 1/2", "Multiple Scattering Pass 2/2"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), pass), texts.end()) << pass;
  const std::vector<Float> bars = host.render->status_bars();
  ASSERT_FALSE(bars.empty());
  EXPECT_EQ(bars.front(), 0.0);
  EXPECT_EQ(bars.back(), 1.0);
  EXPECT_FALSE(host.render->spinning());
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);

  // A stop while the precomputation lights the volume.
  host.close_sequence();
  host.start_render(2);
  BaseThread* control = host.render->control_thread();
  // The callback raises the break the first time the light is evaluated, then still returns a
  // valid light. The precomputation therefore has to notice the break itself and is not ended by a
  // failing light.
  host.render->add_light(nullptr, Vector(0, 1e5, 0), [control](const Vector&, Vector& c, Vector& lv) {
    control->set_break(true);
    c = Vector(1.0);
    lv = Vector(0, 1, 0);
    return true;
  });
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  EXPECT_EQ(host.open_frame(0), RENDERRESULT::USERBREAK);
  // The status pointer must be cleared on the stopped path too, not only after a finished
  // precomputation.
  EXPECT_EQ(host.post().status_data, nullptr);
  // The break is lowered before closing, so that close_frame runs as in an undisturbed render.
  control->set_break(false);
  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);

  // Without an illumination kind nothing is precomputed.
  host.close_sequence();
  // Multiple scattering is still switched on here; the kind alone is enough to prevent the passes.
  params().SetInt32(kFcSmokeIllumination, 1283);
  host.start_render(2);
  host.add_directional_light(Vector(0, 1, 0));
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  ASSERT_EQ(host.open_frame(0), RENDERRESULT::OK);
  for (const std::string& t : host.render->status_texts()) EXPECT_EQ(t.find("Multiple Scattering"), std::string::npos);
}

// With shadows onto the scene switched off, exclude_mask holds the shadow bit and
// exclude_mask_flagged does not. The precomputation must trace its shadow rays as the volume's
// own, or the light grid would come out equally bright on both sides.
TEST_F(ShadingTest, ThePrecomputedLightOfAVolumeThatCastsNoShadowsIsStillSelfShadowed) {
  params().SetInt32(kFcSmokeIllumination, 1281);
  params().SetBool(kFcMultipleScattering, true);
  params().SetInt32(kFcScatteringSweeps, 0);  // the direct light alone
  params().SetInt32(kFcLightMapLevels, 1);
  params().SetFloat(kFcScatteringFactorFirst, 1.0);
  params().SetFloat(kFcScatteringFactorThird, 1.0);
  op->MakeTag(kCompositingTag)->GetDataInstance()->SetBool(1000, false);
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  ASSERT_EQ(host.open_frame(0), RENDERRESULT::OK);
  const auto& v = static_cast<C4DShadedVolume&>(*host.post().renderer.volumes[0]);
  const auto* ms = dynamic_cast<const vlx::MultipleScattering*>(v.smoke_shader.illumination.get());
  ASSERT_NE(ms, nullptr);
  // The light comes from +y: the top of the ball is lit, its bottom shadowed.
  const vlx::Vec3f top = ms->light_grid(7, 12, 7), bottom = ms->light_grid(7, 3, 7);
  EXPECT_GT(top[0], 0.0f);
  EXPECT_LT(bottom[0], 0.5f * top[0]);
}

}  // namespace
