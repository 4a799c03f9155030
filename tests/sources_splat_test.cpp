// The particle and triangle splats: weights and velocities against plain
// loops over every voxel, what writes nothing, larger magnitudes winning in
// any order, and the same grid with one thread and with many.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>

#include "Core/math/field_ops.h"
#include "Core/math/number_util.h"
#include "Core/simulation/particle_voxelizer.h"
#include "Core/simulation/triangle_voxelizer.h"
#include "sources_support.h"

using namespace vlx;
using namespace vlx::headless;
using namespace sources_test;

namespace {

using V3f = VectorT<float, 3>;

// The inverse radius is a separate argument, not derived from r, so a test can pair radius 0 with
// an infinite inverse.
VoxelizationFilter tent(double r, double inverse, std::shared_ptr<VolumeTexture> texture = nullptr, bool uv = false,
                        bool weights = false) {
  VoxelizationFilter f;
  f.radius = r;
  f.inverse_radius = inverse;
  f.texture = std::move(texture);
  f.use_uv_callback = uv;
  f.use_vertex_weights = weights;
  return f;
}

// A run on an n^3 grid at the voxel origin, world = voxel coordinates, and
// one group with a filter of radius r.
struct Splat {
  // Declaration order matters here: members initialise top to bottom, and group is built from the
  // address of set. The constructor also stores &run in set, so a copied or moved Splat would keep
  // pointing into the old one; the tests build it in place and leave it there.
  int n;
  HeadlessRun run;
  HeadlessGroupSet set{[](HeadlessGroupSet&) { return std::vector<std::shared_ptr<SimulationObjectGroup>>{}; }};
  std::shared_ptr<SimulationObjectGroup> group = std::make_shared<SimulationObjectGroup>(&set);
  VoxelizationFilter filter;
  FieldT<float> out;

