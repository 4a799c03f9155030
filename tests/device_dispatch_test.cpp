// Device registry, recovery handler, dispatch with the CPU fallback, the
// dual-storage field and the field pools, on the emulated device.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Core/math/convolution.h"
#include "Core/math/mfield.h"
#include "Core/math/field_ops.h"
#include "Core/util/thread_id.h"
#include "device_support.h"

using namespace vlx;
using test_support::count_of;
using test_support::make_grid;
using test_support::read_log;
using test_support::same_cells;

namespace {

// The tests rely on the state the base fixture leaves: the test thread already has a device, since
// on_gpu() is expected to hold before any selection, and the upload count starts at zero. A test
// that needs a CPU thread has to ask for it.
class Dispatch : public test_support::EmulatedDevice {};

bool on_gpu() { return thread_uses_gpu(current_thread_id()); }

// The checks run in a new std::thread because the test thread already has a device. A thread that
// has chosen nothing reads as -1, the same value a CPU choice gives.
TEST_F(Dispatch, UnregisteredThreadIsACpuThread) {
  std::thread t([] {
    EXPECT_FALSE(thread_uses_gpu(current_thread_id()));
    EXPECT_EQ(thread_compute_device(current_thread_id()), -1);
    EXPECT_EQ(compute_device_name(current_thread_id()), "CPUs");
    EXPECT_EQ(current_cuda_device(), -1);
  });
  t.join();
  EXPECT_EQ(std::string(cpu_device_name()), "CPUs");
}

TEST_F(Dispatch, SelectComputeDevice) {
  select_compute_device(-5, false);
  EXPECT_EQ(thread_compute_device(current_thread_id()), -1);
  // The thread is already at -1 here, so this shows that a rejected index is not recorded as the
  // thread's device. The valid selection that follows shows that the failure leaves nothing behind
  // to block it.
  select_compute_device(7, false);  // the runtime rejects it
  EXPECT_EQ(thread_compute_device(current_thread_id()), -1);
  select_compute_device(0, false);
  EXPECT_TRUE(on_gpu());
  EXPECT_EQ(current_cuda_device(), 0);
}

TEST_F(Dispatch, DeviceNamesAreBuiltOnceAndUnknownIndicesNamed) {
  cuda_emu::Config c;
  c.device_count = 2;
  c.name = "Emu X";
  cuda_emu::configure(c);
  EXPECT_EQ(cuda_device_names(), (std::vector<std::string>{"Emu X", "Emu X"}));
  // The name list was filled above with two entries and does not grow with the new device count.
  // Device 3 can therefore be selected but lies past the end of the list and gets the fallback
  // name, while device 1 is still found in it.
  c.device_count = 4;
  cuda_emu::configure(c);
  select_compute_device(3, false);
  EXPECT_EQ(compute_device_name(current_thread_id()), "GPU 3");
  select_compute_device(1, false);
  EXPECT_EQ(compute_device_name(current_thread_id()), "Emu X");
}

TEST_F(Dispatch, HandlerRethrowsAllButOutOfMemory) {
  try {
    try {
      throw LaunchConfigException("f", 1);
    } catch (const CUDAException& e) {
      // The handler receives a base class reference, yet the outer catch takes the derived type.
      // The rethrow must keep the original exception object; throwing a copy of e would slice it
      // to CUDAException and miss that catch.
      handle_cuda_exception(e);
    }
    FAIL();
  } catch (const LaunchConfigException& e) {
    EXPECT_EQ(e.code(), 719);
  }
  EXPECT_TRUE(on_gpu());

  // The start value -2 is neither a device nor the CPU's -1, so a result that was never written
  // cannot pass. The two flags keep the second thread registered on device 0 from before the
  // handler runs until after it has returned.
  std::atomic<int> other_device{-2};
  std::atomic<bool> go{false}, done{false};
  std::thread other([&] {
    select_compute_device(0, false);
    go = true;
    while (!done) std::this_thread::yield();
    other_device = thread_compute_device(current_thread_id());
  });
  while (!go) std::this_thread::yield();
  try {
    // Code 2 is out of memory, the one case where the handler returns normally, after moving the
    // calling thread to the CPU.
    throw CUDAException(2, "f", 2);
  } catch (const CUDAException& e) {
    handle_cuda_exception(e);
  }
  // This must come before the join, because the other thread spins until it sees the flag.
  done = true;
  other.join();
  EXPECT_FALSE(on_gpu());
  EXPECT_EQ(other_device.load(), 0);  // only the calling thread switched
}

// Convolution reference on the CPU alone.
Field cpu_convolved(const Field& filter, const Field& src) {
  Field a(src.nx(), src.ny(), src.nz()), t(src.nx(), src.ny(), src.nz());
  // convolve3D works in place and leaves its result in a, with t as scratch space. The copy keeps
  // src unchanged for the callers, which go on using it as input.
  copy_field(a, src);
  convolve3D(filter, a, t);
  return a;
}

Field gaussian_taps() {
  Field f(3, 1, 1);
  f(0, 0, 0) = 0.5f;
  f(1, 0, 0) = 0.2f;
  f(2, 0, 0) = 0.05f;
  return f;
}

TEST_F(Dispatch, ConvolveRunsOnTheDeviceOfAGpuThread) {
  const Field src = make_grid(9, 8, 7);
  const Field filter = gaussian_taps();
  MField field, tmp;
  field.copy_from(src);
  tmp.allocate(FIELD_MEMORY_CPU, src.dims());
  convolve_field(filter, field, tmp);
  EXPECT_EQ(field.memory_type(), FIELD_MEMORY_CUDA);
  // The count and the memory type have to be checked before field.cpu() below, which brings the
  // grid back to the host. The scratch grid counts as an upload too, although its contents do not
  // matter.
  EXPECT_EQ(cuda_transfer_counts.uploads, 3);  // filter, field, tmp
  EXPECT_TRUE(on_gpu());
  EXPECT_TRUE(same_cells(field.cpu(), cpu_convolved(filter, src)));
}

TEST_F(Dispatch, OutOfMemoryAnywhereCompletesTheSameCallOnTheCpu) {
  const Field src = make_grid(9, 8, 7);
  const Field filter = gaussian_taps();
  const Field expect = cpu_convolved(filter, src);
  // Allocations: filter, field, tmp. Fail each one in turn, with the
  // operands starting on the host or already on the device.
  for (int fail_after = 0; fail_after < 3; ++fail_after)
    for (bool start_on_device : {false, true}) {
      // Each round ends with the thread on the CPU, so the device must be chosen again or the next
      // round would never reach an allocation.
      select_compute_device(0, false);
      purge_field_pools();  // pooled device grids would keep their storage
      MField field, tmp;
      field.copy_from(src);
      tmp.allocate(FIELD_MEMORY_CPU, src.dims());
      if (start_on_device) {
        field.cuda();
        tmp.cuda();
      }
      // With both fields already on the device, the filter is the one allocation left, so it has
      // to fail at once whatever fail_after is. Starting on the host, the values 0, 1 and 2 hit
      // filter, field and tmp in turn.
      cuda_emu::fail_allocations_after(start_on_device ? 0 : fail_after);
      const std::string before = read_log();
      convolve_field(filter, field, tmp);
      // Clearing the fault here makes the second convolution below meaningful: device memory is
      // available again, so what keeps it on the CPU is the thread's recorded choice.
      cuda_emu::clear_faults();
      EXPECT_FALSE(on_gpu()) << fail_after;
      EXPECT_EQ(field.memory_type(), FIELD_MEMORY_CPU);
      // Equal cells show that the CPU retry started from the untouched input. A field that was
      // already partly filtered, or lost with its device storage, would differ.
      EXPECT_TRUE(same_cells(field.cpu(), expect)) << fail_after << " " << start_on_device;
      const std::string added = read_log().substr(before.size());
      EXPECT_GE(count_of(added, "out of memory"), 1);
      // Later operations stay on the CPU although memory is free again.
      MField again, t2;
      again.copy_from(src);
      t2.allocate(FIELD_MEMORY_CPU, src.dims());
      convolve_field(filter, again, t2);
      EXPECT_EQ(again.memory_type(), FIELD_MEMORY_CPU);
    }
}

TEST_F(Dispatch, OtherErrorsPropagateAndKeepTheDevice) {
  const Field src = make_grid(6, 5, 4);
  MField field, tmp;
  field.copy_from(src);
  tmp.allocate(FIELD_MEMORY_CPU, src.dims());
  cuda_emu::fail_calls(700, 1);
  try {
    convolve_field(gaussian_taps(), field, tmp);
    FAIL();
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 700);
    // Calling rfind with position 0 tests for a prefix. The text stops inside the file name, so an
    // error raised in any source whose name starts with cuda_field is accepted.
    EXPECT_EQ(std::string(e.what()).rfind("CUDAException in Core/math/cuda_field", 0), 0u) << e.what();
  }
  EXPECT_TRUE(on_gpu());
}

