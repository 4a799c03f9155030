// The fluid container's particle output through the host stand-in: a tiny
// cached frame of uniform flow pushes the host's particles and those of the
// particle emitters' library inside the container, rotated with it.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/scene_walk.h"
#include "C4D/video_post/volume_renderer.h"
#include "Core/util/parallel.h"
#include "support/container_fixture.h"
#include "vendor_particle_libraries.h"

namespace {

using test_support::ChannelSpec;
using test_support::constant;

// A frame of 8 x 8 x 8 voxels of 0.1 m from the container's origin: grid
// point g lies at (10 g.x, 10 g.y, -10 g.z) in the container's host units.
// The flow is (0.5, -0.25, 1) m/s, so a particle inside gets
// 100 * (0.5, -0.25, -1) cm/s times the influence kFcParticleInfluence.
constexpr float kU = 0.5f, kV = -0.25f, kW = 1.0f;
// These components are written out as numbers, not computed from kU, kV and kW, so a change to the
// flow has to be carried over here and into the literal vectors of the tests by hand.
const Vector kPushed(50.0, -25.0, -100.0);

// A test makes a container with cached_container, collects particles in a HostParticles and lets
// modify run the container over them. The container changes the records in place, so the results
// are read from the same HostParticles.
struct ParticlesTest : test_support::ContainerFixture {
  // A container whose scene renders through the volume renderer (the
  // container adds it to the render settings).
  BaseObject* cached_container(const std::vector<ChannelSpec>& channels) {
    // Render settings have to be active before the container is made, because making it is what
    // adds the volume renderer to them. The check keeps a second container in the same document
    // from replacing the settings.
    if (!doc->GetActiveRenderData()) {
      RenderData* rd = RenderData::Alloc();
      doc->InsertRenderData(rd);
      doc->SetActiveRenderData(rd);
    }
    BaseObject* op = add_container();
    bind_cache(op);
    // The frame goes into the cache bound just before. It is frame 0, the one the tests read until
    // they move the document's time.
    write_frame(op, 0, {{0, 0, 0}}, 0.1, channels);
    data(op).SetFloat(kFcParticleInfluence, 1.0);
    return op;
  }
  BaseObject* cached_container() { return cached_container(test_support::uniform_velocity({{8, 8, 8}}, kU, kV, kW)); }
  // Turns a grid point into a position in the container's own axes: 0.1 m is 10 host units and z
  // is mirrored, so (3, 4, 5) becomes (30, 40, -50).
  static Vector at_grid(double x, double y, double z) { return Vector(10.0 * x, 10.0 * y, -10.0 * z); }

