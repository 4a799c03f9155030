// The volume-render video post through the host stand-in's renderer: its
// parameters and description, which containers it renders, the frame
// sequence and inner passes, the answers to camera, secondary and shadow
// rays against the ray caster's own answer for the same rays, the ray-type
// flags, the colour encoding, motion blur, and its failure paths; the
// questions about the render in progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/video_post/lighting.h"
#include "C4D/video_post/render_checks.h"
#include "C4D/video_post/shaded_volume.h"
#include "C4D/video_post/volume_renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "support/log_lines.h"
#include "support/plugin_start.h"
#include "support/render_host.h"

namespace {

using test_support::RenderHost;

// googletest builds a new fixture for each test, so each one gets a host of its own and no render
// state passes between tests.
struct VideoPostTest : ::testing::Test {
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so the tests may use the host's post
    // and containers without checking the registration again.
    ASSERT_TRUE(host.resources);
    ASSERT_TRUE(host.registered);
  }
  // The containers of the video post's volumes, in list order.
  std::vector<C4DFluidContainer*> rendered() {
    // The cast is unchecked: it relies on the renderer holding nothing but volumes that the video
    // post put there.
    std::vector<C4DFluidContainer*> out;
    for (const auto& v : host.post().renderer.volumes) out.push_back(static_cast<C4DShadedVolume&>(*v).container);
    return out;
  }
  // A container with a ball of smoke in frame 0, rendered from frame 0.
  BaseObject* ball_scene(int cpus = 2, bool linear = false) {
    // The grid has 16 samples a side, numbered 0 to 15, so 7.5 is their middle and a radius of 6
    // leaves an empty margin all round. The settings are in place before the render starts. The
    // container is returned so that a test can change it further and then start a render of its
    // own.
    BaseObject* op = host.add_container("Ball");
    RenderHost::write_frame(op, 0, 16, test_support::density_ball(7.5, 7.5, 7.5, 6.0));
    // Small march steps, so that the jitter of the steps' start is small.
    op->GetDataInstance()->SetFloat(kFcRayStepFactor, 0.05);
    op->GetDataInstance()->SetFloat(kFcShadowStepFactor, 0.05);
    op->GetDataInstance()->SetFloat(kFcSmokeColourScale, 0.3);  // half transparent through the centre
    host.start_render(cpus, 0, 0, linear);
    host.add_directional_light(Vector(0.6, 0.8, 0.0));
    return op;
  }

  RenderHost host;
};

TEST_F(VideoPostTest, InitWritesTheDefaultsAndMotionBlurEnablesItsSettings) {
  host.add_container("A");
  BaseVideoPost* vp = host.video_post();
  ASSERT_NE(vp, nullptr);
  const BaseContainer& bc = *vp->GetDataInstance();
  // Where the wanted value allows it, the fallback passed to each getter differs from it: false
  // where true is wanted, 0 where 4 is wanted. An entry that Init did not write therefore fails
  // instead of passing by its fallback.
  EXPECT_TRUE(bc.GetBool(kVpStored1001, false));
  EXPECT_TRUE(bc.GetBool(kVpAdaptiveStep, false));
  // The default is a float widened to double. That is not the same number as the double 1e-4, so
  // an exact comparison needs the same conversion here.
  EXPECT_EQ(bc.GetFloat(kVpStepTolerance, 0.0), double(1e-4f));
  EXPECT_EQ(bc.GetFloat(kVpStored1005, 0.0), 0.5);
  EXPECT_EQ(bc.GetInt32(kVpTimeSamples, 0), 4);
  EXPECT_FALSE(bc.GetBool(kVpMotionBlur, true));
  EXPECT_TRUE(bc.GetBool(kVpStored1008, false));

  VolumeRenderer& post = host.post();
  // The whole value is compared, so one bit more or one bit less fails.
  EXPECT_EQ(post.GetRenderInfo(vp), 0x310);
  EXPECT_TRUE(post.Message(vp, 12345, nullptr));
  maxon::String help;
  post.GetBubbleHelp(vp, help);
  EXPECT_EQ(help.GetUtf8(), GeLoadString(10003).GetUtf8());
  for (const bool blur : {false, true}) {
    vp->GetDataInstance()->SetBool(kVpMotionBlur, blur);
    // These two settings follow the motion blur switch: disabled while it is off, enabled while it
    // is on. The adaptive step below stays enabled in both rounds, which shows that the switch
    // reaches only its own group.
    for (const Int32 id : {kVpStored1005, kVpTimeSamples})
      EXPECT_EQ(post.GetDEnabling(vp, DescID(id), GeData(), DESCFLAGS_ENABLE::NONE, nullptr), blur) << id;
    EXPECT_TRUE(post.GetDEnabling(vp, DescID(kVpAdaptiveStep), GeData(), DESCFLAGS_ENABLE::NONE, nullptr));
  }
}

