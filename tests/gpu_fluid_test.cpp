// The device fluid operators and the projection's device path on the
// emulated device, against their CPU twins: per-cell parity, operand checks,
// failed launches, whole projections, and the fall-back to the CPU when a
// device allocation fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/active_box.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/projection_operators.h"
#include "Core/simulation/solid_velocity_constraint.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/velocity_projection.h"
#include "gpu_support.h"
#include "solver_support.h"

namespace {

using vlx::CUDAField;
using vlx::Field;
using test_support::random_grid;
using test_support::same_cells;
using test_support::copy_of;
using test_support::largest_difference;
using test_support::to_host;
using test_support::upload;

class DeviceFluid : public test_support::EmulatedDevice {};


// Cell grids, face grids, solid velocities and a solid of one size, on the
// host and (as copies) on the device.
struct Operands {
  // Cells per axis. A face grid has one more sample along its own axis: for 7x5x3 cells, u is
  // 8x5x3, v is 7x6x3 and w is 7x5x4.
  int n[3];
  Field u, v, w, su, sv, sw, solid, p, cells;
  std::unique_ptr<CUDAField> du, dv, dw, dsu, dsv, dsw, dsolid, dp, dcells;
  // Each grid has its own fixed seed, so two Operands of one size and solid_lo start from the same
  // values, while two grids swapped by mistake would differ. solid_lo is the low end of the solid
  // values: -1 mixes both signs, 0.3 leaves nothing at or below zero. The device copies are taken
  // once, here, so a later change to a host grid needs its own upload.
  Operands(int nx, int ny, int nz, float solid_lo = -1.0f)
      : n{nx, ny, nz},
        u(random_grid(nx + 1, ny, nz, -1.0f, 1.0f, 1)),
        v(random_grid(nx, ny + 1, nz, -1.0f, 1.0f, 2)),
        w(random_grid(nx, ny, nz + 1, -1.0f, 1.0f, 3)),
        su(random_grid(nx + 1, ny, nz, -2.0f, 2.0f, 4)),
        sv(random_grid(nx, ny + 1, nz, -2.0f, 2.0f, 5)),
        sw(random_grid(nx, ny, nz + 1, -2.0f, 2.0f, 6)),
        solid(random_grid(nx, ny, nz, solid_lo, 1.0f, 7)),
        p(random_grid(nx, ny, nz, -1.0f, 1.0f, 8)),
        cells(random_grid(nx, ny, nz, -1.0f, 1.0f, 9)) {
    du = upload(u);
    dv = upload(v);
    dw = upload(w);
    dsu = upload(su);
    dsv = upload(sv);
    dsw = upload(sw);
    dsolid = upload(solid);
    dp = upload(p);
    dcells = upload(cells);
  }
};

// Odd sizes, one-cell axes, rows that need padding, the smallest interior.
const int kSizes[][3] = {{7, 5, 3}, {1, 4, 6}, {6, 1, 3}, {9, 8, 7}, {3, 3, 3}, {2, 2, 2}};

// Each operator runs on the host and on the device from equal operands, and the results are
// compared without a tolerance. The operators are chained on one set of operands: the divergence
// reads u, v and w first, then the gradient changes them in place, so the order matters to what
// each step sees.
TEST_F(DeviceFluid, OperatorsMatchTheirCpuTwinsBitForBit) {
  for (const auto& n : kSizes) {
    for (bool with_solid : {false, true}) {
      SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << (with_solid ? " solid" : ""));
      Operands o(n[0], n[1], n[2]);
      // Both twins take the solid as an optional pointer, and null selects the path without a
      // solid. The two pointers must agree, or the twins would solve different cases.
      const Field* solid = with_solid ? &o.solid : nullptr;
      CUDAField* dsolid = with_solid ? o.dsolid.get() : nullptr;

      // The scale 1.0 / 0.37, about 2.7027, has no exact binary form. A twin that narrowed it to
      // float at another point could therefore differ in the last bits, which this comparison
      // would show.
      vlx::NegDivergence(o.cells, o.u, o.v, o.w, solid, 1.0 / 0.37);
      vlx::cuda_neg_divergence(*o.dcells, *o.du, *o.dv, *o.dw, dsolid, 1.0 / 0.37);
      EXPECT_TRUE(same_cells(to_host(*o.dcells), o.cells)) << "divergence";

      vlx::subtractPressureGradient(o.u, o.v, o.w, o.p, solid, 0.37f);
      vlx::cuda_subtract_pressure_gradient(*o.du, *o.dv, *o.dw, *o.dp, dsolid, 0.37f);
      // All three components are checked, since the gradient is subtracted from each face grid in
      // place.
      EXPECT_TRUE(same_cells(to_host(*o.du), o.u) && same_cells(to_host(*o.dv), o.v) && same_cells(to_host(*o.dw), o.w))
          << "pressure gradient";
    }
    SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2]);
    // The boundary constraint takes its solid by reference, so it stands outside the loop over
    // with_solid. It gets new operands because the ones above have already been changed by the
    // gradient.
    Operands o(n[0], n[1], n[2]);
    vlx::constrainBoundaryVelocity(o.solid, o.su, o.sv, o.sw, o.u, o.v, o.w);
    vlx::cuda_constrain_boundary_velocity(*o.dsolid, *o.dsu, *o.dsv, *o.dsw, *o.du, *o.dv, *o.dw);
    EXPECT_TRUE(same_cells(to_host(*o.du), o.u) && same_cells(to_host(*o.dv), o.v) && same_cells(to_host(*o.dw), o.w))
        << "boundary velocity";
    EXPECT_TRUE(same_cells(to_host(*o.dsu), o.su)) << "the solid velocity is only read";
  }
}

