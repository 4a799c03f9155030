// The two fluid node operators on stand-in nodes and ports over a cached
// frame: the fluid data node's outputs, inside and outside tests and its
// failure paths; the particle node's velocity replacement, particle checks,
// turbulence and spin.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/scene_walk.h"
#include "C4D/nodes/fluid_node_ids.h"
#include "C4D/nodes/tp_fluid.h"
#include "C4D/video_post/volume_renderer.h"
#include "Core/math/particle_trace.h"
#include "support/fluid_node_scene.h"
#include "support/log_lines.h"

namespace {

using test_support::FluidNodeScene;
using test_support::LogMark;

// 2 m/s along x and 1 m/s along z everywhere; a voxel is 0.1 m and a step
// 1/30 s, so the trace moves 2/3 voxel along x in one step.
struct NodeTest : ::testing::Test {
  // Owns the document, the container and the cached frames, and converts between voxel positions
  // and host coordinates for the tests.
  FluidNodeScene scene;
  // Collects what the operators report to the run, such as error numbers and entries in the
  // calculation table; a test that checks several cases has to clear it between them.
  GvRun run;

  // Each scalar channel rises along one axis and has its own offset, so a swapped axis or a
  // mixed-up channel changes the result. At voxel (3, 3, 3) they read 3, 13, 23 and 33.
  void SetUp() override {
    scene.put_frame(0, FluidNodeScene::constant(2.0f), FluidNodeScene::constant(0.0f), FluidNodeScene::constant(1.0f),
                    {{"density", [](int i, int, int) { return float(i); }},
                     {"temperature", [](int i, int, int) { return 10.0f + float(i); }},
                     {"fuel", [](int, int j, int) { return 20.0f + float(j); }},
                     {"burn", [](int, int, int k) { return 30.0f + float(k); }}});
  }
};

// --- Fluid data node ----------------------------------------------------------------

struct FluidDataTest : NodeTest {
  GvNode* node = nullptr;
  GvOperatorData* op = nullptr;
  // The base set-up runs first because it stores the frame that calculations read. The start
  // position (3, 3, 3) lies well inside the grid.
  void SetUp() override {
    NodeTest::SetUp();
    node = scene.fluid_data_node();
    ASSERT_NE(node, nullptr);
    op = node->GetOperatorData();
    at(3.0, 3.0, 3.0);
  }
  // Takes voxel coordinates and feeds the port the matching world position. Connecting again
  // replaces the port's value, so tests also use this to undo a broken position.
  void at(double x, double y, double z) {
    FluidNodeScene::connect(node->GetInPortFirstMainID(kGfdPositionPort), GeData(scene.world(x, y, z)));
  }
  // Leaves the calculation open: the frame taken by a first successful call stays held until
  // FreeCalculation.
  bool calculate(Int32 out, GvCalc calc) { return op->Calculate(node, node->GetOutPortFirstMainID(out), &run, &calc); }
  bool calculate(Int32 out) { return calculate(out, scene.calc()); }
  GeData value(Int32 out) { return node->GetOutPortFirstMainID(out)->value; }
};

TEST_F(FluidDataTest, VelocityIsTheTracesMeanVelocityInHostUnits) {
  ASSERT_TRUE(calculate(kGfdVelocityPort));
  const Vector v = value(kGfdVelocityPort).GetVector();
  // The core works in metres and the host in centimetres, so 2 m/s reads as 200.
  EXPECT_NEAR(v.x, 200.0, 1e-3);
  EXPECT_NEAR(v.y, 0.0, 1e-9);
  EXPECT_NEAR(v.z, -100.0, 1e-3);  // the core's z is mirrored
  // Ends the calculation; no port handler may remain allocated afterwards.
  op->FreeCalculation(node, nullptr);
  EXPECT_EQ(node->live_handlers(), 0);
}

TEST_F(FluidDataTest, ScalarOutputsSampleTheirChannelsTrilinearly) {
  // The channels are linear, so trilinear interpolation reproduces them exactly between voxels:
  // fuel is 20 + 3.25 and burn is 30 + 4.75.
  at(2.5, 3.25, 4.75);
  struct Case {
    Int32 port;
    double value;
  };
  for (const Case& c : {Case{kGfdDensityPort, 2.5}, Case{kGfdTemperaturePort, 12.5}, Case{kGfdFuelPort, 23.25}, Case{kGfdBurnPort, 34.75}}) {
    SCOPED_TRACE(c.port);
    ASSERT_TRUE(calculate(c.port));
    EXPECT_NEAR(value(c.port).GetFloat(), c.value, 1e-5);
  }
}

TEST_F(FluidDataTest, OnlyTheInnerBoxIsInside) {
  struct Case {
    const char* name;
    double x, y, z;
    bool inside;
  };
  // The inside range is half open, from 1 up to but not including n - 1. The upper bound of 7
  // means n = 8 here, and a position has to be within the range on all axes.
  const Case cases[] = {
      {"on the lower inner bound", 1.0, 3.0, 3.0, true},
      {"below it", 0.99, 3.0, 3.0, false},
      {"just below the upper bound", 6.99, 3.0, 6.99, true},
      {"on the upper bound n - 1", 7.0, 3.0, 3.0, false},
      {"outside on z", 3.0, 3.0, 7.5, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    at(c.x, c.y, c.z);
    // A position outside is no failure: the calculation succeeds and delivers zero, and the
    // velocity output keeps its vector type so that later nodes still get what they expect.
    ASSERT_TRUE(calculate(kGfdVelocityPort));
    ASSERT_TRUE(calculate(kGfdDensityPort));
    EXPECT_EQ(value(kGfdVelocityPort).GetType(), DA_VECTOR);
    if (c.inside) {
      EXPECT_NEAR(value(kGfdVelocityPort).GetVector().x, 200.0, 1e-3);
      EXPECT_NEAR(value(kGfdDensityPort).GetFloat(), c.x, 1e-5);
    } else {
      EXPECT_EQ(value(kGfdVelocityPort).GetVector(), Vector());
      EXPECT_EQ(value(kGfdDensityPort).GetFloat(), 0.0);
    }
  }
}

TEST_F(FluidDataTest, TheFrameIsTakenOncePerCalculation) {
  // The opposite flow in frame 1 makes it plain from the sign which frame answered.
  scene.put_frame(1, FluidNodeScene::constant(-2.0f), FluidNodeScene::constant(0.0f),
                  FluidNodeScene::constant(0.0f));
  ASSERT_TRUE(calculate(kGfdVelocityPort));
  // The document moves on to frame 1 within the calculation: the held
  // frame still answers.
  scene.doc->SetTime(BaseTime(1.0, 30.0));
  ASSERT_TRUE(calculate(kGfdVelocityPort));
  EXPECT_NEAR(value(kGfdVelocityPort).GetVector().x, 200.0, 1e-3);
  // Letting go of the held frame is what makes the next calculation take the one at the document's
  // current time.
  op->FreeCalculation(node, nullptr);
  ASSERT_TRUE(calculate(kGfdVelocityPort));
  EXPECT_NEAR(value(kGfdVelocityPort).GetVector().x, -200.0, 1e-3);
}

TEST_F(FluidDataTest, NoTimeStepOrOnlyOneVelocityComponentGivesTheZeroVector) {
  // With a step of 0 the trace covers no time, and a mean velocity would divide by it; the answer
  // is zero instead.
  ASSERT_TRUE(calculate(kGfdVelocityPort, scene.calc(0.0)));
  EXPECT_EQ(value(kGfdVelocityPort).GetVector(), Vector());
  // Without this the calculation would go on with the frame it already holds and never see frame
  // 2.
  op->FreeCalculation(node, nullptr);

  // A null function leaves that component out of the frame. With u alone no velocity can be
  // traced, but the output still has to be a vector.
  scene.put_frame(2, FluidNodeScene::constant(2.0f), nullptr, nullptr);
  scene.doc->SetTime(BaseTime(2.0, 30.0));
  ASSERT_TRUE(calculate(kGfdVelocityPort));
  EXPECT_EQ(value(kGfdVelocityPort).GetType(), DA_VECTOR);
  EXPECT_EQ(value(kGfdVelocityPort).GetVector(), Vector());
}

TEST_F(FluidDataTest, ANotANumberVelocityEndsTheTraceWithZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A single component that is not a number is enough to end the trace, and it must not reach the
  // output.
  scene.put_frame(3, FluidNodeScene::constant(nan), FluidNodeScene::constant(0.0f), FluidNodeScene::constant(0.0f));
  scene.doc->SetTime(BaseTime(3.0, 30.0));
  ASSERT_TRUE(calculate(kGfdVelocityPort));
  EXPECT_EQ(value(kGfdVelocityPort).GetVector(), Vector());
}

TEST_F(FluidDataTest, SetUpFailuresAreFalseWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;  // empty: none
    // Set for the one case that also reports an error to the run, in addition to the false result.
    bool run_error = false;
  };
  // (A frame that the cache cannot give is logged by the cache itself.)
  GvPort* object = node->GetInPortFirstMainID(kGfdVolumeObjectPort);
  BaseObject* other = BaseObject::Alloc(Onull);
  scene.doc->InsertObject(other, nullptr);
  BaseLink other_link;
  other_link.SetLink(other);
  // The lambdas only describe the faults; each runs inside the loop, after the log mark is taken,
  // and the code at the loop's end undoes it.
  const Case cases[] = {
      {"unconnected position", [&] { node->GetInPortFirstMainID(kGfdPositionPort)->connected = false; }, ""},
      {"no object handler", [&] { node->no_handler[kGfdVolumeObjectPort] = true; }, "AllocCalculationHandler == null"},
      {"object calculation fails", [&] { node->failing_calculation[kGfdVolumeObjectPort] = true; },
       "Volume Object Port calculation failed"},
      {"object port without a link", [&] { object->source = GeData(1.0); }, "Failed to get Volume Object Port value"},
      {"handler without a port", [&] { node->portless_handler[kGfdVolumeObjectPort] = true; },
       "Failed to get Volume Object Port value"},
      {"not a container", [&] { object->source = GeData(other_link); }, ""},
      {"disabled volume renderer", [&] { find_volume_renderer(scene.doc)->SetBit(BIT_VPDISABLED); }, ""},
      {"frame not in the cache", [&] { scene.doc->SetTime(BaseTime(9.0, 30.0)); }, "*", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogMark mark;
    c.arrange();
    run.errors.clear();
    EXPECT_FALSE(calculate(kGfdVelocityPort));
    const std::vector<std::string> lines = mark.since();
    // An empty message demands silence, while "*" leaves the log unchecked because the cache
    // writes its own line there.
    if (c.message.empty()) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else if (c.message != "*") {
      EXPECT_EQ(lines, std::vector<std::string>{c.message});
    }
    EXPECT_EQ(run.errors, c.run_error ? std::vector<Int32>{12} : std::vector<Int32>{});
    // The early exits, too, have to give back the handlers they allocated before the fault.
    EXPECT_EQ(node->live_handlers(), 0);
    // Put everything back.
    node->GetInPortFirstMainID(kGfdPositionPort)->connected = true;
    node->no_handler.clear();
    node->failing_calculation.clear();
    node->portless_handler.clear();
    FluidNodeScene::connect(object, scene.container_link());
    // The lookup has to find the renderer even while it is disabled, or the later cases would fail
    // for the wrong reason.
    if (BaseVideoPost* vp = find_volume_renderer(scene.doc)) vp->DelBit(BIT_VPDISABLED);
    scene.doc->SetTime(BaseTime(0.0, 1.0));
  }
  // Shows that everything was restored and that none of the failures left the operator in a state
  // that blocks a later calculation.
  ASSERT_TRUE(calculate(kGfdVelocityPort));
}

TEST_F(FluidDataTest, PositionAndPortFailuresAreFalseWithTheirMessages) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    Int32 port;
    std::string message;
  };
  GvPort* position = node->GetInPortFirstMainID(kGfdPositionPort);
  // The port exists on the node, so the calculation gets a real port whose number the operator
  // does not handle.
  node->add_out_port(1009);
  const Case cases[] = {
      {"no position handler", [&] { node->no_handler[kGfdPositionPort] = true; }, kGfdVelocityPort,
       "AllocCalculationHandler(GVGFD_POSITION) == null"},
      {"position calculation fails", [&] { node->failing_calculation[kGfdPositionPort] = true; }, kGfdVelocityPort,
       "Position Port calculation failed"},
      {"position is no vector", [&] { position->source = GeData(1.0); }, kGfdVelocityPort, "Failed to get position"},
      {"an output the node does not have", [] {}, 1009, "invalid port id 1009"},
  };
  // With the set-up already done, each failure below comes from the position or the output port
  // and not from the container or the cache.
  ASSERT_TRUE(calculate(kGfdVelocityPort));  // the frame is held from here on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogMark mark;
    c.arrange();
    EXPECT_FALSE(calculate(c.port));
    EXPECT_EQ(mark.since(), std::vector<std::string>{c.message});
    EXPECT_EQ(node->live_handlers(), 0);
    node->no_handler.clear();
    node->failing_calculation.clear();
    // Connecting again replaces the plain number that one of the cases left as the position.
    at(3.0, 3.0, 3.0);
  }
  // A null output port is refused with false even though a frame is held.
  EXPECT_FALSE(op->Calculate(node, nullptr, &run, nullptr));
}