TEST_F(VideoPostTest, DescriptionGetsTheTimeSamplesInTheMotionBlurGroup) {
  host.add_container("A");
  BaseVideoPost* vp = host.video_post();
  Description d;
  DESCFLAGS_DESC flags = DESCFLAGS_DESC::NONE;
  host.post().GetDDescription(vp, &d, flags);
  // The flag goes in as NONE, so finding LOADED set afterwards proves that the call itself set it.
  EXPECT_TRUE(flags & DESCFLAGS_DESC::LOADED);
  // This is fatal because the next line takes the first element, which would not exist in an empty
  // list.
  ASSERT_EQ(d.parameters().size(), 1u);
  const Description::Parameter& p = d.parameters()[0];
  EXPECT_EQ(p.id, kVpTimeSamples);
  EXPECT_EQ(p.type, 15);
  EXPECT_EQ(p.group, kVpGroup);
  // The long and the short name come from the same resource string, so both are compared with
  // string 10128.
  EXPECT_EQ(p.settings.GetString(DESC_NAME).GetUtf8(), GeLoadString(10128).GetUtf8());
  EXPECT_EQ(p.settings.GetString(DESC_SHORT_NAME).GetUtf8(), GeLoadString(10128).GetUtf8());
  EXPECT_EQ(p.settings.GetInt32(DESC_UNIT), 1718382183);

  // This description turns new parameters down. The call then has to return false and must not
  // report the description as loaded.
  Description refusing;
  refusing.refuse_parameters = true;
  // The flags still hold LOADED from the successful call above. Without this reset the last check
  // would fail whatever the refused call did.
  flags = DESCFLAGS_DESC::NONE;
  EXPECT_FALSE(host.post().GetDDescription(vp, &refusing, flags));
  EXPECT_FALSE(flags & DESCFLAGS_DESC::LOADED);
}

TEST_F(VideoPostTest, RendersEveryEnabledVisibleContainerThatIsNoProxyInTreeOrder) {
  // A
  // Off (render mode off)
  //   Hidden
  //   Shown (its own mode on)
  // Undefined
  //   Nested
  // Disabled
  // Proxy
  BaseObject* a = host.add_container("A");
  BaseObject* off = BaseObject::Alloc(Onull);
  // The null parent puts the object at the top level, and the third argument places it after A.
  host.doc->InsertObject(off, nullptr, a);
  off->SetRenderMode(MODE_OFF);
  BaseObject* hidden = host.add_container("Hidden", 16, off);
  BaseObject* shown = host.add_container("Shown", 16, off);
  // A mode of its own wins over the parent's. Shown is rendered although Off is switched off,
  // while Hidden, which sets none, takes the parent's mode and is left out.
  shown->SetRenderMode(MODE_ON);
  // The order of the two siblings is set outright, so the test does not depend on where
  // add_container puts a new child.
  hidden->InsertBefore(shown);
  // This parent keeps the render mode it was allocated with, so nothing stops the search from
  // reaching the container nested below it.
  BaseObject* undefined = BaseObject::Alloc(Onull);
  host.doc->InsertObject(undefined, nullptr, off);
  BaseObject* nested = host.add_container("Nested", 16, undefined);
  BaseObject* disabled = host.add_container("Disabled");
  // The deform mode is the object's own enabled state and is separate from the render mode, which
  // stays unset here.
  disabled->SetDeformMode(false);
  BaseObject* proxy = host.add_container("Proxy");
  // Naming a primary is what makes the container a proxy. The name need not belong to an object in
  // the document for it to be left out.
  proxy->GetDataInstance()->SetString(kFcProxyPrimary, String("elsewhere"));
  // Top level in order: A, Off, Undefined, then the last three.
  disabled->InsertAfter(undefined);
  proxy->InsertAfter(disabled);

  host.start_render(1);
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  // Six containers are in the tree and three remain. Hidden falls to its parent's mode, Disabled
  // to its switch and Proxy to its primary. Comparing whole vectors checks the order along with
  // the choice.
  const std::vector<C4DFluidContainer*> expected{RenderHost::fc(a), RenderHost::fc(shown), RenderHost::fc(nested)};
  EXPECT_EQ(rendered(), expected);
  // A sequence opened again without its closing lists each container once.
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  EXPECT_EQ(rendered(), expected);
  (void)hidden;
  ASSERT_EQ(host.close_sequence(), RENDERRESULT::OK);
  // One closing is enough after two openings, because the second opening replaced the list and did
  // not add to it.
  EXPECT_TRUE(host.post().renderer.volumes.empty());
}