TEST_F(Dispatch, OneTapFilterChangesNothingOnEitherDevice) {
  Field one(1, 1, 1);
  one(0, 0, 0) = 1.0f;
  const Field src = make_grid(5, 4, 3);
  for (bool gpu : {true, false}) {
    select_compute_device(gpu ? 0 : -1, false);
    MField field, tmp;
    field.copy_from(src);
    tmp.allocate(FIELD_MEMORY_CPU, src.dims());
    const std::string before = read_log();
    convolve_field(one, field, tmp);
    // The text is matched exactly as it is logged, spelling included. Only what this call added to
    // the log is searched, since the log also holds the earlier round's message.
    EXPECT_EQ(count_of(read_log().substr(before.size()), "convole3d: filter width < 2"), 1);
    EXPECT_TRUE(same_cells(field.cpu(), src));
  }
}

TEST_F(Dispatch, DefaultMField) {
  MField f;
  EXPECT_FALSE(f.has_data());
  EXPECT_EQ(f.dims(), (Vec3i{{0, 0, 0}}));
  EXPECT_EQ(f.bytes(), 0u);
  // cpu() returns a reference and has no way to express an empty field, so it throws, while
  // cpu_ptr() and cuda() answer null. Callers of those two must check the result.
  EXPECT_THROW(f.cpu(), Exception);
  EXPECT_EQ(f.cpu_ptr(), nullptr);
  EXPECT_EQ(f.cuda(), nullptr);
  EXPECT_EQ(f.memory_type(), FIELD_MEMORY_CUDA);
  EXPECT_THROW(f.fill(1.0f), Exception);
}

