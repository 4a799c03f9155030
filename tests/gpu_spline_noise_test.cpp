// Shared device buffers, device splines and the spline and noise launchers
// on the emulated device: agreement with the CPU operations, their operand
// rule, the knotless rules, and the CPU fallback when each device
// allocation fails in turn.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/cuda_noise_kernels.h"
#include "Core/math/cuda_spline_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield.h"
#include "Core/math/rational_spline.h"
#include "Core/math/spline_field_ops.h"
#include "Core/math/wavelet_noise.h"
#include "gpu_support.h"

using namespace vlx;
using test_support::mfield_of;
using test_support::contains;
using test_support::count_of;
using test_support::fail_each_allocation;
using test_support::on_gpu;
using test_support::random_grid;
using test_support::read_log;
using test_support::same_cells;
using test_support::to_host;

namespace {

// Runs each device operation next to its CPU twin on the same random grids and compares the stored
// results, then repeats calls under injected faults to see what is raised, logged or released. The
// curve from ramp() and the kKeyedOps table feed most of the spline tests, so a change to either
// reaches several of them. Allocation counts, launch counts and armed faults belong to the
// emulator and not to one object, so tests take a baseline first and clear a fault before the next
// step that has to succeed.
class DeviceNumerics : public test_support::EmulatedDevice {};

// Copies n floats from device address p into a host vector. The length is not checked against the
// buffer, so the caller must pass an n that fits; a copy that fails is recorded as a test failure
// but does not stop the test.
std::vector<float> device_values(const float* p, size_t n) {
  std::vector<float> v(n);
  EXPECT_EQ(cuda::memcpy(v.data(), p, n * sizeof(float), CudaCopyKind::DeviceToHost), 0);
  return v;
}

TEST_F(DeviceNumerics, SharedDeviceBuffers) {
  const int live = cuda_emu::live_allocations();
  {
    shared_device_ptr<float> a;
    a.upload({1.f, 2.f, 3.f});
    EXPECT_EQ(a.use_count(), 1);
    shared_device_ptr<float> b(a), c;
    c = b;
    // The three owners are a, b and c, as the assignment shares the buffer and copies no values.
    EXPECT_EQ(a.use_count(), 3);
    EXPECT_EQ(c.get(), a.get());
    a.release();
    b.release();
    // Only c still holds the buffer, so exactly one allocation remains and its values must have
    // survived the other two releases.
    EXPECT_EQ(cuda_emu::live_allocations(), live + 1);
    EXPECT_EQ(device_values(c.get(), 3), (std::vector<float>{1.f, 2.f, 3.f}));
    // A larger vector does not fit the buffer: the handle takes a new one.
    c.upload({4.f, 5.f, 6.f, 7.f, 8.f});
    EXPECT_EQ(c.size(), 5u);
    EXPECT_EQ(device_values(c.get(), 5), (std::vector<float>{4.f, 5.f, 6.f, 7.f, 8.f}));
    // c was the sole owner of the three-float buffer, so growing to five must free the old one:
    // still one allocation above the baseline, not two.
    EXPECT_EQ(cuda_emu::live_allocations(), live + 1);
    c.upload({9.f});  // a smaller one fits
    // size() tells the capacity of the buffer and not the length of the last upload, so it stays 5
    // after one value; only that first value is read back.
    EXPECT_EQ(c.size(), 5u);
    EXPECT_EQ(device_values(c.get(), 1), std::vector<float>{9.f});
  }
  EXPECT_EQ(cuda_emu::live_allocations(), live);

  // Copies made and dropped on several threads at once.
  {
    // Each thread makes and drops 2 x 2000 handles on one buffer. A lost count update would leave
    // the final count off 1 or free the buffer while root still uses it.
    shared_device_ptr<float> root;
    root.upload({1.f});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          shared_device_ptr<float> copy(root);
          shared_device_ptr<float> other = copy;
          EXPECT_EQ(other.get(), root.get());
        }
      });
    for (auto& t : threads) t.join();
    EXPECT_EQ(root.use_count(), 1);
  }
  EXPECT_EQ(cuda_emu::live_allocations(), live);

  // A failing free is logged, not raised (releases run in destructors).
  const std::string before = read_log();
  {
    shared_device_ptr<float> doomed;
    doomed.upload({1.f});
    // Armed as the last statement of the scope, so that the next device call is the free made by
    // the destructor of doomed.
    cuda_emu::fail_calls(700);
  }
  // Only the text added since the snapshot is searched, so earlier log entries cannot satisfy or
  // spoil the count.
  EXPECT_EQ(count_of(read_log().substr(before.size()), "CUDAError(700) in Core/util/cuda_host_util(476)"), 1);
  cuda_emu::clear_faults();

  // Failed allocation and copy raise at their lines.
  shared_device_ptr<float> d;
  cuda_emu::fail_allocations_after(0);
  try {
    d.upload({1.f});
    FAIL();
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_TRUE(contains(e.what(), "Core/util/cuda_host_util:491")) << e.what();
  }
  cuda_emu::clear_faults();
  // Gives d a buffer of one float. The next upload of one float fits and needs no allocation, so
  // the armed fault hits the copy.
  d.upload({1.f});
  cuda_emu::fail_calls(1);
  try {
    d.upload({2.f});
    FAIL();
  } catch (const CUDAException& e) {
    EXPECT_TRUE(contains(e.what(), "Core/util/cuda_host_util:513")) << e.what();
  }
}

