// Threads meeting in the device layer: registry entries of finished threads,
// device switches while others read the registry, pool statistics while the
// pool changes, and transfer counts of concurrent copies.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "Core/util/thread_id.h"
#include "device_support.h"

using namespace vlx;
using namespace std::chrono_literals;
using test_support::make_grid;

namespace {

class DeviceThreads : public test_support::EmulatedDevice {};

}  // namespace

// The system hands the handle of a finished thread to the next new one: a
// thread's choice of device must end with it.
TEST_F(DeviceThreads, ChoiceEndsWithTheThread) {
  for (int device : {0, -1}) {
    SCOPED_TRACE(device);
    pthread_t finished{};
    std::thread a([&] {
      select_compute_device(device, false);
      finished = current_thread_id();
      EXPECT_EQ(thread_compute_device(finished), device);
    });
    a.join();
    EXPECT_EQ(thread_compute_device(finished), -1);
    EXPECT_FALSE(thread_uses_gpu(finished));
    for (int i = 0; i < 4; ++i) {
      std::thread b([] {
        EXPECT_FALSE(thread_uses_gpu(current_thread_id()));
        EXPECT_EQ(compute_device_name(current_thread_id()), "CPUs");
      });
      b.join();
    }
  }
  EXPECT_TRUE(thread_uses_gpu(current_thread_id()));  // the test thread keeps its device
}

// A device switch may take long in the runtime; other threads keep reading
// the registry meanwhile.
TEST_F(DeviceThreads, DeviceSwitchDoesNotHoldTheRegistry) {
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> first{true};
  cuda_emu::set_device_hook([&](int) {
    if (!first.exchange(false)) return;
    entered.set_value();
    released.wait();
  });
  std::thread switching([] { select_compute_device(0, false); });
  entered.get_future().wait();
  auto reader = std::async(std::launch::async, [] { return thread_compute_device(current_thread_id()); });
  const bool answered = reader.wait_for(5s) == std::future_status::ready;
  release.set_value();
  switching.join();
  cuda_emu::set_device_hook(nullptr);
  EXPECT_TRUE(answered) << "a registry read waited for another thread's device switch";
  EXPECT_EQ(reader.get(), -1);
}

// Statistics are read while other threads take, return and purge grids.
TEST_F(DeviceThreads, PoolStatisticsWhileThePoolChanges) {
  auto pool = HostFieldPool::get_pool(4711);
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 3; ++t)
    users.emplace_back([&] {
      while (!stop) {
        Field* f[3];
        for (Field*& g : f) g = pool->acquire();
        for (Field* g : f) pool->release(g);
        pool->purge();
      }
    });
  size_t bad = 0;
  for (int i = 0; i < 20000; ++i) {
    const size_t in_use = pool->in_use_count(), all = pool->field_count();
    if (pool->bytes() != 0 || in_use > 9 || all > 9) ++bad;
  }
  stop = true;
  for (auto& u : users) u.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_EQ(pool->in_use_count(), 0u);
}

// The memory of a pool is read while its holders resize their grids (as a
// simulation window reads it while a run goes on): every answer lies
// between the sizes the grids take, and once the holders are done it is
// their final size.
TEST_F(DeviceThreads, PoolBytesWhileHoldersResizeTheirGrids) {
  auto host_pool = HostFieldPool::get_pool(4712);
  auto device_pool = cuda_field_pool();
  constexpr int kHolders = 3;
  std::vector<Field*> host(kHolders);
  std::vector<CUDAField*> device(kHolders);
  for (int t = 0; t < kHolders; ++t) {
    host[size_t(t)] = host_pool->acquire();
    device[size_t(t)] = device_pool->acquire();
  }
  const size_t device_before = device_pool->bytes();
  std::atomic<bool> stop{false};
  std::vector<std::thread> holders;
  for (int t = 0; t < kHolders; ++t)
    holders.emplace_back([&, t] {
      for (int i = 0; !stop || i < 50; ++i) {
        const int n = 4 + (i + t) % 12;
        host[size_t(t)]->resize(n, n, n);
        device[size_t(t)]->resize(n, n, n);
        device[size_t(t)]->linear();
      }
      host[size_t(t)]->resize(16, 16, 16);
      device[size_t(t)]->resize(16, 16, 16);
      device[size_t(t)]->linear();
    });
  const size_t host_most = kHolders * Field::stride_for(16) * 16 * 16 * sizeof(float);
  size_t above = 0;
  for (int i = 0; i < 5000; ++i)
    if (host_pool->bytes() > host_most) ++above;
  for (int i = 0; i < 500; ++i) (void)device_pool->bytes();
  stop = true;
  for (auto& h : holders) h.join();
  EXPECT_EQ(above, 0u);
  EXPECT_EQ(host_pool->bytes(), host_most);
  size_t device_now = 0;
  for (CUDAField* f : device) device_now += f->pitch() * 16 * 16;
  EXPECT_EQ(device_pool->bytes(), device_before + device_now);
  for (int t = 0; t < kHolders; ++t) {
    host_pool->release(host[size_t(t)]);
    device_pool->release(device[size_t(t)]);
  }
  host_pool->purge();
  device_pool->purge();
}

TEST_F(DeviceThreads, TransferCountsOfConcurrentCopiesAreExact) {
  constexpr int kThreads = 4, kCopies = 300;
  const Field host = make_grid(3, 2, 2);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      CUDAField d;
      Field back;
      for (int i = 0; i < kCopies; ++i) {
        d.upload(host);
        d.download(back);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(cuda_transfer_counts.uploads.load(), kThreads * kCopies);
  EXPECT_EQ(cuda_transfer_counts.downloads.load(), kThreads * kCopies);
}
