// Element-wise, centre-to-face, slice, face and edge kernels on the emulated
// device against their CPU twins (or plain loops where the twin is a loop of
// another area).
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_border.h"
#include "Core/math/field_iteration.h"
#include "Core/math/field_operators.h"
#include "Core/math/field_ops.h"
#include "Core/math/field_resample.h"
#include "gpu_support.h"

using namespace vlx;
using test_support::contains;
using test_support::random_grid;
using test_support::same_cells;
using test_support::storage_of;
using test_support::to_host;

namespace {

// Runs each field kernel on the emulated device and its CPU counterpart on equal input, then
// demands equal cells. Inputs come from random_grid with fixed seeds, so both sides start alike
// and a failure can be repeated. The usual path is to upload the host grid, change both copies and
// read the device copy back with to_host. Where the CPU has no matching function, a loop in the
// test writes the expected cells. Two tests look past the cells, at the raw storage of a row and
// at the errors for mismatched sizes.
class DeviceFieldOps : public test_support::EmulatedDevice {};

// Kernels work on groups of four cells along x. Each width here is one more than a multiple of
// four (5, 37, 1, 13, 1), so the last group of a row always holds a single real cell.
const Vec3i kShapes[] = {{{5, 1, 1}}, {{37, 6, 5}}, {{1, 1, 1}}, {{13, 4, 3}}, {{1, 7, 2}}};

TEST_F(DeviceFieldOps, ElementwiseKernelsMatchTheirTwins) {
  using Gpu = std::function<void(CUDAField&, CUDAField&, CUDAField&)>;
  using Cpu = std::function<void(Field&, const Field&, const Field&)>;
  const float a = -1.75f;
  // Both callables have one shape, output then two inputs, so a single loop can run them all;
  // operations with fewer inputs ignore the rest. The clamps ignore both and work on the output's
  // own cells. With lo above hi the result depends on which bound is applied last, so that row
  // pins the order.
  struct Op {
    const char* name;
    Gpu gpu;
    Cpu cpu;
  } ops[] = {
      {"axpy", [&](CUDAField& o, CUDAField& x, CUDAField& y) { cuda_axpy(o, x, y, a); },
       [&](Field& o, const Field& x, const Field& y) { axpy(o, x, y, a); }},
      {"scal", [&](CUDAField& o, CUDAField& x, CUDAField&) { cuda_scal(o, x, a); },
       [&](Field& o, const Field& x, const Field&) { scal(o, x, a); }},
      {"min_a_x", [&](CUDAField& o, CUDAField& x, CUDAField&) { cuda_min_a_x(o, x, 0.3f); },
       [&](Field& o, const Field& x, const Field&) { min_a_x(o, x, 0.3f); }},
      {"max_ax_y", [&](CUDAField& o, CUDAField& x, CUDAField& y) { cuda_max_ax_y(o, x, y, a); },
       [&](Field& o, const Field& x, const Field& y) { max_ax_y(o, x, y, a); }},
      {"add", [&](CUDAField& o, CUDAField& x, CUDAField&) { cuda_add(o, x, 0.1f); },
       [&](Field& o, const Field& x, const Field&) { add(o, x, 0.1f); }},
      {"add_max0", [&](CUDAField& o, CUDAField& x, CUDAField&) { cuda_add_max0(o, x, -0.2f); },
       [&](Field& o, const Field& x, const Field&) { add_max0(o, x, -0.2f); }},
      {"max_a_x", [&](CUDAField& o, CUDAField& x, CUDAField&) { cuda_max_a_x(o, x, -0.4f); },
       [&](Field& o, const Field& x, const Field&) { max_a_x(o, x, -0.4f); }},
      {"clamp", [&](CUDAField& o, CUDAField&, CUDAField&) { cuda_clamp(o, -0.5f, 0.7f); },
       [&](Field& o, const Field&, const Field&) { iterate_unary(o, o, ClampOperator{-0.5f, 0.7f}); }},
      {"clamp lo > hi", [&](CUDAField& o, CUDAField&, CUDAField&) { cuda_clamp(o, 0.9f, -0.9f); },
       [&](Field& o, const Field&, const Field&) { iterate_unary(o, o, ClampOperator{0.9f, -0.9f}); }},
      {"set", [&](CUDAField& o, CUDAField&, CUDAField&) { cuda_set(o, 2.5f); },
       [&](Field& o, const Field&, const Field&) { set(o, 2.5f); }},
  };
  for (const Vec3i& d : kShapes)
    for (const Op& op : ops)
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(std::string(op.name) + (in_place ? " in place " : " ") + std::to_string(d[0]) + "x" +
                     std::to_string(d[1]) + "x" + std::to_string(d[2]));
        Field x = random_grid(d[0], d[1], d[2], -2.f, 2.f, 1), y = random_grid(d[0], d[1], d[2], -2.f, 2.f, 2);
        // A comparison with NaN is false, so the result of a minimum, maximum or clamp depends on
        // the order of its operands. This cell makes the kernels keep the same order as their
        // twins.
        x(0, 0, 0) = std::nanf("");
        // Seed 3 is used again for the device output below. The clamps read the old output, so
        // both sides must start from the same cells, and a cell that a kernel fails to write will
        // not pass by chance.
        Field expect = random_grid(d[0], d[1], d[2], -2.f, 2.f, 3);
        if (in_place) copy_field(expect, x);
        // In place the output is passed as the first input as well, so the twin meets the same
        // aliasing as the kernel, where out is then a reference to dx.
        op.cpu(expect, in_place ? expect : x, y);
        CUDAField dx, dy, dout;
        dx.upload(x);
        dy.upload(y);
        dout.upload(random_grid(d[0], d[1], d[2], -2.f, 2.f, 3));
        CUDAField& out = in_place ? dx : dout;
        op.gpu(out, dx, dy);
        EXPECT_TRUE(same_cells(to_host(out), expect));
      }
}