  // Two parallel arrays: entry i of p and entry i of s describe the same particle. The container
  // gets both with a single count, so a particle has to be added to both or the pairing breaks.
  struct HostParticles {
    std::vector<Particle> p;
    std::vector<BaseParticle> s;
    // The defaults describe a particle that qualifies for a push, visible and alive with nothing
    // accumulated, so a test spells out just what differs.
    void add(const Vector& at, Int32 bits = PARTICLEFLAGS_VISIBLE | PARTICLEFLAGS_ALIVE, const Vector& v = Vector(),
             Int32 count = 0) {
      Particle q;
      q.off = at;
      q.bits = bits;
      p.push_back(q);
      BaseParticle b;
      b.v = v;
      b.count = count;
      s.push_back(b);
    }
  };
  // The default step of 0.04 s is one frame at 25 fps. The count is taken from p and serves for s
  // as well.
  static void modify(BaseObject* op, HostParticles& h, double dt = 0.04) {
    fc(op)->ModifyParticles(op, h.p.data(), h.s.data(), Int32(h.p.size()), dt);
  }
  // The tolerance takes up rounding in the flow, which is given as floats. Particles that must
  // stay untouched are compared exactly instead.
  static void expect_near(const Vector& got, const Vector& want) {
    EXPECT_NEAR(got.x, want.x, 1e-3);
    EXPECT_NEAR(got.y, want.y, 1e-3);
    EXPECT_NEAR(got.z, want.z, 1e-3);
  }
};

TEST_F(ParticlesTest, TheFlowPushesLivingVisibleHostParticlesInsideTheInnerCells) {
  BaseObject* op = cached_container();
  HostParticles h;
  // The push is added to what the record already holds: (1, 2, 3) + (50, -25, -100) = (51, -23,
  // -97), and the count goes from 2 to 3. The bits 3 are the visible and alive flags together.
  h.add(at_grid(3, 4, 5), 3, Vector(1, 2, 3), 2);       // 0: inside
  // A negative count is not simply raised by one: -5 ends as 1, as if it had started from zero.
  h.add(at_grid(1, 1, 1), 3, Vector(), -5);             // 1: on the inner bound
  // The inner range of 8 points includes 1 and excludes 7, so 1 and 6.99 are pushed while 7 and
  // 0.5 are not.
  h.add(at_grid(7, 3, 3));                              // 2: at n - 1 on x
  h.add(at_grid(3, 3, 0.5));                            // 3: in the margin
  h.add(at_grid(3, 3, 3), PARTICLEFLAGS_VISIBLE);       // 4: dead
  h.add(at_grid(3, 3, 3), PARTICLEFLAGS_ALIVE);         // 5: hidden
  h.add(Vector(-500, 0, 0));                            // 6: outside the box
  // The extra bit shows that the flags are tested as a mask. Comparing the whole value with 3
  // would skip this particle.
  h.add(at_grid(6.99, 6.99, 6.99), 3 | 4, Vector(), 0);  // 7: other bits set too
  modify(op, h);
  expect_near(h.s[0].v, Vector(51, -23, -97));
  EXPECT_EQ(h.s[0].count, 3);
  expect_near(h.s[1].v, kPushed);
  EXPECT_EQ(h.s[1].count, 1);
  // A skipped particle keeps its count too. Adding a zero velocity while raising the count would
  // still be a contribution.
  for (size_t i : {2, 3, 4, 5, 6}) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.s[i].v, Vector());
    EXPECT_EQ(h.s[i].count, 0);
  }
  expect_near(h.s[7].v, kPushed);
  // The records of the particles themselves are the host's.
  EXPECT_EQ(h.p[0].off, at_grid(3, 4, 5));
}

TEST_F(ParticlesTest, TheInfluenceScalesTheFlow) {
  BaseObject* op = cached_container();
  data(op).SetFloat(kFcParticleInfluence, 0.25);
  HostParticles h;
  h.add(at_grid(4, 4, 4));
  // The step differs from the usual 0.04 s on purpose: the push is a velocity and is not
  // multiplied by the step, so the result is a plain quarter, (12.5, -6.25, -25).
  modify(op, h, 1.0 / 30.0);
  expect_near(h.s[0].v, kPushed * 0.25);
}

