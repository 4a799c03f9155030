// The particle readers against their stand-in sources (the host's emitters,
// the two vendors' library tables, the particle module's groups), and the
// particle object of a group that lets all of them fill one particle system.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "C4D/run/particle_readers.h"
#include "C4D/run/particle_sim_object.h"
#include "support/scene_support.h"
#include "vendor_particle_libraries.h"

namespace {

using namespace test_support;

// A host emitter of the records: (position, velocity, age, flags).
struct Record {
  Vector position;
  Vector velocity;
  double age = 0.0;
  // A record that gives no flags is alive and visible, and so counts as active. Tests pass
  // PARTICLEFLAGS_ALIVE alone to get a particle that exists but is not shown.
  Int32 bits = PARTICLEFLAGS_ALIVE | PARTICLEFLAGS_VISIBLE;
};

// Holds one particle system with its share and bounds, which a test fills through read_all and
// then inspects by channel name. The helpers are public because the case table of the last test
// calls emitter through a ParticleTest reference, which protected access from a test's derived
// class would not allow.
class ParticleTest : public SceneTest {
 public:
  // Sets the count first and then writes record i into particle i, so the order of the list is the
  // order of the source. An empty list gives an emitter with a count of 0.
  ParticleObject* emitter(const std::vector<Record>& records, BaseObject* parent = nullptr) {
    auto* op = add<ParticleObject>(Oparticle, "emitter", parent);
    op->SetParticleCount(Int32(records.size()));
    for (size_t i = 0; i < records.size(); ++i) {
      Particle* p = op->GetParticleW(Int32(i));
      p->off = records[i].position;
      p->v2 = records[i].velocity;
      p->t = records[i].age;
      p->bits = records[i].bits;
    }
    return op;
  }

  // The channel's values, and the "active" bytes.
  std::vector<float> values(const char* name) const {
    // A channel that was never made gives an empty list, which differs from a channel full of
    // zeros; a comparison with expected values therefore fails on a missing channel too.
    auto c = system.find_channel(name);
    if (!c) return {};
    const float* d = c->cpu().data();
    return std::vector<float>(d, d + system.count());
  }
  std::vector<int> active() const {
    std::vector<int> out;
    auto c = system.find_channel("active");
    // Each slot takes one float-wide cell and its flag is the cell's first byte, hence the step by
    // float and the read by byte. Without the channel the loop does not start.
    for (size_t i = 0; c && i < system.count(); ++i)
      out.push_back(reinterpret_cast<const unsigned char*>(c->cpu().data() + i)[0]);
    return out;
  }

  // Sizes the system for `count` slots and reads them with `read` from slot 0.
  template <class Sources, class Read>
  void read_all(const Sources& sources, Read read, float k = 0.0f) {
    // The share covers the total count of all sources, and the system must have that size before
    // the reader writes to its slots. k is the time by which the previous box takes particles back
    // along their velocity; at 0 they stay where they are.
    share = ParticleShare{0, particle_count(sources), {}};
    system.resize(share.count);
    read(system, share, bounds, sources, k);
  }

