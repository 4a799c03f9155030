// The plug-in's host library as another plug-in reaches it: through the
// host's library table (CheckLib) and through the client half, with null
// objects, other objects, containers without an adapter (the render
// settings) and proxies answered by the fixture library's adapter.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/interfaces/interface_loader.h"
#include "C4D/interfaces/proxy_interface.h"
#include "C4D/library/lib_slv.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/util/signal.h"
#include "Core/util/thread_id.h"
#include "c4d.h"
#include "host_stub.h"
#include "support/api_library_fixture.h"
#include "support/log_lines.h"

namespace {

using test_support::ApiFixtureRecord;
using test_support::fixture_record;
using test_support::kFixtureHandle;
using test_support::LogMark;

// Compared with whole log lines for equality, so it has to match the library's message letter for
// letter, odd spelling included.
constexpr char kNotAContainer[] = "lib_slv: used object ist not a SLVFluidContainer";
const std::string kFileLibrary = std::string(VLX_API_FIXTURE_DIR) + "/pyrexa.so";

// The fixture library's record; null while it is not loaded.
ApiFixtureRecord* factory_record() { return fixture_record(kFileLibrary); }

// A record inside guard bytes: everything but the 264 bytes from offset 24
// on must stay as it was filled.
struct GuardedSettings {
  // A non-zero filler, so that a field set to zero shows up as a change just as other values do. A
  // byte rewritten with 0xAB itself would go unnoticed.
  static constexpr unsigned char kFill = 0xAB;
  // 288 is the end of the written range, 24 + 264. The 64 bytes after it catch a write that runs
  // past the record's end.
  unsigned char bytes[288 + 64];
  GuardedSettings() { std::memset(bytes, kFill, sizeof bytes); }
  // A view onto the filled bytes, not a constructed object: fields read as the 0xAB pattern until
  // something writes them, and the pointer is good only as long as this struct lives.
  LibSlvRenderSettings* record() { return reinterpret_cast<LibSlvRenderSettings*>(bytes); }
  // Text fields that point nowhere (the fill would be a wild pointer).
  void no_texts() {
    // A text pointer added to the record has to be added to this list as well, or render_settings
    // would be handed a filled pointer to write through. After this call all_untouched() no longer
    // holds, because the nulls replace filler bytes inside the field range.
    LibSlvRenderSettings& s = *record();
    for (slv::api::String** t : {&s.smoke_channel, &s.smoke_curve, &s.smoke_mask_channel, &s.smoke_mask_curve,
                                 &s.smoke_color_table, &s.fire_channel, &s.fire_curve, &s.fire_mask_channel,
                                 &s.fire_mask_curve, &s.fire_color_table})
      *t = nullptr;
  }
  // The record of the object's render settings, without texts.
  void fill_without_texts(const LibSlvTable* lib, BaseList2D* object) {
    // The nulls have to be in place before the call, since render_settings assigns through the
    // text pointers that are set.
    no_texts();
    lib->render_settings(object, record());
  }
  // The range is half open: bytes 23 and 288 must still hold the filler, while 24 and 287 may have
  // changed.
  bool untouched_outside_the_fields() const {
    for (size_t i = 0; i < sizeof bytes; ++i)
      if ((i < 24 || i >= 288) && bytes[i] != kFill) return false;
    return true;
  }
  // Stricter than the check above: not even the field range may have been written. It suits calls
  // that must leave the record alone, and only on a record whose texts were not cleared first.
  bool all_untouched() const {
    GuardedSettings fresh;
    return std::memcmp(bytes, fresh.bytes, sizeof bytes) == 0;
  }
};

// Gives each test a freshly reset host with the container and the library table registered, so a
// test can change the document or the host without affecting the next one.
struct LibSlvTest : ::testing::Test {
  void SetUp() override {
    // Release counts of exactly 1 are expected further down, so the fixture library must not carry
    // its counts from one test into the next.
    slv::unload_api_library();
    host_stub::reset();
    // The client half remembers the table it looked up. After a host reset that pointer belongs to
    // the previous installation and has to be forgotten.
    slv::client::reset_table_cache();
    host_stub::set_resource_string(10000, "Fluid Container");
    ASSERT_TRUE(register_fluid_container());
    ASSERT_TRUE(install_lib_slv());
    vlx::init_main_thread();
    doc = GetActiveDocument();
    // The table can be found only after install_lib_slv has run. 88 is the number of bytes asked
    // for, the same size the table's header reports.
    lib = reinterpret_cast<const LibSlvTable*>(CheckLib(kLibSlvId, 88, nullptr));
    // A fatal failure in SetUp keeps the test body from running, so the tests can use lib without
    // checking it.
    ASSERT_NE(lib, nullptr);
  }
  void TearDown() override {
    // Queued signals are handled first, while the host's objects and the adapter library are still
    // there. The library goes last, after the host that may hold objects answered by it.
    vlx::SignalQueue::instance()->process();
    host_stub::reset();
    slv::client::reset_table_cache();
    slv::unload_api_library();
  }
  // The document takes the object over on insertion, which is why the tests never free what this
  // returns.
  BaseObject* add_container() {
    BaseObject* op = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(op, nullptr);
    return op;
  }
  // Starts as a plain container. The object answers the message by writing its proxy interface
  // into p, and the two names set through it make the fixture's adapter answer for this object.
  BaseObject* add_proxy() {
    BaseObject* op = add_container();
    kvl::c4d::SlvProxyObjectI* p = nullptr;
    op->Message(kvl::c4d::kProxyInterfaceMessage, &p);
    p->set_proxy_primary("volume");
    p->set_proxy_secondary("grid 7");
    return op;
  }
  BaseDocument* doc = nullptr;
  // Looked up anew in SetUp and valid until the host is reset; a test that resets the host itself
  // must not use it afterwards.
  const LibSlvTable* lib = nullptr;
};

TEST_F(LibSlvTest, TheTableIsInstalledWithVersionSixAndAllTenEntries) {
  EXPECT_EQ(lib->header.version, 6);
  EXPECT_EQ(lib->header.size, 88);
  // The entries are compared as plain addresses because their signatures differ. With 8-byte
  // pointers the ten of them take 80 of the 88 bytes, which leaves 8 for the header.
  const void* entries[] = {reinterpret_cast<const void*>(lib->get_transform),
                           reinterpret_cast<const void*>(lib->get_channel),
                           reinterpret_cast<const void*>(lib->sample_channel),
                           reinterpret_cast<const void*>(lib->get_shader),
                           reinterpret_cast<const void*>(lib->shade),
                           reinterpret_cast<const void*>(lib->release_channel),
                           reinterpret_cast<const void*>(lib->release_shader),
                           reinterpret_cast<const void*>(lib->adapter_call),
                           reinterpret_cast<const void*>(lib->render_settings),
                           reinterpret_cast<const void*>(lib->reserved)};
  for (const void* e : entries) EXPECT_NE(e, nullptr);
  EXPECT_EQ(lib->reserved(), 0);
  // A second installation (another copy of the plug-in) is refused.
  EXPECT_FALSE(install_lib_slv());
}

TEST_F(LibSlvTest, ObjectsThatAreNoContainerGetNeutralAnswers) {
  BaseObject* cube = BaseObject::Alloc(Onull);
  doc->InsertObject(cube, nullptr);
  struct Case {
    const char* name;
    BaseList2D* object;
    // A null object is answered silently, while a real object of another type is answered with a
    // log line per call.
    bool logged;
  };
  for (const Case& c : {Case{"null", nullptr, false}, Case{"null object", cube, true}}) {
    SCOPED_TRACE(c.name);
    const LogMark mark;
    // The outputs start with values that are not neutral, so a call that returned without writing
    // them would fail the comparisons below.
    Matrix m;
    m.off = Vector(9, 9, 9);
    m.v1 = Vector(5, 5, 5);
    Vector a(3, 3, 3), b(4, 4, 4);
    lib->get_transform(c.object, &m, &a, &b);
    EXPECT_EQ(m, Matrix());
    EXPECT_EQ(a, Vector());
    EXPECT_EQ(b, Vector());
    EXPECT_EQ(lib->get_channel(c.object, 1), nullptr);
    EXPECT_EQ(lib->get_shader(c.object, 1), nullptr);
    intptr_t word = 77;
    // The result is written into the caller's word and the word's own address is returned, so both
    // are checked; 77 must have become 0.
    EXPECT_EQ(lib->adapter_call(&word, c.object), &word);
    EXPECT_EQ(word, 0);
    // The text pointers are deliberately left as filler. For such objects render_settings must
    // return before it touches any field.
    GuardedSettings s;
    lib->render_settings(c.object, s.record());
    EXPECT_TRUE(s.all_untouched());
    size_t lines = 0;
    for (const std::string& l : mark.since()) lines += l == kNotAContainer;
    // One line for each of the five calls that take an object: get_transform, get_channel,
    // get_shader, adapter_call and render_settings.
    EXPECT_EQ(lines, c.logged ? 5u : 0u);
  }
  // Channels and shaders that are null answer 0.
  EXPECT_EQ(lib->sample_channel(nullptr, Vector(1, 2, 3), 0), 0.0f);
  const LibSlvColor none = lib->shade(nullptr, Vector());
  EXPECT_EQ(none.red + none.green + none.blue + none.opacity, 0.0f);
  // Releasing null has to be a harmless no-op; the test passes by getting past these two calls.
  lib->release_channel(nullptr);
  lib->release_shader(nullptr);
}

// Each parameter gets a value of its own where the expected results could otherwise hide a mix-up
// of fields. Lengths come back divided by 100, factors and persistences unchanged.
TEST_F(LibSlvTest, AContainerWithoutAnAdapterFillsTheRenderSettingsFromItsParameters) {
  doc->SetFps(25);
  BaseObject* op = add_container();
  Matrix mg;
  // An x axis of length 2 gives the container scale 200 expected at the end of the table, that is
  // the length times 100.
  mg.v1 = Vector(2, 0, 0);
  op->SetMg(mg);
  BaseContainer& bc = *op->GetDataInstance();
  bc.SetInt32(kFcSmokeChannel, 1099);
  bc.SetInt32(kFcSmokeSecondChannel, 1185);
  bc.SetInt32(kFcFireChannel, 1404);
  bc.SetInt32(kFcFireSecondChannel, 1314);
  bc.SetFloat(kFcSmokeBlur, 150.0);
  bc.SetFloat(kFcSmokeSecondBlur, 0.1);
  bc.SetFloat(kFcSmokeColourScale, 1.5);
  bc.SetFloat(kFcSmokeDisplacementRate, 0.3);
  bc.SetFloat(kFcSmokeDetailAmplitude, 20.0);
  bc.SetFloat(kFcSmokeDetailScaleFirst, 30.0);
  bc.SetFloat(kFcSmokeDetailScaleSecond, 40.0);
  bc.SetFloat(kFcSmokeDetailPersistence, 0.7);
  // A time is a numerator over a denominator, so this is 1/2 = 0.5 seconds. The fire period below
  // has denominator 0 and must give 0, not an infinity.
  bc.SetTime(kFcSmokeDetailPeriod, BaseTime(1.0, 2.0));
  bc.SetFloat(kFcFireBlur, 250.0);
  bc.SetFloat(kFcFireSmokeMask, 2.5);
  bc.SetFloat(kFcFireSecondBlur, 350.0);
  bc.SetFloat(kFcFireDensityScale, 3.5);
  bc.SetFloat(kFcFireDisplacementRate, 4.5);
  bc.SetFloat(kFcFireDetailAmplitude, 50.0);
  bc.SetFloat(kFcFireDetailScaleFirst, 60.0);
  bc.SetFloat(kFcFireDetailScaleSecond, 70.0);
  bc.SetFloat(kFcFireDetailPersistence, 0.9);
  bc.SetTime(kFcFireDetailPeriod, BaseTime(3.0, 0.0));
  vlx::RationalSpline curve;
  curve.add_knot(0.0f, 0.0f, 0, 0);
  curve.add_knot(1.0f, 0.5f, 0, 0);
  bc.SetData(kFcSmokeCurve, GeData(kBiasedSplineTypeId, BiasedSplineData(String("c"), curve, "density", nullptr, {},
                                                                         {{1, 1}}, false, false)));
  // Without a stored curve the matching text must keep its old content, unlike a channel text,
  // which is assigned even when the number names no channel.
  bc.RemoveData(kFcSmokeSecondCurve);

  GuardedSettings g;
  // Clears all ten pointers before six are set below. The colour tables and the two fire curves
  // stay null, so the call also has to skip absent texts.
  g.no_texts();
  LibSlvRenderSettings& s = *g.record();
  // The old contents make an assignment visible, even one of an empty text, and "keep" shows that
  // the mask curve is not assigned.
  slv::String smoke_channel("old"), smoke_curve("old"), smoke_mask_channel("old"), smoke_mask_curve("keep"),
      fire_channel("old"), fire_mask_channel("old");
  s.smoke_channel = &smoke_channel;
  s.smoke_curve = &smoke_curve;
  s.smoke_mask_channel = &smoke_mask_channel;
  s.smoke_mask_curve = &smoke_mask_curve;
  s.fire_channel = &fire_channel;
  s.fire_mask_channel = &fire_mask_channel;
  lib->render_settings(op, &s);

  EXPECT_TRUE(g.untouched_outside_the_fields());
  EXPECT_EQ(s.frames_per_second, 25.0);
  EXPECT_EQ(smoke_channel.str(), "fuel");
  EXPECT_EQ(smoke_mask_channel.str(), "");  // 1185 names no channel, assigned all the same
  EXPECT_EQ(fire_channel.str(), "velocity.u");
  EXPECT_EQ(fire_mask_channel.str(), "divergence");
  EXPECT_EQ(smoke_curve.str(), curve.to_string());
  EXPECT_EQ(smoke_mask_curve.str(), "keep");  // no curve value there
  struct Field {
    const char* name;
    double value, expected;
  };
  // The expected values repeat the narrowing to float on the way. The mask blur, for example, is
  // 0.1 taken as float, times 0.01 in double, then rounded to float again.
  const Field fields[] = {
      {"smoke blur", s.smoke_blur_radius, float(1.5)},
      {"smoke mask blur", s.smoke_mask_blur_radius, float(double(float(0.1)) * 0.01)},
      {"smoke colour scale", s.smoke_color_scale, 1.5},
      {"smoke displacement", s.smoke_displacement_rate, double(float(0.3))},
      {"smoke noise amplitude", s.smoke_noise_amplitude, 0.2},
      {"smoke noise scale 1", s.smoke_noise_scale1, 0.3},
      {"smoke noise scale 2", s.smoke_noise_scale2, 0.4},
      {"smoke noise persistence", s.smoke_noise_persistence, double(float(0.7))},
      {"smoke noise period", s.smoke_noise_period, 0.5},
      {"fire blur", s.fire_blur_radius, 2.5},
      {"fire smoke mask", s.fire_smoke_mask, 2.5},
      {"fire mask blur", s.fire_mask_blur_radius, 3.5},
      {"fire colour scale", s.fire_color_scale, 3.5},
      {"fire displacement", s.fire_displacement_rate, 4.5},
      {"fire noise amplitude", s.fire_noise_amplitude, 0.5},
      {"fire noise scale 1", s.fire_noise_scale1, 0.6},
      {"fire noise scale 2", s.fire_noise_scale2, double(float(70.0)) * 0.01},
      {"fire noise persistence", s.fire_noise_persistence, double(float(0.9))},
      {"fire noise period (denominator 0)", s.fire_noise_period, 0.0},
      {"container scale", s.container_scale, 200.0},
  };
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    // The tolerance is relative above 1 and absolute below: 2e-5 for the container scale of 200,
    // 1e-7 for an amplitude of 0.2.
    EXPECT_NEAR(f.value, f.expected, 1e-7 * std::max(1.0, std::fabs(f.expected)));
  }
}