// Negative up to about 0.4, a weighted rise to 2.5 at 1.5, flat to 3.
std::shared_ptr<RationalSpline> ramp() {
  auto s = std::make_shared<RationalSpline>();
  s->add_knot(-0.5f, -1.f, 0, 1);
  s->add_knot(0.4f, 0.f, 1, 1);
  s->add_knot(1.5f, 2.5f, 1, 2);
  s->add_knot(3.f, 2.5f, 1, 1);
  s->set_weight(1, 0.3f);
  s->set_out_tangent_scale(2, 0.f);
  return s;
}

TEST_F(DeviceNumerics, DeviceSplineFollowsTheHostCurve) {
  auto s = ramp();
  s->update();
  // Adding a knot after update() makes the tables stale again; the assertion below guards this
  // precondition, without which the copy would have nothing to refresh.
  s->add_knot(1.f, 1.5f, 1, 1);  // stale tables: the copy brings them up to date
  ASSERT_TRUE(s->dirty());
  const CUDARationalSpline d(*s);
  EXPECT_FALSE(s->dirty());
  EXPECT_EQ(d.knot_count(), 5);
  const Field in = random_grid(9, 4, 3, -0.5f, 2.5f, 61);
  Field expect(9, 4, 3);
  apply_function(expect, in, *s);
  CUDAField di, dout(9, 4, 3);
  di.upload(in);
  cuda_apply_function(dout, di, d);
  EXPECT_TRUE(same_cells(to_host(dout), expect));

  // A failed second upload releases the first table too.
  const int live = cuda_emu::live_allocations();
  // One allocation succeeds and the next fails. A constructor that throws gets no destructor call
  // for its object, so the first table must be released during unwinding.
  cuda_emu::fail_allocations_after(1);
  EXPECT_THROW(CUDARationalSpline failing(*s), CUDAException);
  cuda_emu::clear_faults();
  EXPECT_EQ(cuda_emu::live_allocations(), live);
}

using HostKeyed = void (*)(FieldT<float>&, const FieldT<float>&, const FieldT<float>&, RationalSpline&, float);
using DeviceKeyed = void (*)(CUDAField&, CUDAField&, CUDAField&, RationalSpline&, float);
// Pairs a host operation with its device twin. The line member is the source line that the device
// version reports when stored sizes differ.
struct KeyedOp {
  const char* name;
  HostKeyed cpu;
  DeviceKeyed gpu;
  int line;
};
// The member types pick the host overload of each name. The fallback test indexes this table and
// its own dispatcher list with the same i, so both must keep one order.
const KeyedOp kKeyedOps[] = {{"decay_linear", decay_linear, cuda_decay_linear, 108},
                             {"emit_linear", emit_linear, cuda_emit_linear, 135},
                             {"decay_exponential", decay_exponential, cuda_decay_exponential, 162},
                             {"emit_exponential", emit_exponential, cuda_emit_exponential, 189}};