TEST_F(FluidDataTest, AContainerScaledToNothingHasNoGridPositions) {
  Matrix flat;
  // One axis of length zero makes the matrix singular, so world positions cannot be taken back to
  // voxels.
  flat.v1 = Vector(0.0, 0.0, 0.0);
  scene.container->SetMg(flat);
  const LogMark mark;
  EXPECT_FALSE(calculate(kGfdVelocityPort));
  EXPECT_EQ(mark.since(), std::vector<std::string>{"The container's transform cannot be inverted"});
}

TEST_F(FluidDataTest, TextsOfTheOperator) {
  EXPECT_EQ(op->GetText(node).GetUtf8(), "GetText");
  EXPECT_EQ(op->GetTitle(node).GetUtf8(), "Get Fluid Data");
}

// --- Particle fluid node ------------------------------------------------------------

struct ParticleNodeTest : NodeTest {
  GvNode* node = nullptr;
  PFluid* op = nullptr;
  TP_MasterSystem* tp = nullptr;
  // Kept as a member so that all calls of a test share one calculation. The base class is
  // constructed first, so scene is ready for this initializer.
  GvCalc calc_ = scene.calc();

  void SetUp() override {
    NodeTest::SetUp();
    tp = TP_MasterSystem::Alloc();
    // The module has to be in the document before the first calculation, because the node's set-up
    // fails without it.
    scene.doc->InsertSceneHook(tp);
    node = scene.particle_node();
    ASSERT_NE(node, nullptr);
    op = static_cast<PFluid*>(node->GetOperatorData());
    // A small noise tile keeps the set-ups short (it repeats every 16
    // lookup units instead of 64).
    op->noise.size = 16;
  }
  // The velocity given here is the particle's own, before the node has added any fluid velocity to
  // it.
  Int32 add_particle(const Vector& voxel, const Vector& velocity = Vector()) {
    TP_MasterSystem::Record r;
    r.position = scene.world(voxel.x, voxel.y, voxel.z);
    r.velocity = velocity;
    return tp->add(r);
  }
  void select(Int32 id) {
    FluidNodeScene::connect(node->GetInPortFirstMainID(kPfParticlePort), GeData(ID_TP_DATA_TYPE_PARTICLE, GvParticleData(id)));
  }
  // Connects the particle before it calculates, so a test that breaks the particle port has to
  // call the operator directly or the fault would be overwritten.
  bool calculate(Int32 id) {
    select(id);
    return op->Calculate(node, nullptr, &run, &calc_);
  }
  void end_calculation() { op->FreeCalculation(node, &calc_); }
  // Writes the node's own parameter instead of connecting a port. The velocity factor changed this
  // way takes effect in the next calculate without a new set-up.
  void set_input(Int32 id, const GeData& v) { node->GetOperatorContainer()->SetData(id, v); }
};