TEST_F(LibSlvTest, StepFactorsAreClampedAndTheShadingChoiceGivesTheSamplingMode) {
  BaseObject* op = add_container();
  BaseContainer& bc = *op->GetDataInstance();
  struct Step {
    double param, expected;
  };
  // A factor that is not a finite number takes the smallest one.
  for (const Step& c : {Step{5.0, 1.0}, Step{0.0, double(0.001f)}, Step{0.5, 0.5}, Step{-2.0, double(0.001f)},
                        Step{0.3, double(0.3f)}, Step{std::nan(""), double(0.001f)}, Step{HUGE_VAL, double(0.001f)},
                        Step{-HUGE_VAL, double(0.001f)}}) {
    SCOPED_TRACE(c.param);
    bc.SetFloat(kFcRayStepFactor, c.param);
    bc.SetFloat(kFcShadowStepFactor, c.param);
    // A new record per case, so a field that was not written shows the filler rather than the
    // previous case's result.
    GuardedSettings g;
    g.fill_without_texts(lib, op);
    // Exact comparison works because the expected values are widened from float, as the factor is:
    // 0.3 comes back as double(0.3f), not as 0.3.
    EXPECT_EQ(g.record()->ray_step_factor, c.expected);
    EXPECT_EQ(g.record()->shadow_step_factor, c.expected);
  }
  struct Mode {
    Int32 choice;  // 0: absent
    int32_t mode;
  };
  // An unknown choice and a missing one differ: 1300 falls to mode 0, while no value at all gives
  // mode 1, as 1209 does.
  for (const Mode& c : {Mode{1208, 0}, Mode{1209, 1}, Mode{1210, 2}, Mode{1300, 0}, Mode{0, 1}}) {
    SCOPED_TRACE(c.choice);
    // The entry is removed rather than set to 0, because a stored 0 would be an unknown choice and
    // not an absent one.
    if (c.choice)
      bc.SetInt32(kFcSamplingMode, c.choice);
    else
      bc.RemoveData(kFcSamplingMode);
    GuardedSettings g;
    g.fill_without_texts(lib, op);
    EXPECT_EQ(g.record()->sampling_mode, c.mode);
  }
}

