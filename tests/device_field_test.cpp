// GPU grid on the emulated device: forms, transfers, counters, shifted
// resize, launch shapes, error propagation and the device field kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Core/math/convolution.h"
#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/util/launch_config.h"
#include "device_support.h"

using namespace vlx;
using test_support::make_grid;
using test_support::same_cells;

namespace {

class DeviceField : public test_support::EmulatedDevice {};

TEST_F(DeviceField, LazyStorageAndForms) {
  CUDAField f(8, 8, 8);
  EXPECT_EQ(f.bytes(), 0u);
  const CudaPitchedPtr p = f.linear();
  ASSERT_NE(p.ptr, nullptr);
  // The pitch is the row length in bytes including padding, and 8 x 8 gives 64 rows. It can never
  // be below 32, the size of 8 floats. Nothing is allocated until linear() asks for it.
  EXPECT_EQ(f.bytes(), p.pitch * 64);
  EXPECT_GE(p.pitch, 32u);

  const Field h = make_grid(8, 8, 8);
  f.upload(h);
  // The grid holds one form at a time. Asking for the other one carries the contents over and
  // releases the first, so a pointer taken from linear() must not be used after this.
  ASSERT_NE(f.array(), nullptr);  // linear -> array moves and frees linear
  EXPECT_FALSE(f.has_linear());
  EXPECT_EQ(f.bytes(), 8u * 8 * 8 * 4);
  f.linear();  // and back
  EXPECT_FALSE(f.has_array());
  Field back;
  f.download(back);
  EXPECT_TRUE(same_cells(h, back));
}

TEST_F(DeviceField, ResizeAndFree) {
  CUDAField f;
  f.upload(make_grid(5, 4, 3));
  f.resize(5, 4, 3);  // same dims keep storage and contents
  EXPECT_TRUE(f.has_linear());
  // A change of dims drops the storage at once, and nothing is allocated until the next access.
  // The old contents are lost; resize_shifted is the call that keeps them.
  f.resize(6, 4, 3);
  EXPECT_FALSE(f.has_linear());
  EXPECT_EQ(f.dims(), (Vec3i{{6, 4, 3}}));
  f.free();  // nothing held: dims stay
  EXPECT_EQ(f.dims(), (Vec3i{{6, 4, 3}}));
  f.linear();
  // Here free() has storage to release, so it also resets the dims to zero. Code that wants to
  // reuse the grid afterwards must resize it first.
  f.free();
  EXPECT_EQ(f.dims(), (Vec3i{{0, 0, 0}}));
  EXPECT_EQ(cuda_emu::live_allocations(), 0);
}

TEST_F(DeviceField, TransfersAreBitExactAndCounted) {
  struct Case {
    int nx, ny, nz;
    bool pitched;
  } cases[] = {{1, 1, 1, true}, {7, 3, 2, true}, {65, 5, 4, true}, {13, 9, 3, false}};
  for (const Case& c : cases) {
    cuda_transfer_counts = CUDATransferCounts();
    Field h = make_grid(c.nx, c.ny, c.nz);
    h(0, 0, 0) = -0.0f;
    // NaN never equals itself and -0 equals 0, so these two cells call for a comparison of bits,
    // not of values. In the 1x1x1 case both writes hit the same cell and the NaN remains.
    h(c.nx - 1, c.ny - 1, c.nz - 1) = std::nanf("");
    CUDAField d;
    d.set_pitched(c.pitched);
    d.upload(h);
    Field back;
    d.download(back);
    EXPECT_TRUE(same_cells(h, back)) << c.nx << "x" << c.ny << "x" << c.nz;
    EXPECT_EQ(cuda_transfer_counts.uploads, 1);
    EXPECT_EQ(cuda_transfer_counts.downloads, 1);
    CUDAField e;
    e.copy_from(d);  // device to device: no transfer counted
    // The host grid is emptied first so that the result of the previous download cannot pass for
    // this one.
    back = Field();
    e.download(back);
    EXPECT_TRUE(same_cells(h, back));
    EXPECT_EQ(cuda_transfer_counts.downloads, 2);
    EXPECT_TRUE(d.has_naninf());
  }
}

TEST_F(DeviceField, DownloadOfEmptyFieldEmptiesHost) {
  Field h = make_grid(4, 4, 4);
  CUDAField d;
  // The empty dims carry over to the host grid, which gives up its old 4x4x4 storage instead of
  // keeping stale cells.
  d.download(h);
  EXPECT_EQ(h.voxel_count(), 0u);
  EXPECT_EQ(h.data(), nullptr);
}

TEST_F(DeviceField, BoxUploadZeroesOutsideAndRefusesBoxesOutsideTheGrid) {
  const Field h = make_grid(6, 5, 4);
  CUDAField d;
  // Both corners of the box are inclusive, so x runs over 1, 2 and 3. Cells outside it must read
  // zero and not whatever the new device memory held.
  d.upload(h, AABBoxT<int, 3>(Vec3i{{1, 2, 0}}, Vec3i{{3, 4, 2}}));
  Field back;
  d.download(back);
  for (int z = 0; z < 4; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 6; ++x) {
        const bool in = x >= 1 && x <= 3 && y >= 2 && y <= 4 && z <= 2;
        EXPECT_EQ(back(x, y, z), in ? h(x, y, z) : 0.0f);
      }
  // Since the corners are inclusive, a maximum of 6 in x is already one past the last cell, 5, and
  // a maximum of 4 in z is one past 3. The middle box fails on its minimum.
  const AABBoxT<int, 3> bad[] = {{Vec3i{{0, 0, 0}}, Vec3i{{6, 4, 3}}},
                                 {Vec3i{{-1, 0, 0}}, Vec3i{{2, 2, 2}}},
                                 {Vec3i{{0, 0, 3}}, Vec3i{{1, 1, 4}}}};
  for (const auto& b : bad) {
    // The count is taken before each attempt to show that the box is checked before any copy
    // starts.
    const int uploads = cuda_transfer_counts.uploads;
    EXPECT_THROW(d.upload(h, b), Exception);
    EXPECT_EQ(cuda_transfer_counts.uploads, uploads);
  }
  // An empty box copies nothing and leaves zeros.
  d.upload(h, AABBoxT<int, 3>());
  d.download(back);
  EXPECT_EQ(back(3, 3, 3), 0.0f);
}

TEST_F(DeviceField, ResizeShifted) {
  const Field h = make_grid(5, 4, 3);
  struct Case {
    // The cases cover a shift by one, a negative offset with a grown size, a plain crop and a
    // shift past the whole grid. With offset -2 the new columns 0 and 1 lie outside the old grid
    // and get the fill value; with offset 9 every cell does.
    Vec3i offset, dims;
  } cases[] = {{{{1, 0, 0}}, {{5, 4, 3}}}, {{{-2, 1, 0}}, {{6, 3, 4}}}, {{{0, 0, 0}}, {{2, 2, 2}}}, {{{9, 0, 0}}, {{3, 3, 3}}}};
  for (const Case& c : cases) {
    CUDAField d, scratch;
    d.upload(h);
    d.resize_shifted(c.offset, c.dims, scratch, -1.5f);
    Field got, expect(c.dims[0], c.dims[1], c.dims[2]);
    expect.copy(h, c.offset, -1.5f);
    d.download(got);
    EXPECT_TRUE(same_cells(expect, got)) << c.offset[0] << "," << c.offset[1] << "," << c.offset[2];
    // The old storage ends up in the scratch grid, so its previous size and contents are gone
    // after the call.
    EXPECT_EQ(scratch.dims(), h.dims());  // the scratch holds the old storage
  }
}

TEST(DeviceLaunchConfig, SearchOrder) {
  // The grid is the size divided by block times cells per thread, rounded up: 130 cells at 4 per
  // thread and 32 threads need 2 blocks. For 600000 rows a block height of 4 would give 150000
  // blocks, above CUDA's limit of 65535 in y, so the search goes on to height 16 and 37500 blocks.
  struct Case {
    int max_threads;
    Vec3i dims, per_thread;
    Dim3 block, grid;
  } cases[] = {
      {1024, {{256, 256, 256}}, {{1, 1, 1}}, {32, 4, 2}, {8, 64, 128}},
      {128, {{64, 64, 64}}, {{1, 1, 1}}, {16, 2, 1}, {4, 32, 64}},
      {1024, {{130, 1, 1}}, {{4, 1, 1}}, {32, 4, 2}, {2, 1, 1}},
      {1024, {{1, 200000, 1}}, {{1, 1, 1}}, {32, 4, 2}, {1, 50000, 1}},
      {1024, {{1, 600000, 1}}, {{1, 1, 1}}, {32, 16, 1}, {1, 37500, 1}},
  };
  for (const Case& c : cases) {
    Dim3 grid, block;
    CudaKernelAttributes a;
    a.maxThreadsPerBlock = c.max_threads;
    compute_launch_config(a, c.dims, grid, block, c.per_thread);
    EXPECT_EQ((std::array<unsigned, 6>{block.x, block.y, block.z, grid.x, grid.y, grid.z}),
              (std::array<unsigned, 6>{c.block.x, c.block.y, c.block.z, c.grid.x, c.grid.y, c.grid.z}));
  }
  CudaKernelAttributes tiny;
  // With eight threads allowed no shape fits, and the search must end in an exception and not in
  // an empty or oversized launch.
  tiny.maxThreadsPerBlock = 8;
  Dim3 g, b;
  try {
    compute_launch_config(tiny, Vec3i{{4, 4, 4}}, g, b, Vec3i{{1, 1, 1}});
    FAIL() << "no shape should fit";
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 719);
    // The exception is caught by its base type, so the cast checks that the object thrown really
    // is the derived one, which callers may catch separately.
    EXPECT_NE(dynamic_cast<const LaunchConfigException*>(&e), nullptr);
  }
}

