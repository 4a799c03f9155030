// The signed distance of solids: surface samples of colliders, the inside
// votes, the interface seeds and the sweeps, checked against plain loops over
// the geometry.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "Core/math/field_ops.h"
#include "Core/math/inside_outside.h"
#include "Core/math/vcvdt.h"
#include "Core/simulation/triangle_voxelizer.h"
#include "Core/util/exception.h"
#include "sources_support.h"

using namespace vlx;
using namespace vlx::headless;
using namespace sources_test;

namespace {

constexpr float kFar = std::numeric_limits<float>::max();

struct Solid {
  FieldT<float> sdf;
  FieldT<unsigned int> ids;
  float at(int x, int y, int z) const { return sdf(x, y, z); }
  int32_t id(int x, int y, int z) const { return int32_t(ids(x, y, z)); }
};

// The solid update of one substep for collider meshes in a grid of n^3 at
// the voxel origin: surface samples, the votes of all colliders together,
// then the signed squared distance.
Solid solids(const std::vector<std::pair<TriangleList, V3>>& colliders, VectorT<int, 3> n) {
  HeadlessRun run;
  run.grid_bounds = AABBoxT<int, 3>({{0, 0, 0}}, {{n[0] - 1, n[1] - 1, n[2] - 1}});
  auto clock = std::make_shared<HeadlessScene>();
  HeadlessGroupSet set([](HeadlessGroupSet&) { return std::vector<std::shared_ptr<SimulationObjectGroup>>{}; });
  set.manager = &run;
  std::vector<std::shared_ptr<HeadlessMeshObject>> objects;
  for (const auto& [mesh, at] : colliders) {
    auto g = std::make_shared<HeadlessGroup>(&set);
    g->collider = true;
    auto o = std::make_shared<HeadlessMeshObject>(std::make_shared<TriangleList>(mesh), fixed_pose(at), clock);
    g->add_object(o);
    set.groups.push_back(g);
    objects.push_back(o);
  }
  set.prepare_update();
  set.update();
  VCVDT<float> vcvdt;
  vcvdt.reset(n[0], n[1], n[2]);
  const auto sample = solid_surface_callback(vcvdt);
  for (auto& o : objects) o->voxelize_triangles(sample, 0.0f);
  PrimitiveMesh mesh;
  for (auto& o : objects) o->reserve_mesh_data(mesh, 0.0f);
  for (auto& o : objects) o->interpolate_mesh_data(mesh, 0.0f);
  VCVDTInsideOutsideWrapper votes{vcvdt, grid_box(n)};
  classify_inside_outside(votes, mesh);
  vcvdt.vote_passes = votes.pass_count;
  Solid s;
  s.sdf.resize(n);
  s.ids.resize(n);
  SolidDistanceTarget target{&s.sdf, &s.ids};
  vcvdt.post_process_voxelized(target, false, true, true);
  return s;
}

template <class F>
void each_voxel(const VectorT<int, 3>& n, const F& f) {
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) f(x, y, z);
}

// The voxels of a set that have a neighbour (of 26) outside it.
template <class In>
std::vector<V3> interface_voxels(const VectorT<int, 3>& n, const In& in) {
  std::vector<V3> r;
  each_voxel(n, [&](int x, int y, int z) {
    if (!in(x, y, z)) return;
    bool edge = false;
    for (int dz = -1; dz <= 1; ++dz)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) edge = edge || !in(x + dx, y + dy, z + dz);
    if (edge) r.push_back({{double(x), double(y), double(z)}});
  });
  return r;
}

bool on_face(int x, int y, int z, const VectorT<int, 3>& n) {
  return x == 0 || y == 0 || z == 0 || x == n[0] - 1 || y == n[1] - 1 || z == n[2] - 1;
}