TEST_F(LibSlvTest, ColourTableTextListsDomainSlopesAndSamples) {
  vlx::DiscreteFunction1D<vlx::Vec3f> t;
  t.x_min = 0.0;
  t.x_max = 1.5;
  t.high_slope = vlx::Vec3f{{1.0f, 2.0f, 3.0f}};
  t.samples = {vlx::Vec3f{{0.5f, 0.25f, 1e-7f}}, vlx::Vec3f{{1.0f, 1.0f, 1234567.0f}}};
  // The order is lower bound, upper bound, the two slopes, then the samples. Numbers carry six
  // significant digits, so 1234567 is shortened to 1.23457e+06.
  EXPECT_EQ(color_table_to_text(t), "0,1.5,[0,0,0],[1,2,3],([0.5,0.25,1e-07],[1,1,1.23457e+06])");
  EXPECT_EQ(color_table_to_text(vlx::DiscreteFunction1D<vlx::Vec3f>()), "0,0,[0,0,0],[0,0,0],()");
}

TEST_F(LibSlvTest, RenderSettingsCarryTheContainersColourTables) {
  BaseObject* op = add_container();
  BaseContainer& bc = *op->GetDataInstance();
  Gradient ramp;  // black to white
  ramp.InsertKnot(GradientKnot{Vector(0.0), 1.0, 0.0});
  ramp.InsertKnot(GradientKnot{Vector(1.0), 1.0, 1.0});
  bc.SetData(kFcSmokeGradient, GeData(CUSTOMDATATYPE_GRADIENT, ramp));
  bc.SetFloat(kFcSmokeColourScale, 2.0);
  bc.SetFloat(kFcSmokeColourFactor, 1.0);
  Gradient orange;
  orange.InsertKnot(GradientKnot{Vector(1.0, 0.5, 0.0), 1.0, 0.0});
  bc.SetData(kFcFireGradient, GeData(CUSTOMDATATYPE_GRADIENT, orange));
  bc.SetInt32(kFcFireColourMode, 1179);
  bc.SetFloat(kFcFireColourIntensity, 3.0);

  // Reads the container afresh at each call. The record merely points at the two local strings, so
  // their contents are copied out before the lambda returns.
  auto settings = [&] {
    GuardedSettings g;
    g.no_texts();
    slv::String smoke, fire;
    g.record()->smoke_color_table = &smoke;
    g.record()->fire_color_table = &fire;
    lib->render_settings(op, g.record());
    return std::make_pair(smoke.str(), fire.str());
  };
  const auto [smoke, fire] = settings();
  // Smoke: colour(x) times x times kFcSmokeColourScale x kFcSmokeColourFactor = 2 x^2 per channel.
  EXPECT_EQ(smoke.rfind("0,1,[0,0,0],[0,0,0],([0,0,0],", 0), 0u) << smoke.substr(0, 80);
  // The last nine characters are the sample at x = 1 with the closing bracket: 1 times 1 times 2
  // times 1 gives 2 in each channel.
  EXPECT_EQ(smoke.substr(smoke.size() - 9), ",[2,2,2])");
  // Fire: the gradient's colour times kFcFireColourIntensity everywhere.
  std::string all_orange = "0,1,[0,0,0],[0,0,0],(";
  // 256 samples, all equal because the gradient has a single knot: (1, 0.5, 0) times 3 is (3, 1.5,
  // 0).
  for (int i = 0; i < 256; ++i) all_orange += i ? ",[3,1.5,0]" : "[3,1.5,0]";
  EXPECT_EQ(fire, all_orange + ")");

  // Any other fire colouring is the temperature ramp.
  bc.SetInt32(kFcFireColourMode, 1180);
  bc.SetFloat(kFcBlackBodyLow, 1500.0);
  bc.SetFloat(kFcBlackBodyHigh, 2500.0);
  bc.SetFloat(kFcBlackBodyScale, 2.0);
  bc.SetFloat(kFcBlackBodyFalloff, 0.5);
  bc.SetFloat(kFcBlackBodyTintRed, 1.0);
  bc.SetFloat(kFcBlackBodyTintGreen, 0.5);
  bc.SetFloat(kFcBlackBodyTintBlue, 0.25);
  // The gradient and the intensity of 3 are still set in the container. Neither enters this
  // expected table, so neither may influence the temperature ramp.
  vlx::DiscreteFunction1D<vlx::Vec3f> ramp_table;
  vlx::blackbody_ramp(ramp_table, vlx::Vec3f{{1.0f, 0.5f, 0.25f}}, 256, 1500.0, 2500.0, 0.5, std::exp(-0.5));
  EXPECT_EQ(settings().second, color_table_to_text(ramp_table));
}