TEST_F(DeviceField, InjectedErrorsCarryCodeFileAndLine) {
  const Field h = make_grid(4, 4, 4);
  struct Case {
    int code;
  } cases[] = {{2}, {700}, {1}};
  for (const Case& c : cases) {
    CUDAField d;
    cuda_emu::fail_calls(c.code);
    try {
      d.upload(h);
      FAIL() << "expected failure " << c.code;
    } catch (const CUDAException& e) {
      EXPECT_EQ(e.code(), c.code);
      const std::string what = e.what();
      EXPECT_EQ(what.rfind("CUDAException in Core/math/cuda_field:", 0), 0u) << what;
      EXPECT_NE(what.find(cuda_error_string(c.code)), std::string::npos) << what;
    }
    // A failed upload must not leave storage behind, since its contents would be undefined and a
    // later download would read them.
    EXPECT_FALSE(d.has_linear());
  }
  // Allocation failure after N allocations: the field keeps its dims, no storage.
  cuda_emu::fail_allocations_after(1);
  CUDAField a, b;
  a.upload(h);
  // The single permitted allocation went to a, so this one fails. The dims are set before the
  // storage is requested, which leaves b with the size of h and zero bytes.
  EXPECT_THROW(b.upload(h), CUDAException);
  EXPECT_EQ(b.dims(), h.dims());
  EXPECT_EQ(b.bytes(), 0u);
}