TEST(SolidDistance, SphereColliderAgainstTheSphere) {
  const VectorT<int, 3> n{{26, 25, 24}};
  const V3 c{{12.2, 11.7, 11.4}};
  const double r = 6.3;
  const TriangleList sphere = make_sphere(float(r), 40, 40);
  const Solid s = solids({{sphere, c}}, n);
  const int vertices = int(sphere.points.size());
  int inside = 0, seeds_out = 0;
  each_voxel(n, [&](int x, int y, int z) {
    const double dc = length(V3{{double(x), double(y), double(z)}} - c);
    const float v = s.at(x, y, z);
    const int32_t id = s.id(x, y, z);
    if (dc < r - 0.3) {
      ++inside;
      ASSERT_LT(v, 0.0f) << x << " " << y << " " << z;
      EXPECT_NEAR(std::sqrt(-v), r - dc, 1.0) << x << " " << y << " " << z;
      EXPECT_TRUE(id >= 0 && id < vertices) << id;
    } else if (dc > r + 1.8) {
      EXPECT_EQ(v, kFar) << x << " " << y << " " << z;  // inside-only sweeps never go out
      EXPECT_EQ(id, -1);
    } else if (v < kFar) {
      EXPECT_NEAR(std::sqrt(std::fabs(v)), std::fabs(dc - r), 1.0) << x << " " << y << " " << z;
      if (v > 0) ++seeds_out;
    }
  });
  EXPECT_GT(inside, 700);
  EXPECT_GT(seeds_out, 100);  // the outside layer of the interface has exact distances
}

TEST(SolidDistance, GridFacesEndWithoutDistance) {
  const VectorT<int, 3> n{{12, 10, 11}};
  const Solid s = solids({{make_box({{-3, -3, -3}}, {{5.5f, 20, 20}}), V3{{0, 0, 0}}}}, n);
  each_voxel(n, [&](int x, int y, int z) {
    if (on_face(x, y, z, n)) {
      EXPECT_EQ(s.at(x, y, z), kFar) << x << " " << y << " " << z;
      EXPECT_EQ(s.id(x, y, z), -1);
    } else if (x <= 5) {
      EXPECT_LT(s.at(x, y, z), 0.0f) << x << " " << y << " " << z;  // inside the box
    }
  });
  // Inside, the distance runs to the box's face at x = 5.5 only (the grid's
  // faces are no surface).
  EXPECT_NEAR(std::sqrt(-s.at(3, 5, 5)), 2.5, 1e-3);
  EXPECT_NEAR(std::sqrt(-s.at(1, 1, 1)), 4.5, 1e-3);

  // With two cells along an axis every voxel lies on a face.
  const VectorT<int, 3> flat{{2, 10, 10}};
  const Solid f = solids({{make_box({{-5, -5, -5}}, {{20, 20, 20}}), V3{{0, 0, 0}}}}, flat);
  each_voxel(flat, [&](int x, int y, int z) {
    EXPECT_EQ(f.at(x, y, z), kFar);
    EXPECT_EQ(f.id(x, y, z), -1);
  });
}

TEST(SolidDistance, CollidersAreClassifiedTogether) {
  // Two boxes, touching at x = 6: apart, each would leave its shared face's
  // centres to one side; together the crossings of both count on every ray.
  const VectorT<int, 3> n{{14, 10, 10}};
  const Solid s = solids({{make_box({{2.5f, 2.5f, 2.5f}}, {{6, 6.5f, 6.5f}}), V3{{0, 0, 0}}},
                          {make_box({{6, 2.5f, 2.5f}}, {{10.5f, 6.5f, 6.5f}}), V3{{0, 0, 0}}}},
                         n);
  each_voxel(n, [&](int x, int y, int z) {
    const bool in = x >= 3 && x <= 10 && y >= 3 && y <= 6 && z >= 3 && z <= 6;
    EXPECT_EQ(s.at(x, y, z) <= 0.0f, in) << x << " " << y << " " << z;
  });
}

VoxelizationTriangle sample_triangle(int32_t id0, int32_t id1, int32_t id2) {
  VoxelizationTriangle t;
  t.vertices[0] = {{0, 0, 0}};
  t.vertices[1] = {{4, 0, 0}};
  t.vertices[2] = {{0, 4, 0}};
  t.ids[0] = id0;
  t.ids[1] = id1;
  t.ids[2] = id2;
  t.normal = {{0, 0, 1}};
  return t;
}