TEST_F(ParticlesTest, NothingMovesWithoutEveryPrecondition) {
  struct Case {
    // The defaults of dt and channels are values that work, so a row names the one thing it
    // breaks.
    const char* what;
    std::function<void(BaseObject*)> arrange;
    double dt = 0.04;
    std::vector<ChannelSpec> channels = test_support::uniform_velocity({{8, 8, 8}}, kU, kV, kW);
  };
  std::vector<ChannelSpec> without_w = test_support::uniform_velocity({{8, 8, 8}}, kU, kV, kW);
  // The components come in the order u, v, w, so dropping the last one leaves a frame without w.
  without_w.pop_back();
  // 1e-50 is above zero as a double but becomes 0 as a float, whose smallest positive value is
  // about 1.4e-45. Not-a-number fails every ordered comparison, so a check written as "dt <= 0"
  // alone would let it pass.
  const Case cases[] = {
      {"no influence", [](BaseObject* op) { data(op).SetFloat(kFcParticleInfluence, 0.0); }},
      {"an influence too small for a float", [](BaseObject* op) { data(op).SetFloat(kFcParticleInfluence, 1e-50); }},
      {"a proxy", [](BaseObject* op) { fc(op)->set_proxy_primary("other product"); }},
      {"the volume renderer switched off",
       [](BaseObject* op) { find_volume_renderer(op->GetDocument())->SetBit(BIT_VPDISABLED); }},
      {"no frame at the document's time", [](BaseObject* op) { op->GetDocument()->SetTime(BaseTime(1.0, 1.0)); }},
      {"a step of no time", [](BaseObject*) {}, 0.0},
      {"a step backwards", [](BaseObject*) {}, -0.04},
      {"a step that is not a number", [](BaseObject*) {}, std::numeric_limits<double>::quiet_NaN()},
      {"a frame without its w component", [](BaseObject*) {}, 0.04, without_w},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a new set-up. A switched-off renderer or a moved time left by an
    // earlier case could otherwise stop the push and hide that the present case does not.
    SetUp();
    BaseObject* op = cached_container(c.channels);
    c.arrange(op);
    HostParticles h;
    // The record starts with a velocity and a count that are not zero, so that clearing it is
    // noticed as well as pushing it.
    h.add(at_grid(3, 3, 3), 3, Vector(1, 1, 1), 4);
    modify(op, h, c.dt);
    EXPECT_EQ(h.s[0].v, Vector(1, 1, 1));
    EXPECT_EQ(h.s[0].count, 4);
  }
}

TEST_F(ParticlesTest, AContainerWithoutACacheMovesNothing) {
  BaseObject* op = add_container();
  data(op).SetFloat(kFcParticleInfluence, 1.0);
  // Confirms the starting point: asking without permission to create leaves the container with no
  // cache.
  ASSERT_EQ(fc(op)->get_cache(false), nullptr);
  HostParticles h;
  h.add(at_grid(3, 3, 3));
  modify(op, h);
  EXPECT_EQ(h.s[0].v, Vector());
}

TEST_F(ParticlesTest, WithoutAVolumeRendererInTheSceneTheFlowStillPushes) {
  BaseObject* op = cached_container();
  BaseVideoPost* vp = find_volume_renderer(doc);
  ASSERT_NE(vp, nullptr);
  // The renderer is unlinked before it is deleted, or the render settings would keep a pointer to
  // freed memory. A missing renderer does not stop the push, unlike one that is present but
  // switched off.
  vp->Remove();
  delete vp;
  ASSERT_EQ(find_volume_renderer(doc), nullptr);
  HostParticles h;
  h.add(at_grid(2, 2, 2));
  modify(op, h);
  expect_near(h.s[0].v, kPushed);
}

TEST_F(ParticlesTest, ARotatedAndMovedContainerPushesAlongItsOwnAxes) {
  BaseObject* op = cached_container();
  // The container's x along the world's z, its z along the world's -x,
  // moved by (100, 0, 0).
  Matrix m;
  m.v1 = Vector(0, 0, 1);
  m.v2 = Vector(0, 1, 0);
  m.v3 = Vector(-1, 0, 0);
  m.off = Vector(100, 0, 0);
  op->SetMg(m);
  auto world = [&](const Vector& local) { return m.off + m.v1 * local.x + m.v2 * local.y + m.v3 * local.z; };
  HostParticles h;
  // The local point (30, 30, -30) lands at (100, 0, 0) + 30 v1 + 30 v2 - 30 v3 = (130, 30, 30) in
  // the world.
  h.add(world(at_grid(3, 3, 3)));
  // Seen from the moved container this world point is (-30, 30, 70), so it lies outside on both x
  // and z.
  h.add(at_grid(3, 3, 3));  // where the unrotated container would have it: outside now
  modify(op, h);
  expect_near(h.s[0].v, Vector(100.0, -25.0, 50.0));  // 50 v1 - 25 v2 - 100 v3
  EXPECT_EQ(h.s[1].v, Vector());
}