TEST_F(DeviceField, KernelsMatchTheirCpuTwins) {
  Field h = make_grid(37, 6, 5);
  h(3, 2, 1) = -50.0f;
  // The maximum sits in the very last cell, so a reduction that stops short at the end of a row,
  // column or slice would miss it.
  h(36, 5, 4) = 1e6f;
  CUDAField d;
  d.upload(h);
  EXPECT_EQ(cuda_min(d), min(h));
  EXPECT_EQ(cuda_max(d), max(h));
  CUDAField empty;
  // With no cells to look at, the reductions return their start values, the largest float for the
  // minimum and its negative for the maximum. Callers must not take these for field values.
  EXPECT_EQ(cuda_min(empty), 3.4028235e38f);
  EXPECT_EQ(cuda_max(empty), -3.4028235e38f);

  cuda_set(d, Vec4f{{2.5f, 2.5f, 2.5f, 2.5f}});
  Field back;
  d.download(back);
  Field ref(37, 6, 5);
  set(ref, 2.5f);
  EXPECT_TRUE(same_cells(ref, back));

  // Borders at depth 1: a plain loop gives the expected grid.
  cuda_set_border(&d, 1, 9.0f);
  d.download(back);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 37; ++x) {
        // Depth 1 addresses the planes one cell in from each side, 1 and 35 for a width of 37.
        // Whole planes are set, so the outer cell (0, 1, 0) changes too, while (0, 0, 0) does not.
        const bool b = x == 1 || x == 35 || y == 1 || y == 4 || z == 1 || z == 3;
        EXPECT_EQ(back(x, y, z), b ? 9.0f : 2.5f);
      }
}