  Splat(int cells, double r) : n(cells) {
    // The box is inclusive at both ends, hence n - 1: a run of 16 cells spans 0 to 15.
    run.grid_bounds = AABBoxT<int, 3>({{0, 0, 0}}, {{n - 1, n - 1, n - 1}});
    run.frame_rate = {1, 1};
    run.frame_seconds = run.substep_seconds = 1.0;  // a substep covers one second of scene time
    set.manager = &run;
    filter.radius = r;
    filter.inverse_radius = 1.0 / r;
    out.resize(n, n, n);
    // The splats keep whichever magnitude is larger, so the grid has to start at zero. The
    // qualifier is needed because the member named set hides the function of that name inside this
    // struct.
    vlx::set(out, 0.0f);
  }
  // The substep's share of the frame times the frame's length from the rate. With the
  // constructor's values this is 1 / 1 * 1 / 1 = 1, so a velocity of 4.5 draws a streak 4.5 voxels
  // long. A substep of 0 gives 0 and the streak shrinks to a point.
  double streak_time() const {
    return run.substep_seconds / run.frame_seconds * double(run.frame_rate.den) / double(run.frame_rate.num);
  }
  AABBoxT<int, 3> whole() const { return grid_box({{n, n, n}}); }
  // Repeated calls accumulate into out, since nothing is cleared between them. The run and filter
  // are read at the time of the call, so a test may change them after construction and before
  // emitting.
  void emit(const ParticleSystem& ps, const AABBoxT<int, 3>& clip) {
    EmissionTarget t{out, filter, clip};
    particle_emission_callback(t)(ps, *group);
  }
  void emit(const ParticleSystem& ps) { emit(ps, whole()); }
};

ParticleSystem particles_of(const std::vector<HeadlessParticle>& ps) {
  ParticleSystem s;
  fill_particles(s, ps);
  return s;
}

// The same particles without some channels.
ParticleSystem without(const ParticleSystem& ps, const std::set<std::string>& dropped) {
  // Builds a new system and copies the channels that are kept, so the source stays as it was. A
  // dropped channel is absent from the result, which is a different case from one that is present
  // and filled with zeros.
  ParticleSystem r;
  r.resize(ps.count());
  for (const auto& [name, field] : ps.channels())
    if (!dropped.count(name)) r.channel(name)->copy_from(*field);
  return r;
}

// A particle rests unless a velocity is given. Its remaining fields keep the defaults of
// HeadlessParticle; tests that depend on age, size or mass set them afterwards.
HeadlessParticle particle(V3 p, V3 v = {{0, 0, 0}}) {
  HeadlessParticle h;
  h.position = p;
  h.velocity = v;
  return h;
}

// Per voxel the largest weight of any live particle: the tent over the
// distance to the segment from p - streak * v to p, times the base.
FieldT<float> reference(const Splat& s, const std::vector<HeadlessParticle>& ps, const AABBoxT<int, 3>& clip,
                        bool read_velocity, const std::function<double(const HeadlessParticle&)>& base) {
  // The grid is zero outside clip, so comparing whole grids also catches writes beyond the clip
  // box. The function reads the streak time and radius from s, which must therefore have its final
  // settings by now.
  FieldT<float> r(s.n, s.n, s.n);
  vlx::set(r, 0.0f);
  const double st = s.streak_time();
  for (int z = clip.min[2]; z <= clip.max[2]; ++z)
    for (int y = clip.min[1]; y <= clip.max[1]; ++y)
      for (int x = clip.min[0]; x <= clip.max[0]; ++x)
        for (const auto& p : ps) {
          if (!p.active) continue;
          const V3 v = read_velocity ? p.velocity : V3{{0, 0, 0}};
          // Velocities can be used directly as voxel offsets because world and voxel coordinates
          // coincide. With read_velocity false both ends of the segment are p and the shape is a
          // sphere.
          const double d = segment_distance(V3{{double(x), double(y), double(z)}}, p.position - v * st, p.position);
          // The tent is cut off at 0 before the base is applied: distance 0.5 with radius 2 gives
          // 0.75 * base, distance 3 gives 0. A negative base yields a negative w, which the
          // maximum below then discards against the initial zero.
          const double w = std::max(0.0, 1.0 - d / s.filter.radius) * base(p);
          r(x, y, z) = std::max(r(x, y, z), float(w));
        }
  return r;
}

// The negated <= makes a NaN count as a mismatch, which a plain > would let through. Since &&
// short-circuits, bad grows on mismatches alone, and reporting stops after five so that a broken
// grid does not flood the log.
void expect_near_grid(const FieldT<float>& got, const FieldT<float>& want, float tol, const char* what) {
  int bad = 0;
  for (int z = 0; z < got.nz(); ++z)
    for (int y = 0; y < got.ny(); ++y)
      for (int x = 0; x < got.nx(); ++x)
        if (!(std::fabs(got(x, y, z) - want(x, y, z)) <= tol) && bad++ < 5)
          ADD_FAILURE() << what << " at " << x << " " << y << " " << z << ": " << got(x, y, z) << " vs "
                        << want(x, y, z);
}

// A fixed seed repeats the same particles on each run of one build. The exact numbers may differ
// between standard libraries, which does no harm: the tests compare results computed from the same
// vector, not stored values.
std::vector<HeadlessParticle> random_particles(int count, unsigned seed, double lo, double hi, double speed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> pos(lo, hi), vel(-speed, speed);
  std::vector<HeadlessParticle> ps;
  for (int i = 0; i < count; ++i)
    ps.push_back(particle({{pos(gen), pos(gen), pos(gen)}}, {{vel(gen), vel(gen), vel(gen)}}));
  return ps;
}

TEST(ParticleSplat, WeightsAgainstThePlainLoop) {
  // The radius, substep and clip box vary per case while the grid stays at 16 cells. The substep
  // scales the streak: at 0.25 a velocity of -6.4 in y reaches back 1.6 voxels instead of 6.4.
  struct Case {
    const char* what;
    std::vector<HeadlessParticle> ps;
    double radius;
    double substep;  // seconds of the frame's one second
    AABBoxT<int, 3> clip;
  } cases[] = {
      {"resting sphere", {particle({{7.3, 8.6, 6.2}})}, 2.5, 1.0, grid_box({{16, 16, 16}})},
      {"streak along x", {particle({{9.3, 8.6, 6.2}}, {{4.5, 0.3, 0}})}, 1.5, 1.0, grid_box({{16, 16, 16}})},
      {"streak mostly along -y", {particle({{8.1, 4.2, 7.7}}, {{1.2, -6.4, 2.1}})}, 2.0, 1.0, grid_box({{16, 16, 16}})},
      {"short substep", {particle({{8.1, 4.2, 7.7}}, {{1.2, -6.4, 2.1}})}, 2.0, 0.25, grid_box({{16, 16, 16}})},
      {"no step: spheres", {particle({{8.1, 4.2, 7.7}}, {{1.2, -6.4, 2.1}})}, 2.0, 0.0, grid_box({{16, 16, 16}})},
      {"clipped", {particle({{8.1, 8.2, 7.7}}, {{3, 2, -1}})}, 3.0, 1.0, AABBoxT<int, 3>({{0, 7, 2}}, {{8, 15, 9}})},
      {"at the grid's edge", {particle({{0.2, 15.4, 8.0}}, {{-3, 2, 0}})}, 2.0, 1.0, grid_box({{16, 16, 16}})},
      {"many", random_particles(40, 3, 1, 15, 4), 1.7, 1.0, grid_box({{16, 16, 16}})},
  };
  for (const auto& c : cases) {
    Splat s(16, c.radius);
    s.run.substep_seconds = c.substep;
    s.emit(particles_of(c.ps), c.clip);
    expect_near_grid(s.out, reference(s, c.ps, c.clip, true, [](const HeadlessParticle&) { return 1.0; }), 2e-5f,
                     c.what);
    // Two empty grids would agree as well, so this makes sure that the case reaches the grid at
    // all.
    EXPECT_GT(max(s.out), 0.0f) << c.what;
  }
}

TEST(ParticleSplat, StreakTimeIsTheSceneTimeOfASubstep) {
  // Half a frame at 24 frames per second: the streak reaches back v / 48.
  Splat s(16, 1.0);
  // 48 / 2 is 24 frames per second. The streak time comes to 0.5 * 2 / 48 = 1 / 48, so the
  // velocity of -240 puts the tail at 10.2 + 5 = 15.2 on the x axis.
  s.run.frame_rate = {48, 2};  // normalised before use
  s.run.frame_seconds = 1.0 / 24.0;
  s.run.substep_seconds = 0.5 / 24.0;
  const std::vector<HeadlessParticle> ps = {particle({{10.2, 8.0, 8.0}}, {{-240, 0, 0}})};
  s.emit(particles_of(ps));
  // The reference grid relies on streak_time(), so the helper is checked against a hand-computed
  // value first; otherwise both sides could share the same wrong length.
  EXPECT_NEAR(s.streak_time(), 1.0 / 48.0, 1e-15);
  expect_near_grid(s.out, reference(s, ps, s.whole(), true, [](const HeadlessParticle&) { return 1.0; }), 2e-5f,
                   "streak");
  EXPECT_GT(s.out(15, 8, 8), 0.0f);  // 5 voxels back along the motion
}

TEST(ParticleSplat, WhatWritesNothing) {
  // At rate 1 this streak runs from x = 6 to x = 8, and radius 2 extends it to 4 and 10. The
  // unmodified particle would therefore write to the grid, and each case has one reason for not
  // doing so.
  const std::vector<HeadlessParticle> one = {particle({{8, 8, 8}}, {{2, 0, 0}})};
  struct Case {
    const char* what;
    std::function<void(Splat&, ParticleSystem&)> setup;
    AABBoxT<int, 3> clip;
  } cases[] = {
      {"inactive particle",
       [](Splat&, ParticleSystem& ps) {
         // On a little-endian machine the lowest byte is stored first, so the channel begins with
         // a zero byte followed by three bytes of 0xFF. Code testing the whole 32-bit value would
         // take the particle for a live one.
         const uint32_t bits = 0xFFFFFF00u;  // only the first byte counts
         std::memcpy(ps.find_channel("active")->cpu().data(), &bits, 4);
       },
       grid_box({{16, 16, 16}})},
      {"no active channel", [](Splat&, ParticleSystem& ps) { ps = without(ps, {"active"}); }, grid_box({{16, 16, 16}})},
      {"no y positions", [](Splat&, ParticleSystem& ps) { ps = without(ps, {"position.y"}); },
       grid_box({{16, 16, 16}})},
      {"radius 0", [](Splat& s, ParticleSystem&) { s.filter = tent(0.0, std::numeric_limits<double>::infinity()); },
       grid_box({{16, 16, 16}})},
      {"outside the clip box", [](Splat&, ParticleSystem&) {}, AABBoxT<int, 3>({{0, 0, 0}}, {{3, 15, 15}})},
      {"empty clip box", [](Splat&, ParticleSystem&) {}, AABBoxT<int, 3>()},
      // Positions beyond the int range, or NaN, make empty boxes.
      {"far beyond the grid",
       [](Splat&, ParticleSystem& ps) { ps.find_channel("position.x")->cpu().data()[0] = -3e9f; },
       grid_box({{16, 16, 16}})},
      {"NaN position",
       [](Splat&, ParticleSystem& ps) {
         // The channel is edited after particles_of() has filled it, so the NaN sits in the stored
         // float that the splat reads.
         ps.find_channel("position.z")->cpu().data()[0] = std::numeric_limits<float>::quiet_NaN();
       },
       grid_box({{16, 16, 16}})},
      {"huge velocity", [](Splat&, ParticleSystem& ps) { ps.find_channel("velocity.y")->cpu().data()[0] = 1e30f; },
       grid_box({{16, 16, 16}})},
      {"age curve without knots", [](Splat& s, ParticleSystem&) { s.group->attribute_mode = EMISSION_ATTRIBUTE_AGE; },
       grid_box({{16, 16, 16}})},
      {"negative base",
       [](Splat& s, ParticleSystem&) {
         // A single knot of value -1 stands for a negative base at the particle's size. The weight
         // would be below zero, and the grid must keep its initial 0.
         s.group->attribute_mode = EMISSION_ATTRIBUTE_SIZE;
         s.group->attribute_curve.add_knot(0, -1, 1, 1);
         s.group->attribute_curve.update();
       },
       grid_box({{16, 16, 16}})},
  };
  for (const auto& c : cases) {
    Splat s(16, 2.0);
    // The setups change the particles and the fixture in place, so both are built anew for each
    // case.
    ParticleSystem ps = particles_of(one);
    c.setup(s, ps);
    s.emit(ps, c.clip);
    EXPECT_EQ(max(s.out), 0.0f) << c.what;
    // The minimum is checked too, because a negative weight written to the grid would leave the
    // maximum at 0.
    EXPECT_EQ(min(s.out), 0.0f) << c.what;
  }
}

TEST(ParticleSplat, RandomVariationDrawsOncePerReachedParticle) {
  const uint32_t seed = 99;
  seed_random(seed);
  // The generator is shared state. These two draws record what the seed produces, so that the draw
  // following a splat tells how many numbers the splat consumed.
  const uint32_t first = random_uint32(), second = random_uint32();
  for (bool inside : {false, true}) {
    Splat s(16, 2.0);
    s.group->attribute_mode = EMISSION_ATTRIBUTE_MASS;
    s.group->attribute_variation = 0.5;
    s.group->attribute_curve.add_knot(0, 1, 1, 1);
    s.group->attribute_curve.update();
    seed_random(seed);
    // The particle at x = 40 lies far outside the 16 cells and must leave the generator untouched,
    // so the next draw is still the first number. The one at x = 8 uses up one number, which makes
    // the next draw the second.
    s.emit(particles_of({particle({{inside ? 8.0 : 40.0, 8, 8}})}));
    EXPECT_EQ(random_uint32(), inside ? second : first);
    if (inside) {
      // The draw is scaled to [0, 1), stretched to [-1, 1) and weighted by the variation of 0.5,
      // so the factor lies between 0.5 and 1.5: a draw of 0 gives 1.5, one of 2^31 gives 1. The
      // particle rests on a voxel centre with curve value 1, so the voxel holds the factor itself.
      const double factor = 1.0 - 0.5 * (2.0 * double(first) * 0x1p-32 - 1.0);
      EXPECT_NEAR(s.out(8, 8, 8), factor, 1e-6);
    }
  }
}

TEST(ParticleSplat, AttributesShapeTheBase) {
  // A curve rising through the attribute values (the reference evaluates
  // the same curve).
  RationalSpline curve;
  // The attribute values below lie between the knots at 0 and 10 and differ within a particle, so
  // reading the wrong channel changes the base.
  curve.add_knot(0, 0.1f, 1, 1);
  curve.add_knot(10, 0.9f, 1, 1);
  curve.update();
  std::vector<HeadlessParticle> ps = {particle({{5.2, 5.5, 8}}, {{0, 3, 0}}),
                                      particle({{11.3, 10.1, 7.6}}, {{0, 0, 1}})};
  ps[0].age = 2.5f;
  ps[0].size = 7.0f;
  ps[0].mass = 4.0f;
  ps[1].age = 8.0f;
  ps[1].size = 1.5f;
  ps[1].mass = 9.5f;
  // x gives the value at which the curve is evaluated, and a null x means that the curve is not
  // used and the base is 1. Mode 7 matches none of the attributes in this table: it still goes
  // through the curve, at 1.
  struct Case {
    int32_t mode;
    std::function<double(const HeadlessParticle&)> x;
    std::set<std::string> dropped;
  } cases[] = {
      {EMISSION_ATTRIBUTE_AGE, [](const HeadlessParticle& p) { return p.age; }, {}},
      {EMISSION_ATTRIBUTE_SIZE, [](const HeadlessParticle& p) { return p.size; }, {}},
      {EMISSION_ATTRIBUTE_MASS, [](const HeadlessParticle& p) { return p.mass; }, {}},
      {EMISSION_ATTRIBUTE_SPEED, [](const HeadlessParticle& p) { return length(p.velocity); }, {}},
      {7, [](const HeadlessParticle&) { return 1.0; }, {}},
      // A missing attribute channel: as without an attribute.
      {EMISSION_ATTRIBUTE_SIZE, nullptr, {"size"}},
      {EMISSION_ATTRIBUTE_SPEED, nullptr, {"velocity.z"}},
  };
  for (const auto& c : cases) {
    Splat s(16, 2.2);
    s.run.substep_seconds = 0.0;  // spheres, so that only the base differs
    s.group->attribute_mode = c.mode;
    s.group->attribute_curve = curve;
    s.emit(without(particles_of(ps), c.dropped));
    // The null test comes first because calling an empty std::function throws. The cast to float
    // matches the argument type of the curve, which keeps rounding differences out of the
    // comparison.
    auto base = [&](const HeadlessParticle& p) { return c.x ? double(curve.evaluate(float(c.x(p)))) : 1.0; };
    expect_near_grid(s.out, reference(s, ps, s.whole(), false, base), 2e-5f, "attribute");
  }
}

TEST(ParticleSplat, MissingVelocitiesMakeSpheres) {
  const std::vector<HeadlessParticle> ps = {particle({{8.2, 7.7, 8.1}}, {{5, 1, 0}})};
  Splat s(16, 2.0);
  // One missing component is enough to lose the streak: y and z are still there, yet the result
  // must equal a resting particle.
  s.emit(without(particles_of(ps), {"velocity.x"}));
  expect_near_grid(s.out, reference(s, ps, s.whole(), false, [](const HeadlessParticle&) { return 1.0; }), 2e-5f,
                   "sphere");
  FieldT<float> u(17, 16, 16), v(16, 17, 16), w(16, 16, 17);
  for (auto* f : {&u, &v, &w}) vlx::set(*f, 0.0f);
  VelocityTarget t{u, v, w, 1.0f, s.filter, s.whole()};
  // Velocities differ from emission here. Without a full velocity there is nothing to write, so
  // the faces keep their zeros instead of receiving a sphere.
  particle_velocity_callback(t)(without(particles_of(ps), {"velocity.y"}), *s.group);
  for (auto* f : {&u, &v, &w}) EXPECT_EQ(infnorm(*f), 0.0f);
}

// Per face the larger magnitude of the two adjacent cells' weights times the
// velocity component.
void face_reference(const FieldT<float>& cell, const V3& gv, float scale, FieldT<float>* faces[3]) {
  // Each axis has its own face grid, one longer than the cells along that axis. Cell x touches
  // faces x and x + 1, which is why p[a] is advanced once between the two writes. If neighbouring
  // cells bring 0.4 and -0.9 to their common face, it ends up with -0.9.
  for (int a = 0; a < 3; ++a) {
    FieldT<float>& f = *faces[a];
    vlx::set(f, 0.0f);
    for (int z = 0; z < cell.nz(); ++z)
      for (int y = 0; y < cell.ny(); ++y)
        for (int x = 0; x < cell.nx(); ++x) {
          const float c = float(gv[a]) * cell(x, y, z) * scale;
          if (c == 0.0f) continue;
          int p[3] = {x, y, z};
          for (int k = 0; k < 2; ++k) {
            float& dst = f(p[0], p[1], p[2]);
            // On equal magnitudes the later cell wins. This can matter only for contributions of
            // opposite sign, which do not occur in one call, as gv and scale are the same for all
            // cells and the weights from reference() are not negative.
            if (std::fabs(c) >= std::fabs(dst)) dst = c;
            ++p[a];
          }
        }
  }
}

TEST(ParticleSplat, FaceVelocities) {
  const std::vector<HeadlessParticle> ps = {particle({{7.6, 8.3, 8.9}}, {{3, -1, 2}})};
  Splat s(16, 1.8);
  // A transform of 2 times a cell size of 0.5 gives one world unit per voxel. The weights stay
  // those of the plain loop, while the velocity is halved by the inverse transform. The matrix has
  // to be set before prepare_update() takes it over.
  s.run.container_to_world(0, 0) = s.run.container_to_world(1, 1) = s.run.container_to_world(2, 2) = 2.0;
  s.run.cell_size = 0.5;      // world to voxels stays the identity
  s.group->prepare_update();  // velocity transform: the inverse container transform
  FieldT<float> u(17, 16, 16), v(16, 17, 16), w(16, 16, 17);
  for (auto* f : {&u, &v, &w}) vlx::set(*f, 0.0f);
  VelocityTarget t{u, v, w, 0.7f, s.filter, s.whole()};
  particle_velocity_callback(t)(particles_of(ps), *s.group);
  const FieldT<float> cell = reference(s, ps, s.whole(), true, [](const HeadlessParticle&) { return 1.0; });
  FieldT<float> ru(17, 16, 16), rv(16, 17, 16), rw(16, 16, 17);
  FieldT<float>* faces[3] = {&ru, &rv, &rw};
  // The velocity becomes (1.5, -0.5, 1) and is then scaled by 0.7. The streak in cell still uses
  // the full velocity, because its shape depends on the world motion and not on the transformed
  // one.
  face_reference(cell, ps[0].velocity * 0.5, 0.7f, faces);
  expect_near_grid(u, ru, 3e-5f, "u");
  expect_near_grid(v, rv, 3e-5f, "v");
  expect_near_grid(w, rw, 3e-5f, "w");
  EXPECT_GT(infnorm(w), 0.5f);

  // A cell-sized grid lacks the extra layer of faces in x, and the callback must reject it with an
  // exception.
  FieldT<float> bad(16, 16, 16);
  VelocityTarget wrong{bad, v, w, 1.0f, s.filter, s.whole()};
  EXPECT_THROW(particle_velocity_callback(wrong)(particles_of(ps), *s.group), FieldDimensionMismatchException);
}

TEST(ParticleSplat, LargerMagnitudesWinInEitherOrder) {
  // One knot makes the curve constant, so the base is the given value whatever the particle's
  // size.
  auto constant = [](float value) {
    RationalSpline c;
    c.add_knot(0, value, 1, 1);
    c.update();
    return c;
  };
  const ParticleSystem ps = particles_of({particle({{8, 8, 8}})});
  for (bool low_first : {true, false}) {
    Splat s(16, 2.0);
    auto other = std::make_shared<SimulationObjectGroup>(&s.set);
    s.group->attribute_mode = other->attribute_mode = EMISSION_ATTRIBUTE_SIZE;
    s.group->attribute_curve = constant(low_first ? 0.4f : 0.7f);
    other->attribute_curve = constant(low_first ? 0.7f : 0.4f);
    EmissionTarget t{s.out, s.filter, s.whole()};
    const auto cb = particle_emission_callback(t);
    cb(ps, *s.group);
    cb(ps, *other);
    // The particle sits on voxel 8, where the weight is 1. One voxel away with radius 2 the weight
    // is 0.5, hence 0.7 * 0.5 = 0.35. Adding the two groups would give 1.1, and letting the last
    // one win would depend on the order.
    EXPECT_FLOAT_EQ(s.out(8, 8, 8), 0.7f);
    EXPECT_FLOAT_EQ(s.out(9, 8, 8), 0.35f);
  }
  for (bool negative_first : {true, false}) {
    Splat s(16, 0.5);
    FieldT<float> u(17, 16, 16), v(16, 17, 16), w(16, 16, 17);
    for (auto* f : {&u, &v, &w}) vlx::set(*f, 0.0f);
    VelocityTarget t{u, v, w, 1.0f, s.filter, s.whole()};
    const auto cb = particle_velocity_callback(t);
    // The signs differ so that a signed maximum, which would keep 0.5, or a sum, which would give
    // -0.3, fails the test. Voxel 8 has weight 1 for both particles and writes to its faces 8 and
    // 9.
    const double first = negative_first ? -0.8 : 0.5, second = negative_first ? 0.5 : -0.8;
    cb(particles_of({particle({{8, 8, 8}}, {{first, 0, 0}})}), *s.group);
    cb(particles_of({particle({{8, 8, 8}}, {{second, 0, 0}})}), *s.group);
    EXPECT_FLOAT_EQ(u(8, 8, 8), -0.8f);
    EXPECT_FLOAT_EQ(u(9, 8, 8), -0.8f);
    EXPECT_EQ(infnorm(v), 0.0f);
  }
}

TEST(ParticleSplat, SameGridWithOneAndManyThreads) {
  // Positions from -2 to 26 lie partly outside the 24 cells, and with 3000 particles many splats
  // overlap, so threads meet at the same voxels and at the border.
  const ParticleSystem ps = particles_of(random_particles(3000, 11, -2, 26, 6));
  Splat one(24, 1.6), many(24, 1.6);
  with_threads(1, [&] { one.emit(ps); });
  with_threads(many_threads(), [&] { many.emit(ps); });
  // The comparison is bit by bit over the padded storage. A tolerance would hide results that
  // depend on the order in which threads merge.
  EXPECT_EQ(std::memcmp(one.out.data(), many.out.data(), one.out.padded_size() * 4), 0);
  EXPECT_GT(sum(one.out), 100.0f);
}

// --- triangles ------------------------------------------------------------------

VoxelizationTriangle triangle(V3f a, V3f b, V3f c) {
  VoxelizationTriangle t;
  t.vertices[0] = a;
  t.vertices[1] = b;
  t.vertices[2] = c;
  return t;
}

// The voxels the rasteriser visits: voxel index -> (squared distance, side).
std::map<std::array<int, 3>, std::pair<float, float>> visited(VoxelizationTriangle& t, float r,
                                                              const AABBoxT<int, 3>& clip, bool area_test = false) {
  // The triangle is taken by non-const reference because the rasteriser stores the normal in it,
  // which callers inspect afterwards. The map also exposes duplicates: emplace reports false if a
  // voxel has been seen before.
  std::map<std::array<int, 3>, std::pair<float, float>> v;
  voxelize_triangle(t, r, clip, area_test, [&](int x, int y, int z, float q, float side) {
    EXPECT_TRUE(v.emplace(std::array<int, 3>{x, y, z}, std::make_pair(q, side)).second) << "visited twice";
  });
  return v;
}

TEST(TriangleSplat, DistancesAndSidesAgainstThePlainLoop) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> d(2, 12);
  std::vector<VoxelizationTriangle> tris = {
      triangle({{3, 3, 5}}, {{11, 4, 5}}, {{5, 10, 5}}),  // on voxel planes
      triangle({{2.3f, 3.1f, 4.4f}}, {{9.7f, 5.2f, 8.8f}}, {{6.1f, 11.4f, 3.3f}}),
      triangle({{4.1f, 4.2f, 4.3f}}, {{10.9f, 10.1f, 10.6f}}, {{4.6f, 4.4f, 4.8f}}),  // a sliver
  };
  for (int i = 0; i < 5; ++i)
    tris.push_back(triangle({{d(gen), d(gen), d(gen)}}, {{d(gen), d(gen), d(gen)}}, {{d(gen), d(gen), d(gen)}}));
  const float r = 1.7f;
  const AABBoxT<int, 3> clip = grid_box({{14, 14, 14}});
  for (auto& t : tris) {
    // This call must come before the normal is checked, since it is what fills t.normal.
    const auto got = visited(t, r, clip);
    const V3 a = d3(t.vertices[0]), b = d3(t.vertices[1]), c = d3(t.vertices[2]);
    // The expected normal follows the vertex order by the right-hand rule, so swapping two
    // vertices flips both the normal and the expected sides.
    const V3 n = cross(b - a, c - a) * (1.0 / length(cross(b - a, c - a)));
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(t.normal[k], n[k], 1e-3);
    for (int z = 0; z < 14; ++z)
      for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 14; ++x) {
          const V3 p{{double(x), double(y), double(z)}};
          const double dist = triangle_distance(p, a, b, c);
          // Voxels within 3e-3 of the radius may go either way and are not checked. For r = 1.7 a
          // voxel nearer than 1.697 must have been visited, and one farther than 1.703 must not.
          const auto it = got.find({x, y, z});
          // The estimate-based normalisation makes distances good to ~1e-3.
          if (dist < r - 3e-3) {
            ASSERT_NE(it, got.end()) << p << " at " << dist;
            EXPECT_NEAR(std::sqrt(it->second.first), dist, 3e-3) << p;
            const double h = dot(n, p - a);
            // Close to the plane, rounding decides the sign of the height, so the side is compared
            // only for voxels clearly off it.
            if (std::fabs(h) > 1e-3) {
              EXPECT_EQ(it->second.second, h > 0 ? 1.0f : -1.0f) << p;
            }
          } else if (dist > r + 3e-3) {
            EXPECT_EQ(it, got.end()) << p << " at " << dist;
          }
        }
  }
}