TEST(SolidDistance, SurfaceSamplesKeepTheClosest) {
  VCVDT<float> v;
  v.reset(8, 8, 8);
  const size_t i = v.labels.index(2, 2, 1);
  // Equal distances: the first sample stays.
  v.add_surface_sample(sample_triangle(7, 7, 7), 2, 2, 1, 0.5f, 1.0f);
  v.add_surface_sample(sample_triangle(9, 9, 9), 2, 2, 1, 0.5f, -1.0f);
  EXPECT_EQ(v.labels.data()[i], 7u);
  EXPECT_EQ((*v.distance_squared)(2, 2, 1), 0.5f);
  EXPECT_EQ((*v.vector_z)(2, 2, 1), -1.0f);  // towards the surface: against the normal on its front
  v.add_surface_sample(sample_triangle(11, 11, 11), 2, 2, 1, 0.75f, 1.0f);
  EXPECT_EQ(v.labels.data()[i], 7u);
  v.add_surface_sample(sample_triangle(12, 12, 12), 2, 2, 1, 0.25f, -1.0f);
  EXPECT_EQ(v.labels.data()[i], 12u);
  EXPECT_EQ((*v.vector_z)(2, 2, 1), 1.0f);

  // Per-vertex ids: the vertex nearest to the voxel, the later one on a tie;
  // the vote and flag bits of the word stay.
  VCVDTInsideOutsideWrapper w{v, grid_box({{8, 8, 8}})};
  w.vote(3, 1, 0);
  VoxelizationTriangle t = sample_triangle(100, 101, 102);
  t.per_vertex_ids = true;
  v.add_surface_sample(t, 3, 1, 0, 0.1f, 1.0f);   // nearest (4, 0, 0)
  v.add_surface_sample(t, 2, 2, 0, 0.1f, 1.0f);   // (4,0,0) and (0,4,0) tie
  v.add_surface_sample(t, 0, 1, 0, 0.1f, 1.0f);   // nearest (0, 0, 0)
  EXPECT_EQ(v.labels(3, 1, 0), 0x10000000u | 101u);
  EXPECT_EQ(v.labels(2, 2, 0), 102u);
  EXPECT_EQ(v.labels(0, 1, 0), 100u);
}

TEST(SolidDistance, ConcurrentSamplesMeetInTheVoxelLock) {
  VCVDT<float> v;
  v.reset(4, 1, 1);
  const int threads = 8, per_thread = 20000;
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int k = 0; k < per_thread; ++k) {
        // Distinct squared distances; the smallest of voxel x has id x * 1000 + 1.
        const int id = t * per_thread + k;
        const int x = id % 4;
        VoxelizationTriangle tri = sample_triangle(id == x ? x * 1000 + 1 : 5000000 + id, 0, 0);
        tri.normal = {{float(id), 0, 0}};
        v.add_surface_sample(tri, x, 0, 0, 1.0f + float(id), 1.0f);
      }
    });
  for (auto& th : pool) th.join();
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ((*v.distance_squared)(x, 0, 0), 1.0f + float(x));
    EXPECT_EQ(v.labels(x, 0, 0), unsigned(x * 1000 + 1));
    EXPECT_EQ((*v.vector_x)(x, 0, 0), -float(x));
  }
}

// Inside votes without any sample (a crack between mesh and votes): the
// interface becomes seeds at distance 0 and the sweeps carry the distance to
// them inwards.
TEST(SolidDistance, SeedsWithoutSamplesAndTheSweeps) {
  const VectorT<int, 3> n{{16, 16, 16}};
  auto ball = [](int x, int y, int z) { return length(V3{{x - 7.6, y - 8.1, z - 7.3}}) < 5.2; };
  VCVDT<float> v;
  v.reset(n[0], n[1], n[2]);
  VCVDTInsideOutsideWrapper w{v, grid_box(n)};
  each_voxel(n, [&](int x, int y, int z) {
    if (ball(x, y, z))
      for (int k = 0; k < 3; ++k) w.vote(x, y, z);
  });
  v.vote_passes = 3;
  Solid s;
  s.sdf.resize(n);
  s.ids.resize(n);
  SolidDistanceTarget target{&s.sdf, &s.ids};
  v.post_process_voxelized(target, false, true, true);
  const std::vector<V3> seeds = interface_voxels(n, ball);
  int deep = 0;
  each_voxel(n, [&](int x, int y, int z) {
    EXPECT_EQ(s.id(x, y, z), -1);
    if (!ball(x, y, z)) {
      EXPECT_EQ(s.at(x, y, z), kFar);
      return;
    }
    double best = 1e9;
    for (const V3& p : seeds) best = std::min(best, length(p - V3{{double(x), double(y), double(z)}}));
    EXPECT_LE(s.at(x, y, z), 0.0f);
    EXPECT_NEAR(std::sqrt(-s.at(x, y, z)), best, 0.35) << x << " " << y << " " << z;
    deep += best > 2.0;
  });
  EXPECT_GT(deep, 10);
}