TEST_F(ParticleNodeTest, TheFluidVelocityReplacesTheOneAddedBefore) {
  const Int32 id = add_particle(Vector(3, 3, 3), Vector(5, 0, 0));
  ASSERT_TRUE(calculate(id));
  // 2 m/s on x and 1 m/s on the core's z: (200, 0, -100) host units.
  const Vector once = tp->Velocity(id);
  EXPECT_NEAR(once.x, 205.0, 1e-3);
  EXPECT_NEAR(once.z, -100.0, 1e-3);
  // The node first subtracts what it stored for this particle and then adds the new value: 205 -
  // 200 + 200 stays 205. Plain adding would give 405.
  ASSERT_TRUE(calculate(id));
  EXPECT_EQ(tp->Velocity(id), once);
  // A velocity factor of 0 takes away what was added and adds nothing.
  set_input(kPfVelocityFactorPort, GeData(0.0));
  // The stored 200 is taken away and 0 times the fluid's velocity is added, which leaves the
  // particle's own 5.
  ASSERT_TRUE(calculate(id));
  EXPECT_NEAR(tp->Velocity(id).x, 5.0, 1e-9);
  EXPECT_NEAR(tp->Velocity(id).z, 0.0, 1e-9);
  EXPECT_EQ(node->live_handlers(), 0);
}

