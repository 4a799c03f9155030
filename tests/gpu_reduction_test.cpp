// Device reductions on the emulated device: the five value reductions, the
// block-size rule, one launch and one short download per reduction, the
// host folds, and the box and velocity reductions.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "gpu_support.h"

using namespace vlx;
using test_support::contains;
using test_support::random_grid;
using test_support::set_storage;
using test_support::storage_of;

namespace {

class DeviceReduction : public test_support::EmulatedDevice {};

// The reductions' empty box.
const AABBoxT<int, 3> kEmptyBox(Vec3i{{1 << 30, 1 << 30, 1 << 30}}, Vec3i{{-(1 << 30), -(1 << 30), -(1 << 30)}});

const Vec3i kShapes[] = {{{1, 1, 1}}, {{5, 1, 1}}, {{37, 6, 5}}, {{1, 9, 2}}, {{130, 17, 3}}, {{64, 96, 1}}};

TEST_F(DeviceReduction, ValueReductionsMatchTheCpu) {
  for (const Vec3i& d : kShapes) {
    SCOPED_TRACE(std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]));
    const Field h = random_grid(d[0], d[1], d[2], -3.f, 2.f, 21);
    CUDAField g;
    g.upload(h);
    // Large values in the device rows' padding must not count.
    std::vector<float> s = storage_of(g);
    const size_t pitch = g.pitch() / sizeof(float);
    for (size_t i = 0; i < s.size(); ++i)
      if (i % pitch >= size_t(d[0])) s[i] = 1e30f;
    set_storage(g, s);
    EXPECT_EQ(cuda_infnorm(g), infnorm(h));
    EXPECT_EQ(cuda_min(g), min(h));
    EXPECT_EQ(cuda_max(g), max(h));
    double sum = 0, sqr = 0, mag = 0;
    for (int z = 0; z < d[2]; ++z)
      for (int y = 0; y < d[1]; ++y)
        for (int x = 0; x < d[0]; ++x) {
          sum += h(x, y, z);
          sqr += double(h(x, y, z)) * h(x, y, z);
          mag += std::fabs(h(x, y, z));
        }
    // Sums in another order: within 1e-5 of the sum of magnitudes.
    EXPECT_NEAR(cuda_sum(g), sum, 1e-5 * mag);
    EXPECT_NEAR(cuda_sqrnorm(g), sqr, 1e-5 * sqr);
  }
  // Negative values count by magnitude.
  Field neg(6, 3, 2);
  set(neg, -2.f);
  CUDAField g;
  g.upload(neg);
  EXPECT_EQ(cuda_infnorm(g), 2.f);
  EXPECT_EQ(cuda_sqrnorm(g), 4.f * 36.f);
}

TEST_F(DeviceReduction, EmptyInputsGiveTheIdentityWithoutDeviceWork) {
  CUDAField empty(0, 5, 5);
  const int launches = cuda_emu::launch_count(), queries = cuda_emu::attribute_queries();
  const int downloads = cuda_transfer_counts.downloads;
  EXPECT_EQ(cuda_infnorm(empty), 0.f);
  EXPECT_EQ(cuda_sum(empty), 0.f);
  EXPECT_EQ(cuda_sqrnorm(empty), 0.f);
  EXPECT_EQ(cuda_min(empty), 3.4028235e38f);
  EXPECT_EQ(cuda_max(empty), -3.4028235e38f);
  CUDAField thin(2, 64, 64), u0(1, 0, 0), v0(0, 1, 0), w0(0, 0, 1);
  const CUDABBox b = cuda_min_bbox(thin, 0.f);
  EXPECT_EQ(to_aabbox(b), kEmptyBox);
  EXPECT_EQ(cuda_max_centered_velocity(u0, v0, w0), 0.f);
  EXPECT_EQ(cuda_emu::launch_count(), launches);
  EXPECT_EQ(cuda_emu::attribute_queries(), queries);
  EXPECT_EQ(cuda_transfer_counts.downloads, downloads);
  EXPECT_EQ(cuda_emu::live_allocations(), 0);
}

