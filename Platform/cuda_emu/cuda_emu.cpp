/*
 * Emulates a CUDA-style runtime on host memory. One process-wide state, guarded by a single mutex,
 * holds the configuration, the live blocks, the counters and the pending faults, while the current
 * device and the last error belong to each thread. A runtime call takes the lock, lets a due
 * injected fault answer first, then checks its arguments and works on the host blocks. Memory
 * comes from allocate and goes back through release, whose table lets copies, fills and frees
 * refuse device pointers they do not know. Tests start from configure, which resets counters and
 * faults but keeps held blocks.
 */
#include "Platform/cuda_emu/cuda_emu.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace cuda_emu {
namespace {

struct Allocation {
  // The rounded size charged to the device, so release subtracts exactly what allocate added.
  size_t bytes;
  int device;
  bool array;
};

struct State {
  std::mutex mutex;
  Config config;
  std::map<const char*, Allocation> allocations;  // by base address
  std::vector<size_t> used;                       // bytes per device
  int allocation_count = 0;
  int alloc_fail_after = -1;  // -1: off
  int alloc_fail_code = ErrorMemoryAllocation;
  int call_fail_skip = 0;
  int call_fail_count = 0;
  int call_fail_code = 0;
  std::map<const void*, int> attribute_queries;  // by kernel
  int attribute_query_count = 0;
  int launch_count = 0;
  std::vector<std::string> kernel_names;  // of the launches, in order
  int synchronize_count = 0;
  size_t device_to_host_bytes = 0;
  size_t last_grid[3] = {0, 0, 0}, last_block[3] = {0, 0, 0}, last_shared = 0;
  std::function<void(int)> set_device_hook;
};

State& state() {
  static State* s = new State();  // outlives static destruction of fields
  return *s;
}

thread_local int t_device = 0;
thread_local int t_last_error = 0;

// Success leaves an earlier error in place, so a failure stays readable until get_last_error
// collects it or a newer failure replaces it.
int record(int code) {
  if (code != 0) t_last_error = code;
  return code;
}

// Consumes one injected call fault, if any is due. Caller holds the mutex.
int call_fault(State& s) {
  if (s.call_fail_count <= 0) return 0;
  // Skips are spent before failures: with skip 2 and count 1, two calls pass, the third returns
  // the code and the fourth passes again.
  if (s.call_fail_skip > 0) {
    --s.call_fail_skip;
    return 0;
  }
  --s.call_fail_count;
  return s.call_fail_code;
}

// Counts down once per attempt and then stays at 0, so failures go on until the fault is cleared.
// Starting from 2, two attempts pass and the third and later ones fail.
int alloc_fault(State& s) {
  if (s.alloc_fail_after < 0) return 0;
  if (s.alloc_fail_after == 0) return s.alloc_fail_code;
  --s.alloc_fail_after;
  return 0;
}

bool device_ok(const State& s, int d) { return d >= 0 && d < s.config.device_count; }

// True when [p, p + bytes) lies inside one linear allocation.
bool inside_allocation(const State& s, const void* p, size_t bytes) {
  const char* c = static_cast<const char*>(p);
  // The table is ordered by base address, so the block just before the first one starting beyond c
  // is the only one that can contain c.
  auto it = s.allocations.upper_bound(c);
  if (it == s.allocations.begin()) return false;
  --it;
  // Array storage is reached through its Array handle, not by plain pointers into it.
  if (it->second.array) return false;
  // The end may touch the block's end: in a 512-byte block, offset 256 with 256 bytes passes and
  // with 257 fails.
  return c >= it->first && c + bytes <= it->first + it->second.bytes;
}

// The caller holds the mutex and records the returned code; out is written on success alone.
int allocate(State& s, size_t bytes, bool array, void** out) {
  if (int f = alloc_fault(s)) return f;
  if (!device_ok(s, t_device)) return ErrorInvalidDevice;
  // Needed when nothing has called configure yet and the table is still empty.
  if (s.used.size() < size_t(s.config.device_count)) s.used.resize(s.config.device_count, 0);
  // Rounds up to a multiple of 256: 1 becomes 256, 257 becomes 512, and 0 stays 0.
  const size_t rounded = (bytes + 255) & ~size_t(255);
  if (s.used[t_device] + rounded > s.config.total_memory) return ErrorMemoryAllocation;
  // A zero-byte request still gets a real block with its own address, though it is charged
  // nothing.
  void* p = std::aligned_alloc(256, rounded == 0 ? 256 : rounded);
  if (!p) return ErrorMemoryAllocation;
  std::memset(p, 0xA5, rounded == 0 ? 256 : rounded);  // device memory is not cleared
  s.allocations[static_cast<const char*>(p)] = Allocation{rounded, t_device, array};
  s.used[t_device] += rounded;
  ++s.allocation_count;
  *out = p;
  return 0;
}

int release(State& s, void* p, bool array) {
  auto it = s.allocations.find(static_cast<const char*>(p));
  // The pointer must be the exact base of a block of the same kind, so free cannot release array
  // storage, nor free_array a linear block.
  if (it == s.allocations.end() || it->second.array != array) return array ? ErrorInvalidResourceHandle : ErrorInvalidValue;
  if (size_t(it->second.device) < s.used.size()) s.used[it->second.device] -= it->second.bytes;
  s.allocations.erase(it);
  std::free(p);
  return 0;
}

bool array_known(const State& s, const Array* a) {
  if (!a) return false;
  auto it = s.allocations.find(reinterpret_cast<const char*>(a->data));
  return it != s.allocations.end() && it->second.array;
}

}  // namespace