TEST_F(ParticleNodeTest, AParticleThatLeavesKeepsItsVelocityAndReentersWithTheFullFluidVelocity) {
  const Int32 id = add_particle(Vector(3, 3, 3));
  ASSERT_TRUE(calculate(id));
  const Vector inside = tp->Velocity(id);
  tp->record(id).position = scene.world(7.5, 3, 3);
  ASSERT_TRUE(calculate(id));
  EXPECT_EQ(tp->Velocity(id), inside);
  // On leaving, the stored value is cleared without being subtracted, so the particle flies on
  // with what it had.
  EXPECT_EQ(op->fluid_velocity[size_t(id)], Vector());
  tp->record(id).position = scene.world(3, 3, 3);
  ASSERT_TRUE(calculate(id));
  // With nothing stored there is nothing to subtract on re-entry: the 200 it kept plus a full 200
  // gives 400.
  EXPECT_NEAR(tp->Velocity(id).x, 2.0 * inside.x, 1e-3);
  // A dead particle is left alone too.
  tp->record(id).alive = false;
  ASSERT_TRUE(calculate(id));
  EXPECT_NEAR(tp->Velocity(id).x, 2.0 * inside.x, 1e-3);
  // Death is handled like leaving: the call succeeds, the velocity stays, and the stored value is
  // cleared so that it cannot be subtracted from it later.
  EXPECT_EQ(op->fluid_velocity[size_t(id)], Vector());
}