// The block size follows the device storage (m floats), the block count the
// cells: N = the largest power of two below m (1 for m <= 2, at most 1024),
// B = min(ceil(c / N), 1024), N floats of shared memory per block.
TEST_F(DeviceReduction, BlockSizeAndCountFollowStorageAndCells) {
  cuda_emu::Config c;
  c.pitch_alignment = 16;  // rows of whole groups of four floats
  cuda_emu::configure(c);
  struct Case {
    Vec3i dims;  // nx a multiple of 4: m = nx * ny * nz
    unsigned n, blocks;
  } cases[] = {{{{4, 1, 1}}, 2, 2},       {{{8, 1, 1}}, 4, 2},         {{{12, 1, 1}}, 8, 2},
               {{{1024, 1, 1}}, 512, 2},  {{{1028, 1, 1}}, 1024, 2},   {{{2048, 1, 1}}, 1024, 2},
               {{{64, 64, 8}}, 1024, 32}, {{{64, 64, 300}}, 1024, 1024}};
  for (const Case& k : cases) {
    const Field h = random_grid(k.dims[0], k.dims[1], k.dims[2], 0.f, 1.f, 22);
    CUDAField g;
    g.upload(h);
    ASSERT_EQ(g.bytes(), size_t(k.dims[0]) * k.dims[1] * k.dims[2] * 4);
    EXPECT_EQ(cuda_max(g), max(h));
    size_t grid[3], block[3], shared = 0;
    cuda_emu::last_launch(grid, block, &shared);
    EXPECT_EQ(block[0], k.n) << k.dims[0] << "x" << k.dims[1] << "x" << k.dims[2];
    EXPECT_EQ(grid[0], k.blocks);
    EXPECT_EQ(shared, k.n * sizeof(float));
  }
  // Padding alone can make the storage large: a one-column field of 2 x 3
  // cells in rows of 4 floats is m = 24, N = 16, one block.
  CUDAField g;
  g.upload(random_grid(1, 2, 3, 0.f, 1.f, 23));
  (void)cuda_sum(g);
  size_t grid[3], block[3], shared = 0;
  cuda_emu::last_launch(grid, block, &shared);
  EXPECT_EQ(block[0], 16u);
  EXPECT_EQ(grid[0], 1u);
  // No storage yet (m = 0): N = 1, the launch makes the storage.
  CUDAField fresh(3, 1, 1);
  (void)cuda_sum(fresh);
  cuda_emu::last_launch(grid, block, &shared);
  EXPECT_EQ(block[0], 1u);
  EXPECT_EQ(grid[0], 3u);
  EXPECT_TRUE(fresh.has_linear());
}

TEST_F(DeviceReduction, OneLaunchAndOneShortDownloadPerReduction) {
  const Field h = random_grid(64, 64, 8, -1.f, 1.f, 24);  // 1024 x 1024 threads: 32 blocks
  CUDAField g;
  g.upload(h);
  // A caller's scratch much larger than the partials: the reduction reads
  // (and downloads) only its 32 partials and keeps the storage.
  CUDAField scratch(5000, 1, 1);
  (void)scratch.linear();
  const void* storage = scratch.linear().ptr;
  const int launches = cuda_emu::launch_count(), allocations = cuda_emu::allocation_count();
  const int downloads = cuda_transfer_counts.downloads;
  const size_t bytes = cuda_emu::device_to_host_bytes();
  EXPECT_EQ(cuda_min(g, &scratch), min(h));
  EXPECT_EQ(cuda_emu::launch_count() - launches, 1);
  EXPECT_EQ(cuda_transfer_counts.downloads - downloads, 1);
  EXPECT_EQ(cuda_emu::device_to_host_bytes() - bytes, 32 * sizeof(float));
  EXPECT_EQ(cuda_emu::allocation_count(), allocations);
  EXPECT_EQ(scratch.linear().ptr, storage);
  EXPECT_EQ(scratch.nx(), 5000);
  // The box reduction's partials are six floats each.
  Field active(16, 16, 16);
  set(active, 0.f);
  active(5, 7, 9) = 3.f;
  CUDAField a;
  a.upload(active);
  const size_t before = cuda_emu::device_to_host_bytes();
  (void)cuda_min_bbox(a, 1.f, &scratch);
  size_t grid[3], block[3], shared = 0;
  cuda_emu::last_launch(grid, block, &shared);
  EXPECT_EQ(cuda_emu::device_to_host_bytes() - before, grid[0] * 6 * sizeof(float));
  EXPECT_EQ(shared, block[0] * 6 * sizeof(float));
  // A scratch too small grows to the partials (one row).
  CUDAField small(2, 1, 1);
  EXPECT_EQ(cuda_max(g, &small), max(h));
  EXPECT_EQ(small.dims(), (Vec3i{{32, 1, 1}}));
}

