// Filters on the emulated device, the CPU fallback of every launcher family
// when each device allocation fails in turn, and empty fields on the
// device path.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/field_stats.h"
#include "Core/math/convolution.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_border.h"
#include "Core/math/field_ops.h"
#include "Core/math/field_resample.h"
#include "Core/math/mfield.h"
#include "gpu_support.h"

using namespace vlx;
using test_support::mfield_of;
using test_support::fail_each_allocation;
using test_support::on_gpu;
using test_support::random_grid;
using test_support::same_cells;
using test_support::to_host;

namespace {

// Runs field operations on an emulated device and holds them to their CPU forms, cell by cell. In
// the fallback tests an operation is a pair of callables given to dispatch_field_op, one for the
// device and one for the CPU. fail_each_allocation takes a setup, that operation and a check, so
// the same result is demanded whichever side produced it. The count it returns pins how many
// device allocations an operation makes. The last test covers fields without data, which must
// raise the CPU's error on either side.
class DeviceFallback : public test_support::EmulatedDevice {};

// ---- filters -------------------------------------------------------------------

TEST_F(DeviceFallback, FiltersLeaveResultAndYPassLikeTheCpu) {
  Field taps(3, 1, 1);
  taps(0, 0, 0) = 0.5f;
  taps(1, 0, 0) = 0.2f;
  taps(2, 0, 0) = 0.05f;
  // The first three shapes have an axis of a single cell, where a filter has no neighbours on that
  // axis; the last has none.
  const Vec3i shapes[] = {{{1, 5, 4}}, {{7, 1, 1}}, {{6, 5, 1}}, {{9, 8, 7}}};
  for (const Vec3i& d : shapes)
    for (bool blur : {true, false}) {
      SCOPED_TRACE(std::to_string(d[0]) + "x" + std::to_string(d[1]) + "x" + std::to_string(d[2]) +
                   (blur ? " blur" : " convolution"));
      const Field src = random_grid(d[0], d[1], d[2], -1.f, 1.f, 41);
      Field a(d[0], d[1], d[2]), b(d[0], d[1], d[2]);
      // The first field is both input and result, so the CPU side works on a copy and the
      // untouched src is uploaded for the device.
      copy_field(a, src);
      // da and df get their size from the upload, while db is sized beforehand because the filters
      // use it as their second field.
      CUDAField da, db(d), df;
      da.upload(src);
      if (blur) {
        box_blur3D(a, b, 1.6);
        box_blur3D(da, db, 1.6);
      } else {
        convolve3D(taps, a, b);
        df.upload(taps);
        cuda_convolve3D(df, da, db);
      }
      // The second field is compared too: what a filter leaves in it is part of the behaviour that
      // both sides share.
      EXPECT_TRUE(same_cells(to_host(da), a));
      EXPECT_TRUE(same_cells(to_host(db), b));  // the y pass
    }
  // An empty first field still exchanges the two; a one-tap filter does not.
  CUDAField empty(0, 3, 3), other;
  other.upload(random_grid(4, 4, 4, 0.f, 1.f, 42));
  // The sizes show the exchange: the field that began as 0x3x3 ends as 4x4x4, and the other takes
  // the empty size.
  cuda_box_blur(1, empty, other, 1.f, 0.75f, 0.125f);
  EXPECT_EQ(empty.dims(), (Vec3i{{4, 4, 4}}));
  EXPECT_EQ(other.dims(), (Vec3i{{0, 3, 3}}));
  Field one_tap(1, 1, 1);
  one_tap(0, 0, 0) = 1.f;
  CUDAField one, x, y(4, 4, 4);
  one.upload(one_tap);
  x.upload(random_grid(4, 4, 4, 0.f, 1.f, 43));
  const Field before = to_host(x);
  // With a weight of 1 the cells of x would read the same after a real pass. That y still has no
  // linear storage is what shows that no pass ran.
  cuda_convolve3D(one, x, y);
  EXPECT_TRUE(same_cells(to_host(x), before));
  EXPECT_FALSE(y.has_linear());
}

// ---- the CPU fallback of every family ------------------------------------------------

TEST_F(DeviceFallback, ElementwiseAndFaceFamilies) {
  const Vec3i d{{13, 6, 5}};
  const Field x = random_grid(d[0], d[1], d[2], -2.f, 2.f, 44), y = random_grid(d[0], d[1], d[2], -2.f, 2.f, 45);
  struct Ops {
    MField x, y;
  };
  // Operations write into their fields, so every attempt needs a fresh pair; a leftover from a
  // failed one would otherwise feed the next.
  auto setup = [&] { return Ops{mfield_of(x), mfield_of(y)}; };
  // run goes through the dispatch and may end on either side, while twin calls the CPU functions
  // alone and gives the expected cells.
  struct Family {
    const char* name;
    std::function<void(Ops&)> run;
    std::function<void(Field&, const Field&)> twin;  // on a copy of x, with y
  } families[] = {
      {"axpy in place",
       [](Ops& o) {
         // gpu() is called inside the device callable, so an allocation it needs fails within the
         // dispatch, where the CPU callable can still take over. The output is also an input, so
         // the fallback must find x as it was before the attempt.
         dispatch_field_op([&] { cuda_axpy(o.x.gpu(), o.x.gpu(), o.y.gpu(), 0.5f); },
                    [&] { axpy(o.x.cpu(), o.x.cpu(), o.y.cpu(), 0.5f); });
       },
       [](Field& r, const Field& yy) { axpy(r, r, yy, 0.5f); }},
      {"fill", [](Ops& o) { o.x.fill(3.f); }, [](Field& r, const Field&) { set(r, 3.f); }},
      {"set_border",
       [](Ops& o) { dispatch_field_op([&] { cuda_set_border(o.x.gpu(), 1, -1.f); }, [&] { set_border(o.x.cpu(), -1.f, 1); }); },
       [](Field& r, const Field&) { set_border(r, -1.f, 1); }},
      {"clamp_border",
       [](Ops& o) {
         dispatch_field_op([&] { cuda_clamp_border(o.x.gpu()); },
                    [&] {
                      // The device form does all three axes in one call; the CPU needs three, in
                      // the order x, y, z, since edge and corner cells belong to more than one
                      // face.
                      clamp_border_x(o.x.cpu(), 1);
                      clamp_border_y(o.x.cpu(), 1);
                      clamp_border_z(o.x.cpu(), 1);
                    });
       },
       [](Field& r, const Field&) {
         clamp_border_x(r, 1);
         clamp_border_y(r, 1);
         clamp_border_z(r, 1);
       }},
      {"box blur",
       [](Ops& o) {
         dispatch_field_op([&] { box_blur3D(o.x.gpu(), o.y.gpu(), 1.5); }, [&] { box_blur3D(o.x.cpu(), o.y.cpu(), 1.5); });
       },
       [](Field& r, const Field& yy) {
         // y is const here, so the blur gets a second field of its own. In the run above it
         // overwrites o.y, which the check does not look at.
         Field t(yy.nx(), yy.ny(), yy.nz());
         box_blur3D(r, t, 1.5);
       }},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    Field expect(d[0], d[1], d[2]);
    copy_field(expect, x);
    f.twin(expect, y);
    // The check reads through cpu(), so it sees the current cells wherever the operation ended.
    const int allocations = fail_each_allocation(setup, f.run, [&](Ops& o) {
      EXPECT_TRUE(same_cells(o.x.cpu(), expect));
    });
    // With no allocation there would be nothing to fail, and the fallback would pass without
    // having been tried.
    EXPECT_GE(allocations, 1);
  }
}

TEST_F(DeviceFallback, CenterToFaceFamily) {
  const int nx = 7, ny = 5, nz = 4;
  // Each face field has one more cell than the centres along its own axis: for 7x5x4 centres u is
  // 8x5x4, v is 7x6x4 and w is 7x5x5.
  const Field c = random_grid(nx, ny, nz, -1.f, 2.f, 46), u = random_grid(nx + 1, ny, nz, -1.f, 1.f, 47),
              v = random_grid(nx, ny + 1, nz, -1.f, 1.f, 48), w = random_grid(nx, ny, nz + 1, -1.f, 1.f, 49);
  Field eu(nx + 1, ny, nz), ev(nx, ny + 1, nz), ew(nx, ny, nz + 1);
  copy_field(eu, u);
  copy_field(ev, v);
  copy_field(ew, w);
  // The operation adds to what the faces already hold. If a fallback began after some faces had
  // been updated on the device, their share would be added twice and the comparison would show it.
  add_center_to_mac(eu, ev, ew, c, 0.5f, -1.f, 2.f);
  struct Ops {
    MField u, v, w, c;
  };
  const int allocations = fail_each_allocation(
      [&] { return Ops{mfield_of(u), mfield_of(v), mfield_of(w), mfield_of(c)}; },
      [](Ops& o) {
        dispatch_field_op([&] { cuda_add_center_to_mac(o.u.gpu(), o.v.gpu(), o.w.gpu(), o.c.gpu(), 0.5f, -1.f, 2.f); },
                   [&] { add_center_to_mac(o.u.cpu(), o.v.cpu(), o.w.cpu(), o.c.cpu(), 0.5f, -1.f, 2.f); });
      },
      [&](Ops& o) {
        EXPECT_TRUE(same_cells(o.u.cpu(), eu));
        EXPECT_TRUE(same_cells(o.v.cpu(), ev));
        EXPECT_TRUE(same_cells(o.w.cpu(), ew));
      });
  // One allocation for each of the four fields; the kernel needs no temporary memory.
  EXPECT_EQ(allocations, 4);
}

TEST_F(DeviceFallback, ReductionFamilies) {
  Field h = random_grid(21, 9, 7, -2.f, 2.f, 50);
  // The random cells stay within -2 and 2, so these two are the only ones above 5 in size. One is
  // negative, so a maximum without the absolute value would miss it in the box.
  h(4, 5, 3) = 9.f;
  h(17, 2, 2) = -9.f;
  struct Ops {
    MField f;
    float value = 0.f;
    AABBoxT<int, 3> box;
  };
  auto setup = [&] { return Ops{mfield_of(h), 0.f, AABBoxT<int, 3>()}; };
  const int n1 = fail_each_allocation(
      setup,
      [](Ops& o) { o.value = dispatch_field_op([&] { return cuda_infnorm(o.f.gpu()); }, [&] { return infnorm(o.f.cpu()); }); },
      [](Ops& o) { EXPECT_EQ(o.value, 9.f); });
  EXPECT_EQ(n1, 2);  // the field, the temporary partials
  // The box of |value| > 5 among the interior cells, the CPU side as a loop.
  const AABBoxT<int, 3> expect(Vec3i{{4, 2, 2}}, Vec3i{{17, 5, 3}});
  auto loop_box = [](const Field& g) {
    AABBoxT<int, 3> b;
    for (int z = 1; z < g.nz() - 1; ++z)
      for (int y = 1; y < g.ny() - 1; ++y)
        for (int x = 1; x < g.nx() - 1; ++x)
          if (std::fabs(g(x, y, z)) > 5.f) b.expand(Vec3i{{x, y, z}});
    return b;
  };
  // Checks the box written by hand against the loop before either is used to judge the device.
  // Both ends are inclusive: x runs from 4 to 17, y from 2 to 5, z from 2 to 3.
  ASSERT_EQ(loop_box(h), expect);
  fail_each_allocation(
      setup,
      [&](Ops& o) {
        // The device gives its own box type; to_aabbox converts it so that both callables return
        // the same type.
        o.box = dispatch_field_op([&] { return to_aabbox(cuda_min_bbox(o.f.gpu(), 5.f)); }, [&] { return loop_box(o.f.cpu()); });
      },
      [&](Ops& o) { EXPECT_EQ(o.box, expect); });

  // Three components, three reductions each with its own partials: at rest
  // the buffer is the clamped search box, the largest speed that of one face.
  const int nx = 8, ny = 6, nz = 5;
  Field u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1);
  set(u, 0.f);
  set(v, 0.f);
  set(w, 0.f);
  u(4, 3, 2) = -2.5f;
  struct Velocity {
    MField u, v, w;
    AABBoxT<int, 3> box;
    float speed = 0.f;
  };
  // The grid has 8x6x5 centres, so the search box is cut to the indices 0..7, 0..5 and 0..4: x
  // starts at 0 instead of -2 and y ends at 5 instead of 9, while z already fits.
  const AABBoxT<int, 3> search(Vec3i{{-2, 1, 1}}, Vec3i{{3, 9, 2}}), clamped(Vec3i{{0, 1, 1}}, Vec3i{{3, 5, 2}});
  const int n3 = fail_each_allocation(
      [&] { return Velocity{mfield_of(u), mfield_of(v), mfield_of(w), AABBoxT<int, 3>(), 0.f}; },
      [&](Velocity& o) {
        // The CPU callable simply returns the expected box, so a failed allocation tests the
        // switch to it and a successful run tests the kernel's own answer. The speed below works
        // alike, with the one face that is not zero.
        o.box = dispatch_field_op([&] { return cuda_advection_buffer(o.u.gpu(), o.v.gpu(), o.w.gpu(), 0.f, search); },
                                  [&] { return clamped; });
        o.speed = dispatch_field_op([&] { return cuda_max_centered_velocity(o.u.gpu(), o.v.gpu(), o.w.gpu()); },
                                    [&] { return std::fabs(o.u.cpu()(4, 3, 2)); });
      },
      [&](Velocity& o) {
        EXPECT_EQ(o.box, clamped);
        EXPECT_EQ(o.speed, 2.5f);
      });
  EXPECT_EQ(n3, 7);  // three components, three partials, one more partials
}