TEST_F(Dispatch, MFieldAliasesAndMoves) {
  MField a;
  a.allocate(FIELD_MEMORY_CPU, Vec3i{{10, 10, 10}});
  a.cpu()(3, 4, 5) = 42.0f;
  FieldT<float>* grid = &a.cpu();
  a.allocate(FIELD_MEMORY_CPU, Vec3i{{10, 10, 10}});  // nothing reallocated
  EXPECT_EQ(&a.cpu(), grid);
  EXPECT_EQ(a.cpu()(3, 4, 5), 42.0f);

  const Field src = make_grid(7, 6, 5);
  MField b;
  b.copy_from(src);
  // Copying an MField shares the storage instead of duplicating it. Moving c moves b as well, at
  // the cost of one upload, and the later reset of c drops its own hold while b keeps the data.
  MField c = b;
  cuda_transfer_counts = CUDATransferCounts();
  c.cuda();  // moves both copies
  EXPECT_EQ(b.memory_type(), FIELD_MEMORY_CUDA);
  EXPECT_NE(b.device_field(), nullptr);
  EXPECT_EQ(b.host_field(), nullptr);
  EXPECT_EQ(cuda_transfer_counts.uploads, 1);
  b.set_memory_type(FIELD_MEMORY_CPU);
  EXPECT_EQ(cuda_transfer_counts.downloads, 1);
  EXPECT_TRUE(same_cells(c.cpu(), src));
  c.reset();
  EXPECT_TRUE(b.has_data());
  EXPECT_FALSE(c.has_data());
}

TEST_F(Dispatch, UploadOutOfMemoryKeepsDataOnHost) {
  const Field src = make_grid(7, 6, 5);
  MField f;
  f.copy_from(src);
  cuda_emu::fail_allocations_after(0);
  // The call both throws and switches the thread to the CPU, without this test calling the
  // handler. The host copy must survive until the upload has succeeded, or the data would be lost
  // here.
  EXPECT_THROW(f.set_memory_type(FIELD_MEMORY_CUDA), CUDAException);
  EXPECT_EQ(f.memory_type(), FIELD_MEMORY_CPU);
  EXPECT_EQ(f.device_field(), nullptr);
  EXPECT_FALSE(on_gpu());
  EXPECT_TRUE(same_cells(f.cpu(), src));
}

TEST_F(Dispatch, FillFollowsTheThread) {
  const Field src = make_grid(6, 5, 4);
  MField f;
  f.copy_from(src);
  f.fill(3.0f);
  EXPECT_EQ(f.memory_type(), FIELD_MEMORY_CUDA);
  Field ref(6, 5, 4);
  set(ref, 3.0f);
  EXPECT_TRUE(same_cells(f.cpu(), ref));
  select_compute_device(-1, false);
  // The cpu() call above brought the grid to the host. It is put on the device again so that the
  // next fill has to move it back; otherwise the CPU check would pass without any move.
  f.cuda();
  f.fill(4.0f);
  EXPECT_EQ(f.memory_type(), FIELD_MEMORY_CPU);
  set(ref, 4.0f);
  EXPECT_TRUE(same_cells(f.cpu(), ref));
}