TEST_F(DeviceReduction, AFailedLaunchIsRaisedNotFolded) {
  CUDAField g;
  g.upload(random_grid(40, 6, 5, -1.f, 1.f, 25));
  CUDAField scratch(1024, 1, 1);
  cuda_set(scratch, 99.f);  // what a stale fold would return
  (void)cuda_max(g, &scratch);
  cuda_set(scratch, 99.f);
  const int downloads = cuda_transfer_counts.downloads;
  cuda_emu::fail_calls(719);  // the next call: the launch
  try {
    (void)cuda_max(g, &scratch);
    FAIL() << "a refused reduction returned a value";
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 719);
    EXPECT_TRUE(contains(e.what(), "Core/math/cuda_field_kernels:")) << e.what();
  }
  EXPECT_EQ(cuda_transfer_counts.downloads, downloads);
}

// 128 x 48 cells, rows without padding: N = 1024 and 6 blocks, of which
// blocks 0, 1 and 2 cover 16 rows each (the others hold the identity).
float block_fold(const std::function<float(int block)>& value_of, const std::function<float(CUDAField&)>& reduce) {
  Field h(128, 48, 1);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 128; ++x) h(x, y, 0) = value_of(y / 16);
  CUDAField g;
  g.upload(h);
  return reduce(g);
}

TEST_F(DeviceReduction, HostFoldsPassOverNaNPartials) {
  const float nan = std::nanf("");
  auto mx = [](CUDAField& g) { return cuda_max(g); };
  auto mn = [](CUDAField& g) { return cuda_min(g); };
  auto sm = [](CUDAField& g) { return cuda_sum(g); };
  EXPECT_EQ(block_fold([&](int b) { return b == 0 ? nan : (b == 1 ? 2.f : 5.f); }, mx), 5.f);
  EXPECT_EQ(block_fold([&](int b) { return b == 0 ? 3.f : (b == 1 ? nan : 1.f); }, mx), 3.f);
  EXPECT_EQ(block_fold([&](int b) { return b == 0 ? 3.f : (b == 1 ? nan : 1.f); }, mn), 1.f);
  EXPECT_TRUE(std::isnan(block_fold([&](int b) { return b == 1 ? nan : 1.f; }, sm)));
}

// ---- box and velocity reductions --------------------------------------------------

TEST_F(DeviceReduction, ActiveBox) {
  struct Case {
    std::vector<std::pair<Vec3i, float>> values;
    AABBoxT<int, 3> expect;
  } cases[] = {
      {{{{{5, 7, 9}}, 3.f}}, {Vec3i{{5, 7, 9}}, Vec3i{{5, 7, 9}}}},
      {{{{{5, 7, 9}}, 1.f}}, kEmptyBox},                                   // equal to the threshold
      {{{{{5, 7, 9}}, -2.f}, {{{2, 3, 12}}, 1.5f}}, {Vec3i{{2, 3, 9}}, Vec3i{{5, 7, 12}}}},
      {{{{{0, 7, 9}}, 5.f}, {{{15, 4, 4}}, 5.f}, {{{4, 4, 15}}, 5.f}}, kEmptyBox},  // the outer layer
      {{{{{1, 1, 1}}, std::nanf("")}}, kEmptyBox},
      {{}, kEmptyBox},
  };
  for (const Case& k : cases) {
    Field h(16, 16, 16);
    set(h, 0.5f);
    for (const auto& v : k.values) h(v.first[0], v.first[1], v.first[2]) = v.second;
    CUDAField g;
    g.upload(h);
    EXPECT_EQ(to_aabbox(cuda_min_bbox(g, 1.f)), k.expect);
    EXPECT_EQ(find_active_box(g, 1.f), k.expect);
  }
}