TEST(SolidDistance, OutputForms) {
  const VectorT<int, 3> n{{9, 7, 8}};
  FieldT<float> sdf(n[0], n[1], n[2]), sdf2(n[0], n[1], n[2]);
  FieldT<unsigned int> ids(n[0], n[1], n[2]), ids2(n[0], n[1], n[2]);
  SolidDistanceTarget target{&sdf, &ids};
  {
    // No data: 1.75 times the largest dimension, ids 0, in every element.
    VCVDT<float> empty;
    empty.post_process_voxelized(target, true, true, true);
    for (size_t i = 0; i < sdf.padded_size(); ++i) {
      ASSERT_EQ(sdf.data()[i], 1.75f * 9);
      ASSERT_EQ(ids.data()[i], 0u);
    }
  }
  // A block of inside votes; a sample on its interface whose id has bit 27
  // set (it comes out negative), and one away from the interface whose id
  // has bits above 27 (cut to 28 bits).
  auto prepared = [&](VCVDT<float>& v) {
    v.reset(n[0], n[1], n[2]);
    v.add_surface_sample(sample_triangle(int32_t(0x08000005), 0, 0), 3, 3, 4, 0.25f, 1.0f);
    v.add_surface_sample(sample_triangle(int32_t(0x10000006), 0, 0), 1, 1, 1, 0.5f, 1.0f);
    VCVDTInsideOutsideWrapper w{v, grid_box(n)};
    for (int z = 3; z <= 5; ++z)
      for (int y = 2; y <= 4; ++y)
        for (int x = 3; x <= 5; ++x)
          for (int k = 0; k < 3; ++k) w.vote(x, y, z);
    v.vote_passes = 3;
  };
  VCVDT<float> v;
  prepared(v);
  v.post_process_voxelized(target, false, true, true);
  EXPECT_EQ(int32_t(ids(3, 3, 4)), int32_t(0xF8000005));
  EXPECT_EQ(sdf(3, 3, 4), -0.25f);
  EXPECT_EQ(int32_t(ids(1, 1, 1)), 6);
  EXPECT_EQ(sdf(1, 1, 1), kFar);
  // The block's centre: one step from the seeds of the other interface
  // voxels (distance 0, no id: no sample came near them).
  EXPECT_EQ(sdf(4, 3, 4), -1.0f);
  EXPECT_EQ(int32_t(ids(4, 3, 4)), -1);

  // Union: plain distances, the smaller one wins, its id with it.
  set(sdf2, 2.0f);
  for (size_t i = 0; i < ids2.padded_size(); ++i) ids2.data()[i] = 77u;
  SolidDistanceTarget target2{&sdf2, &ids2};
  VCVDT<float> u;
  prepared(u);
  u.post_process_voxelized(target2, true, true, true);
  EXPECT_EQ(sdf2(3, 3, 4), -0.5f);
  EXPECT_EQ(int32_t(ids2(3, 3, 4)), int32_t(0xF8000005));
  EXPECT_EQ(sdf2(0, 0, 0), 2.0f);
  EXPECT_EQ(ids2(0, 0, 0), 77u);

  // Outputs of other dimensions are refused before anything is written.
  FieldT<float> small(3, 3, 3);
  set(small, 5.0f);
  SolidDistanceTarget bad{&small, &ids};
  VCVDT<float> w;
  prepared(w);
  EXPECT_THROW(w.post_process_voxelized(bad, false, true, true), FieldDimensionMismatchException);
  EXPECT_EQ(max(small), 5.0f);
  EXPECT_EQ(min(small), 5.0f);
}