  vlx::ParticleSystem system;
  ParticleShare share;
  // read_all does not clear these bounds, so a test that reads twice has to assign fresh ones in
  // between.
  ParticleBounds bounds;
};

TEST_F(ParticleTest, HostReaderFillsSlotsInSourceOrderAndBoundsOnlyLiveVisibleParticles) {
  ParticleObject* a = emitter({{Vector(10, 0, 0), Vector(4, 0, 0), 1.5},
                               {Vector(11, 0, 0), Vector(3, 4, 0), 2.5},
                               {Vector(50, 0, 0), Vector(9, 0, 0), 0.5, PARTICLEFLAGS_ALIVE}});  // not visible
  ParticleObject* b = emitter({{Vector(12, 0, 0), Vector(0, 0, 5)}, {Vector(13, 0, 0), Vector(0, 0, 1)}});
  // The reported count decides the number of slots: 3 from a and 3 from b make 6, though b has
  // only two records. The last slot stays zero and inactive.
  b->set_reported_count(3);  // its third record is missing
  read_all(HostParticleSources{std::make_shared<C4DParticleIterator>(a), std::make_shared<C4DParticleIterator>(b)},
           read_host_particles, 0.5f);
  EXPECT_EQ(system.count(), 6u);
  // The invisible particle keeps slot 2 and its values; only its active byte and the bounds leave
  // it out.
  EXPECT_EQ(values("position.x"), (std::vector<float>{10, 11, 50, 12, 13, 0}));
  EXPECT_EQ(values("velocity.y"), (std::vector<float>{0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(values("age"), (std::vector<float>{1.5f, 2.5f, 0.5f, 0, 0, 0}));
  EXPECT_EQ(active(), (std::vector<int>{1, 1, 0, 1, 1, 0}));
  // The host's particles bring no mass, so the channel is not made at all, rather than made and
  // filled with zeros.
  EXPECT_EQ(system.find_channel("mass"), nullptr);
  // The invisible particle at x = 50 is left out; k = 0.5 takes the first
  // particle back from x = 10 to 8.
  EXPECT_EQ(bounds.current.min[0], 10.0f);
  EXPECT_EQ(bounds.current.max[0], 13.0f);
  EXPECT_EQ(bounds.previous.min[0], 8.0f);
  // (3, 4, 0) and (0, 0, 5) are equally fast: the first one stays.
  expect_near(bounds.fastest, {{3.0f, 4.0f, 0.0f}}, 0.0f);
}

TEST_F(ParticleTest, LibraryEmittersAreReadThroughTheirTableEntries) {
  host_stub::XParticlesLibrary lib;
  ASSERT_TRUE(lib.install());
  BaseObject* a = add(xp::kEmitterType, "a");
  BaseObject* b = add(xp::kEmitterType, "b");
  // The numbers after the velocity are age, mass and size. Slots follow the counts, 3 for a and 1
  // for b, although only two particles arrive.
  lib.set_particles(a, {{Vector(1, 2, 3), Vector(0, 1, 0), 0.25, 2.0, 3.0}}, 3);  // counts 3, delivers 1
  lib.set_particles(b, {{Vector(4, 5, 6), Vector(0, 0, 2), 0.5, 4.0, 5.0}});
  read_all(XPParticleSources{std::make_shared<XPParticleIterator>(a), std::make_shared<XPParticleIterator>(b)},
           read_xp_particles);
  EXPECT_EQ(system.count(), 4u);
  // b's particle follows a's directly; the slots a counted but did not
  // deliver stay at the end, inactive.
  EXPECT_EQ(active(), (std::vector<int>{1, 1, 0, 0}));
  EXPECT_EQ(values("position.z"), (std::vector<float>{3, 6, 0, 0}));
  EXPECT_EQ(values("velocity.z"), (std::vector<float>{0, 2, 0, 0}));
  EXPECT_EQ(values("age"), (std::vector<float>{0.25f, 0.5f, 0, 0}));
  EXPECT_EQ(values("mass"), (std::vector<float>{2, 4, 0, 0}));
  EXPECT_EQ(values("size"), (std::vector<float>{3, 5, 0, 0}));
  expect_near(bounds.fastest, {{0.0f, 0.0f, 2.0f}}, 0.0f);
  EXPECT_TRUE(xparticles_library_ready());
  // An empty text is enough to make the library count as not ready, even while it stays installed.
  lib.set_text("");
  EXPECT_FALSE(xparticles_library_ready());
}

TEST_F(ParticleTest, ModuleGroupsAreReadThroughTheGeometryObjectTheyShowIn) {
  TP_MasterSystem* master = TP_MasterSystem::Alloc();
  doc->InsertSceneHook(master);
  TP_PGroup* g1 = master->add_group();
  TP_PGroup* g2 = master->add_group();
  // A record holds the alive flag, position, velocity, age, mass and size. The age is a fraction:
  // 12/24 reads as 0.5 seconds.
  g1->add(master->add({true, Vector(1, 0, 0), Vector(2, 0, 0), BaseTime(12, 24), 3.0, 4.0}));
  g1->add(master->add({false, Vector(9, 0, 0), Vector(), BaseTime(1, 1), 1.0, 1.0}));
  g2->add(master->add({true, Vector(2, 0, 0), Vector(), BaseTime(24, 0), 5.0, 6.0}));
  auto* geometry = add<TPGeometryObject>(Otpgeometry, "geometry");
  // The groups are shown in the order g1, g2, and the slots follow it: two particles of g1, then
  // the one of g2.
  geometry->show_group(g1);
  geometry->show_group(g2);
  read_all(TPParticleSources{std::make_shared<TPParticleIterator>(geometry, master)}, read_tp_particles);
  EXPECT_EQ(system.count(), 3u);
  // The dead particle is not skipped: it holds slot 1 with its position, age, mass and size, and
  // is merely inactive.
  EXPECT_EQ(active(), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(values("position.x"), (std::vector<float>{1, 9, 2}));
  EXPECT_EQ(values("age"), (std::vector<float>{0.5f, 1.0f, 0.0f}));  // 24/0 reads 0
  EXPECT_EQ(values("mass"), (std::vector<float>{3, 1, 5}));
  EXPECT_EQ(values("size"), (std::vector<float>{4, 1, 6}));
  EXPECT_EQ(bounds.current.max[0], 2.0f);  // the dead particle at 9 is left out
}

TEST_F(ParticleTest, SimulatorObjectsAreReadThroughBothInterfacesInSceneUnits) {
  host_stub::RealFlowLibrary lib;
  ASSERT_TRUE(lib.install());
  BaseObject* pointer = add(rf::kPointerTypes[0], "pointer");
  BaseObject* copy = add(rf::kCopyType, "copy");
  BaseObject* refused = add(rf::kCopyType, "refused");
  host_stub::RealFlowLibrary::Object& p = lib.object(pointer);
  p.positions = {{1, 2, 3}};
  p.velocities = {{0.5f, 0, 0}};
  p.ages = {7};
  // Only this object lacks masses. Since the copy object has them the channel is still made, and
  // this object's slot in it reads 0.
  p.has_masses = false;
  host_stub::RealFlowLibrary::Object& c = lib.object(copy);
  c.positions = {{0, 0, 1}, {0, 0, 2}};
  c.velocities = {{0, 0, 0}, {0, 0, 0}};
  c.ages = {8, 9};
  c.masses = {2, 3};
  host_stub::RealFlowLibrary::Object& r = lib.object(refused);
  r.positions = {{5, 5, 5}};
  r.velocities = {{1, 1, 1}};
  r.has_vectors = false;  // its copy of the vectors answers false
  r.has_ages = r.has_masses = false;
  using I = RFParticleIterator::Interface;
  // The slots are 1 + 2 + 1 = 4. The refused object's count still reserves the last one, which
  // stays zero and inactive because its positions never arrive.
  read_all(RFParticleSources{std::make_shared<RFParticleIterator>(pointer, I::kPointer),
                             std::make_shared<RFParticleIterator>(copy, I::kCopy),
                             std::make_shared<RFParticleIterator>(refused, I::kCopy)},
           read_rf_particles, 0.5f);
  EXPECT_EQ(system.count(), 4u);
  // Positions and velocities are scaled by 100 into scene units, so 1 becomes 100 and a velocity
  // of 0.5 becomes 50. Ages pass unscaled: 7 stays 7.
  EXPECT_EQ(values("position.x"), (std::vector<float>{100, 0, 0, 0}));
  EXPECT_EQ(values("position.y"), (std::vector<float>{200, 0, 0, 0}));
  EXPECT_EQ(values("position.z"), (std::vector<float>{300, 100, 200, 0}));
  EXPECT_EQ(values("velocity.x"), (std::vector<float>{50, 0, 0, 0}));
  EXPECT_EQ(values("age"), (std::vector<float>{7, 8, 9, 0}));
  EXPECT_EQ(values("mass"), (std::vector<float>{0, 2, 3, 0}));  // the pointer object has no masses
  EXPECT_EQ(system.find_channel("size"), nullptr);
  // Without positions a particle cannot be placed.
  EXPECT_EQ(active(), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ(bounds.previous.max[0], 75.0f);  // 100 - 0.5 * 50
  EXPECT_EQ(bounds.current.max[2], 300.0f);
}

// An object that hands out positions but no velocities keeps its
// particles, active and at rest; without any velocity array no velocity
// channel is made.
TEST_F(ParticleTest, SimulatorParticlesWithoutVelocitiesStayActiveAtRest) {
  host_stub::RealFlowLibrary lib;
  ASSERT_TRUE(lib.install());
  BaseObject* still = add(rf::kPointerTypes[0], "still");
  BaseObject* moving = add(rf::kPointerTypes[1], "moving");
  lib.object(still).positions = {{1, 0, 0}, {2, 0, 0}};
  lib.object(moving).positions = {{3, 0, 0}};
  lib.object(moving).velocities = {{0.5f, 0, 0}};
  using I = RFParticleIterator::Interface;
  // Makes a new iterator at each call, so that neither read depends on the state another use left
  // behind.
  const auto still_source = [&] { return std::make_shared<RFParticleIterator>(still, I::kPointer); };
  ASSERT_NE(still_source()->positions, nullptr);
  // The case rests on this being null: an array of zero velocities would also leave the particles
  // at rest, but by another path.
  ASSERT_EQ(still_source()->velocities, nullptr);

  read_all(RFParticleSources{still_source()}, read_rf_particles, 0.5f);
  EXPECT_EQ(active(), (std::vector<int>{1, 1}));
  EXPECT_EQ(values("position.x"), (std::vector<float>{100, 200}));
  EXPECT_EQ(system.find_channel("velocity.x"), nullptr);
  EXPECT_EQ(bounds.current.max[0], 200.0f);
  EXPECT_EQ(bounds.previous.min[0], 100.0f);

  // Without fresh bounds, the boxes of the first read would mix into those checked after the
  // second.
  bounds = ParticleBounds();
  read_all(RFParticleSources{still_source(), std::make_shared<RFParticleIterator>(moving, I::kPointer)},
           read_rf_particles, 0.5f);
  EXPECT_EQ(active(), (std::vector<int>{1, 1, 1}));
  EXPECT_EQ(values("position.x"), (std::vector<float>{100, 200, 300}));
  // One source with velocities is enough for the channel to be made; the two slots of the still
  // object then hold 0.
  EXPECT_EQ(values("velocity.x"), (std::vector<float>{0, 0, 50}));
  EXPECT_EQ(bounds.current.min[0], 100.0f);
  EXPECT_EQ(bounds.previous.min[0], 100.0f);  // at rest: where it is
  EXPECT_EQ(bounds.previous.max[0], 275.0f);  // 300 - 0.5 * 50
  expect_near(bounds.fastest, {{50.0f, 0.0f, 0.0f}}, 0.0f);
}

TEST_F(ParticleTest, MissingLibrariesGiveNoParticles) {
  BaseObject* a = add(xp::kEmitterType, "a");
  BaseObject* r = add(rf::kPointerTypes[1], "r");
  EXPECT_FALSE(xparticles_library_ready());
  EXPECT_EQ(particle_count(XPParticleSources{std::make_shared<XPParticleIterator>(a)}), 0u);
  // With no library installed, the iterator itself comes up with a count of 0 and null arrays, so
  // a reader has no slots to fill from it.
  RFParticleIterator it(r, RFParticleIterator::Interface::kPointer);
  EXPECT_EQ(it.count, 0u);
  EXPECT_EQ(it.positions, nullptr);
}

// --- The particle object of a group --------------------------------------------------

TEST_F(ParticleTest, EveryKindKeepsItsParticlesInOneSystem) {
  host_stub::XParticlesLibrary xpl;
  host_stub::RealFlowLibrary rfl;
  ASSERT_TRUE(xpl.install());
  ASSERT_TRUE(rfl.install());
  BaseObject* holder = add(Onull, "holder");
  // The tag sits on the holder alone. The emitters of all four kinds hang below it and are
  // gathered from there into one object.
  tag(holder);
  emitter({{Vector(1, 0, 0), Vector(1, 0, 0)}, {Vector(2, 0, 0), Vector()}, {Vector(3, 0, 0), Vector()}}, holder);
  BaseObject* x = add(xp::kEmitterType, "x", holder);
  xpl.set_particles(x, {{Vector(4, 0, 0), Vector(), 0, 7.0, 8.0}, {Vector(5, 0, 0), Vector(), 0, 7.0, 8.0}});
  TP_MasterSystem* master = TP_MasterSystem::Alloc();
  doc->InsertSceneHook(master);
  TP_PGroup* group = master->add_group();
  group->add(master->add({true, Vector(6, 0, 0), Vector(), BaseTime(), 1.0, 1.0}));
  group->add(master->add({true, Vector(7, 0, 0), Vector(0, 0, -40), BaseTime(), 1.0, 1.0}));
  add<TPGeometryObject>(Otpgeometry, "tp", holder)->show_group(group);
  BaseObject* r = add(rf::kPointerTypes[2], "r", holder);
  // These are in the simulator's units: 0.08 and 0.09 become 8 and 9. Positions along x thus run
  // from 1 to 9 over the kinds, and slot i must hold i + 1, which shows the order of the kinds as
  // well as the scaling.
  rfl.object(r).positions = {{0.08f, 0, 0}, {0.09f, 0, 0}};
  rfl.object(r).velocities = {{0, 0, 0}, {0, 0, 0}};
  SceneRun run(doc);
  auto set = run.step(0.0, 1.0 / 24.0);
  auto objects = objects_of<C4DParticleSimObject>(*set);
  ASSERT_EQ(objects.size(), 1u);
  // The result goes into the fixture's own system because values and active read from there.
  system = objects[0]->particles;
  ASSERT_EQ(system.count(), 9u);
  const std::vector<float> x_positions = values("position.x");
  for (size_t i = 0; i < 9; ++i) EXPECT_NEAR(x_positions[i], float(i + 1), 1e-5f) << "slot " << i;
  EXPECT_EQ(active(), std::vector<int>(9, 1));
  // The channels of other kinds hold 0 in the host's and simulator's slots.
  EXPECT_EQ(values("mass"), (std::vector<float>{0, 0, 0, 7, 7, 1, 1, 0, 0}));
  EXPECT_NEAR(objects[0]->current_bounds.max[0], 9.0f, 1e-5f);
  EXPECT_EQ(objects[0]->current_bounds.min[0], 1.0f);
  // The fastest particle is chosen by the length of its velocity and keeps its sign: -40 along z
  // wins over the host particle's 1 along x.
  expect_near(objects[0]->fastest_velocity, {{0.0f, 0.0f, -40.0f}}, 0.0f);
  // The step is one frame: the previous box takes the module's fast
  // particle back by a frame's worth of its velocity.
  EXPECT_NEAR(objects[0]->previous_bounds.max[2], 40.0f / 24.0f, 1e-5f);
}

TEST_F(ParticleTest, SourcesWithoutParticlesOrWithoutTheirModuleAddNothing) {
  struct Case {
    const char* name;
    // The builders capture nothing and get the fixture and the holder as arguments, so the table
    // can be written before any scene of a case exists.
    std::function<void(ParticleTest&, BaseObject*)> build;
  };
  const Case cases[] = {
      {"an emitter of no particles", [](ParticleTest& t, BaseObject* h) { t.emitter({}, h); }},
      {"a geometry object in a document without the module's hook",
       [](ParticleTest& t, BaseObject* h) { t.add<TPGeometryObject>(Otpgeometry, "tp", h); }},
      {"a library emitter while the library's text is empty",
       [](ParticleTest& t, BaseObject* h) { t.add(xp::kEmitterType, "x", h); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // googletest calls SetUp once per test, so it is repeated here for each case. The check for
    // exactly one object relies on no tagged holder remaining from the case before.
    SetUp();
    host_stub::XParticlesLibrary xpl;
    xpl.set_text("");
    ASSERT_TRUE(xpl.install());
    BaseObject* holder = add(Onull, "holder");
    tag(holder);
    c.build(*this, holder);
    // Each case puts one child under the holder, so GetDown is not null here. The library emitter
    // does get a particle, so its count of 0 comes from the empty text and not from an empty
    // emitter.
    if (BaseObject* x = holder->GetDown(); x->GetType() == xp::kEmitterType)
      xpl.set_particles(x, {{Vector(1, 1, 1), Vector()}});
    SceneRun run(doc);
    auto set = run.step(0.0, 1.0 / 24.0);
    auto objects = objects_of<C4DParticleSimObject>(*set);
    // The tagged holder still yields its particle object when its sources give nothing; the object
    // is just empty.
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0]->particles.count(), 0u);
    // Empty here means that no point was ever added, which is not the same as a box of zero size
    // at the origin.
    EXPECT_TRUE(objects[0]->current_bounds.empty());
    EXPECT_TRUE(objects[0]->previous_bounds.empty());
  }
}

}  // namespace