TEST_F(VideoPostTest, TheEngineWithoutVolumesLeavesTheRenderAlone) {
  ball_scene(1);
  // This is a copy of the render's settings, so the changed container has to be handed back with
  // SetRenderData before it has any effect.
  BaseContainer rs = host.render->GetRenderData();
  rs.SetInt32(5300, 1025072);
  host.render->SetRenderData(rs);
  EXPECT_EQ(host.open_sequence(), RENDERRESULT::OK);
  EXPECT_EQ(host.open_frame(0), RENDERRESULT::OK);
  // Both openings succeed, yet the ball that ball_scene added is not listed and no lighting is
  // made. This engine setting is no error; it only leaves the video post with nothing to do.
  EXPECT_TRUE(host.post().renderer.volumes.empty());
  EXPECT_EQ(host.post().lighting, nullptr);
  VolumeData& vd = *host.render->GetInitialVolumeData(0);
  const Ray ray = RenderHost::down_z(75, 75);
  // The volume data keeps only the address, so the ray must live until both calls below are done.
  vd.ray = &ray;
  vd.dist = 1000;
  // Colour and transparency start at values other than black and clear, so a call that wrote even
  // an empty answer would show. The ray runs through the ball, where a normal render would change
  // both.
  vd.col = Vector(0.25);
  vd.trans = Vector(0.5);
  host.post().CalcVolumetric(host.video_post(), &vd);
  host.post().CalcShadow(host.video_post(), &vd);
  EXPECT_EQ(vd.col, Vector(0.25));
  EXPECT_EQ(vd.trans, Vector(0.5));
}

TEST_F(VideoPostTest, AFrameIsHeldFromTheInnerOpeningToItsClosing) {
  ball_scene(1);
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  ASSERT_EQ(host.post().renderer.volumes.size(), 1u);
  // The reference is good only while the sequence is open. Closing the sequence empties the list,
  // so the volume is not looked at after that.
  const auto& volume = static_cast<C4DShadedVolume&>(*host.post().renderer.volumes[0]);
  // Opening the sequence lists the volumes but makes no lighting yet; that comes with the frame.
  EXPECT_EQ(host.post().lighting, nullptr);

  ASSERT_EQ(host.open_frame(0), RENDERRESULT::OK);
  EXPECT_NE(host.post().lighting, nullptr);
  // The status target is needed only while the frame is prepared. It is null again once the
  // opening returns, so later progress calls show no bar.
  EXPECT_EQ(host.post().status_data, nullptr);
  EXPECT_TRUE(host.post().encode_srgb);
  EXPECT_TRUE(host.post().renderer.has_content);
  EXPECT_TRUE(volume.has_smoke);
  EXPECT_FALSE(volume.has_fire);
  EXPECT_TRUE(volume.renderable);
  EXPECT_NE(volume.frame_set, nullptr);
  EXPECT_TRUE(bool(volume.frame_handle));
  const std::vector<std::string> texts = host.render->status_texts();
  // The text is looked for anywhere in the record, since the opening may show other texts before
  // or after it.
  EXPECT_NE(std::find(texts.begin(), texts.end(), GeLoadString(10077).GetUtf8()), texts.end());

  ASSERT_EQ(host.close_frame(), RENDERRESULT::OK);
  // Closing the frame gives up the frame's data and its handle, but the volume stays listed, so
  // the same sequence can open another frame.
  EXPECT_EQ(volume.frame_set, nullptr);
  EXPECT_FALSE(bool(volume.frame_handle));
  EXPECT_FALSE(volume.renderable);
  ASSERT_EQ(host.close_sequence(), RENDERRESULT::OK);
  EXPECT_TRUE(host.post().renderer.volumes.empty());
}