void configure(const Config& c) {
  State& s = state();
  std::lock_guard<std::mutex> l(s.mutex);
  s.config = c;
  // Grows but never shrinks, so blocks held across a switch to fewer devices keep their usage slot
  // until they are released.
  if (s.used.size() < size_t(c.device_count)) s.used.resize(c.device_count, 0);
  s.allocation_count = 0;
  s.alloc_fail_after = -1;
  s.call_fail_count = 0;
  s.call_fail_skip = 0;
  s.attribute_queries.clear();
  s.attribute_query_count = 0;
  s.launch_count = 0;
  s.kernel_names.clear();
  s.synchronize_count = 0;
  s.device_to_host_bytes = 0;
  for (int a = 0; a < 3; ++a) s.last_grid[a] = s.last_block[a] = 0;
  s.last_shared = 0;
  s.set_device_hook = nullptr;
  // These two are thread-local, so the reset reaches the calling thread alone.
  t_last_error = 0;
  t_device = 0;
}

const Config& config() { return state().config; }

void fail_allocations_after(int n, int code) {
  State& s = state();
  std::lock_guard<std::mutex> l(s.mutex);
  // A negative n acts as 0, because -1 in the state means that the fault is off.
  s.alloc_fail_after = n < 0 ? 0 : n;
  s.alloc_fail_code = code;
}

void fail_calls(int code, int skip, int count) {
  State& s = state();
  std::lock_guard<std::mutex> l(s.mutex);
  s.call_fail_code = code;
  s.call_fail_skip = skip;
  s.call_fail_count = count;
}

void clear_faults() {
  State& s = state();
  std::lock_guard<std::mutex> l(s.mutex);
  s.alloc_fail_after = -1;
  s.call_fail_count = 0;
  s.call_fail_skip = 0;
}

int allocation_count() {
  std::lock_guard<std::mutex> l(state().mutex);
  return state().allocation_count;
}

size_t bytes_in_use(int device) {
  std::lock_guard<std::mutex> l(state().mutex);
  // The cast turns a negative device into a huge index, so numbers out of range on either side
  // give 0.
  return size_t(device) < state().used.size() ? state().used[device] : 0;
}

// Counts linear and array blocks alike, including those held since before the last configure.
int live_allocations() {
  std::lock_guard<std::mutex> l(state().mutex);
  return int(state().allocations.size());
}

int attribute_queries() {
  std::lock_guard<std::mutex> l(state().mutex);
  return state().attribute_query_count;
}

int attribute_queries(const void* kernel) {
  std::lock_guard<std::mutex> l(state().mutex);
  // Uses find, since indexing the map would add an entry for a kernel never queried.
  auto it = state().attribute_queries.find(kernel);
  return it == state().attribute_queries.end() ? 0 : it->second;
}

int launch_count() {
  std::lock_guard<std::mutex> l(state().mutex);
  return state().launch_count;
}

int synchronize_count() {
  std::lock_guard<std::mutex> l(state().mutex);
  return state().synchronize_count;
}

size_t device_to_host_bytes() {
  std::lock_guard<std::mutex> l(state().mutex);
  return state().device_to_host_bytes;
}

void last_launch(size_t grid[3], size_t block[3], size_t* shared_bytes) {
  State& s = state();
  std::lock_guard<std::mutex> l(s.mutex);
  for (int a = 0; a < 3; ++a) {
    grid[a] = s.last_grid[a];
    block[a] = s.last_block[a];
  }
  *shared_bytes = s.last_shared;
}

std::vector<std::string> launched_kernels() {
  std::lock_guard<std::mutex> l(state().mutex);
  return state().kernel_names;
}

