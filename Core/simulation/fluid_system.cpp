#include "Core/simulation/fluid_system.h"

#include <atomic>
#include <map>
#include <mutex>

#include "Core/util/cuda_api.h"
#include "Core/util/logger.h"
#include "Core/util/spin_lock.h"

namespace vlx {
namespace {

struct ComputeDeviceRegistry {
  std::atomic<int32_t> lock{0};
  std::map<pthread_t, int32_t> devices;
  std::mutex names_mutex;  // the name list is built once, also under concurrent first use
  std::vector<std::string> names;
  bool names_built = false;
};

ComputeDeviceRegistry& registry() {
  static ComputeDeviceRegistry* r = new ComputeDeviceRegistry();  // threads may end after static destruction
  return *r;
}

using RegistryLock = SpinLockGuard<std::atomic<int32_t>>;

// A thread's entry lives as long as the thread: the system reuses the
// handles of finished threads, and a new thread must not inherit the device
// of the one that had its handle before. The first registration of a thread
// makes this object, whose destruction at thread exit removes the entry.
class ThreadEntry {
 public:
  ThreadEntry() : thread_(current_thread_id()) {}
  ~ThreadEntry() {
    ComputeDeviceRegistry& r = registry();
    RegistryLock g(r.lock);
    r.devices.erase(thread_);
  }
  ThreadEntry(const ThreadEntry&) = delete;
  ThreadEntry& operator=(const ThreadEntry&) = delete;

 private:
  pthread_t thread_;
};

void remove_entry_at_thread_exit() { static thread_local ThreadEntry entry; }

}  // namespace

void select_compute_device(int device, bool all_threads) {
  // The runtime is asked before the lock is taken: a device switch can take
  // long, and every field operation of every thread reads the registry.
  int chosen = -1;
  if (device >= 0 && cuda::set_device(device) == 0) chosen = device;
  if (!all_threads) remove_entry_at_thread_exit();
  ComputeDeviceRegistry& r = registry();
  RegistryLock g(r.lock);
  if (all_threads) {
    for (auto& e : r.devices) e.second = chosen;
  } else {
    r.devices[current_thread_id()] = chosen;
  }
}

int thread_compute_device(pthread_t thread) {
  ComputeDeviceRegistry& r = registry();
  RegistryLock g(r.lock);
  auto it = r.devices.find(thread);
  return it == r.devices.end() ? -1 : it->second;
}

bool thread_uses_gpu(pthread_t thread) { return thread_compute_device(thread) >= 0; }

int current_cuda_device() {
  if (!thread_uses_gpu(current_thread_id())) return -1;
  int d = -1;
  try {
    const int rc = cuda::get_device(&d);
    if (rc != 0) check_cuda_error(rc, __FILE__, __LINE__, false);
  } catch (const CUDAException& e) {
    log_exception(e);
  }
  return d;
}

const char* cpu_device_name() { return "CPUs"; }

std::string compute_device_name(pthread_t thread) {
  const int d = thread_compute_device(thread);
  if (d < 0) return cpu_device_name();
  const std::vector<std::string> names = cuda_device_names();
  if (size_t(d) < names.size()) return names[size_t(d)];
  return "GPU " + std::to_string(d);
}

std::vector<std::string> cuda_device_names() {
  ComputeDeviceRegistry& r = registry();
  std::lock_guard<std::mutex> l(r.names_mutex);
  if (r.names_built) return r.names;
  r.names_built = true;
  int count = 0;
  // No devices (on a machine without a GPU the count query fails): an empty
  // list, not an error.
  if (cuda::device_count(&count) != 0) return r.names;
  for (int i = 0; i < count; ++i) {
    CudaDeviceProperties p;
    const int rc = cuda::device_properties(&p, i);
    if (rc != 0) check_cuda_error(rc, __FILE__, __LINE__, false);  // the list stays as far as it got
    r.names.push_back(p.name);
  }
  return r.names;
}

void handle_cuda_exception(const CUDAException& e) {
  if (e.code() != cuda::kErrorMemoryAllocation) throw;
  log_exception(e);
  select_compute_device(-1, false);
  int rc = cuda::get_last_error();
  if (rc != 0) check_cuda_error(rc, __FILE__, __LINE__, true);
  rc = cuda::device_synchronize();
  if (rc != 0) check_cuda_error(rc, __FILE__, __LINE__, true);
  rc = cuda::get_last_error();
  if (rc != 0) check_cuda_error(rc, __FILE__, __LINE__, true);
}

}  // namespace vlx