TEST(TriangleSplat, DegenerateAndClippedTriangles) {
  const AABBoxT<int, 3> clip = grid_box({{12, 12, 12}});
  // Its length is far from 1, so it cannot be mistaken for a computed unit normal. If it is still
  // there after the call, the triangle was rejected before a normal was stored.
  const V3f marker{{7, 7, 7}};
  struct Case {
    const char* what;
    VoxelizationTriangle t;
    bool area_test;
    // 1 means the marker must survive, 0 that it must have been replaced. The collinear triangle
    // appears with both: without the area test the normal is overwritten before the triangle is
    // dropped, with it the triangle is left alone.
    int normal_kept;  // -1: not checked
  } cases[] = {
      {"short edge", triangle({{3, 3, 3}}, {{3.0005f, 3, 3}}, {{3, 8, 3}}), false, 0},
      {"collinear", triangle({{3, 3, 3}}, {{5, 4, 3}}, {{9, 6, 3}}), false, 0},
      {"collinear, area test", triangle({{3, 3, 3}}, {{5, 4, 3}}, {{9, 6, 3}}), true, 1},
      {"outside the clip box", triangle({{30, 3, 3}}, {{35, 3, 3}}, {{30, 8, 3}}), false, 1},
      {"beyond the int range", triangle({{3e9f, 3, 3}}, {{4e9f, 3, 3}}, {{3e9f, 8, 3}}), false, 1},
      {"NaN vertex", triangle({{3, 3, 3}}, {{std::numeric_limits<float>::quiet_NaN(), 3, 3}}, {{3, 8, 3}}), false, -1},
  };
  // The loop copies each case because both the marker and the rasteriser write to the triangle.
  for (auto c : cases) {
    c.t.normal = marker;
    EXPECT_TRUE(visited(c.t, 1.5f, clip, c.area_test).empty()) << c.what;
    if (c.normal_kept >= 0) {
      EXPECT_EQ(c.t.normal == marker, c.normal_kept == 1) << c.what;
    }
  }
}