// The ray caster's answer for a ray of the given flags, lit by a copy of
// the video post's lighting for render thread `cpu`.
struct Answer {
  vlx::Vec3f colour, transmittance, camera_transmittance;
};
// Traces a ray directly with the post's renderer, skipping the post's own CalcVolumetric and
// CalcShadow. It needs an open frame, because the volumes hold their data and the post its
// lighting only between the frame's opening and closing. For a shadow ray only the transmittance
// means anything to the callers.
Answer core_answer(VolumeRenderer& post, VolumeData& vd, const Ray& ray, double dist, int kind, bool shadow) {
  // The context is sized by the number of volumes, so it has to be made after the sequence has
  // listed them.
  vlx::RayContext ctx(int(post.renderer.volumes.size()));
  ctx.thread = vd.GetCurrentCPU();
  ctx.kind = kind;
  ctx.ray.origin = vlx::Vec3d{{ray.p.x, ray.p.y, ray.p.z}};
  ctx.ray.direction = vlx::Vec3d{{ray.v.x, ray.v.y, ray.v.z}};
  ctx.ray.start = 0.0;
  ctx.ray.end = dist;
  // The seed comes from the ray, so origin, direction, start and end must be set before this line.
  // The same ray gives the same jitter each time, and this is what allows a tolerance as small as
  // 1e-6.
  ctx.random.seed(vlx::seed_of(ctx.ray));
  C4DLighting light(ctx.thread, &vd, post.lighting.get());
  if (shadow) {
    // Transmittance toward a light needs no shading, so this branch leaves the context's lighting
    // unset.
    post.renderer.trace_transmittance(ctx);
  } else {
    ctx.lighting = &light;
    post.renderer.trace_ray(ctx);
  }
  return Answer{ctx.colour, ctx.transmittance, ctx.cutoff_transmittance};
}

void expect_near(const Vector& got, const vlx::Vec3f& want, double tolerance, const char* what) {
  EXPECT_NEAR(got.x, want[0], tolerance) << what;
  EXPECT_NEAR(got.y, want[1], tolerance) << what;
  EXPECT_NEAR(got.z, want[2], tolerance) << what;
}

TEST_F(VideoPostTest, RaysThroughACachedFrameGetTheRayCastersAnswerForTheirKind) {
  ball_scene(2);
  for (const bool linear : {false, true}) {
    SCOPED_TRACE(linear ? "linear workflow" : "sRGB workflow");
    RenderHost& h = host;
    // ball_scene has already started a render. Each round starts another with its own colour
    // workflow and adds the light to it, while the container and its cached frame are carried
    // over.
    h.start_render(2, 0, 0, linear);
    h.add_directional_light(Vector(0.6, 0.8, 0.0));
    ASSERT_EQ(h.open_sequence(), RENDERRESULT::OK);
    ASSERT_EQ(h.open_frame(0), RENDERRESULT::OK);
    VolumeRenderer& post = h.post();
    EXPECT_EQ(post.encode_srgb, !linear);

    // The bits are what the host passes with a ray; the kind is what the ray caster has to be
    // given for them.
    struct Case {
      const char* name;
      RAYBIT bits;
      int kind;
    };
    // Ray bits that combine give flags that combine: transparency with GI is 4 + 32 = 36. A ray
    // for volumetric light gets no flag at all, not even the camera's.
    const Case cases[] = {{"camera", RAYBIT::NONE, 1},
                          {"reflection", RAYBIT::CURR_REFLECTION, 8},
                          {"transparency and GI", RAYBIT::TRANSPARENCY | RAYBIT::GI, 4 | 32},
                          {"volumetric light", RAYBIT::VOLUMETRICLIGHT, 0}};
    const double xs[] = {75.0, 50.0, 160.0};  // through the centre, off the centre, beside the box
    // Each render thread's answers, in the order traced.
    std::vector<std::vector<Vector>> seen(2);
    // Both threads trace the same rays in the same order. Each appends only to its own list, so
    // the lists need no lock.
    h.render->run_render_threads([&](Int32 cpu) {
      for (const Case& c : cases)
        for (double x : xs) {
          SCOPED_TRACE(std::string(c.name) + " at x " + std::to_string(x) + " on thread " + std::to_string(cpu));
          const Ray ray = RenderHost::down_z(x, 75.0);
          Vector col, trans;
          h.render->trace_volumetric(cpu, ray, 1000.0, c.bits, col, trans);
          VolumeData& vd = *h.render->GetInitialVolumeData(cpu);
          const Answer want = core_answer(post, vd, ray, 1000.0, c.kind, false);
          vlx::Vec3f colour = want.colour;
          // Only the colour is encoded. The transparency is a factor and is compared as it is in
          // both workflows.
          if (!linear)
            for (int k = 0; k < 3; ++k) colour[k] = linear_to_srgb(colour[k]);
          expect_near(col, colour, 1e-6, "colour");
          // Bit 1 marks the camera ray, and of the four kinds (1, 8, 36 and 0) only the first has
          // it. That ray is given the cutoff transmittance, the others the plain one.
          expect_near(trans, c.kind & 1 ? want.camera_transmittance : want.transmittance, 1e-6, "transparency");
          seen[size_t(cpu)].push_back(col);
          seen[size_t(cpu)].push_back(trans);
          if (x > 150.0) {
            // Beside the box nothing is gathered or absorbed, so the comparison is exact. Black
            // stays black through the encoding, so this holds in both workflows.
            EXPECT_EQ(col, Vector(0.0));
            EXPECT_EQ(trans, Vector(1.0));
          } else if (x == 75.0) {
            // Two empty answers would agree with each other. These bounds make sure that the ray
            // through the centre really met smoke and light.
            EXPECT_LT(trans.x, 0.9);
            EXPECT_GT(col.x, 0.01);
          }
          // Toward a light.
          const Vector t = h.render->trace_shadow(cpu, ray, 1000.0, RAYBIT::NONE, nullptr);
          // A ray toward a light without further bits has kind 2, where the same ray seen from the
          // camera has kind 1.
          expect_near(t, core_answer(post, vd, ray, 1000.0, 2, true).transmittance, 1e-6, "shadow");
          seen[size_t(cpu)].push_back(t);
        }
    });
    // A ray's answer does not depend on the thread that traced it.
    EXPECT_EQ(seen[0], seen[1]);
    ASSERT_EQ(h.close_frame(), RENDERRESULT::OK);
    ASSERT_EQ(h.close_sequence(), RENDERRESULT::OK);
  }
}