// Declares s and the lock in the caller's own scope, so the mutex stays held until that function
// returns. The mutex is not recursive: a body using this may call helpers such as allocate, but
// not another runtime call. A due fault returns before any output is written.
#define EMU_ENTER()                       \
  State& s = state();                     \
  std::lock_guard<std::mutex> lock_(s.mutex); \
  if (int f_ = call_fault(s)) return record(f_)

int driver_version(int* v) {
  EMU_ENTER();
  *v = s.config.driver_version;
  return 0;
}

int runtime_version(int* v) {
  EMU_ENTER();
  *v = s.config.runtime_version;
  return 0;
}

int device_count(int* n) {
  EMU_ENTER();
  if (s.config.device_count <= 0) return record(ErrorNoDevice);
  *n = s.config.device_count;
  return 0;
}

void set_device_hook(std::function<void(int device)> hook) {
  State& s = state();
  std::lock_guard<std::mutex> l(s.mutex);
  s.set_device_hook = std::move(hook);
}

namespace {
int switch_device(int d, std::function<void(int)>& hook) {
  EMU_ENTER();
  // Copied before the device check, so a refused device number still reaches the hook; an injected
  // fault returns earlier and leaves it empty.
  hook = s.set_device_hook;
  if (!device_ok(s, d)) return record(ErrorInvalidDevice);
  t_device = d;
  return 0;
}
}  // namespace

int set_device(int d) {
  std::function<void(int)> hook;
  const int rc = switch_device(d, hook);
  // The lock is free again here, so the hook may block or make runtime calls itself. The thread's
  // device has already changed by now if the switch succeeded.
  if (hook) hook(d);
  return rc;
}

int get_device(int* d) {
  EMU_ENTER();
  if (s.config.device_count <= 0) return record(ErrorNoDevice);
  *d = t_device;
  return 0;
}

int device_properties(DeviceProp* p, int d) {
  EMU_ENTER();
  if (!device_ok(s, d)) return record(ErrorInvalidDevice);
  *p = DeviceProp();
  p->name = s.config.name;
  p->totalGlobalMem = s.config.total_memory;
  p->maxThreadsPerBlock = s.config.max_threads_per_block;
  // Gives every device a different bus number: device 0 gets 1, device 1 gets 2.
  p->pciBusID = d + 1;
  return 0;
}

int mem_get_info(size_t* free_bytes, size_t* total_bytes) {
  EMU_ENTER();
  if (!device_ok(s, t_device)) return record(ErrorNoDevice);
  // A device without a usage slot has had no allocation yet.
  const size_t used = size_t(t_device) < s.used.size() ? s.used[t_device] : 0;
  *total_bytes = s.config.total_memory;
  *free_bytes = s.config.total_memory - used;
  return 0;
}

int get_last_error() {
  State& s = state();
  std::lock_guard<std::mutex> lock_(s.mutex);
  // Returned without being recorded, and the stored error is left alone, so the next call can
  // still deliver it.
  if (int f = call_fault(s)) return f;
  const int e = t_last_error;
  t_last_error = 0;
  return e;
}

// Copies and fills finish before their calls return, so there is nothing to wait for and the call
// is just counted.
int device_synchronize() {
  EMU_ENTER();
  ++s.synchronize_count;
  return 0;
}

int malloc_pitched(PitchedPtr* p, size_t width, size_t height, size_t depth) {
  EMU_ENTER();
  const size_t a = s.config.pitch_alignment;
  // Rounds the row up to the alignment: with 512, a width of 100 gives 512 and 513 gives 1024.
  // Division rather than a bit mask also handles alignments that are not powers of two.
  const size_t pitch = width == 0 ? 0 : (width + a - 1) / a * a;
  void* ptr = nullptr;
  if (int e = allocate(s, pitch * height * depth, false, &ptr)) return record(e);
  p->ptr = ptr;
  p->pitch = pitch;
  p->xsize = width;
  // Copies and fills multiply this by the pitch to step between slices, so it must match the
  // allocated height.
  p->ysize = height;
  return 0;
}

int malloc_linear(void** p, size_t bytes) {
  EMU_ENTER();
  if (int e = allocate(s, bytes, false, p)) return record(e);
  return 0;
}

int free(void* p) {
  EMU_ENTER();
  if (!p) return 0;
  return record(release(s, p, false));
}

