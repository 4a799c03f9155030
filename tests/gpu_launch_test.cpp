// The kernel launch frame on the emulated device: the attribute cache, the
// emulated launch with block-shared memory and barriers, the launch status
// test, the order of the frame's steps, and texture objects.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/util/cuda_launch.h"
#include "gpu_support.h"

using namespace vlx;
using test_support::contains;
using test_support::make_grid;
using test_support::random_grid;
using test_support::same_cells;
using test_support::to_host;

namespace {

class LaunchFrame : public test_support::EmulatedDevice {};

// Kernels of this file only, so that nothing else has queried them.
struct probe_a_d {
  CUDAFieldPtr f;
  VLX_HD void operator()(const LaunchIndex&) const {}
};
struct probe_b_d {  // the same members: another kernel all the same
  CUDAFieldPtr f;
  VLX_HD void operator()(const LaunchIndex&) const {}
};
struct probe_c_d {
  CUDAFieldPtr f;
  VLX_HD void operator()(const LaunchIndex&) const {}
};

TEST_F(LaunchFrame, OneAttributeQueryPerKernelAcrossThreads) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < 6) std::this_thread::yield();
      for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(get_kernel_attributes<probe_a_d>().maxThreadsPerBlock, 1024);
        EXPECT_EQ(get_kernel_attributes<probe_b_d>().maxThreadsPerBlock, 1024);
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(cuda_emu::attribute_queries(kernel_entry<probe_a_d>()), 1);
  EXPECT_EQ(cuda_emu::attribute_queries(kernel_entry<probe_b_d>()), 1);
  EXPECT_NE(&get_kernel_attributes<probe_a_d>(), &get_kernel_attributes<probe_b_d>());

  // A launcher asks once however often it runs.
  CUDAField f;
  f.upload(make_grid(9, 4, 3));
  const int before = cuda_emu::attribute_queries();
  for (int i = 0; i < 4; ++i) cuda_scal(f, f, 1.5f);
  EXPECT_LE(cuda_emu::attribute_queries() - before, 1);
}

TEST_F(LaunchFrame, FailedAttributeQueryIsNotKept) {
  cuda_emu::fail_calls(200);  // no image of the kernel for the device
  try {
    (void)get_kernel_attributes<probe_c_d>();
    FAIL() << "the query should fail";
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 200);
    EXPECT_TRUE(contains(e.what(), "Core/math/cuda_field:75")) << e.what();
  }
  EXPECT_EQ(get_kernel_attributes<probe_c_d>().maxThreadsPerBlock, 1024);
  (void)get_kernel_attributes<probe_c_d>();
  EXPECT_EQ(cuda_emu::attribute_queries(kernel_entry<probe_c_d>()), 2);
}

// Phase 0: every thread stores its number; phase 1: every thread reads what
// its mirror thread of the same block stored, which it can see only after a
// barrier.
struct mirror_d {
  using Shared = int;
  CUDAFieldPtr out;
  VLX_HD int phases() const { return 2; }
  VLX_HD void operator()(const LaunchIndex& li, int phase, int* shared) const {
    const unsigned t = li.thread_idx.x, n = li.block_dim.x;
    if (phase == 0)
      shared[t] = int(li.block_idx.x * 1000 + t);
    else
      out.at(li.global_x(), 0, 0) = float(shared[n - 1 - t]);
  }
};

TEST_F(LaunchFrame, BlockSharedMemoryWithBarriers) {
  for (unsigned n : {1u, 7u, 64u, 1024u}) {
    const unsigned blocks = 5;
    CUDAField out(int(n * blocks), 1, 1);
    const CUDAFieldPtr p(out);
    launch_kernel(mirror_d{p}, Dim3{blocks, 1, 1}, Dim3{n, 1, 1}, LaunchSite{"test", 1}, n);
    const Field got = to_host(out);
    for (unsigned b = 0; b < blocks; ++b)
      for (unsigned t = 0; t < n; ++t) ASSERT_EQ(got(int(b * n + t), 0, 0), float(b * 1000 + (n - 1 - t))) << n;
    size_t grid[3], block[3], shared = 0;
    cuda_emu::last_launch(grid, block, &shared);
    EXPECT_EQ(shared, n * sizeof(int));
  }
}

TEST_F(LaunchFrame, RefusedAndFailedLaunchesRaiseAtTheLauncher) {
  CUDAField f;
  f.upload(make_grid(9, 4, 3));
  const Field before = to_host(f);
  const CUDAFieldPtr p(f);
  struct Case {
    Dim3 grid, block;
    size_t shared;
  } refused[] = {{{1, 1, 1}, {2048, 1, 1}, 0}, {{1, 70000, 1}, {32, 1, 1}, 0}, {{0, 1, 1}, {32, 1, 1}, 0}};
  for (const Case& c : refused) {
    try {
      launch_kernel(probe_a_d{p}, c.grid, c.block, LaunchSite{"Core/test_unit", 12});
      FAIL() << "refused configuration accepted";
    } catch (const CUDAException& e) {
      EXPECT_EQ(e.code(), 9);
      EXPECT_TRUE(contains(e.what(), "Core/test_unit:12")) << e.what();
    }
  }
  // Shared memory beyond the device's 48 KiB per block.
  try {
    launch_kernel(mirror_d{p}, Dim3{1, 1, 1}, Dim3{32, 1, 1}, LaunchSite{"Core/test_unit", 13}, 12289);
    FAIL();
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 9);
  }

  // A launch the device fails: the launcher raises, the output is unchanged.
  cuda_scal(f, f, 1.0f);  // attributes cached, storage made: the launch is the next call
  cuda_emu::fail_calls(719);
  try {
    cuda_scal(f, f, 3.0f);
    FAIL() << "the failed launch went unnoticed";
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 719);
    EXPECT_TRUE(contains(e.what(), "Core/math/cuda_field_kernels:509")) << e.what();
  }
  EXPECT_TRUE(same_cells(to_host(f), before));
  // The error was taken: the next launch works.
  cuda_scal(f, f, 2.0f);
  EXPECT_EQ(to_host(f)(3, 2, 1), 2.0f * before(3, 2, 1));
}