TEST_F(DeviceField, ActiveBoxOfInteriorCells) {
  // This is 2 to the power 30. With no active cell the box keeps min at +e and max at -e, an
  // inverted box that any real cell would replace. A grid two cells wide has no interior and ends
  // up there as well.
  const int e = 1073741824;
  struct Case {
    Vec3i dims;
    std::vector<Vec3i> active;
    AABBoxT<int, 3> expect;
  } cases[] = {
      {{{40, 9, 7}}, {{{3, 2, 1}}, {{35, 5, 4}}}, {Vec3i{{3, 2, 1}}, Vec3i{{35, 5, 4}}}},
      {{{40, 9, 7}}, {{{0, 4, 4}}, {{20, 4, 4}}}, {Vec3i{{20, 4, 4}}, Vec3i{{20, 4, 4}}}},  // border cells do not count
      {{{40, 9, 7}}, {}, {Vec3i{{e, e, e}}, Vec3i{{-e, -e, -e}}}},
      {{{2, 9, 7}}, {{{1, 4, 4}}}, {Vec3i{{e, e, e}}, Vec3i{{-e, -e, -e}}}},
  };
  for (const Case& c : cases) {
    Field h(c.dims[0], c.dims[1], c.dims[2]);
    set(h, 0.5f);
    for (const Vec3i& p : c.active) h(p[0], p[1], p[2]) = -2.0f;
    // In the wider grids this is an interior cell, so counting the NaN as active would pull the
    // minimum down to (1, 1, 1).
    h(1, 1, 1) = std::nanf("");  // never active
    CUDAField d;
    d.upload(h);
    EXPECT_EQ(find_active_box(d, 1.0f), c.expect);
  }
}

// Plain-loop reach of the staggered velocity (clipped search box, displaced
// face positions, rounded back to cells).
AABBoxT<int, 3> reach(AABBoxT<int, 3> s, const Field* c[3], float step) {
  const int dims[3] = {c[0]->nx() - 1, c[0]->ny(), c[0]->nz()};
  for (int a = 0; a < 3; ++a) {
    s.min[a] = std::max(s.min[a], 0);
    s.max[a] = std::min(s.max[a], dims[a] - 1);
  }
  AABBoxT<int, 3> r;
  for (int a = 0; a < 3; ++a) {
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    // Each component has one more face than cells along its own axis, hence the extra step there.
    // At rest, cells 4 to 8 have faces at 3.5 to 8.5, and the rounding below gives 4 and 8 again.
    // The result is not clipped: face 4 at velocity -2.5 and step 2 lands at -1.5 and yields -1.
    for (int z = s.min[2]; z <= s.max[2] + (a == 2); ++z)
      for (int y = s.min[1]; y <= s.max[1] + (a == 1); ++y)
        for (int x = s.min[0]; x <= s.max[0] + (a == 0); ++x) {
          const int i = a == 0 ? x : (a == 1 ? y : z);
          const float p = (float(i) - 0.5f) + step * (*c[a])(x, y, z);
          lo = std::min(lo, p);
          hi = std::max(hi, p);
        }
    r.min[a] = int(std::floor(lo + 0.5f));
    r.max[a] = int(std::ceil(hi - 0.5f));
  }
  return r;
}