// Four x-elements per thread: the thread of the last group of a 5-cell row
// also writes the row's spare elements 5 .. 7, from the input's spare
// elements, and nothing beyond.
TEST_F(DeviceFieldOps, TheLastGroupOfARowReachesIntoItsSpareElements) {
  CUDAField x, out;
  x.upload(random_grid(5, 1, 1, -1.f, 1.f, 4));
  out.upload(random_grid(5, 1, 1, -1.f, 1.f, 5));
  // storage_of gives the whole allocation, spare elements included, which to_host would leave out.
  // Both copies are taken before the kernel runs.
  const std::vector<float> xs = storage_of(x), before = storage_of(out);
  cuda_scal(out, x, 2.0f);
  std::vector<float> s = storage_of(out);
  // Five cells take two groups of four, so elements 0 to 7 are written: 0 to 4 are cells and 5 to
  // 7 are spare.
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s[size_t(i)], 2.0f * xs[size_t(i)]) << i;
  // The rest is compared as bytes, since it was never given values and may hold NaN, which is not
  // equal to itself.
  EXPECT_EQ(std::memcmp(&s[8], &before[8], (s.size() - 8) * sizeof(float)), 0);
  cuda_set(out, 4.0f);
  // s is a host copy, so it has to be fetched again after the second kernel; before still serves
  // for the tail, which the first kernel left alone.
  s = storage_of(out);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(s[size_t(i)], 4.0f);
  EXPECT_EQ(std::memcmp(&s[8], &before[8], (s.size() - 8) * sizeof(float)), 0);
}