int malloc_array3d(Array** a, size_t nx, size_t ny, size_t nz) {
  EMU_ENTER();
  // An array needs all three extents, whereas malloc_pitched accepts a zero and makes an empty
  // allocation.
  if (nx == 0 || ny == 0 || nz == 0) return record(ErrorInvalidValue);
  void* ptr = nullptr;
  if (int e = allocate(s, nx * ny * nz * sizeof(float), true, &ptr)) return record(e);
  // The header is a separate heap object outside the allocation table; free_array deletes it
  // together with the storage.
  Array* arr = new Array;
  arr->data = static_cast<float*>(ptr);
  arr->nx = nx;
  arr->ny = ny;
  arr->nz = nz;
  arr->device = t_device;
  *a = arr;
  return 0;
}

int free_array(Array* a) {
  EMU_ENTER();
  if (!a) return 0;
  // Checked before anything is released, so an unknown handle is refused without being deleted.
  if (!array_known(s, a)) return record(ErrorInvalidResourceHandle);
  const int e = release(s, a->data, true);
  delete a;
  return record(e);
}

namespace {

// One side of a 3-D copy resolved to (base, row pitch, slice pitch).
struct Side {
  char* base = nullptr;
  size_t pitch = 0, slice = 0;
};

// Turns one side into the address of its first byte and the steps between rows and slices. Returns
// a code for the caller to record.
int resolve(const State& s, Array* arr, const PitchedPtr& p, const size_t pos[3], size_t width_bytes, const size_t ext[3],
            bool device_side, bool elements, Side* out) {
  if (arr) {
    if (!array_known(s, arr)) return ErrorInvalidResourceHandle;
    // Measured in elements: on an axis of 8, position 6 with extent 2 fits and extent 3 does not.
    if (pos[0] + ext[0] > arr->nx || pos[1] + ext[1] > arr->ny || pos[2] + ext[2] > arr->nz) return ErrorInvalidValue;
    out->pitch = arr->nx * sizeof(float);
    out->slice = out->pitch * arr->ny;
    // For nx 4 and ny 3 the pitch is 16 and the slice 48, so position (1, 2, 1) lies at 4 + 32 +
    // 48 = 84 bytes.
    out->base = reinterpret_cast<char*>(arr->data) + pos[0] * sizeof(float) + pos[1] * out->pitch + pos[2] * out->slice;
    return 0;
  }
  if (!p.ptr) return ErrorInvalidValue;
  out->pitch = p.pitch;
  out->slice = p.pitch * p.ysize;
  // The x position counts floats when either side of the copy is an array, else bytes: 3 means 12
  // bytes or 3.
  const size_t px = elements ? pos[0] * sizeof(float) : pos[0];
  out->base = static_cast<char*>(p.ptr) + px + pos[1] * out->pitch + pos[2] * out->slice;
  // Rows wider than the pitch would run into each other, which cannot happen when there is a
  // single row.
  if (width_bytes > p.pitch && ext[1] * ext[2] > 1) return ErrorInvalidPitchValue;
  if (device_side && ext[0] && ext[1] && ext[2]) {
    // Runs from the first byte to the last one touched, without padding after the final row. With
    // pitch 512, slice 2048 and 100 bytes by 4 rows by 2 slices it is 2048 + 1536 + 100 = 3684.
    const size_t span = (ext[2] - 1) * out->slice + (ext[1] - 1) * out->pitch + width_bytes;
    if (!inside_allocation(s, out->base, span)) return ErrorInvalidValue;
  }
  return 0;
}

}  // namespace

int memcpy3d(const Copy3D& c) {
  EMU_ENTER();
  if (c.kind < 1 || c.kind > 3) return record(ErrorInvalidMemcpyDirection);
  const bool elements = c.src_array != nullptr || c.dst_array != nullptr;
  const size_t width = elements ? c.extent[0] * sizeof(float) : c.extent[0];
  // An empty copy succeeds before its pointers are looked at, but a bad kind is still refused.
  if (width == 0 || c.extent[1] == 0 || c.extent[2] == 0) return 0;
  const bool src_dev = c.kind != 1, dst_dev = c.kind != 2;
  // Arrays are device memory, so one cannot stand on the host side of a copy.
  if ((c.src_array && !src_dev) || (c.dst_array && !dst_dev)) return record(ErrorInvalidValue);
  Side src, dst;
  // Both sides are resolved before the first byte moves, so a refused copy leaves the destination
  // untouched.
  if (int e = resolve(s, c.src_array, c.src_ptr, c.src_pos, width, c.extent, src_dev, elements, &src)) return record(e);
  if (int e = resolve(s, c.dst_array, c.dst_ptr, c.dst_pos, width, c.extent, dst_dev, elements, &dst)) return record(e);
  // Goes row by row because the two sides may have different pitches.
  for (size_t z = 0; z < c.extent[2]; ++z)
    for (size_t y = 0; y < c.extent[1]; ++y)
      std::memmove(dst.base + z * dst.slice + y * dst.pitch, src.base + z * src.slice + y * src.pitch, width);
  // Counts the payload without row padding: 100 bytes by 4 rows by 2 slices adds 800.
  if (c.kind == 2) s.device_to_host_bytes += width * c.extent[1] * c.extent[2];
  return 0;
}