// The renderer's use: seeds from a per-voxel test, the interface kept, the
// border cleared and the sweeps over every voxel, outside included.
TEST(SolidDistance, SeedsFromAVoxelTest) {
  const VectorT<int, 3> n{{20, 18, 19}};
  auto visible = [](int x, int y, int z) { return length(V3{{x - 9.5, y - 8.2, z - 9.0}}) < 4.1; };
  VCVDT<float> v;
  ASSERT_TRUE(v.initFromBinary(n[0], n[1], n[2], visible));
  EXPECT_TRUE(v.has_data);
  v.clearNonInterfacial();
  v.reset_border();
  v.sweep_distances_simple(false);
  FieldT<float> d(n[0], n[1], n[2]);
  apply_inside_sign_sqrt(d, *v.distance_squared, v.labels);
  const std::vector<V3> shell = interface_voxels(n, visible);
  each_voxel(n, [&](int x, int y, int z) {
    if (on_face(x, y, z, n)) return;
    double best = 1e9;
    for (const V3& p : shell) best = std::min(best, length(p - V3{{double(x), double(y), double(z)}}));
    const float got = d(x, y, z);
    EXPECT_EQ(got <= 0.0f, visible(x, y, z)) << x << " " << y << " " << z;
    EXPECT_NEAR(std::fabs(got), best, 0.35) << x << " " << y << " " << z;
  });
  VCVDT<float> none;
  EXPECT_FALSE(none.initFromBinary(6, 6, 6, [](int, int, int) { return false; }));
  EXPECT_FALSE(none.has_data);
}

// The four sweeps written out plainly, voxel by voxel: the reference for the
// sweeps of the transform, which visit only the rows' voxels that take part.
// The accurate sweeps follow every row by the row in the other x direction
// with the same y neighbour.
void plain_sweeps(VCVDT<float>& v, bool inside_only, bool accurate) {
  using V = VCVDT<float>;
  FieldT<float>&d = *v.distance_squared, &vx = *v.vector_x, &vy = *v.vector_y, &vz = *v.vector_z;
  const int nx = d.nx(), ny = d.ny(), nz = d.nz();
  auto offer = [&](int x, int y, int z, int dx, int dy, int dz) {
    const int nxp = x - dx, nyp = y - dy, nzp = z - dz;
    if (nxp < 0 || nyp < 0 || nzp < 0 || nxp >= nx || nyp >= ny || nzp >= nz) return;
    if (!(d(nxp, nyp, nzp) < kFar)) return;
    const float cx = vx(nxp, nyp, nzp) - float(dx), cy = vy(nxp, nyp, nzp) - float(dy),
                cz = vz(nxp, nyp, nzp) - float(dz);
    const float len = cx * cx + cy * cy + cz * cz;
    if (len < d(x, y, z)) {
      vx(x, y, z) = cx;
      vy(x, y, z) = cy;
      vz(x, y, z) = cz;
      d(x, y, z) = len;
      unsigned int& w = v.labels(x, y, z);
      w = (w & ~V::kIdBits) | (v.labels(nxp, nyp, nzp) & V::kIdBits);
    }
  };
  // x step sx (offering x - sx), y neighbour y - sy, z neighbour z - sy.
  auto one_row = [&](int y, int z, int sx, int sy, bool with_z) {
    for (int i = 0; i < nx; ++i) {
      const int x = sx > 0 ? i : nx - 1 - i;
      const unsigned int w = v.labels(x, y, z);
      if ((w & V::kSeed) || (inside_only && !(w & V::kInside))) continue;
      offer(x, y, z, sx, 0, 0);
      offer(x, y, z, 0, sy, 0);
      if (with_z) offer(x, y, z, 0, 0, sy);
    }
  };
  auto row = [&](int y, int z, int s, bool with_z) {
    one_row(y, z, s, s, with_z);
    if (accurate) one_row(y, z, -s, s, false);
  };
  for (int z = 0; z < nz; ++z) {
    for (int y = 0; y < ny; ++y) row(y, z, 1, true);
    for (int y = ny - 1; y >= 0; --y) row(y, z, -1, false);
  }
  for (int z = nz - 1; z >= 0; --z) {
    for (int y = ny - 1; y >= 0; --y) row(y, z, -1, true);
    for (int y = 0; y < ny; ++y) row(y, z, 1, false);
  }
}