TEST_F(DeviceFieldOps, DimensionRulesAndTheirLines) {
  // b differs from the other two in z alone, so a check that leaves out the last axis would let it
  // through.
  CUDAField a(3, 4, 5), b(3, 4, 6), c(3, 4, 5);
  // The message must name the source position of the check, so these numbers have to follow when
  // lines move in the kernel source. cuda_axpy appears twice, once for each input. The
  // centre-to-face call fails although its four fields have equal sizes, because faces need one
  // more cell along their own axis.
  struct Case {
    int line;
    std::function<void()> call;
  } cases[] = {
      {487, [&] { cuda_axpy(a, c, b, 1.f); }},    {487, [&] { cuda_axpy(a, b, c, 1.f); }},
      {509, [&] { cuda_scal(a, b, 1.f); }},       {531, [&] { cuda_min_a_x(a, b, 1.f); }},
      {553, [&] { cuda_max_ax_y(a, c, b, 1.f); }}, {575, [&] { cuda_add(a, b, 1.f); }},
      {597, [&] { cuda_add_max0(a, b, 1.f); }},   {668, [&] { cuda_max_a_x(a, b, 1.f); }},
      {627, [&] { cuda_add_center_to_mac(a, a, a, c, 1.f, 1.f, 1.f); }},
      {227, [&] { cuda_copy_border(a, b); }},
  };
  for (const Case& k : cases) {
    try {
      k.call();
      ADD_FAILURE() << "line " << k.line << " accepted mismatched fields";
    } catch (const FieldDimensionMismatchException& e) {
      EXPECT_TRUE(contains(e.what(), "Core/math/cuda_field_kernels:" + std::to_string(k.line))) << e.what();
    }
  }
  // The three fields are still alive here, so their constructors have not allocated either: memory
  // comes later, and a size error comes before it.
  EXPECT_EQ(cuda_emu::live_allocations(), 0);  // nothing was made
}

TEST_F(DeviceFieldOps, CenterToFaceMatchesItsTwin) {
  // a, b and d are the factors for the x, y and z faces. The second row has zero for x and z, so
  // only the y faces get a contribution; the later rows are small grids, one of them a single cell
  // high.
  struct Case {
    Vec3i c;
    float a, b, d;
  } cases[] = {{{{7, 5, 4}}, 1.5f, -0.5f, 0.25f},
               {{{7, 5, 4}}, 0.f, 2.f, 0.f},
               {{{3, 3, 3}}, 1.f, 1.f, 1.f},
               {{{2, 5, 5}}, 1.f, 1.f, 1.f},
               {{{6, 1, 5}}, 1.f, 1.f, 1.f}};
  for (const Case& k : cases) {
    const int nx = k.c[0], ny = k.c[1], nz = k.c[2];
    SCOPED_TRACE(std::to_string(nx) + "x" + std::to_string(ny) + "x" + std::to_string(nz));
    Field c = random_grid(nx, ny, nz, -1.f, 2.f, 6);  // values outside [0, 1] count clamped
    Field u = random_grid(nx + 1, ny, nz, -1.f, 1.f, 7), v = random_grid(nx, ny + 1, nz, -1.f, 1.f, 8),
          w = random_grid(nx, ny, nz + 1, -1.f, 1.f, 9);
    CUDAField du, dv, dw, dc;
    du.upload(u);
    dv.upload(v);
    dw.upload(w);
    dc.upload(c);
    // The CPU form changes u, v and w in place, so it runs after the uploads; otherwise the device
    // would start from faces already updated.
    add_center_to_mac(u, v, w, c, k.a, k.b, k.d);
    cuda_add_center_to_mac(du, dv, dw, dc, k.a, k.b, k.d);
    EXPECT_TRUE(same_cells(to_host(du), u));
    EXPECT_TRUE(same_cells(to_host(dv), v));
    EXPECT_TRUE(same_cells(to_host(dw), w));
  }
}

// ---- slices, faces and edges ----------------------------------------------------

const Vec3i kBorderShapes[] = {{{7, 5, 3}}, {{1, 4, 3}}, {{6, 1, 1}}, {{2, 2, 2}}, {{2, 5, 4}}};