TEST_F(ParticleNodeTest, TheStoredVelocitiesFollowTheParticleCount) {
  const Int32 first = add_particle(Vector(3, 3, 3));
  ASSERT_TRUE(calculate(first));
  EXPECT_EQ(op->fluid_velocity.size(), 1u);
  const Vector added = op->fluid_velocity[0];
  const Int32 second = add_particle(Vector(4, 4, 4));
  ASSERT_TRUE(calculate(second));
  ASSERT_EQ(op->fluid_velocity.size(), 2u);
  // Growing the list must preserve the old entries. A lost one would not be subtracted at the next
  // calculation, and the fluid's velocity would count twice.
  EXPECT_EQ(op->fluid_velocity[0], added);  // kept across the growth
}

TEST_F(ParticleNodeTest, ParticleInputProblemsAreFalse) {
  const Int32 id = add_particle(Vector(3, 3, 3));
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string message;
  };
  GvPort* particle = node->GetInPortFirstMainID(kPfParticlePort);
  // There is one particle, so valid ids end at 0 and id + 1 is the first one past the end. Bad ids
  // fail silently, the other cases with a message.
  const Case cases[] = {
      {"id equal to the count", [&] { select(id + 1); }, ""},
      {"negative id", [&] { select(-1); }, ""},
      {"wrong data type", [&] { particle->source = GeData(Int32(0)); }, "Wrong data type connected to particle port"},
      {"no handler", [&] { node->no_handler[kPfParticlePort] = true; }, "PFluid::AllocCalculationHandler == null"},
      {"calculation fails", [&] { node->failing_calculation[kPfParticlePort] = true; }, "Particle Port calculation failed"},
  };
  // Completes the set-up first, so that the loop tests the particle input alone.
  ASSERT_TRUE(calculate(id));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LogMark mark;
    c.arrange();
    // Called directly, since calculate() would select the valid particle again. The wrong-typed
    // value stays connected for the last two cases, whose handler faults are met before the type
    // is looked at.
    EXPECT_FALSE(op->Calculate(node, nullptr, &run, &calc_));
    const std::vector<std::string> lines = mark.since();
    EXPECT_EQ(lines, c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
    EXPECT_EQ(node->live_handlers(), 0);
    node->no_handler.clear();
    node->failing_calculation.clear();
  }
}