TEST_F(DeviceField, AdvectionBufferReach) {
  const int nx = 20, ny = 9, nz = 7;
  Field u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1);
  set(u, 0.0f);
  set(v, 0.0f);
  set(w, 0.0f);
  CUDAField du, dv, dw;
  const AABBoxT<int, 3> box(Vec3i{{4, 2, 1}}, Vec3i{{8, 5, 3}});
  du.upload(u);
  dv.upload(v);
  dw.upload(w);
  EXPECT_EQ(advection_buffer(box, du, dv, dw, 1.0f), box);  // at rest: the box itself
  u(6, 3, 2) = 3.0f;   // pushes right
  u(4, 2, 1) = -2.5f;  // pushes left
  // Face 6 is the upper face of the last box row, 5, so it is seen only if the search includes the
  // closing face. At step 1 it moves from 5.5 to 6.75 and extends the box to row 7.
  v(5, 6, 2) = 1.25f;
  w(7, 4, 1) = -4.0f;
  du.upload(u);
  dv.upload(v);
  dw.upload(w);
  const Field* c[3] = {&u, &v, &w};
  for (float step : {0.5f, 1.0f, 2.0f}) {
    EXPECT_EQ(advection_buffer(box, du, dv, dw, step), reach(box, c, step)) << step;
    // This box sticks out on all sides and must be clipped to the grid before any velocity is
    // read.
    const AABBoxT<int, 3> big(Vec3i{{-3, -3, -3}}, Vec3i{{40, 40, 40}});
    EXPECT_EQ(advection_buffer(big, du, dv, dw, step), reach(big, c, step)) << step;
  }
  const AABBoxT<int, 3> empty = advection_buffer(AABBoxT<int, 3>(), du, dv, dw, 1.0f);
  EXPECT_EQ(empty.min[0], 2147483647);
  EXPECT_EQ(empty.max[0], -2147483647);
  // The y component needs ny + 1 rows. A grid with the cell dims is refused, because reading its
  // closing faces would run past the end.
  CUDAField bad(nx, ny, nz);
  EXPECT_THROW(advection_buffer(box, du, bad, dw, 1.0f), FieldDimensionMismatchException);
}

TEST_F(DeviceField, FiltersMatchCpuBitForBit) {
  const Field src = make_grid(19, 7, 6);
  Field filter(4, 1, 1);
  const float taps[4] = {0.4f, 0.2f, 0.08f, 0.02f};
  for (int i = 0; i < 4; ++i) filter(i, 0, 0) = taps[i];
  for (double radius : {0.5, 1.0, 2.5}) {
    Field a = make_grid(19, 7, 6), t(19, 7, 6);
    box_blur3D(a, t, radius);
    CUDAField da, dt;
    da.upload(src);
    dt.upload(src);
    box_blur3D(da, dt, radius);
    Field got;
    da.download(got);
    // Floating point sums depend on their order, so equal bits require both versions to add the
    // same terms in the same sequence. A change to one loop has to be made in the other too.
    EXPECT_TRUE(same_cells(a, got)) << radius;
  }
  Field a = make_grid(19, 7, 6), t(19, 7, 6);
  convolve3D(filter, a, t);
  CUDAField df, da, dt(19, 7, 6);
  df.upload(filter);
  da.upload(src);
  cuda_convolve3D(df, da, dt);
  Field got;
  da.download(got);
  EXPECT_TRUE(same_cells(a, got));

  // The scratch grid must have the dims of the field. It is checked and not resized, unlike the
  // host grid of a download.
  CUDAField wrong(3, 3, 3);
  EXPECT_THROW(cuda_convolve3D(df, da, wrong), FieldDimensionMismatchException);
}

}  // namespace