// The seed is fixed, so each call with the same shape gives the same grid. The NaN sits in the
// corner, which lies in the first slice of all three axes.
Field border_grid(const Vec3i& d) {
  Field h = random_grid(d[0], d[1], d[2], -2.f, 2.f, 11);
  h(0, 0, 0) = std::nanf("");
  return h;
}

// Turns an axis number into the matching slice loop, so that tests can loop over axes in step with
// their tables of kernels.
template <class Op>
void cpu_slice(Field& h, int axis, int i, const Op& op) {
  if (axis == 0) iterate_x_slice(h, i, op);
  else if (axis == 1) iterate_y_slice(h, i, op);
  else iterate_z_slice(h, i, op);
}

TEST_F(DeviceFieldOps, SliceKernelsMatchTheCpuSliceLoops) {
  using Slice = void (*)(CUDAField&, int);
  using SetSlice = void (*)(CUDAField&, int, float);
  // The tables are indexed by axis, as in cpu_slice: 0 is x, 1 is y and 2 is z.
  const SetSlice set_slice[3] = {cuda_set_x_slice, cuda_set_y_slice, cuda_set_z_slice};
  const Slice min0[3] = {cuda_min0_x_slice, cuda_min0_y_slice, cuda_min0_z_slice};
  const Slice max0[3] = {cuda_max0_x_slice, cuda_max0_y_slice, cuda_max0_z_slice};
  for (const Vec3i& d : kBorderShapes)
    for (int axis = 0; axis < 3; ++axis)
      for (int i : {-1, 0, 1, d[axis] - 1, d[axis]}) {
        SCOPED_TRACE(std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]) + " axis " +
                     std::to_string(axis) + " slice " + std::to_string(i));
        Field h = border_grid(d);
        CUDAField g;
        g.upload(h);
        cpu_slice(h, axis, i, SetBorderOper{-3.5f});
        set_slice[axis](g, i, -3.5f);
        // The three operations act on one grid in turn. With 7 cells and i = 0 they take slices 0,
        // 1 and 6. The remainder keeps this second index inside the grid even for i = -1, which
        // gives 0, while the third mirrors i and so leaves the grid whenever i does: -1 becomes 7.
        cpu_slice(h, axis, (i + 1) % d[axis], Min0Oper{});
        min0[axis](g, (i + 1) % d[axis]);
        cpu_slice(h, axis, d[axis] - 1 - i, Max0Oper{});
        max0[axis](g, d[axis] - 1 - i);
        EXPECT_TRUE(same_cells(to_host(g), h));
      }
}

TEST_F(DeviceFieldOps, CopySlicesTakeTheSourceSlice) {
  using CopySlice = void (*)(CUDAField&, int, const CUDAFieldPtr&);
  const CopySlice copy[3] = {cuda_copy_x_slice, cuda_copy_y_slice, cuda_copy_z_slice};
  for (const Vec3i& d : kBorderShapes)
    for (int axis = 0; axis < 3; ++axis) {
      const Field src = random_grid(d[0], d[1], d[2], -2.f, 2.f, 12);
      Field h = border_grid(d);
      CUDAField g, s;
      s.set_pitched(false);  // another row pitch than the destination's
      s.upload(src);
      g.upload(h);
      const int i = d[axis] - 1;
      copy[axis](g, i, CUDAFieldPtr(s));
      // The expected cells come from a plain loop: those whose index along the axis is i take the
      // source value, the others keep theirs.
      for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
          for (int x = 0; x < d[0]; ++x)
            if ((axis == 0 ? x : (axis == 1 ? y : z)) == i) h(x, y, z) = src(x, y, z);
      EXPECT_TRUE(same_cells(to_host(g), h)) << axis;
    }
}