TEST_F(VideoPostTest, HostRayBitsGiveTheRayTypeFlags) {
  struct Case {
    RAYBIT bits;
    int32_t volumetric, shadow;
  };
  // The camera flag 1, or 2 toward a light, is given only when no listed bit takes the ray over.
  // Reflection with refraction is 8 + 16 = 24. SSS adds no flag but still removes the camera's, so
  // alone it gives 0 and with GI 32. CUSTOM changes nothing, while CURR_CUSTOM gives 0.
  const Case cases[] = {
      {RAYBIT::NONE, 1, 2},
      {RAYBIT::REFLECTION, 8, 8},
      {RAYBIT::CURR_REFLECTION, 8, 8},
      {RAYBIT::REFRACTION, 16, 16},
      {RAYBIT::CURR_REFRACTION, 16, 16},
      {RAYBIT::TRANSPARENCY, 4, 4},
      {RAYBIT::CURR_TRANSPARENCY, 4, 4},
      {RAYBIT::GI, 32, 32},
      {RAYBIT::AO, 64, 64},
      {RAYBIT::REFLECTION | RAYBIT::REFRACTION, 24, 24},
      {RAYBIT::CURR_CUSTOM, 0, 0},
      {RAYBIT::VOLUMETRICLIGHT, 0, 0},
      {RAYBIT::BLURRY, 0, 0},
      {RAYBIT::SSS, 0, 0},
      {RAYBIT::SSS | RAYBIT::GI, 32, 32},
      {RAYBIT::CUSTOM, 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Int32(c.bits));
    EXPECT_EQ(ray_type_flags(c.bits, false), c.volumetric);
    EXPECT_EQ(ray_type_flags(c.bits, true), c.shadow);
  }
}

TEST_F(VideoPostTest, SrgbEncodingFollowsTheStandardCurve) {
  // The upper piece gives 1.055 * 0.5^(1/2.4) - 0.055, about 0.73536. Below 0.0031308 the curve is
  // a straight line of slope 12.92, so 0.002 becomes 0.02584. The two pieces meet at about 0.0404.
  EXPECT_NEAR(linear_to_srgb(0.5f), 0.7353569f, 1e-6);
  EXPECT_FLOAT_EQ(linear_to_srgb(0.002f), 12.92f * 0.002f);
  EXPECT_FLOAT_EQ(linear_to_srgb(0.0f), 0.0f);
  EXPECT_NEAR(linear_to_srgb(1.0f), 1.0f, 1e-6);
  // Continuous where the pieces meet.
  EXPECT_NEAR(linear_to_srgb(0.0031308f), linear_to_srgb(0.0031309f), 5e-6);
}