TEST_F(ParticlesTest, TheLoopRunsOnSeveralThreadsWithTheSameResult) {
  BaseObject* op = cached_container();
  HostParticles h;
  // x runs from 0.5 to about 7.3, so particles up to 294 and from 3824 on fall outside the inner
  // range. The threads therefore meet pushed and skipped particles, with starting counts of 0, 1
  // and 2.
  for (int i = 0; i < 4000; ++i) h.add(at_grid(0.5 + 0.0017 * i, 3.0, 1.0 + 0.0013 * i), 3, Vector(), i % 3);
  // Copied before either run, because modify changes the records it is given.
  HostParticles serial = h;
  {
    // The thread limit outlives this test, so the former value is put back after both runs.
    const int before = vlx::parallel_max_threads();
    vlx::set_parallel_max_threads(1);
    modify(op, serial);
    vlx::set_parallel_max_threads(4);
    modify(op, h);
    vlx::set_parallel_max_threads(before);
  }
  for (size_t i = 0; i < h.s.size(); ++i) {
    // Equality is exact: a particle's result depends on no other particle, so dividing the loop
    // must not change a single bit.
    ASSERT_EQ(h.s[i].v, serial.s[i].v) << i;
    ASSERT_EQ(h.s[i].count, serial.s[i].count) << i;
  }
}

// --- The particle emitters' library ---------------------------------------------------

struct EmitterTest : ParticlesTest {
  using Record = host_stub::XParticlesLibrary::Record;
  static Record at(const Vector& p, const Vector& v = Vector()) {
    Record r;
    r.position = p;
    r.velocity = v;
    return r;
  }
  // The result tells whether the modifier ran, not whether a particle moved: it is true when there
  // is no library to call and false when a precondition such as the influence fails.
  Bool modify_xp(BaseObject* op, BaseObject* emitter) { return fc(op)->ModifyXP(doc, op, nullptr, emitter); }
};

TEST_F(EmitterTest, AParticleInsideReceivesTheFlowOnceAndThenItsChange) {
  host_stub::XParticlesLibrary lib;
  ASSERT_TRUE(lib.install());
  BaseObject* op = cached_container();
  // Frame 1: the flow along x doubled.
  write_frame(op, 1, {{0, 0, 0}}, 0.1, test_support::uniform_velocity({{8, 8, 8}}, 2.0f * kU, kV, kW));
  BaseObject* emitter = add(Onull);
  // The second particle lies outside the box and must get neither a velocity nor a channel.
  lib.set_particles(emitter, {at(at_grid(3, 3, 3), Vector(1, 0, 0)), at(Vector(-500, 0, 0), Vector(0, 1, 0))});
  EXPECT_TRUE(modify_xp(op, emitter));
  expect_near(lib.particle(emitter, 0).velocity, Vector(51, -25, -100));
  ASSERT_EQ(lib.channels(emitter, 0).size(), 1u);
  EXPECT_EQ(lib.channels(emitter, 0)[0].first, "slv.prev_fluid_vel");
  // The flow last applied is kept on the particle itself, and the next call adds the new flow
  // minus this value. That is why a repeated call adds nothing and the doubled flow adds just (50,
  // 0, 0).
  expect_near(lib.channels(emitter, 0)[0].second.GetVector(), kPushed);
  EXPECT_EQ(lib.particle(emitter, 1).velocity, Vector(0, 1, 0));
  EXPECT_TRUE(lib.channels(emitter, 1).empty());
  // The same flow a step later: nothing more.
  EXPECT_TRUE(modify_xp(op, emitter));
  expect_near(lib.particle(emitter, 0).velocity, Vector(51, -25, -100));
  // The next frame's faster flow: only its change.
  doc->SetTime(BaseTime(1.0, 25.0));
  EXPECT_TRUE(modify_xp(op, emitter));
  expect_near(lib.particle(emitter, 0).velocity, Vector(101, -25, -100));
  expect_near(lib.channels(emitter, 0)[0].second.GetVector(), Vector(100, -25, -100));
  EXPECT_FALSE(lib.calls_overlapped());
}