TEST_F(DeviceFieldOps, FaceLaunchersMatchTheCpuBorders) {
  for (const Vec3i& d : kBorderShapes) {
    SCOPED_TRACE(std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]));
    // A layer of 6 is thicker than every shape here is high or deep, so layers from opposite faces
    // overlap and must be kept inside the grid.
    for (int layer : {0, 1, 6}) {
      Field h = border_grid(d);
      CUDAField g;
      g.upload(h);
      // The two forms take their arguments in a different order: value then layer on the CPU,
      // layer then value on the device.
      set_border(h, 1.25f, layer);
      cuda_set_border(g, layer, 1.25f);
      EXPECT_TRUE(same_cells(to_host(g), h)) << "set_border " << layer;
    }
    {  // zero gradient at depth 1, the CPU's axis and face order
      Field h = border_grid(d);
      CUDAField g;
      g.upload(h);
      clamp_border_x(h, 1);
      clamp_border_y(h, 1);
      clamp_border_z(h, 1);
      cuda_clamp_border(g);
      EXPECT_TRUE(same_cells(to_host(g), h)) << "clamp_border";
    }
    {  // outward flow only
      Field h = border_grid(d);
      CUDAField g;
      g.upload(h);
      // On an axis of one cell the first and last slice are the same, so both operators act on the
      // same cells and their order counts.
      for (int axis = 0; axis < 3; ++axis) {
        cpu_slice(h, axis, 0, Min0Oper{});
        cpu_slice(h, axis, d[axis] - 1, Max0Oper{});
      }
      cuda_min0_max0_border_x(g);
      cuda_min0_max0_border_y(g);
      cuda_min0_max0_border_z(g);
      EXPECT_TRUE(same_cells(to_host(g), h)) << "min0/max0";
    }
    {  // the six outer faces from another field
      // The source lies between 5 and 6 and the target between -2 and 2, so a face cell that was
      // not copied, or an inner one that was, cannot match by chance.
      const Field src = random_grid(d[0], d[1], d[2], 5.f, 6.f, 13);
      Field h = border_grid(d);
      CUDAField g, s;
      g.upload(h);
      s.upload(src);
      cuda_copy_border(g, s);
      for (int z = 0; z < d[2]; ++z)
        for (int y = 0; y < d[1]; ++y)
          for (int x = 0; x < d[0]; ++x)
            if (x == 0 || y == 0 || z == 0 || x == d[0] - 1 || y == d[1] - 1 || z == d[2] - 1) h(x, y, z) = src(x, y, z);
      EXPECT_TRUE(same_cells(to_host(g), h)) << "copy_border";
    }
  }
}

TEST_F(DeviceFieldOps, EdgesAndCorners) {
  // The smallest cube is all corners, the 6x1x3 shape has no separate edges along one axis, and
  // the large one has three different lengths, so a mix-up of axes shows.
  const Vec3i shapes[] = {{{2, 2, 2}}, {{5, 4, 3}}, {{9, 40, 33}}, {{6, 1, 3}}, {{130, 131, 132}}};
  for (const Vec3i& d : shapes) {
    Field h = random_grid(d[0], d[1], d[2], -1.f, 1.f, 14);
    CUDAField g;
    g.upload(h);
    cuda_set_edges(g, 7.f);
    // A grid with an axis of a single cell is expected to come back unchanged, as opposite faces
    // coincide there.
    const bool thin = d[0] < 2 || d[1] < 2 || d[2] < 2;
    for (int z = 0; z < d[2]; ++z)
      for (int y = 0; y < d[1]; ++y)
        for (int x = 0; x < d[0]; ++x) {
          // Counts the axes on which the cell lies at an end: 1 is a face, 2 an edge, 3 a corner.
          // In the 5x4x3 grid (0, 1, 1) counts 1 and keeps its value, while (0, 0, 1) counts 2 and
          // (4, 3, 2) counts 3, so both become 7.
          const int at_border = (x == 0 || x == d[0] - 1) + (y == 0 || y == d[1] - 1) + (z == 0 || z == d[2] - 1);
          if (!thin && at_border >= 2) h(x, y, z) = 7.f;
        }
    EXPECT_TRUE(same_cells(to_host(g), h)) << d[0] << "x" << d[1] << "x" << d[2];
  }
}

}  // namespace