TEST(TriangleSplat, SurfaceEmissionAndVelocityBySide) {
  Splat s(12, 2.0);
  EmissionTarget et{s.out, s.filter, s.whole()};
  VoxelizationTriangle t = triangle({{1, 1, 3}}, {{9, 1, 3}}, {{1, 9, 3}});  // normal +z, on the centres z = 3
  surface_emission_callback(et)(t);
  // The tent with radius 2 falls by 0.5 per voxel of height: 1 on the plane, 0.5 one voxel above,
  // 0 two voxels below.
  EXPECT_EQ(s.out(2, 2, 3), 1.0f);  // on the plane inside the triangle
  EXPECT_NEAR(s.out(2, 2, 4), 0.5f, 1e-3);
  EXPECT_NEAR(s.out(2, 2, 1), 0.0f, 1e-3);
  EXPECT_EQ(s.out(2, 2, 0), 0.0f);

  FieldT<float> u(13, 12, 12), v(12, 13, 12), w(12, 12, 13);
  for (auto* f : {&u, &v, &w}) vlx::set(*f, 0.0f);
  VelocityTarget vt{u, v, w, 1.0f, s.filter, s.whole()};
  surface_velocity_callback(vt)(t);
  // On the plane the side is -1: the faces there are pushed down with the
  // full weight, the faces above up with half.
  EXPECT_NEAR(w(2, 2, 3), -1.0f, 1e-3);
  EXPECT_NEAR(w(2, 2, 4), -1.0f, 1e-3);
  EXPECT_NEAR(w(2, 2, 5), 0.5f, 1e-3);
  EXPECT_NEAR(w(2, 2, 2), -0.5f, 1e-3);
  // The normal points along z, so the other two components must remain exactly zero.
  EXPECT_EQ(infnorm(u), 0.0f);
  EXPECT_EQ(infnorm(v), 0.0f);
}