// Bit for bit the plain sweeps, simple and accurate, over every voxel and
// over the inside only, where the inside is ragged (rows that start and end
// anywhere, empty rows and slices) so the rows' ranges of voxels that take
// part matter. Against the distance to the nearest seed, found by testing
// every seed, the accurate sweeps are nowhere worse and often exact where
// the simple ones are not.
TEST(SolidDistance, SweepsMatchThePlainSweeps) {
  const VectorT<int, 3> n{{37, 29, 16}};
  auto visible = [](int x, int y, int z) {
    return length(V3{{x - 10.3, y - 12.1, z - 6.8}}) < 5.2 || length(V3{{x - 26.6, y - 17.4, z - 8.1}}) < 4.3 ||
           (x > 5 && x < 33 && y > 22 && y < 25 && z < 12);
  };
  auto prepared = [&](VCVDT<float>& v, bool scatter_inside) {
    ASSERT_TRUE(v.initFromBinary(n[0], n[1], n[2], visible));
    v.clearNonInterfacial();
    v.reset_border();
    // Scattered non-seed inside voxels in part of the grid, so the inside
    // sweeps have voxels to update and rows of every shape.
    if (!scatter_inside) return;
    each_voxel(n, [&](int x, int y, int z) {
      unsigned int& w = v.labels(x, y, z);
      if (!(w & VCVDT<float>::kSeed) && z > 2 && z < 13 && y % 7 != 3 && (x * 5 + y * 3 + z) % 11 < 8 &&
          x > (y * 3) % 9 && x < n[0] - 1 - z % 5)
        w |= VCVDT<float>::kInside;
    });
  };
  auto bits = [](const FieldT<float>& f) {
    std::vector<uint32_t> b(f.padded_size());
    std::memcpy(b.data(), f.data(), b.size() * sizeof(float));
    return b;
  };
  for (bool accurate : {false, true})
    for (bool inside_only : {false, true}) {
      SCOPED_TRACE(std::string(accurate ? "accurate, " : "simple, ") + (inside_only ? "inside only" : "every voxel"));
      VCVDT<float> got, want;
      prepared(got, true);
      prepared(want, true);
      if (accurate)
        got.sweep_distances(inside_only);
      else
        got.sweep_distances_simple(inside_only);
      plain_sweeps(want, inside_only, accurate);
      EXPECT_EQ(bits(*got.distance_squared), bits(*want.distance_squared));
      EXPECT_EQ(bits(*got.vector_x), bits(*want.vector_x));
      EXPECT_EQ(bits(*got.vector_y), bits(*want.vector_y));
      EXPECT_EQ(bits(*got.vector_z), bits(*want.vector_z));
      each_voxel(n, [&](int x, int y, int z) { ASSERT_EQ(got.labels(x, y, z), want.labels(x, y, z)); });
      // The sweeps reached voxels beyond the seeds.
      size_t reached = 0;
      each_voxel(n, [&](int x, int y, int z) {
        reached += !(got.labels(x, y, z) & VCVDT<float>::kSeed) && (*got.distance_squared)(x, y, z) < kFar;
      });
      EXPECT_GT(reached, 500u);
    }

  VCVDT<float> simple, accurate;
  prepared(simple, false);
  prepared(accurate, false);
  std::vector<V3> seeds;
  each_voxel(n, [&](int x, int y, int z) {
    if (simple.labels(x, y, z) & VCVDT<float>::kSeed) seeds.push_back(V3{{double(x), double(y), double(z)}});
  });
  ASSERT_GT(seeds.size(), 50u);
  simple.sweep_distances_simple(false);
  accurate.sweep_distances(false);
  int worse = 0, better = 0;
  double simple_error = 0.0, accurate_error = 0.0;
  each_voxel(n, [&](int x, int y, int z) {
    if (x == 0 || y == 0 || z == 0 || x == n[0] - 1 || y == n[1] - 1 || z == n[2] - 1) return;
    double nearest = 1e30;
    for (const V3& s : seeds) nearest = std::min(nearest, length(V3{{x - s[0], y - s[1], z - s[2]}}));
    const double es = std::abs(std::sqrt(double((*simple.distance_squared)(x, y, z))) - nearest);
    const double ea = std::abs(std::sqrt(double((*accurate.distance_squared)(x, y, z))) - nearest);
    worse += ea > es + 1e-4;
    better += ea + 1e-4 < es;
    simple_error += es;
    accurate_error += ea;
  });
  EXPECT_EQ(worse, 0);
  EXPECT_GT(better, 0);
  EXPECT_LT(accurate_error, simple_error);
}

}  // namespace