int memset3d(const PitchedPtr& p, int value, const size_t extent[3]) {
  EMU_ENTER();
  if (extent[0] == 0 || extent[1] == 0 || extent[2] == 0) return 0;
  if (!p.ptr || extent[0] > p.pitch) return record(ErrorInvalidValue);
  const size_t slice = p.pitch * p.ysize;
  const size_t span = (extent[2] - 1) * slice + (extent[1] - 1) * p.pitch + extent[0];
  if (!inside_allocation(s, p.ptr, span)) return record(ErrorInvalidValue);
  char* base = static_cast<char*>(p.ptr);
  // Each row is filled separately, which leaves the padding between rows as it was.
  for (size_t z = 0; z < extent[2]; ++z)
    for (size_t y = 0; y < extent[1]; ++y) std::memset(base + z * slice + y * p.pitch, value, extent[0]);
  return 0;
}

int memcpy(void* dst, const void* src, size_t bytes, int kind) {
  EMU_ENTER();
  if (kind < 1 || kind > 3) return record(ErrorInvalidMemcpyDirection);
  if (bytes == 0) return 0;
  // Host pointers are not in the table, so just the device sides are checked: the source for kind
  // 2, the destination for kind 1, both for kind 3.
  if (kind != 1 && !inside_allocation(s, src, bytes)) return record(ErrorInvalidValue);
  if (kind != 2 && !inside_allocation(s, dst, bytes)) return record(ErrorInvalidValue);
  std::memmove(dst, src, bytes);
  if (kind == 2) s.device_to_host_bytes += bytes;
  return 0;
}

int func_get_attributes(int* max_threads_per_block, size_t* shared_bytes, const void* kernel) {
  // EMU_ENTER is not used here, because it could return an injected fault before the query is
  // counted.
  State& s = state();
  std::lock_guard<std::mutex> lock_(s.mutex);
  ++s.attribute_query_count;  // failed queries count too
  ++s.attribute_queries[kernel];
  if (int f = call_fault(s)) return record(f);
  if (!device_ok(s, t_device)) return record(ErrorInvalidDevice);
  *max_threads_per_block = s.config.max_threads_per_block;
  *shared_bytes = DeviceProp().sharedMemPerBlock;
  return 0;
}

int launch(const size_t grid[3], const size_t block[3], size_t shared_bytes, const char* kernel_name) {
  EMU_ENTER();
  ++s.launch_count;
  // The recent launches only: a long run keeps no ever-growing list.
  if (s.kernel_names.size() >= 65536) s.kernel_names.erase(s.kernel_names.begin(), s.kernel_names.begin() + 32768);
  // A launch without a name still takes an entry, as an empty string.
  s.kernel_names.emplace_back(kernel_name ? kernel_name : "");
  // Stored before the checks, so last_launch also reports a refused configuration.
  for (int a = 0; a < 3; ++a) {
    s.last_grid[a] = grid[a];
    s.last_block[a] = block[a];
  }
  s.last_shared = shared_bytes;
  if (!device_ok(s, t_device)) return record(ErrorInvalidDevice);
  const DeviceProp limits;
  const size_t threads = block[0] * block[1] * block[2];
  // The total is limited as well as each axis: 32 x 32 x 2 fits every axis but makes 2048 threads,
  // over the default 1024, while 1 x 1 x 128 has few threads but exceeds the 64 allowed on the
  // last axis.
  bool ok = threads >= 1 && threads <= size_t(s.config.max_threads_per_block) && shared_bytes <= limits.sharedMemPerBlock;
  for (int a = 0; a < 3; ++a)
    ok = ok && grid[a] >= 1 && grid[a] <= size_t(limits.maxGridSize[a]) && block[a] >= 1 &&
         block[a] <= size_t(limits.maxThreadsDim[a]);
  return ok ? 0 : record(ErrorInvalidConfiguration);
}

int launch_device_only() {
  EMU_ENTER();
  // Counted as a launch, but the kernel names and the last configuration stay unchanged.
  ++s.launch_count;
  return record(ErrorInvalidDeviceFunction);
}

}  // namespace cuda_emu