TEST(TriangleSplat, EmissionValueFactors) {
  struct HalfTexture : VolumeTexture {
    // The step in value lets the result show whether the texture was applied: the base of 0.8 in
    // the texture case becomes 0.4.
    float sample(float x, float, float) override { return x < 5 ? 0.5f : 2.0f; }
    bool is_thread_safe() override { return true; }
  };
  VoxelizationTriangle t = triangle({{0, 0, 0}}, {{4, 0, 0}}, {{0, 4, 0}});
  // The normal is set by hand because emission_value() is called directly here, without the
  // rasteriser that would otherwise fill it.
  t.normal = {{0, 0, 1}};
  // Weights 1, 0 and 0.5 at the corners are interpolated at the voxel's foot point. Voxel (0, 2,
  // 1) lies over the middle of the edge from P0 to P2, so it gets (1 + 0.5) / 2 = 0.75.
  t.weights[0] = 1.0f;
  t.weights[1] = 0.0f;
  t.weights[2] = 0.5f;
  t.uvw[1] = {{1, 0, 0}};
  // At P1 the coordinate is 1 and the factor 1 + 1 = 2. The callback stays set in all cases, so
  // those with the flag off also show that it is then ignored.
  t.uv_callback = [](const V3f& uvw, const V3f&, const V3f&) { return 1.0f + uvw[0]; };
  const double inf = std::numeric_limits<double>::infinity();
  // d is passed as given and need not match the voxel: 0.5 with inverse radius 0.5 gives 0.75, and
  // 3 would give -0.5 and is cut to 0. The negative base at P1 would turn to 0 if the vertex
  // weight there were applied, so the expected -1 shows that the factors are skipped.
  struct Case {
    const char* what;
    VoxelizationFilter f;
    int x, y, z;
    double d, base, want;
  } cases[] = {
      {"falloff", tent(2.0, 0.5), 1, 1, 1, 0.5, 1.0, 0.75},
      {"beyond the radius", tent(2.0, 0.5), 1, 1, 1, 3.0, 1.0, 0.0},
      {"radius 0 at distance 0", tent(0.0, inf), 1, 1, 1, 0.0, 1.0, 0.0},
      {"negative base, no factors", tent(2.0, 0.5, std::make_shared<HalfTexture>(), true, true), 4, 0, 1, 0.0, -1.0,
       -1.0},
      {"texture", tent(2.0, 0.5, std::make_shared<HalfTexture>()), 1, 1, 1, 0.0, 0.8, 0.4},
      {"vertex weights at P0", tent(2.0, 0.5, nullptr, false, true), 0, 0, 3, 0.0, 1.0, 1.0},
      {"vertex weights at P1", tent(2.0, 0.5, nullptr, false, true), 4, 0, -2, 0.0, 1.0, 0.0},
      {"vertex weights between", tent(2.0, 0.5, nullptr, false, true), 0, 2, 1, 0.0, 1.0, 0.75},
      {"uv callback at P1", tent(2.0, 0.5, nullptr, true, false), 4, 0, 1, 0.0, 1.0, 2.0},
      {"all at P1", tent(2.0, 0.5, std::make_shared<HalfTexture>(), true, true), 4, 0, 1, 1.0, 1.0, 0.0},
      {"NaN base", tent(2.0, 0.5), 1, 1, 1, 0.0, std::numeric_limits<double>::quiet_NaN(), 0.0},
  };
  for (const auto& c : cases) EXPECT_NEAR(emission_value(c.f, t, c.x, c.y, c.z, c.d, c.base), c.want, 1e-6) << c.what;
}