// The loop compares the twins for both settings of extrapolate. The block after it checks the
// fixture itself, because parity alone would also hold if the random solid had no deep cell or no
// band cell.
TEST_F(DeviceFluid, ChannelInsideSolidMatchesBothRules) {
  // Solid values from -15 to 2: fluid, the extrapolated band (-12, 0] and
  // deeper cells.
  for (const auto& n : {std::vector<int>{9, 8, 7}, std::vector<int>{5, 1, 6}, std::vector<int>{12, 5, 5}}) {
    for (bool extrapolate : {false, true}) {
      SCOPED_TRACE(::testing::Message() << n[0] << "x" << n[1] << "x" << n[2] << " extrapolate " << extrapolate);
      Operands o(n[0], n[1], n[2], -15.0f);
      vlx::set_channel_inside_solid(o.solid, o.cells, extrapolate, 0.5f);
      vlx::cuda_set_channel_inside_solid(*o.dcells, *o.dsolid, extrapolate, 0.5f);
      EXPECT_TRUE(same_cells(to_host(*o.dcells), o.cells));
    }
  }
  // Both kinds of cell occur in the fixture of the rule with extrapolation:
  // a deep cell takes the value, a band cell next to fluid takes a sample.
  Operands o(9, 8, 7, -15.0f);
  // Only the device form runs in this block. The copy holds the channel as it was before the call,
  // which fluid cells must still show afterwards.
  Field before = copy_of(o.cells);
  vlx::cuda_set_channel_inside_solid(*o.dcells, *o.dsolid, true, 0.5f);
  const Field got = to_host(*o.dcells);
  int deep = 0, sampled = 0;
  // The loops visit interior cells only: 1 to 7 of 9 in x, 1 to 6 of 8 in y and 1 to 5 of 7 in z,
  // so each visited cell has a neighbour on all six sides.
  for (int z = 1; z < 6; ++z)
    for (int y = 1; y < 7; ++y)
      for (int x = 1; x < 8; ++x) {
        // For example, s = -13 with a result of 0.5 counts as deep, s = -4 with a result of -0.3
        // counts as sampled, and s = 0.7 must keep its old channel value.
        const float s = o.solid(x, y, z);
        // The comparison adds 0 or 1. A deep cell without the value is not reported here; the
        // parity loop above covers that.
        if (s <= -12.0f) deep += got(x, y, z) == 0.5f;
        if (s <= 0.0f && s > -12.0f && got(x, y, z) != 0.5f) ++sampled;
        if (s > 0.0f) {
          EXPECT_EQ(got(x, y, z), before(x, y, z));
        }
      }
  // One cell of each kind is enough: the counts only prove that both branches of the rule were
  // reached by these seeds.
  EXPECT_GT(deep, 0);
  EXPECT_GT(sampled, 0);
}