// ---- empty fields on the device path ------------------------------------------------

// The device forms raise what the CPU forms raise for a field without data:
// "Empty CPU field", and the field keeps its memory type.
TEST_F(DeviceFallback, EmptyFieldsRaiseTheCpuFormsError) {
  Field taps(2, 1, 1);
  taps(0, 0, 0) = 0.6f;
  taps(1, 0, 0) = 0.2f;
  for (bool gpu : {true, false}) {
    // The choice of side is made anew for each pass and lives until the end of the loop body.
    const test_support::ComputeOn compute(gpu);
    SCOPED_TRACE(gpu ? "GPU thread" : "CPU thread");
    const std::function<void(MField&)> calls[] = {
        [](MField& f) { (void)field_min(f); },
        [](MField& f) { (void)field_max(f); },
        [](MField& f) { log_field_stats("density", f); },
        [&](MField& f) {
          MField tmp;
          convolve_field(taps, f, tmp);
        },
    };
    // Each call gets a new empty field, so nothing that an earlier one did to its field can hide
    // an error.
    for (const auto& call : calls) {
      MField empty;
      try {
        call(empty);
        ADD_FAILURE() << "an empty field was accepted";
      } catch (const CUDAException&) {
        ADD_FAILURE() << "a CUDA error instead of the empty-field error";
      } catch (const Exception& e) {
        EXPECT_NE(std::string(e.what()).find("Empty CPU field"), std::string::npos) << e.what();
      }
      EXPECT_EQ(empty.memory_type(), FIELD_MEMORY_CPU);
      // The error must not switch the thread to the other side, as a fallback might: it comes from
      // the input, not from the device.
      EXPECT_EQ(on_gpu(), gpu);
    }
  }
}

}  // namespace