TEST_F(VideoPostTest, MotionBlurSettingsReachTheRayCaster) {
  host.add_container("A");
  BaseVideoPost* vp = host.video_post();
  BaseObject* camera = BaseObject::Alloc(Onull);
  host.doc->InsertObject(camera, nullptr);
  // At 25 frames a second, 0.02 comes to 0.02 * 25 = 0.5 of a frame, the shutter length wanted in
  // the cases with blur and a camera.
  camera->GetDataInstance()->SetFloat(1211, 0.02);
  struct Case {
    const char* name;
    bool blur;
    Int32 samples;
    bool with_camera;
    int32_t want_samples;
    double want_shutter;
  };
  // With blur off, the 9 samples are not passed on and the shutter is set to 0. With blur on, the
  // count is held between 1 and kMaxTimeSamples, so 0 becomes 1 and 2147483647 becomes the
  // maximum.
  const Case cases[] = {
      {"off", false, 9, true, 4, 0.0},
      {"on", true, 6, true, 6, 0.5},
      {"on with no samples", true, 0, true, 1, 0.5},
      {"on without a camera", true, 2, false, 2, 0.125},  // the renderer's shutter stays
      {"on with the most samples", true, kMaxTimeSamples, true, kMaxTimeSamples, 0.5},
      {"on with more than the most samples", true, kMaxTimeSamples + 1, true, kMaxTimeSamples, 0.5},
      {"on with the largest number", true, 2147483647, true, kMaxTimeSamples, 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.start_render(1);
    host.vps.fps = 25;
    host.render->set_camera(c.with_camera ? camera : nullptr);
    BaseContainer& bc = *vp->GetDataInstance();
    bc.SetBool(kVpMotionBlur, c.blur);
    bc.SetInt32(kVpTimeSamples, c.samples);
    // These two values differ from the defaults that Init writes, so they reach the renderer only
    // if they are read from the container. 0.25 has an exact float, which allows the plain
    // comparison below.
    bc.SetBool(kVpAdaptiveStep, false);
    bc.SetFloat(kVpStepTolerance, 0.25);
    vlx::Renderer r;
    // 0.125 is neither 0 nor 0.5, so it shows whether the setup wrote the shutter length. It
    // survives only in the case without a camera.
    r.shutter_length = 0.125;
    ASSERT_TRUE(setup_shaded_volumes(r, &host.vps, BaseTime(), BaseTime(), BaseTime(), vp, 25.0f));
    EXPECT_EQ(r.time_samples, c.want_samples);
    EXPECT_NEAR(r.shutter_length, c.want_shutter, 1e-6);
    EXPECT_FALSE(r.adaptive_steps);
    EXPECT_EQ(r.adaptive_threshold, 0.25f);
  }
}

TEST_F(VideoPostTest, AStoppedPreparationIsAUserBreakAndLeavesNoStatusBehind) {
  ball_scene(1);
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  // The break is set before the frame is opened, so the preparation meets it at its first look and
  // no timing is involved.
  host.render->control_thread()->set_break(true);
  EXPECT_EQ(host.open_frame(0), RENDERRESULT::USERBREAK);
  EXPECT_EQ(host.post().status_data, nullptr);
  host.render->control_thread()->set_break(false);
  // Closing a frame whose opening was stopped succeeds, and the same sequence can then open the
  // frame again. The stop leaves nothing behind that would block another try.
  EXPECT_EQ(host.close_frame(), RENDERRESULT::OK);
  EXPECT_EQ(host.open_frame(0), RENDERRESULT::OK);
}

TEST_F(VideoPostTest, ARenderTimeSimulationThatCannotStartFailsTheRender) {
  BaseObject* op = ball_scene(1);
  op->GetDataInstance()->SetBool(kFcSimulateWhileRendering, true);
  // ball_scene started a render of frame 0 alone. This one runs from frame 0 to 10 and reads the
  // container with its simulation switched on.
  host.start_render(1, 0, 10);
  // No folder can be made for the run.
  const char* tmp = std::getenv("TMPDIR");
  // The value is copied because setenv may make the pointer from getenv invalid. Afterwards tmp
  // only tells whether the variable was set at all.
  const std::string saved = tmp ? tmp : "";
  // Folders cannot be made below /proc, whatever rights the test runs with.
  setenv("TMPDIR", "/proc/no-such-folder", 1);
  ASSERT_EQ(host.open_sequence(), RENDERRESULT::OK);
  // The mark is set after the sequence is opened, so only lines logged while the frame opens are
  // searched.
  test_support::LogMark mark;
  // The result is kept and the environment restored before anything is checked, so the later
  // checks run with the usual folder.
  const RENDERRESULT r = host.open_frame(0);
  if (tmp)
    setenv("TMPDIR", saved.c_str(), 1);
  else
    unsetenv("TMPDIR");
  EXPECT_EQ(r, RENDERRESULT::FAILED);
  EXPECT_EQ(host.post().status_data, nullptr);
  EXPECT_EQ(static_cast<C4DShadedVolume&>(*host.post().renderer.volumes[0]).simulation, nullptr);
  const std::vector<std::string> lines = mark.since();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    // Finding the text at position 0 means that the line starts with it; what follows may vary.
    return l.rfind("Failed to create a folder for the render's simulation", 0) == 0;
  }));
}