TEST(TriangleSplat, MeshEmissionWithOneAndManyThreads) {
  auto clock = std::make_shared<HeadlessScene>();
  // The whole scene is rebuilt for each thread count, so the second run cannot profit from
  // anything the first one left behind.
  auto mesh_grid = [&](int threads) {
    Splat s(24, 1.3);
    auto o = std::make_shared<HeadlessMeshObject>(std::make_shared<TriangleList>(make_sphere(7.3f, 30, 20)),
                                                  fixed_pose({{11.7, 12.2, 11.9}}), clock);
    s.group->add_object(o);
    s.group->prepare_update();
    s.group->update();
    EmissionTarget t{s.out, s.filter, s.whole()};
    with_threads(threads, [&] { o->voxelize_triangles(surface_emission_callback(t), 0.0f); });
    // s.out is a member of a local, which a return statement would copy; the explicit move hands
    // over its storage. Nothing uses s afterwards.
    return std::move(s.out);
  };
  const FieldT<float> one = mesh_grid(1), many = mesh_grid(many_threads());
  EXPECT_EQ(std::memcmp(one.data(), many.data(), one.padded_size() * 4), 0);
  // A sphere of radius 7.3 has an area of about 670, and a tent of radius 1.3 adds up to 1.3
  // across the surface, so roughly 870 is expected. The bound leaves room for the coarser mesh.
  EXPECT_GT(sum(one), 500.0f);
  // This voxel is about 0.4 from the sphere's centre and so nearly 7 from its surface, far beyond
  // the radius of 1.3.
  EXPECT_EQ(one(12, 12, 12), 0.0f);  // the surface only
}

}  // namespace