TEST_F(ParticleNodeTest, SetUpNeedsTheParticleModuleAConnectedInputAndVelocityFields) {
  const Int32 id = add_particle(Vector(3, 3, 3));
  node->GetInPortFirstMainID(kPfParticlePort)->connected = false;
  EXPECT_FALSE(op->Calculate(node, nullptr, &run, &calc_));

  // A frame without velocity: logged once per calculation.
  scene.put_frame(4, nullptr, nullptr, nullptr, {{"density", FluidNodeScene::constant(1.0f)}});
  scene.doc->SetTime(BaseTime(4.0, 30.0));
  const LogMark mark;
  EXPECT_FALSE(calculate(id));
  EXPECT_FALSE(calculate(id));
  end_calculation();
  EXPECT_FALSE(calculate(id));
  // Three failing calls give two lines: the second call belongs to the same calculation as the
  // first and stays quiet, while the third follows end_calculation and reports anew.
  EXPECT_EQ(mark.since(), (std::vector<std::string>(2, "Failed to trace particle: no velocity fields in cache")));

  // An object without the container's data.
  end_calculation();
  scene.doc->SetTime(BaseTime(0.0, 1.0));
  BaseObject* other = BaseObject::Alloc(Onull);
  scene.doc->InsertObject(other, nullptr);
  BaseLink link;
  link.SetLink(other);
  FluidNodeScene::connect(node->GetInPortFirstMainID(kPfVolumeObjectPort), GeData(link));
  const LogMark second;
  EXPECT_FALSE(calculate(id));
  EXPECT_EQ(second.since(), std::vector<std::string>{"GetNodeData() == null"});
}

TEST_F(ParticleNodeTest, WithoutTheParticleModuleNothingIsSetUp) {
  // Has a document of its own, so the particle module that SetUp put into the fixture's scene is
  // not found there. Everything else the node needs is supplied.
  FluidNodeScene bare;  // a host without the module's scene hook
  bare.put_frame(0, FluidNodeScene::constant(2.0f), FluidNodeScene::constant(0.0f), FluidNodeScene::constant(0.0f));
  GvNode* n = bare.particle_node();
  FluidNodeScene::connect(n->GetInPortFirstMainID(kPfParticlePort), GeData(ID_TP_DATA_TYPE_PARTICLE, GvParticleData(0)));
  GvCalc c = bare.calc();
  EXPECT_FALSE(n->GetOperatorData()->Calculate(n, nullptr, &run, &c));
}

TEST_F(ParticleNodeTest, SpinFollowsTheCurlAndIsZeroWhereTheFluidDoesNotTurn) {
  // u = 0.5 j on the faces: the curl's z is -0.5 / 0.1 per second.
  scene.put_frame(5, [](int, int j, int) { return 0.5f * float(j); }, FluidNodeScene::constant(0.0f),
                  FluidNodeScene::constant(0.0f));
  scene.doc->SetTime(BaseTime(5.0, 30.0));
  const Int32 id = add_particle(Vector(3, 3, 3));
  set_input(kPfSpinPort, GeData(Int32(1)));
  set_input(kPfSpinFactorPort, GeData(2.0));
  ASSERT_TRUE(calculate(id));
  // The curl is (0, 0, -5) per second. The axis is its direction, with length 1, and the value is
  // its length times the spin factor, 2 * 5 = 10. Mirroring z does not change the sign of a curl's
  // z component, unlike that of a velocity.
  const TP_Spin spin = tp->spin(id);
  EXPECT_NEAR(spin.z, -1.0, 1e-6);
  EXPECT_NEAR(spin.x, 0.0, 1e-6);
  EXPECT_NEAR(spin.value, 2.0 * 5.0, 1e-4);
  end_calculation();

  // The earlier frame has the same flow everywhere, so its curl is zero. The axis then has to be
  // the zero vector, as dividing by the curl's length would give no numbers.
  scene.doc->SetTime(BaseTime(0.0, 1.0));
  ASSERT_TRUE(calculate(id));
  const TP_Spin none = tp->spin(id);
  EXPECT_EQ(none.value, 0.0);
  EXPECT_EQ(none.x * none.x + none.y * none.y + none.z * none.z, 0.0);
}