TEST_F(LibSlvTest, AProxyContainerIsAnsweredByItsAdapter) {
  BaseObject* op = add_proxy();
  Matrix m;
  Vector a, b;
  lib->get_transform(op, &m, &a, &b);
  EXPECT_EQ(m.off, Vector(1, 2, 3));
  EXPECT_EQ(m.v1, Vector(2, 0, 0));
  EXPECT_EQ(a, Vector(4, 5, 6));
  EXPECT_EQ(b, Vector(7, 8, 9));

  slv::ChannelC4D* channel = lib->get_channel(op, 5);
  ASSERT_NE(channel, nullptr);
  const Vector p(1.0, 2.0, 3.0);
  struct Mode {
    Int32 mode;
    float value;
  };
  // Modes 1 and 2 add 100 and 200 to the fixture's plain answer. Numbers outside 0 to 2, negative
  // ones included, are treated as mode 0.
  for (const Mode& c : {Mode{0, 11.0f}, Mode{1, 111.0f}, Mode{2, 211.0f}, Mode{7, 11.0f}, Mode{-1, 11.0f}}) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(lib->sample_channel(channel, p, c.mode), c.value);
  }
  lib->release_channel(channel);
  // Asked for only after the calls above have loaded the fixture library, since there is no record
  // before that. The pointer is read again after the shader's release, so the library has to stay
  // loaded.
  const ApiFixtureRecord* r = factory_record();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->channels_released, 1);

  slv::ShaderC4D* shader = lib->get_shader(op, 0);
  ASSERT_NE(shader, nullptr);
  // The fixture's density is the point's x.
  const LibSlvColor clear = lib->shade(shader, Vector(0.0, 7.0, 7.0));
  // No density means no opacity, yet the colour comes back in full: it is not multiplied by the
  // opacity.
  EXPECT_EQ(clear.opacity, 0.0f);
  EXPECT_EQ(clear.red, 0.25f);
  EXPECT_EQ(clear.green, 0.5f);
  EXPECT_EQ(clear.blue, 0.75f);
  // Opacity is 1 - exp(-density), so a density of 1 gives about 0.632.
  EXPECT_FLOAT_EQ(lib->shade(shader, Vector(1.0, 0.0, 0.0)).opacity, float(1.0 - std::exp(-1.0)));
  lib->release_shader(shader);
  EXPECT_EQ(r->shaders_released, 1);

  intptr_t word = 0;
  lib->adapter_call(&word, op);
  EXPECT_EQ(word, kFixtureHandle);
  GuardedSettings g;
  lib->render_settings(op, g.record());
  // For a proxy the parameters are not consulted at all, and the record with its filled text
  // pointers must stay as it was.
  EXPECT_TRUE(g.all_untouched());
}