// Operands of other dims but the same stored size (row stride x ny x nz in
// the host layout) pair by their stored element, on either side.
TEST_F(DeviceNumerics, SplineOperationsAcceptWhatTheCpuAccepts) {
  auto s = ramp();
  struct Case {
    // In the second case all three operands have four rows (2 x 2, 4 x 1, 1 x 4), so their stored
    // sizes agree as long as 10, 20 and 64 cells pad to the same stride.
    Vec3i out, in, key;
  } cases[] = {{{{10, 2, 2}}, {{10, 2, 2}}, {{10, 2, 2}}},
               {{{10, 2, 2}}, {{20, 4, 1}}, {{64, 1, 4}}},
               {{{70, 3, 1}}, {{100, 1, 3}}, {{120, 1, 3}}},
               {{{1, 1, 1}}, {{1, 1, 1}}, {{1, 1, 1}}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.in[0]) + "x" + std::to_string(k.in[1]) + "x" + std::to_string(k.in[2]));
    const Field in = random_grid(k.in[0], k.in[1], k.in[2], -0.5f, 2.5f, 62);
    const Field key = random_grid(k.key[0], k.key[1], k.key[2], -1.f, 3.f, 63);
    for (const KeyedOp& op : kKeyedOps) {
      Field expect(k.out[0], k.out[1], k.out[2]);
      op.cpu(expect, in, key, *s, 0.6f);
      CUDAField di, dk, dout(k.out);
      di.upload(in);
      dk.upload(key);
      op.gpu(dout, di, dk, *s, 0.6f);
      EXPECT_TRUE(same_cells(to_host(dout), expect)) << op.name;
    }
  }
  // Stored sizes that differ are refused by both, each at its line.
  Field a(10, 2, 2), b(10, 3, 2);
  // Four rows against six at the same row length, so the stored sizes differ. Output and input are
  // the same grid below, which leaves the key as the only mismatch.
  CUDAField da(10, 2, 2), db(10, 3, 2);
  for (const KeyedOp& op : kKeyedOps) {
    EXPECT_THROW(op.cpu(a, a, b, *s, 0.5f), FieldDimensionMismatchException);
    try {
      op.gpu(da, da, db, *s, 0.5f);
      ADD_FAILURE() << op.name;
    } catch (const FieldDimensionMismatchException& e) {
      EXPECT_TRUE(contains(e.what(), "Core/math/cuda_rational_spline_kernels:" + std::to_string(op.line))) << e.what();
    }
  }
}

TEST_F(DeviceNumerics, KnotlessSplines) {
  RationalSpline none;
  const Field in = random_grid(6, 5, 4, -1.f, 1.f, 64);
  CUDAField di, dout;
  di.upload(in);
  // The output starts with known non-zero values, so both an untouched result and a cleared one
  // can be recognised. The clearing call comes last because it overwrites them.
  dout.upload(in);
  for (const KeyedOp& op : kKeyedOps) {
    op.gpu(dout, di, di, none, 0.5f);  // decay and emission: out untouched
    EXPECT_TRUE(same_cells(to_host(dout), in)) << op.name;
  }
  cuda_apply_function(dout, di, none);  // out becomes 0
  Field zero(6, 5, 4);
  set(zero, 0.f);
  EXPECT_TRUE(same_cells(to_host(dout), zero));
  CUDAField empty(0, 5, 4), empty_in(0, 5, 4);
  cuda_apply_function(empty, empty_in, none);
}

// ---- the CPU fallback and empty fields --------------------------------------------