TEST_F(ParticleNodeTest, DefaultsTextsAndTheCalculationTable) {
  const BaseContainer& bc = *node->GetOperatorContainer();
  EXPECT_EQ(bc.GetFloat(kPfVelocityFactorPort), 1.0);
  // The fallback is true, so a missing entry would fail as well: the default has to be stored as
  // false.
  EXPECT_FALSE(bc.GetBool(kPfSpinPort, true));
  EXPECT_EQ(bc.GetFloat(kPfSpinFactorPort), 1.0);
  EXPECT_FALSE(bc.GetBool(kPfTurbulencePort, true));
  EXPECT_EQ(op->GetText(node).GetUtf8(), "PFluid GetText");
  EXPECT_EQ(op->GetTitle(node).GetUtf8(), "Fluid Particles");
  EXPECT_TRUE(op->AddToCalculationTable(node, &run));
  EXPECT_TRUE(op->SetRecalculate(node, nullptr, &run, true));
  // The node is in the table once, although SetRecalculate was called after it had been added.
  EXPECT_EQ(run.calculation_table, std::vector<GvNode*>{node});
}

// --- Turbulence -----------------------------------------------------------------------

TEST(Turbulence, ScalesGiveTheOctavesAndTheStartFrequency) {
  struct Case {
    const char* name;
    double scale1, scale2, voxel;
    float octaves, frequency;
  };
  // The larger scale sets the start frequency, voxel / scale, and each doubling between the two
  // adds an octave. For 0.02 and 0.08 over a voxel of 0.005 that is 0.005 / 0.08 = 0.0625 and 1 +
  // 2 = 3 octaves. Scales below a voxel are raised to it.
  const Case cases[] = {
      {"one scale", 0.04, 0.04, 0.02, 1.0f, 0.5f},
      {"a range of four", 0.02, 0.08, 0.005, 3.0f, 0.0625f},
      {"the ends in either order", 0.08, 0.02, 0.005, 3.0f, 0.0625f},
      {"both below a voxel", 0.001, 0.002, 0.01, 1.0f, 1.0f},
      // A quotient a hair below 4 still counts as two doublings.
      {"a hair below a power of two", 0.1, std::nextafter(0.4, 0.0), 0.01, 3.0f, float(0.01 / std::nextafter(0.4, 0.0))},
      {"negative scales count as none", -1.0, -1.0, 0.01, 1.0f, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TurbulenceScales t = turbulence_scales(0.5, c.scale1, c.scale2, c.voxel, 2.0);
    EXPECT_EQ(t.octaves, c.octaves);
    // The count has to be a whole number, because a value such as 2.9999 would lose an octave when
    // it is cut to an integer.
    EXPECT_EQ(int(t.octaves), int(c.octaves));
    EXPECT_FLOAT_EQ(t.frequency, c.frequency);
  }
  // The last argument gives the rate: 2 yields 0.5, and 0 yields 0 rather than a division by zero.
  // A negative strength is cut to an amplitude of 0.
  EXPECT_EQ(turbulence_scales(0.5, 0.1, 0.1, 0.01, 2.0).rate, 0.5f);
  EXPECT_EQ(turbulence_scales(0.5, 0.1, 0.1, 0.01, 0.0).rate, 0.0f);
  EXPECT_EQ(turbulence_scales(-0.5, 0.1, 0.1, 0.01, 1.0).amplitude, 0.0f);
}

// The node's turbulence after a set-up with the given container settings.
struct TurbulenceTest : ParticleNodeTest {
  // The container's settings are read during set-up, so the open calculation is ended before the
  // next one. Each call adds a resting particle at the same place, which makes the returned
  // velocities comparable.
  Vector velocity_with(bool turbulence, double strength_cm) {
    BaseContainer& bc = *scene.container->GetDataInstance();
    bc.SetFloat(kFcTurbulenceIntensity, strength_cm);
    bc.SetFloat(kFcTurbulenceScaleFirst, 20.0);
    bc.SetFloat(kFcTurbulenceScaleSecond, 80.0);
    bc.SetFloat(kFcTurbulencePersistence, 0.5);
    set_input(kPfTurbulencePort, GeData(Int32(turbulence ? 1 : 0)));
    end_calculation();
    const Int32 id = add_particle(Vector(3.3, 3.6, 2.9));
    EXPECT_TRUE(calculate(id));
    return tp->Velocity(id);
  }
};

TEST_F(TurbulenceTest, ItIsAddedOnlyWhenSwitchedOnWithAStrength) {
  const Vector plain = velocity_with(false, 10.0);
  const Vector off_strength = velocity_with(true, 0.0);
  // Comes last on purpose: the noise values checked below are those of the most recent set-up.
  const Vector on = velocity_with(true, 10.0);
  EXPECT_EQ(off_strength, plain);
  EXPECT_GT(std::fabs(on.x - plain.x) + std::fabs(on.y - plain.y) + std::fabs(on.z - plain.z), 1e-3);
  // 20 to 80 cm over a voxel of 0.1 m: 0.2 m to 0.8 m, three octaves.
  EXPECT_EQ(op->noise_octaves, 3.0f);
  // The voxel over the larger scale, 0.1 / 0.8.
  EXPECT_FLOAT_EQ(op->noise_frequency, 0.125f);
  EXPECT_EQ(op->noise_gain, 0.5f);
  // The strength of 10 cm, converted to metres.
  EXPECT_FLOAT_EQ(op->noise_amplitude, 0.1f);
}

TEST_F(TurbulenceTest, ItIsTheCurlOfAPotentialSoFreeOfDivergence) {
  velocity_with(true, 10.0);
  // Central differences of the turbulence; a field that is a curl has no
  // divergence, one with a wrongly paired component has.
  const float h = 1e-2f;
  double divergence = 0.0, magnitude = 0.0;
  for (int i = 0; i < 20; ++i) {
    const vlx::VectorT<float, 3> p{{2.0f + 0.37f * float(i), 3.1f + 0.11f * float(i), 4.7f - 0.23f * float(i)}};
    float d = 0.0f;
    for (int a = 0; a < 3; ++a) {
      vlx::VectorT<float, 3> lo = p, hi = p;
      lo[a] -= h;
      hi[a] += h;
      // Sums the change of each component along its own axis, which is the divergence at p.
      d += (op->turbulence(hi)[a] - op->turbulence(lo)[a]) / (2.0f * h);
      // The change of another component along the same axis serves as a yardstick for how strongly
      // the field varies.
      magnitude += std::fabs(op->turbulence(hi)[(a + 1) % 3] - op->turbulence(lo)[(a + 1) % 3]) / (2.0 * h);
    }
    // Absolute values are added, so divergences of opposite sign at different points cannot
    // cancel.
    divergence += std::fabs(d);
  }
  // Limits the divergence to one percent of the variation. A fixed limit would depend on the
  // strength, and a field of zeros fails because the comparison is strict.
  EXPECT_LT(divergence, 1e-2 * magnitude);
}

TEST_F(TurbulenceTest, OctavesScaleByTheGainAndTheFirstByTheAmplitude) {
  // Used for its set-up alone. The noise values are then changed directly, with no calculation in
  // between that would overwrite them.
  velocity_with(true, 10.0);
  const vlx::VectorT<float, 3> p{{3.3f, 3.6f, 2.9f}};
  const vlx::VectorT<float, 3> three = op->turbulence(p);
  // Each further octave is weighted by the gain, so 0 leaves just the first one, although three
  // are still counted.
  op->noise_gain = 0.0f;
  const vlx::VectorT<float, 3> first = op->turbulence(p);
  op->noise_octaves = 1.0f;
  const vlx::VectorT<float, 3> one = op->turbulence(p);
  op->noise_amplitude *= 2.0f;
  const vlx::VectorT<float, 3> doubled = op->turbulence(p);
  // The count is cut to whole octaves, so 0.9 means none and the turbulence is zero.
  op->noise_octaves = 0.9f;
  const vlx::VectorT<float, 3> none = op->turbulence(p);
  for (int a = 0; a < 3; ++a) {
    EXPECT_EQ(first[a], one[a]);
    EXPECT_FLOAT_EQ(doubled[a], 2.0f * one[a]);
    EXPECT_EQ(none[a], 0.0f);
  }
  // Makes sure that the further octaves contributed at the start; otherwise the comparisons above
  // would hold without showing anything.
  EXPECT_NE(three[0], one[0]);
}

}  // namespace