TEST_F(LibSlvTest, TheClientHalfGivesTheSameAnswersAndGivesObjectsBack) {
  BaseObject* op = add_proxy();
  Matrix m;
  Vector a, b;
  slv::client::get_transform(op, m, a, b);
  EXPECT_EQ(a, Vector(4, 5, 6));
  {
    // The client wraps the raw object in a shared pointer that hands it back through the table
    // when the last owner goes. The enclosing block ends both owners before the counts are read.
    std::shared_ptr<slv::ChannelC4D> channel = slv::client::get_channel(op, 5);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(slv::client::sample_channel(channel, Vector(1, 2, 3), 1), 111.0f);
    std::shared_ptr<slv::ShaderC4D> shader = slv::client::get_shader(op, 0);
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(slv::client::shade(shader, Vector(0, 0, 0)).blue, 0.75f);
  }
  EXPECT_EQ(factory_record()->channels_released, 1);
  EXPECT_EQ(factory_record()->shaders_released, 1);
  EXPECT_EQ(slv::client::adapter_call(op), kFixtureHandle);
  EXPECT_EQ(slv::client::reserved(), 0);

  // Without the library every wrapper gives the neutral answer.
  host_stub::reset();
  // Both resets are needed: the first takes the table out of the host, the second makes the client
  // look it up again instead of using the one it remembers.
  slv::client::reset_table_cache();
  // m, a and b still hold the proxy's answers from above, so the neutral values show that the
  // wrapper writes its outputs even without a table.
  slv::client::get_transform(nullptr, m, a, b);
  EXPECT_EQ(m, Matrix());
  EXPECT_EQ(a, Vector());
  EXPECT_EQ(slv::client::get_channel(nullptr, 1), nullptr);
  EXPECT_EQ(slv::client::sample_channel(nullptr, Vector(), 0), 0.0f);
  EXPECT_EQ(slv::client::get_shader(nullptr, 1), nullptr);
  EXPECT_EQ(slv::client::shade(nullptr, Vector()).opacity, 0.0f);
  EXPECT_EQ(slv::client::adapter_call(nullptr), 0);
  GuardedSettings g;
  slv::client::render_settings(nullptr, *g.record());
  EXPECT_TRUE(g.all_untouched());
}

}  // namespace