// The reach of the faces lo .. hi along axis K (every face along the other
// axes): (f - 0.5) + scale * value, rounded back to cells, as a plain loop.
struct Velocity {
  Field u, v, w;
  CUDAField du, dv, dw;
  Velocity(int nx, int ny, int nz) : u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1) {
    set(u, 0.f);
    set(v, 0.f);
    set(w, 0.f);
  }
  void upload() {
    du.upload(u);
    dv.upload(v);
    dw.upload(w);
  }
};

AABBoxT<int, 3> plain_reach(const Velocity& vel, AABBoxT<int, 3> s, float scale) {
  const Field* c[3] = {&vel.u, &vel.v, &vel.w};
  const int top[3] = {vel.u.nx() - 2, vel.u.ny() - 1, vel.u.nz() - 1};
  for (int a = 0; a < 3; ++a) {
    s.min[a] = std::max(s.min[a], 0);
    s.max[a] = std::min(s.max[a], top[a]);
  }
  AABBoxT<int, 3> r;
  for (int a = 0; a < 3; ++a) {
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    const Field& g = *c[a];
    for (int z = 0; z < g.nz(); ++z)
      for (int y = 0; y < g.ny(); ++y)
        for (int x = 0; x < g.nx(); ++x) {
          const int f = a == 0 ? x : (a == 1 ? y : z);
          if (f < s.min[a] || f > s.max[a] + 1) continue;
          const float p = (float(f) - 0.5f) + scale * g(x, y, z);
          lo = std::min(lo, p);
          hi = std::max(hi, p);
        }
    if (!(hi > lo)) return kEmptyBox;
    r.min[a] = int(std::floor(lo + 0.5f));
    r.max[a] = int(std::ceil(hi - 0.5f));
  }
  return r;
}

TEST_F(DeviceReduction, AdvectionBufferReachAndRounding) {
  Velocity vel(20, 9, 7);
  const Field h = random_grid(21, 9, 7, -2.f, 2.f, 26);
  copy_field(vel.u, h);
  vel.v = random_grid(20, 10, 7, -2.f, 2.f, 27);
  vel.w = random_grid(20, 9, 8, -2.f, 2.f, 28);
  vel.upload();
  const AABBoxT<int, 3> boxes[] = {{Vec3i{{4, 2, 1}}, Vec3i{{8, 5, 3}}},
                                   {Vec3i{{-3, -3, -3}}, Vec3i{{1000000, 40, 40}}},
                                   {Vec3i{{19, 8, 6}}, Vec3i{{19, 8, 6}}}};
  for (const auto& box : boxes)
    for (float scale : {0.f, 0.5f, 2.f})
      EXPECT_EQ(cuda_advection_buffer(vel.du, vel.dv, vel.dw, scale, box), plain_reach(vel, box, scale)) << scale;

  // At rest the buffer is the clamped search box; an empty search box (the
  // overload's rule) gives the default empty box without device work.
  Velocity rest(20, 9, 7);
  rest.upload();
  EXPECT_EQ(cuda_advection_buffer(rest.du, rest.dv, rest.dw, 1.f, boxes[1]),
            (AABBoxT<int, 3>(Vec3i{{0, 0, 0}}, Vec3i{{19, 8, 6}})));
  const AABBoxT<int, 3> none = advection_buffer(AABBoxT<int, 3>(), rest.du, rest.dv, rest.dw, 1.f);
  EXPECT_EQ(none.min[0], 2147483647);
  EXPECT_EQ(none.max[0], -2147483647);

  // Rounding: faces 2 and 3 of the box x = 2 .. 2 reach 1.5 + a and 2.5 + b.
  struct Round {
    float a, b;
    int lo, hi;  // lo > hi: the empty box
  } rounds[] = {{1.1f, 0.3f, 3, 3}, {0.99f, 0.01f, 2, 3}, {1.0f, 0.0f, 1, 0}};
  for (const Round& r : rounds) {
    Velocity k(6, 5, 5);
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 5; ++y) {
        k.u(2, y, z) = r.a;
        k.u(3, y, z) = r.b;
      }
    k.upload();
    const AABBoxT<int, 3> box(Vec3i{{2, 1, 1}}, Vec3i{{2, 3, 3}});
    const AABBoxT<int, 3> got = cuda_advection_buffer(k.du, k.dv, k.dw, 1.f, box);
    if (r.lo > r.hi) {
      EXPECT_EQ(got, kEmptyBox);
    } else {
      EXPECT_EQ(got.min[0], r.lo);
      EXPECT_EQ(got.max[0], r.hi);
      EXPECT_EQ(got.min[1], 1);
      EXPECT_EQ(got.max[2], 3);
    }
  }
}