TEST_F(VideoPostTest, ProgressShowsTheBarWhilePreparingAndAnswersTheRenderThreadsBreak) {
  ball_scene(2);
  VolumeRenderer& post = host.post();
  // Without a status target, progress shows no bar and reports no stop.
  EXPECT_FALSE(post.progress(1, 4));
  EXPECT_TRUE(host.render->status_bars().empty());  // no preparation runs
  // Set by hand here, this stands for the time in which a frame is prepared. From now on 3 of 4
  // steps show as a bar at 0.75.
  post.status_data = host.render->volume_data();
  EXPECT_FALSE(post.progress(3, 4));
  EXPECT_EQ(host.render->status_bars().back(), 0.75);
  // The -1 would show a thread that did not run. The elements are ints and not bools because
  // vector<bool> packs its values together, and two threads could not write neighbours without a
  // race.
  std::vector<int> stopped(2, -1);
  host.render->run_render_threads([&](Int32 cpu) {
    // Thread 1 sets the break on itself. The result {0, 1} shows that progress asks the thread
    // that calls it, so thread 0 goes on.
    if (cpu == 1) GeGetCurrentThread()->set_break(true);
    stopped[size_t(cpu)] = post.progress(1, 2);
  });
  EXPECT_EQ(stopped, (std::vector<int>{0, 1}));
  post.status_data = nullptr;
}

TEST(RenderChecks, MultiFrameRenderNeedsTwoFramesAndTheHostsFlag) {
  // A fatal failure inside the helper would only leave the helper. The wrapper carries it over to
  // this test.
  ASSERT_NO_FATAL_FAILURE(test_support::register_plugin_classes_in_fresh_host());
  BaseDocument* doc = GetActiveDocument();
  EXPECT_FALSE(is_multi_frame_render(nullptr));
  Render render;
  VideoPostStruct vps;
  vps.doc = doc;
  EXPECT_FALSE(is_multi_frame_render(&vps));  // no render
  vps.render = &render;
  struct Case {
    BaseTime first, last;
    bool flag, want;
  };
  // 10.9 at 30 frames a second still lies in frame 10, so a range from 10 to 10.9 is a single
  // frame. Frames 0 to 90 without the flag are no multi-frame render either: both conditions must
  // hold. The last case gives its times in seconds instead of frames.
  for (const Case& c : {Case{BaseTime(0, 30), BaseTime(0, 30), true, false},
                        Case{BaseTime(10, 30), BaseTime(10.9, 30), true, false},  // the same frame
                        Case{BaseTime(0, 30), BaseTime(1, 30), true, true},
                        Case{BaseTime(0, 30), BaseTime(90, 30), false, false},
                        Case{BaseTime(0.0), BaseTime(3.0), true, true}}) {
    BaseContainer rd;
    // The first and last time are stored as times and not frame numbers, so the check has to turn
    // them into frames itself.
    rd.SetTime(5017, c.first);
    rd.SetTime(5018, c.last);
    render.SetRenderData(rd);
    vps.animation = c.flag;
    EXPECT_EQ(is_multi_frame_render(&vps), c.want) << c.first.Get() << " " << c.last.Get() << " " << c.flag;
  }
}

}  // namespace