TEST_F(DeviceNumerics, SplineAndNoiseFamiliesFallBackToTheCpu) {
  auto s = ramp();
  const Field in = random_grid(7, 5, 4, -0.5f, 2.5f, 65), key = random_grid(7, 5, 4, -1.f, 3.f, 66);
  struct Ops {
    MField out, in, key;
  };
  // Builds new operands for every run, since the previous run has already written its output.
  auto setup = [&] { return Ops{mfield_of(in), mfield_of(in), mfield_of(key)}; };
  using MKeyed = void (*)(MField&, MField&, MField&, RationalSpline&, float);
  const MKeyed dispatchers[] = {decay_linear, emit_linear, decay_exponential, emit_exponential};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(kKeyedOps[i].name);
    Field expect(7, 5, 4);
    kKeyedOps[i].cpu(expect, in, key, *s, 0.4f);
    const int n = fail_each_allocation(
        setup, [&](Ops& o) { dispatchers[i](o.out, o.in, o.key, *s, 0.4f); },
        [&](Ops& o) { EXPECT_TRUE(same_cells(o.out.cpu(), expect)); });
    // Runs with k = 0 to 4 each lose one allocation and fall back; the run with k = 5 completes on
    // the device, and its k is the count returned.
    EXPECT_EQ(n, 5);  // three grids, two spline tables
  }
  {  // in place, as the channels decay
    Field expect(7, 5, 4);
    copy_field(expect, in);
    decay_exponential(expect, expect, key, *s, 0.3f);
    // Input and output are one field here, so a device attempt that changed values before failing
    // would make the CPU fallback decay them a second time.
    fail_each_allocation(
        setup, [&](Ops& o) { decay_exponential(o.in, o.in, o.key, *s, 0.3f); },
        [&](Ops& o) { EXPECT_TRUE(same_cells(o.in.cpu(), expect)); });
  }

  WaveletNoise noise;
  noise.size = 8;
  noise.init_tile(true, false);
  const Vec3f offset{{1.f, 2.f, 3.f}};
  Field expect(9, 7, 5);
  // Uses the same seed as start below, because noise is applied on top of existing contents and
  // both sides must begin with equal values.
  copy_field(expect, random_grid(9, 7, 5, -1.f, 1.f, 67));
  noise.noise_field(expect, offset, 0.4f, 1.f);
  // The two host passes stand for the single MField call below: the second has scale 0.4 x 2 = 0.8
  // and amplitude 1 x 0.5 = 0.5.
  noise.noise_field(expect, offset, 0.8f, 0.5f);
  const Field start = random_grid(9, 7, 5, -1.f, 1.f, 67);
  fail_each_allocation(
      [&] { return mfield_of(start); },
      [&](MField& m) { noise.noise_field(m, false, 0.4f, 1.f, 2.f, 0.5f, offset); },
      [&](MField& m) {
        const Field& got = m.cpu();
        // Cells are compared exactly, and the assertion leaves the lambda at the first difference
        // instead of reporting up to 315 cells.
        for (int z = 0; z < 5; ++z)
          for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) ASSERT_EQ(got(x, y, z), expect(x, y, z));
      });
}

TEST_F(DeviceNumerics, NoiseAmplitudeZeroAndEmptyOutput) {
  WaveletNoise noise;
  noise.size = 8;
  noise.init_tile(true, false);
  CUDAField tile, out, empty(0, 3, 3);
  tile.upload(noise.tile());
  const Field h = random_grid(6, 5, 4, -1.f, 1.f, 68);
  out.upload(h);
  cuda_noise_field(out, tile, 0.7f, 0.f, Vec3f{{0.5f, 0.f, 0.f}});
  EXPECT_TRUE(same_cells(to_host(out), h));
  // Counted after the zero-amplitude call, so only the call on the empty output is held to
  // launching nothing.
  const int launches = cuda_emu::launch_count();
  cuda_noise_field(empty, tile, 0.7f, 1.f, Vec3f{{0.f, 0.f, 0.f}});
  EXPECT_EQ(cuda_emu::launch_count(), launches);
}

TEST_F(DeviceNumerics, SplineOperationsOnEmptyFieldsRaiseOnEitherThread) {
  auto s = ramp();
  for (bool gpu : {true, false}) {
    const test_support::ComputeOn compute(gpu);
    // out has storage while empty has none; the first call passes the empty field as input and
    // key, the second as output.
    MField out(std::make_shared<Field>(4, 4, 4)), empty;
    try {
      decay_linear(out, empty, empty, *s, 0.5f);
      ADD_FAILURE();
    } catch (const CUDAException&) {
      // This handler stands before the general one because handlers are tried in order, and a
      // device error must not be judged by its message alone.
      ADD_FAILURE() << "a CUDA error instead of the empty-field error";
    } catch (const Exception& e) {
      EXPECT_TRUE(contains(e.what(), "Empty CPU field")) << e.what();
    }
    try {
      apply_function(empty, out, *s);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_TRUE(contains(e.what(), "Empty CPU field")) << e.what();
    }
    // An empty operand is a caller's error and not a device failure, so it must not move the
    // thread to the CPU as a failed allocation does.
    EXPECT_EQ(on_gpu(), gpu);
  }
}

}  // namespace