TEST_F(Dispatch, ResizeShiftedOnEitherSide) {
  const Field src = make_grid(6, 4, 3);
  for (bool device : {false, true}) {
    MField f;
    f.copy_from(src);
    if (device) f.cuda();
    // A new cell x takes the old cell x + 2: x = 3 reads the last old column, 5, while x = 4 and 5
    // would read 6 and 7 and get -1. The grid stays on the side it was on, even though the thread
    // uses the device in both rounds.
    f.resize_shifted(Vec3i{{2, 0, 0}}, Vec3i{{6, 4, 3}}, -1.0f);
    EXPECT_EQ(f.memory_type(), device ? FIELD_MEMORY_CUDA : FIELD_MEMORY_CPU);
    const Field& g = f.cpu();
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) EXPECT_EQ(g(x, y, z), x < 4 ? src(x + 2, y, z) : -1.0f);
  }
  select_compute_device(-1, false);
  MField e;
  // A field without data has no old cells to take over, so every cell gets the fill value whatever
  // the offset is.
  e.resize_shifted(Vec3i{{1, 1, 1}}, Vec3i{{3, 2, 2}}, 5.0f);
  Field ref(3, 2, 2);
  set(ref, 5.0f);
  EXPECT_TRUE(same_cells(e.cpu(), ref));
}

TEST_F(Dispatch, ParticleSystemChannels) {
  ParticleSystem ps;
  ps.resize(12);
  auto v = ps.channel("velocity");
  EXPECT_EQ(v->dims(), (Vec3i{{12, 1, 1}}));
  EXPECT_EQ(ps.channel("velocity"), v);
  // A lookup must not create the channel; the count of one below confirms that. channel() does
  // create it on first use and then returns the same object.
  EXPECT_EQ(ps.find_channel("age"), nullptr);
  EXPECT_EQ(ps.channels().size(), 1u);
  FieldT<float>* g = &v->cpu();
  ps.resize(12);
  EXPECT_EQ(&v->cpu(), g);
  // The pointer v, taken before the resize, sees the new size: the existing channel is resized in
  // place, not replaced.
  ps.resize(20);
  EXPECT_EQ(v->dims(), (Vec3i{{20, 1, 1}}));
}

TEST_F(Dispatch, PoolsHandOutAndTakeBack) {
  auto pool = std::make_shared<HostFieldPool>();
  Field* a = pool->acquire();
  pool->release(a);
  EXPECT_EQ(pool->acquire(), a);
  Field outside;
  try {
    pool->release(&outside);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("FATAL: releasing unknown field"), std::string::npos);
  }
  EXPECT_EQ(pool->field_count(), 1u);
  pool->release(nullptr);
  Field* b = pool->acquire();  // not locked after the failed release
  Field* c = pool->acquire();
  Field* d = pool->acquire();
  Field* e = pool->acquire();
  pool->release(a);
  pool->release(b);
  // Five grids exist at this point. Purging deletes the two that were returned, a and b, and must
  // leave c, d and e alone because they are still held.
  pool->purge();
  EXPECT_EQ(pool->field_count(), 3u);
  EXPECT_EQ(pool->in_use_count(), 3u);
  pool->release(c);
  pool->release(d);
  pool->release(e);
}

TEST_F(Dispatch, DeviceGridsComeBackWithoutArraysToTheirOwnPool) {
  cuda_emu::Config c;
  c.device_count = 2;
  cuda_emu::configure(c);
  ASSERT_EQ(cuda::set_device(1), 0);
  size_t key = 99;
  auto pool1 = cuda_field_pool(&key);
  EXPECT_EQ(key, 1u);
  {
    PooledFieldGuardT<CUDAField> g;
    g.acquire_nodim();
    g->resize(4, 4, 4);
    g->array();
    // The guard took its grid while device 1 was current. Switching first shows that the grid
    // returns to the pool it came from; choosing the pool by the current device on release would
    // put it into the wrong one.
    ASSERT_EQ(cuda::set_device(0), 0);
  }  // returns to pool 1 although device 0 is current now
  EXPECT_EQ(pool1->field_count(), 1u);
  EXPECT_EQ(pool1->in_use_count(), 0u);
  CUDAField* back = pool1->acquire();
  // The pool owns one grid and it was free, so this is the grid that held the 4x4x4 array. Zero
  // dims and zero bytes show that the array was freed on return.
  EXPECT_EQ(back->dims(), (Vec3i{{0, 0, 0}}));
  EXPECT_EQ(back->bytes(), 0u);
  pool1->release(back);
  pool1->purge();
}

TEST_F(Dispatch, PoolsAndRegistriesUnderConcurrentUse) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  const size_t names = cuda_device_names().size();
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([t, names, &failures] {
      for (int i = 0; i < 200; ++i) {
        // The 1600 requests fall on 37 keys, 100 to 136, so threads often ask for the same pool,
        // including while it is first being created.
        auto p = HostFieldPool::get_pool(size_t(100 + (t * 200 + i) % 37));
        PooledFieldGuard g;
        // The guard returns its grid at the end of each pass, which is why the shared CPU pool
        // must show nothing in use after the joins.
        g.acquire(Vec3i{{4, 4, 4}});
        Field* f = p->acquire();
        p->release(f);
        if (cuda_device_names().size() != names) ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(cpu_field_pool()->in_use_count(), 0u);
}

}  // namespace