TEST_F(DeviceReduction, InfiniteReachStaysInTheIntRange) {
  Velocity vel(8, 6, 5);
  vel.u(3, 2, 2) = std::numeric_limits<float>::infinity();
  vel.w(2, 2, 3) = -std::numeric_limits<float>::infinity();
  vel.upload();
  const AABBoxT<int, 3> got = cuda_advection_buffer(vel.du, vel.dv, vel.dw, 1.f, {Vec3i{{1, 1, 1}}, Vec3i{{6, 4, 3}}});
  EXPECT_EQ(got.min[0], 1);
  EXPECT_EQ(got.max[0], 2147483647);
  EXPECT_EQ(got.min[2], -2147483647);
  EXPECT_EQ(got.max[2], 3);
}

TEST_F(DeviceReduction, StaggeredDimsAreChecked) {
  CUDAField u(33, 32, 32), v(32, 32, 32), w(32, 32, 33);
  try {
    (void)cuda_advection_buffer(u, v, w, 1.f, {Vec3i{{0, 0, 0}}, Vec3i{{1, 1, 1}}});
    FAIL();
  } catch (const FieldDimensionMismatchException& e) {
    EXPECT_TRUE(contains(e.what(), "Core/math/cuda_field_kernels:1086")) << e.what();
  }
  try {
    (void)cuda_max_centered_velocity(u, v, w);
    FAIL();
  } catch (const FieldDimensionMismatchException& e) {
    EXPECT_TRUE(contains(e.what(), "Core/math/cuda_field_kernels:1164")) << e.what();
  }
  EXPECT_EQ(cuda_emu::live_allocations(), 0);
}

TEST_F(DeviceReduction, LargestCenteredSpeed) {
  Velocity zero(16, 16, 16);
  zero.upload();
  EXPECT_EQ(cuda_max_centered_velocity(zero.du, zero.dv, zero.dw), 0.f);
  Velocity one(16, 16, 16);
  one.u(5, 5, 5) = -3.f;
  one.upload();
  EXPECT_EQ(cuda_max_centered_velocity(one.du, one.dv, one.dw), 3.f);
  // Random faces against a plain loop over the interior cells.
  for (const Vec3i& d : {Vec3i{{7, 5, 4}}, Vec3i{{3, 3, 3}}, Vec3i{{12, 9, 6}}}) {
    Velocity r(d[0], d[1], d[2]);
    r.u = random_grid(d[0] + 1, d[1], d[2], -2.f, 2.f, 31);
    r.v = random_grid(d[0], d[1] + 1, d[2], -2.f, 2.f, 32);
    r.w = random_grid(d[0], d[1], d[2] + 1, -2.f, 2.f, 33);
    r.upload();
    double best = 0;
    for (int k = 1; k < d[2] - 1; ++k)
      for (int j = 1; j < d[1] - 1; ++j)
        for (int i = 1; i < d[0] - 1; ++i) {
          const double a = std::max(std::fabs(r.u(i, j, k)), std::fabs(r.u(i + 1, j, k)));
          const double b = std::max(std::fabs(r.v(i, j, k)), std::fabs(r.v(i, j + 1, k)));
          const double c = std::max(std::fabs(r.w(i, j, k)), std::fabs(r.w(i, j, k + 1)));
          best = std::max(best, a * a + b * b + c * c);
        }
    EXPECT_NEAR(cuda_max_centered_velocity(r.du, r.dv, r.dw), std::sqrt(best), 1e-6 * std::sqrt(best));
  }
}

}  // namespace