// Each call has one operand that does not fit, and must throw from the launcher's own check with
// the launch counter unmoved. This covers launch grids without cells too, where a shortcut for
// empty work placed before the check would hide the mismatch.
TEST_F(DeviceFluid, OperandDimensionsAreComparedBeforeAnyLaunch) {
  Operands o(6, 5, 4);
  // With no cells in x the partners are not all empty: u is 1x5x4, v is 0x6x4 and w is 0x5x5.
  Operands empty(0, 5, 4);
  auto wrong = [](int nx, int ny, int nz) { return upload(Field(nx, ny, nz)); };
  // Each grid is off by one layer for the role it is passed in. For 6x5x4 cells, cell is 6x5x5
  // where a cell grid is due, and face is 6x5x4 where a face grid is due. empty_face is 1x5x5,
  // while the u grid of the empty operands is 1x5x4.
  auto cell = wrong(6, 5, 5), face = wrong(6, 5, 4), empty_face = wrong(1, 5, 5);
  struct Case {
    const char* what;
    int line;  // of the launcher in the error's text
    std::function<void()> call;
  };
  // The number in each row is the source line that the launcher puts into its exception text.
  // Moving code in the kernel source changes these numbers, and the rows have to follow.
  const Case cases[] = {
      {"divergence u", 80, [&] { vlx::cuda_neg_divergence(*o.dcells, *face, *o.dv, *o.dw, nullptr, 1.0); }},
      {"divergence solid", 80,
       [&] { vlx::cuda_neg_divergence(*o.dcells, *o.du, *o.dv, *o.dw, cell.get(), 1.0); }},
      {"empty divergence", 80,
       [&] { vlx::cuda_neg_divergence(*empty.dcells, *empty_face, *empty.dv, *empty.dw, nullptr, 1.0); }},
      {"gradient w", 143, [&] { vlx::cuda_subtract_pressure_gradient(*o.du, *o.dv, *face, *o.dp, nullptr, 1.0f); }},
      {"gradient solid", 143,
       [&] { vlx::cuda_subtract_pressure_gradient(*o.du, *o.dv, *o.dw, *o.dp, cell.get(), 1.0f); }},
      {"constraint solid face", 191, [&] {
         vlx::cuda_constrain_boundary_velocity(*o.dsolid, *o.dsu, *face, *o.dsw, *o.du, *o.dv, *o.dw);
       }},
      {"constraint face", 191, [&] {
         vlx::cuda_constrain_boundary_velocity(*o.dsolid, *o.dsu, *o.dsv, *o.dsw, *o.du, *o.dv, *face);
       }},
      {"channel", 798, [&] { vlx::cuda_set_channel_inside_solid(*o.dcells, *cell, false, 0.0f); }},
      {"empty channel", 798, [&] { vlx::cuda_set_channel_inside_solid(*empty.dcells, *cell, true, 0.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Read anew for each case, so that a launch made by one case is not charged to the next.
    const int launches = cuda_emu::launch_count();
    try {
      c.call();
      // A non-fatal failure, so the remaining cases still run. An exception of another type is not
      // caught here and fails the test as a whole.
      ADD_FAILURE() << "no exception";
    } catch (const vlx::FieldDimensionMismatchException& e) {
      EXPECT_TRUE(test_support::contains(
          e.what(), "Core/simulation/cuda_fluid_tools3d_kernels:" + std::to_string(c.line) + ":"))
          << e.what();
    }
    EXPECT_EQ(cuda_emu::launch_count(), launches);
  }
  // An empty launch grid of fitting operands is no error.
  EXPECT_NO_THROW(vlx::cuda_neg_divergence(*empty.dcells, *empty.du, *empty.dv, *empty.dw, nullptr, 1.0));
  // The sizes agree here, 0x5x4 on both sides, so the call must return quietly although there is
  // nothing to compute.
  EXPECT_NO_THROW(vlx::cuda_set_channel_inside_solid(*empty.dcells, *empty.dsolid, true, 0.0f));
}

TEST_F(DeviceFluid, FailedLaunchRaisesAndLeavesTheOutput) {
  Operands o(7, 6, 5);
  // This first call succeeds and gets one-time work out of the way, so the injected error below
  // meets the launch and not an earlier device call.
  vlx::cuda_subtract_pressure_gradient(*o.du, *o.dv, *o.dw, *o.dp, nullptr, 0.5f);  // attributes cached
  // Taken after the warm-up call, since that call already changed du. The reference is the state
  // just before the failing launch.
  const Field before = to_host(*o.du);
  cuda_emu::fail_calls(vlx::cuda::kErrorLaunchConfig);
  try {
    vlx::cuda_subtract_pressure_gradient(*o.du, *o.dv, *o.dw, *o.dp, nullptr, 0.5f);
    // FAIL returns from the test at once, because the comparison below would say little after a
    // launch that was not refused.
    FAIL() << "the failed launch went unnoticed";
  } catch (const vlx::CUDAException& e) {
    // The driver's code must arrive unchanged in the exception, next to the launcher's place in
    // its text.
    EXPECT_EQ(e.code(), vlx::cuda::kErrorLaunchConfig);
    EXPECT_TRUE(test_support::contains(e.what(), "Core/simulation/cuda_fluid_tools3d_kernels:143:")) << e.what();
  }
  EXPECT_TRUE(same_cells(to_host(*o.du), before));
}

// Each operation is run through its field-holder form and compared with the CPU twin on plain host
// copies. The same exact result is expected whichever side ended up doing the work.
TEST_F(DeviceFluid, FieldHolderOperationsRunOnTheDeviceAndFallBack) {
  const int nx = 9, ny = 6, nz = 5;
  const Field x = random_grid(nx, ny, nz, -2.0f, 2.0f, 21), y = random_grid(nx, ny, nz, -2.0f, 2.0f, 22);
  // The range from -14 to 3 covers fluid cells, the band down to -12 and deeper cells, so the
  // channel rule takes all its branches.
  const Field solid = random_grid(nx, ny, nz, -14.0f, 3.0f, 23);
  struct Ops {
    vlx::MField x, y, out, solid;
    // Set by the infnorm case only. For the other cases it stays 0, as does the reference value it
    // is compared with.
    float value = 0.0f;
  };
  struct Case {
    const char* what;
    std::function<void(Ops&)> run;  // through the field-holder form
    std::function<void(Field& out, Field& x, Field& y, float& value)> cpu;  // the CPU twin on host copies
  };
  // The scal and clamp cases write back into x, while axpy and add write to the separate out. The
  // channel case leaves out the fill value in the field-holder call but passes 0.0f to the CPU
  // twin, so it also fixes the default of that argument at zero.
  const Case cases[] = {
      {"axpy", [](Ops& o) { vlx::axpy(o.out, o.x, o.y, 0.75f); },
       [](Field& out, Field& a, Field& b, float&) { vlx::axpy(out, a, b, 0.75f); }},
      {"add", [](Ops& o) { vlx::add(o.out, o.x, -0.5f); },
       [](Field& out, Field& a, Field&, float&) { vlx::add(out, a, -0.5f); }},
      {"scal", [](Ops& o) { vlx::scal(o.x, o.x, 3.0f); },
       [](Field&, Field& a, Field&, float&) { vlx::scal(a, a, 3.0f); }},
      {"clamp", [](Ops& o) { vlx::clamp(o.x, -1.0f, 0.5f); },
       [](Field&, Field& a, Field&, float&) { vlx::clamp(a, -1.0f, 0.5f); }},
      {"infnorm", [](Ops& o) { o.value = vlx::infnorm(o.x); },
       [](Field&, Field& a, Field&, float& v) { v = vlx::infnorm(a); }},
      {"channel inside solid", [](Ops& o) { vlx::set_channel_inside_solid(o.solid, o.x, true); },
       [&](Field&, Field& a, Field&, float&) { vlx::set_channel_inside_solid(solid, a, true, 0.0f); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The twins work on copies, because scal, clamp and the channel rule overwrite their input and
    // x and y serve the later cases too.
    Field ex = copy_of(x), ey = copy_of(y), eout(nx, ny, nz);
    float evalue = 0.0f;
    c.cpu(eout, ex, ey, evalue);
    // The first callable builds new holders, so a result or a moved field from one run does not
    // reach the next. The second runs the operation and the third checks what it left behind.
    const int allocations = test_support::fail_each_allocation(
        [&] {
          auto o = std::make_unique<Ops>();
          o->x = test_support::mfield_of(x);
          o->y = test_support::mfield_of(y);
          o->solid = test_support::mfield_of(solid);
          return o;
        },
        [&](std::unique_ptr<Ops>& o) { c.run(*o); },
        [&](std::unique_ptr<Ops>& o) {
          // For the in-place operations this is the result. For the others it shows that the input
          // came through unchanged, including after a device attempt was given up.
          EXPECT_TRUE(same_cells(o->x.cpu(), ex));
          // Operations that do not use out leave it without data, and then there is nothing to
          // compare with eout.
          if (o->out.has_data()) {
            EXPECT_TRUE(same_cells(o->out.cpu(), eout));
          }
          EXPECT_EQ(o->value, evalue);
        });
    // At least one device allocation must have been met, or the operation would have been tested
    // on the CPU alone.
    EXPECT_GE(allocations, 1);
  }
}

// An element-wise output takes its input's dimensions on the side the
// operation ran on, whatever it held before, and an output that is one of
// the inputs is computed in place.
TEST_F(DeviceFluid, FieldHolderOutputsTakeTheirInputsShapeOnTheSideThatRan) {
  const int nx = 9, ny = 6, nz = 5;
  const Field x = random_grid(nx, ny, nz, -2.0f, 2.0f, 31), y = random_grid(nx, ny, nz, -2.0f, 2.0f, 32);
  // These dimensions differ from 9x6x5 on the first two axes, so an output that kept its old shape
  // cannot match the expected grid.
  const vlx::VectorT<int, 3> other{{3, 4, 5}};
  struct Ops {
    vlx::MField x, y, out;
  };
  enum Output { kFresh, kDeviceOtherDims, kHostOtherDims, kHostSameDims, kIsX, kIsY };
  struct Case {
    const char* what;
    Output output;
    bool binary;  // max_ax_y(out, x, y, 0.5), else min_a_x(out, x, 0.25)
  };
  // The cases pair an output state with a unary or a binary operation, covering outputs that are
  // empty, on either side, of other dimensions, or one of the inputs.
  const Case cases[] = {
      {"unary, fresh output", kFresh, false},
      {"unary, device output of other dims", kDeviceOtherDims, false},
      {"unary, host output of other dims", kHostOtherDims, false},
      {"unary, in place", kIsX, false},
      {"binary, host output of the same dims", kHostSameDims, true},
      {"binary, device output of other dims", kDeviceOtherDims, true},
      {"binary, output is x", kIsX, true},
      {"binary, output is y", kIsY, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Computed into a separate grid even for the in-place cases, so an operation that read cells
    // it had already overwritten would differ from it.
    Field expect(nx, ny, nz);
    if (c.binary)
      vlx::max_ax_y(expect, x, y, 0.5f);
    else
      vlx::min_a_x(expect, x, 0.25f);
    const int allocations = test_support::fail_each_allocation(
        [&] {
          auto o = std::make_unique<Ops>();
          o->x = test_support::mfield_of(x);
          o->y = test_support::mfield_of(y);
          if (c.output == kDeviceOtherDims) o->out.allocate(vlx::FIELD_MEMORY_CUDA, other);
          if (c.output == kHostOtherDims) o->out.allocate(vlx::FIELD_MEMORY_CPU, other);
          // The old values lie between 5 and 6, while x and y lie in [-2, 2], so cells left over
          // from before the call would stand out.
          if (c.output == kHostSameDims) o->out = test_support::mfield_of(random_grid(nx, ny, nz, 5.0f, 6.0f, 33));
          return o;
        },
        [&](std::unique_ptr<Ops>& o) {
          // For the in-place cases out is the very holder passed as x or y, not a copy. The check
          // below must make the same choice to look at the right field.
          vlx::MField& out = c.output == kIsX ? o->x : c.output == kIsY ? o->y : o->out;
          if (c.binary)
            vlx::max_ax_y(out, o->x, o->y, 0.5f);
          else
            vlx::min_a_x(out, o->x, 0.25f);
        },
        [&](std::unique_ptr<Ops>& o) {
          vlx::MField& out = c.output == kIsX ? o->x : c.output == kIsY ? o->y : o->out;
          // The side is read before out.cpu() asks for the data on the host. on_gpu() tells where
          // the thread stands after the run, so a fallen-back run must have left a CPU field.
          EXPECT_EQ(out.memory_type(), test_support::on_gpu() ? vlx::FIELD_MEMORY_CUDA : vlx::FIELD_MEMORY_CPU);
          EXPECT_TRUE(same_cells(out.cpu(), expect));
        });
    EXPECT_GE(allocations, 1);
  }
}

// The active-box search and the advection reach of field holders give the
// device forms' boxes on the device and the CPU forms' boxes after every
// failed device allocation. (The device reach reduces each face grid over
// whole slabs of the other two axes, so it may be the larger box.)
TEST_F(DeviceFluid, FieldHolderBoxSearchesRunOnTheDeviceAndFallBack) {
  const int nx = 8, ny = 7, nz = 6;
  Field cells(nx, ny, nz);
  // Two cells above the threshold in a zero grid span the box: x from 2 to 5, y from 1 to 3 and z
  // from 2 to 4, both ends included. The second cell is -3, so the search has to go by magnitude.
  vlx::set(cells, 0.0f);
  cells(2, 3, 4) = 2.0f;
  cells(5, 1, 2) = -3.0f;
  const Operands s(nx, ny, nz);
  const vlx::AABBoxT<int, 3> search(vlx::VectorT<int, 3>{{1, 2, 1}}, vlx::VectorT<int, 3>{{5, 4, 3}});
  const vlx::AABBoxT<int, 3> active = vlx::find_active_box(cells, 1.0f);
  const vlx::AABBoxT<int, 3> reach = vlx::advection_buffer(search, s.u, s.v, s.w, 1.5f);
  // A separate reference for the device, as its box need not equal the one from the CPU form.
  // Comparing a device run with the CPU box would be too strict.
  const vlx::AABBoxT<int, 3> device_reach = vlx::advection_buffer(search, *s.du, *s.dv, *s.dw, 1.5f);
  const vlx::AABBoxT<int, 3> two_cells(vlx::VectorT<int, 3>{{2, 1, 2}}, vlx::VectorT<int, 3>{{5, 3, 4}});
  // Fixes the CPU search to the box worked out by hand before it is used as the reference. ASSERT
  // stops the test, since nothing after it would mean much with a wrong reference.
  ASSERT_EQ(active, two_cells);
  struct Ops {
    vlx::MField cells, u, v, w;
    vlx::AABBoxT<int, 3> active, reach;
  };
  const int allocations = test_support::fail_each_allocation(
      [&] {
        auto o = std::make_unique<Ops>();
        o->cells = test_support::mfield_of(cells);
        o->u = test_support::mfield_of(s.u);
        o->v = test_support::mfield_of(s.v);
        o->w = test_support::mfield_of(s.w);
        return o;
      },
      [&](std::unique_ptr<Ops>& o) {
        o->active = vlx::find_active_box(o->cells, 1.0);
        o->reach = vlx::advection_buffer(search, o->u, o->v, o->w, 1.5f);
      },
      [&](std::unique_ptr<Ops>& o) {
        EXPECT_EQ(o->active, active);
        // The reach is compared with the form that belongs to the side the thread ended on. The
        // active box above has one answer for both sides.
        EXPECT_EQ(o->reach, test_support::on_gpu() ? device_reach : reach);
      });
  EXPECT_GE(allocations, 2);
}

vlx::SimulationParameters box_params(int nx, int ny, int nz, const int open[6]) {
  vlx::SimulationParameters p;
  p.pressure_cycles = 12;
  p.pressure_tolerance = 1e-4;
  p.voxel_size = 0.5;
  // Box bounds are inclusive, so nx cells run from 0 to nx - 1. The grid box starts equal to the
  // container, and a test that wants them apart changes voxel_bounds afterwards.
  p.container_bounds = solvertest::box(0, 0, 0, nx - 1, ny - 1, nz - 1);
  p.voxel_bounds = p.container_bounds;
  for (int i = 0; i < 6; ++i) p.open_sides[i] = open[i];
  return p;
}


// Each velocity component goes through the CPU and device boundary forms separately, with the axis
// as an argument. The 1x4x3 size has a single cell between its two x sides, so both sides act on
// the same thin grid.
TEST_F(DeviceFluid, ContainerBoundaryMatchesTheCpuForm) {
  struct Case {
    const char* what;
    int open[6];
    double wind;
    bool short_box;  // the grid box stops short of the container's low x side
  };
  const Case cases[] = {{"closed", {0, 0, 0, 0, 0, 0}, 0.0, false},
                        {"open", {1, 1, 1, 1, 1, 1}, 0.0, false},
                        {"mixed", {1, 0, 0, 1, 1, 0}, 0.0, true},
                        {"wind", {1, 1, 0, 1, 1, 1}, 2.5, false}};
  for (const auto& n : {std::vector<int>{7, 5, 6}, std::vector<int>{1, 4, 3}}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.what << " " << n[0] << "x" << n[1] << "x" << n[2]);
      vlx::SimulationParameters p = box_params(n[0], n[1], n[2], c.open);
      p.wind_speed = c.wind;
      // A unit vector, as 0.36 + 0.64 = 1. At speed 2.5 the wind is (1.5, -2, 0), which gives a
      // positive, a negative and a zero component.
      p.wind_direction = vlx::VectorT<double, 3>{{0.6, -0.8, 0.0}};
      // Only the grid box moves. The container still starts at 0 and the fields keep their
      // dimensions, and both twins read the same parameters.
      if (c.short_box) p.voxel_bounds.min[0] = 1;
      Operands o(n[0], n[1], n[2]);
      Field* host[3] = {&o.u, &o.v, &o.w};
      CUDAField* device[3] = {o.du.get(), o.dv.get(), o.dw.get()};
      for (int a = 0; a < 3; ++a) {
        vlx::set_velocity_boundary_cpu(*host[a], a, p);
        vlx::set_velocity_boundary_gpu(*device[a], a, p);
        EXPECT_TRUE(same_cells(to_host(*device[a]), *host[a])) << "component " << a;
      }
    }
  }
}

// Runs the full projection on both sides from equal fields. Unlike the single operators, the
// results are compared within a tolerance, because the float rounding of the device smoother
// differs, but the number of cycles and of solid passes must agree exactly.
TEST_F(DeviceFluid, DeviceProjectionMatchesTheCpuProjection) {
  const int open_sets[][6] = {{0, 0, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {0, 1, 1, 0, 0, 0}};
  for (const auto& open : open_sets) {
    for (bool with_solid : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "open " << open[0] << open[1] << open[2] << " solid " << with_solid);
      const int nx = 11, ny = 8, nz = 9;
      const vlx::SimulationParameters p = box_params(nx, ny, nz, open);
      Operands o(nx, ny, nz, 0.3f);  // solid cells are a few near-zero values
      // The block covers x 4 to 6, y 3 to 4 and z 3 to 5, 18 cells away from the container sides.
      // The other values stay in [0.3, 1], so these are the only negative ones.
      if (with_solid)
        for (int z = 3; z < 6; ++z)
          for (int y = 3; y < 5; ++y)
            for (int x = 4; x < 7; ++x) o.solid(x, y, z) = -1.0f;
      // The device copy was made in the constructor, before the block was written, and has to be
      // refreshed.
      o.dsolid->upload(o.solid);
      Field request = random_grid(nx, ny, nz, -0.1f, 0.1f, 12);
      auto drequest = upload(request);
      const Field *s = with_solid ? &o.solid : nullptr, *su = with_solid ? &o.su : nullptr,
                  *sv = with_solid ? &o.sv : nullptr, *sw = with_solid ? &o.sw : nullptr;
      vlx::MultigridSolver3D<float> cpu(true);
      vlx::CUDAMultigridSolver3D gpu(true);
      int flags[6];
      vlx::pressure_side_flags(p, flags);
      // The side flags are set on each solver by the caller before it projects. Both get the same
      // six, or the two would solve different boundary problems.
      for (int a = 0; a < 6; ++a) cpu.boundary()[a] = gpu.boundary()[a] = flags[a];
      const auto never = [] { return false; };
      const vlx::PressureSolveResult rc =
          vlx::projectVelocity(cpu, s, su, sv, sw, o.u, o.v, o.w, &request, p, never);
      const vlx::PressureSolveResult rg = vlx::projectVelocityDevice(
          gpu, with_solid ? o.dsolid.get() : nullptr, with_solid ? o.dsu.get() : nullptr,
          with_solid ? o.dsv.get() : nullptr, with_solid ? o.dsw.get() : nullptr, *o.du, *o.dv, *o.dw,
          drequest.get(), p, never);
      EXPECT_EQ(rg.cycles, rc.cycles);
      EXPECT_EQ(rg.solid_passes, rc.solid_passes);
      // The bound is absolute for small residuals and relative for large ones: a residual of 0.01
      // allows 1e-4, one of 5 allows 5e-4.
      EXPECT_NEAR(rg.residual, rc.residual, 1e-4 * std::max(1.0f, rc.residual));
      EXPECT_LE(largest_difference(to_host(*o.du), o.u), 1e-4f);
      EXPECT_LE(largest_difference(to_host(*o.dv), o.v), 1e-4f);
      EXPECT_LE(largest_difference(to_host(*o.dw), o.w), 1e-4f);
      EXPECT_EQ(gpu.level_count(), 0);  // the levels live for one projection
    }
  }
}

// Three ways for a device projection to end early, run one after the other on the same solver and
// fields: a grid of the wrong size, an abort request and a NaN in the input.
TEST_F(DeviceFluid, DeviceProjectionReportsAbortsAndNaN) {
  const int open[6] = {1, 1, 1, 1, 1, 1};
  const vlx::SimulationParameters p = box_params(8, 8, 8, open);
  Operands o(8, 8, 8);
  vlx::CUDAMultigridSolver3D gpu(true);
  // dcells is 8x8x8 where w has to be 8x8x9.
  EXPECT_THROW(vlx::projectVelocityDevice(gpu, nullptr, nullptr, nullptr, nullptr, *o.du, *o.dv, *o.dcells, nullptr, p,
                                          [] { return false; }),
               vlx::FieldDimensionMismatchException);
  // The callback asks for an abort as soon as it is polled. The check after it shows that the
  // levels are released when the projection leaves by an exception as well.
  EXPECT_THROW(vlx::projectVelocityDevice(gpu, nullptr, nullptr, nullptr, nullptr, *o.du, *o.dv, *o.dw, nullptr, p,
                                          [] { return true; }),
               vlx::AbortException);
  EXPECT_EQ(gpu.level_count(), 0);
  o.u(4, 4, 4) = std::nanf("");
  // Uploading the whole host grid brings the NaN to the device and also replaces whatever the
  // aborted projection left in du.
  o.du->upload(o.u);
  try {
    vlx::projectVelocityDevice(gpu, nullptr, nullptr, nullptr, nullptr, *o.du, *o.dv, *o.dw, nullptr, p,
                               [] { return false; });
    ADD_FAILURE() << "no exception";
  } catch (const vlx::Exception& e) {
    EXPECT_TRUE(test_support::contains(e.what(), "Floating point error during linear solving")) << e.what();
  }
}

// The module on a GPU thread: fields of a headless container, a solid with
// moving solid velocities and a divergence request.
struct ModuleCase {
  solvertest::ContainerRun run{10, 9, 8};
  vlx::MField solid, su, sv, sw, divergence;
  // All fields come from fixed functions, so the reference case and every retry start from the
  // same state. The projection module is given the addresses of the member fields and uses them
  // later in project(), so an object of this type must stay where it was built.
  ModuleCase() {
    vlx::VelocityField& vel = *run.m.get_velocity();
    vel.u.set_cpu(solvertest::grid(11, 9, 8, solvertest::random_fn(4)));
    vel.v.set_cpu(solvertest::grid(10, 10, 8, solvertest::random_fn(5)));
    vel.w.set_cpu(solvertest::grid(10, 9, 9, solvertest::random_fn(6)));
    // Set by hand, because the fields were written directly and the flag has to agree with their
    // contents.
    vel.velocity_is_zero = false;
    solid.set_cpu(solvertest::grid(10, 9, 8, [](int i, int j, int k) {
      return (i >= 3 && i <= 5 && j >= 3 && j <= 5 && k >= 3 && k <= 4) ? -1.0f : 1.0f;
    }));
    su.set_cpu(solvertest::grid(11, 9, 8, solvertest::constant(0.5f)));
    sv.set_cpu(solvertest::grid(10, 10, 8, solvertest::constant(-0.25f)));
    sw.set_cpu(solvertest::grid(10, 9, 9, solvertest::constant(0.0f)));
    divergence.set_cpu(solvertest::grid(10, 9, 8, solvertest::random_fn(7, -0.1f, 0.1f)));
    run.m.velocity_projection()->set_solid(&solid);
    run.m.velocity_projection()->set_solid_velocities(&su, &sv, &sw);
  }
  bool project() { return run.m.velocity_projection()->project(*run.m.get_velocity(), divergence); }
};

// Both runs get the same parameters and the same velocity, and differ only in the side that
// computes. The result is compared after a complete step, so small differences from each stage add
// up within the one tolerance.
TEST_F(DeviceFluid, AFrameOnTheDeviceFollowsTheCpuFrame) {
  // One frame of a closed box with a swirl, on either side: the device step
  // (advection, boundaries, projection) ends where the CPU step ends.
  struct Velocity {
    Field u, v, w;
  };
  auto frame = [](bool gpu) {
    const test_support::ComputeOn compute(gpu);
    solvertest::HeadlessManager m;
    m.parameters().container_bounds = solvertest::box(0, 0, 0, 11, 9, 8);
    m.parameters().adaptive_container = false;
    m.parameters().pressure_cycles = 20;
    m.parameters().pressure_tolerance = 1e-5;
    m.parameters().max_substeps = 2;
    m.set_store_initial_frame(true);
    m.start_run(10);
    // This step comes first because the initial frame is stored as well. The velocity is written
    // after it, and the second step is the one that moves the swirl.
    EXPECT_TRUE(m.step_frame());
    vlx::VelocityField& vel = *m.get_velocity();
    solvertest::fill(vel.u.cpu(),
                     [](int i, int j, int k) { return std::sin(0.5f * j) * std::cos(0.3f * k) + 0.01f * i; });
    solvertest::fill(vel.v.cpu(), [](int i, int j, int k) { return std::cos(0.4f * i) * std::sin(0.2f * (j + k)); });
    solvertest::fill(vel.w.cpu(), [](int i, int j, int k) { return 0.3f * std::sin(0.6f * (i + j)) + 0.02f * k; });
    vel.velocity_is_zero = false;
    // The fields were changed behind the manager's back, so a maximum velocity kept from the first
    // step no longer fits them and has to be marked stale.
    vel.max_velocity_dirty = true;
    EXPECT_TRUE(m.step_frame());
    // Without this check a device run that fell back to the CPU would pass the comparison
    // trivially.
    EXPECT_EQ(test_support::on_gpu(), gpu);
    // Deep copies, since the manager that owns the fields is destroyed when the lambda returns.
    return Velocity{copy_of(vel.u.cpu()), copy_of(vel.v.cpu()), copy_of(vel.w.cpu())};
  };
  const Velocity cpu = frame(false);
  const Velocity gpu = frame(true);
  EXPECT_LE(largest_difference(gpu.u, cpu.u), 1e-4f);
  EXPECT_LE(largest_difference(gpu.v, cpu.v), 1e-4f);
  EXPECT_LE(largest_difference(gpu.w, cpu.w), 1e-4f);
  // Guards against two runs that agree only because the velocity has died away.
  EXPECT_GT(vlx::infnorm(gpu.u), 0.1f);
}

TEST_F(DeviceFluid, ProjectionModuleFallsBackToTheCpuAtEveryAllocation) {
  // The CPU result, on a CPU thread.
  const test_support::ComputeOn compute(false);
  ModuleCase ref;
  ASSERT_TRUE(ref.project());
  vlx::VelocityField& rv = *ref.run.m.get_velocity();

  const int allocations = test_support::fail_each_allocation(
      [] { return std::make_unique<ModuleCase>(); },
      [](std::unique_ptr<ModuleCase>& c) { EXPECT_TRUE(c->project()); },
      [&](std::unique_ptr<ModuleCase>& c) {
        vlx::VelocityField& v = *c->run.m.get_velocity();
        const bool gpu = test_support::on_gpu();
        // After a fall-back the CPU twin gives its own result exactly; the
        // device differs by the float rounding of its smoother.
        const float tol = gpu ? 1e-4f : 0.0f;
        // Zero tolerance after a fall-back requires that the abandoned device attempt left no
        // trace in the fields the CPU then started from.
        EXPECT_LE(largest_difference(v.u.cpu(), rv.u.cpu()), tol);
        EXPECT_LE(largest_difference(v.v.cpu(), rv.v.cpu()), tol);
        EXPECT_LE(largest_difference(v.w.cpu(), rv.w.cpu()), tol);
        // The solid velocities are given up only by a completed device
        // projection; a fall-back found and kept them.
        EXPECT_EQ(c->su.has_data(), !gpu);
        if (!gpu) {
          EXPECT_EQ(c->su.cpu()(4, 4, 4), 0.5f);
        }
      });
  // The case itself has eight fields: three velocities, a solid, three solid velocities and the
  // divergence. More than ten allocations means that failures were also injected into memory the
  // projection takes for its own work.
  EXPECT_GT(allocations, 10);
}

}  // namespace