TEST_F(LaunchFrame, LaunchersNeverSynchronise) {
  CUDAField a, b, u(9, 6, 5), v(8, 7, 5), w(8, 6, 6), c;
  a.upload(random_grid(8, 6, 5, -1.f, 1.f, 1));
  b.upload(random_grid(8, 6, 5, -1.f, 1.f, 2));
  c.upload(random_grid(8, 6, 5, -1.f, 1.f, 3));
  for (CUDAField* g : {&u, &v, &w}) cuda_set(*g, 0.25f);
  const int syncs = cuda_emu::synchronize_count();
  cuda_axpy(a, a, b, 0.5f);
  cuda_clamp(a, -0.2f, 0.2f);
  cuda_add_center_to_mac(u, v, w, c, 1.f, 1.f, 1.f);
  cuda_set_border(a, 0, 1.f);
  cuda_clamp_border(b);
  cuda_set_edges(b, 2.f);
  cuda_box_blur(1, a, b, 1.f, 0.75f, 0.125f);
  (void)cuda_sum(a);
  (void)cuda_advection_buffer(u, v, w, 1.f, AABBoxT<int, 3>(Vec3i{{1, 1, 1}}, Vec3i{{4, 4, 3}}));
  EXPECT_EQ(cuda_emu::synchronize_count(), syncs);
}

TEST_F(LaunchFrame, DimensionCheckComesBeforeTheEmptyReturn) {
  CUDAField empty(0, 4, 4), other(3, 4, 4), also_empty(0, 4, 4);
  const int queries = cuda_emu::attribute_queries(), launches = cuda_emu::launch_count();
  try {
    cuda_axpy(empty, other, also_empty, 1.f);
    FAIL();
  } catch (const FieldDimensionMismatchException& e) {
    EXPECT_TRUE(contains(e.what(), "Core/math/cuda_field_kernels:487")) << e.what();
  }
  EXPECT_THROW(cuda_add_center_to_mac(empty, empty, empty, other, 1.f, 1.f, 1.f), FieldDimensionMismatchException);
  // Fitting empty operands: nothing at all reaches the device.
  cuda_axpy(empty, also_empty, also_empty, 1.f);
  cuda_set(empty, 1.f);
  cuda_set_border(empty, 0, 1.f);
  cuda_set_edges(empty, 1.f);
  cuda_box_blur(1, empty, also_empty, 1.f, 0.75f, 0.125f);
  EXPECT_EQ(cuda_emu::attribute_queries(), queries);
  EXPECT_EQ(cuda_emu::launch_count(), launches);
  EXPECT_EQ(cuda_emu::live_allocations(), 0);
}

// The texture unit's rules: point filtering takes cell floor(c), linear
// filtering blends at c - 0.5, both with clamped addressing.
double texel(const Field& h, int x, int y, int z) {
  x = std::clamp(x, 0, h.nx() - 1);
  y = std::clamp(y, 0, h.ny() - 1);
  z = std::clamp(z, 0, h.nz() - 1);
  return h(x, y, z);
}
double linear_texel(const Field& h, double x, double y, double z) {
  const double fx = x - 0.5, fy = y - 0.5, fz = z - 0.5;
  const int ix = int(std::floor(fx)), iy = int(std::floor(fy)), iz = int(std::floor(fz));
  const double ax = fx - ix, ay = fy - iy, az = fz - iz;
  double r = 0;
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 2; ++i)
        r += (i ? ax : 1 - ax) * (j ? ay : 1 - ay) * (k ? az : 1 - az) * texel(h, ix + i, iy + j, iz + k);
  return r;
}

TEST_F(LaunchFrame, TextureObjectsSampleTheArrayForm) {
  const Field h = random_grid(5, 4, 3, -2.f, 2.f, 7);
  CUDAField d;
  d.upload(h);
  CUDATextureBinding point(d, false), linear(d, true);
  EXPECT_TRUE(d.has_array());
  const float at[][3] = {{0.f, 0.f, 0.f}, {2.3f, 1.7f, 0.5f}, {4.99f, 3.2f, 2.9f}, {-3.f, 1.5f, 9.f}, {0.75f, 0.25f, 1.25f}};
  for (const auto& c : at) {
    EXPECT_EQ(point.view().fetch(c[0], c[1], c[2]),
              texel(h, int(std::floor(c[0])), int(std::floor(c[1])), int(std::floor(c[2]))));
    EXPECT_NEAR(linear.view().fetch(c[0], c[1], c[2]), linear_texel(h, c[0], c[1], c[2]), 1e-5);
  }
  point.release();
  linear.release();
}

}  // namespace