TEST_F(EmitterTest, TheLibraryIsCalledFromOneThreadWhileTheTracesRunInParallel) {
  host_stub::XParticlesLibrary lib;
  ASSERT_TRUE(lib.install());
  BaseObject* op = cached_container();
  BaseObject* emitter = add(Onull);
  std::vector<Record> many;
  // x runs from 1 to about 6.7, inside the inner range, so all 3000 particles have to be pushed.
  for (int i = 0; i < 3000; ++i) many.push_back(at(at_grid(1.0 + 0.0019 * i, 2.0, 3.0)));
  lib.set_particles(emitter, many);
  const int before = vlx::parallel_max_threads();
  vlx::set_parallel_max_threads(4);
  EXPECT_TRUE(modify_xp(op, emitter));
  vlx::set_parallel_max_threads(before);
  EXPECT_FALSE(lib.calls_overlapped());
  for (size_t i = 0; i < many.size(); i += 97) expect_near(lib.particle(emitter, i).velocity, kPushed);
}

TEST_F(EmitterTest, AMissingOrShortLibraryMovesNothing) {
  BaseObject* op = cached_container();
  BaseObject* emitter = add(Onull);
  // Not installed: no particles to move.
  EXPECT_TRUE(modify_xp(op, emitter));
  // A table that ends before its last entry used here: not called at all.
  host_stub::XParticlesLibrary lib(xp::kNext);
  ASSERT_TRUE(lib.install());
  lib.set_particles(emitter, {at(at_grid(3, 3, 3))});
  EXPECT_TRUE(modify_xp(op, emitter));
  // The table's length is checked before any entry is used, so not even the entries that are
  // present get called.
  EXPECT_EQ(lib.calls(), 0);
  EXPECT_EQ(lib.particle(emitter, 0).velocity, Vector());
}

TEST_F(EmitterTest, WithoutThePreconditionsTheModifierReportsItSkipped) {
  host_stub::XParticlesLibrary lib;
  ASSERT_TRUE(lib.install());
  BaseObject* op = cached_container();
  BaseObject* emitter = add(Onull);
  lib.set_particles(emitter, {at(at_grid(3, 3, 3))});
  data(op).SetFloat(kFcParticleInfluence, 0.0);
  EXPECT_FALSE(modify_xp(op, emitter));
  data(op).SetFloat(kFcParticleInfluence, 1.0);
  // Without a frame rate no frame belongs to the document's time. The rate is restored before the
  // next check, so that the failure there comes from the missing frame alone.
  doc->SetFps(0);
  EXPECT_FALSE(modify_xp(op, emitter));
  doc->SetFps(25);
  doc->SetTime(BaseTime(9.0, 1.0));
  EXPECT_FALSE(modify_xp(op, emitter));
  EXPECT_EQ(lib.particle(emitter, 0).velocity, Vector());
  // The preconditions are tested ahead of the library, so a skipped modifier makes no calls into
  // it.
  EXPECT_EQ(lib.calls(), 0);
  // The two modifier operations before it.
  EXPECT_TRUE(fc(op)->XPModifierFlags());
}

// --- The locked cache check of a start ----------------------------------------------

TEST_F(ParticlesTest, ALockedCacheIsReportedToTheUser) {
  host_stub::set_resource_string(10093, "Cache locked");
  host_stub::set_resource_string(10094, "Unlock the cache to simulate.");
  BaseObject* op = add_container();
  EXPECT_FALSE(fc(op)->report_cache_locked());  // no cache folder yet
  EXPECT_TRUE(host_stub::message_boxes().empty());
  // Having a cache is not enough to be reported: the call below still returns false until the lock
  // is set, and just the locked case opens a box.
  std::shared_ptr<vlx::SimulationCache> cache = bind_cache(op);
  EXPECT_FALSE(fc(op)->report_cache_locked());
  cache->set_cache_lock(true);
  EXPECT_TRUE(fc(op)->report_cache_locked());
  ASSERT_EQ(host_stub::message_boxes().size(), 1u);
  EXPECT_NE(host_stub::message_boxes()[0].text.find("Unlock the cache to simulate."), std::string::npos);
}

}  // namespace
