#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <climits>
#include <utility>

#include "Core/math/number_util.h"
#include "Core/math/vector.h"
#include "Core/util/parallel.h"

namespace vlx {

template <typename T, int N>
struct RayT;

// Whether newly obtained storage of a grid of T is zero-filled: only the
// render ray cache's ray records are. The rule lives here, beside the grid,
// so that every source file that makes such a grid zero-fills it, whatever
// else it includes.
template <typename T>
struct field_zero_fill {
  static constexpr bool value = false;
};
template <>
struct field_zero_fill<RayT<double, 3>> {
  static constexpr bool value = true;
};

// Dense CPU voxel grid, x fastest, then y, then z. Every x-row is padded so
// that it starts on a multiple of lcm(sizeof(T), 256) bytes from the first
// element, which itself lies on a 16-byte boundary.
template <typename T>
class FieldT {
 public:
  using value_type = T;

  // Elements per rounding step of the row stride (a power of two).
  static constexpr size_t row_step = lcm(sizeof(T), 256) / sizeof(T);
  // Spare elements allocated beyond the capacity to cover the 16-byte shift.
  static constexpr size_t spare = sizeof(T) == 4 ? 4 : (sizeof(T) < 4 ? 16 / sizeof(T) : 1);

  // nx rounded up to a whole number of rounding steps, without narrowing.
  static constexpr size_t wide_stride_for(int32_t nx) {
    return nx <= 0 ? 0 : (static_cast<size_t>(nx) + row_step - 1) & ~(row_step - 1);
  }
  // Row stride for nx (callers keep nx within what resize accepts).
  static constexpr int32_t stride_for(int32_t nx) { return static_cast<int32_t>(wide_stride_for(nx)); }

  FieldT() = default;
  FieldT(int32_t nx, int32_t ny, int32_t nz) { resize(nx, ny, nz); }
  ~FieldT() { release(); }
  FieldT(const FieldT&) = delete;
  FieldT& operator=(const FieldT&) = delete;
  FieldT(FieldT&& o) noexcept { swap(o); }
  FieldT& operator=(FieldT&& o) noexcept {
    if (this != &o) {
      release();
      swap(o);
    }
    return *this;
  }

  // Sets the dimensions; contents afterwards are undefined. The buffer only
  // grows: a smaller or equal need keeps the allocation.
  void resize(int32_t nx_, int32_t ny_, int32_t nz_) {
    if (nx_ < 0) nx_ = 0;
    if (ny_ < 0) ny_ = 0;
    if (nz_ < 0) nz_ = 0;
    // A stride beyond int32 or an element count whose byte size overflows
    // fails like the allocator does for a request it cannot represent.
    const size_t wide_stride = wide_stride_for(nx_);
    const size_t limit = SIZE_MAX / sizeof(T) - spare;
    const size_t ny_s = static_cast<size_t>(ny_), nz_s = static_cast<size_t>(nz_);
    if (wide_stride > size_t(INT32_MAX) || (ny_s != 0 && wide_stride > limit / ny_s) ||
        (nz_s != 0 && wide_stride * ny_s > limit / nz_s))
      fail_allocation();
    const size_t need = wide_stride * ny_s * nz_s;
    const int32_t st = static_cast<int32_t>(wide_stride);
    if (need > capacity()) {
      release();
      T* a = new T[need + spare];  // throws std::bad_alloc / bad_array_new_length
      if constexpr (field_zero_fill<T>::value) std::memset(static_cast<void*>(a), 0, (need + spare) * sizeof(T));
      allocation_ = a;
      capacity_.store(need, std::memory_order_relaxed);
      auto addr = reinterpret_cast<uintptr_t>(a);
      data_ = (addr % 16 == 0) ? a : reinterpret_cast<T*>((addr + 16) & ~uintptr_t(15));
    }
    stride_ = st;
    nx_m = nx_;
    ny_m = ny_;
    nz_m = nz_;
  }
  void resize(const VectorT<int, 3>& d) { resize(d[0], d[1], d[2]); }

  T* data() { return data_; }
  const T* data() const { return data_; }
  T* allocation() const { return allocation_; }
  // Elements allocated. Safe to ask while another thread resizes the grid
  // (the memory reports of the field pools do); it then answers the old or
  // the new capacity.
  size_t capacity() const { return capacity_.load(std::memory_order_relaxed); }
  int32_t stride() const { return stride_; }
  int32_t nx() const { return nx_m; }
  int32_t ny() const { return ny_m; }
  int32_t nz() const { return nz_m; }
  VectorT<int, 3> dims() const { return {{nx_m, ny_m, nz_m}}; }
  // Number of voxels nx*ny*nz and of elements in the padded buffer.
  size_t voxel_count() const { return size_t(nx_m) * size_t(ny_m) * size_t(nz_m); }
  size_t padded_size() const { return size_t(stride_) * size_t(ny_m) * size_t(nz_m); }
  bool empty() const { return voxel_count() == 0; }

  size_t index(int x, int y, int z) const { return size_t(x) + size_t(stride_) * (size_t(y) + size_t(ny_m) * size_t(z)); }
  T& operator()(int x, int y, int z) { return data_[index(x, y, z)]; }
  const T& operator()(int x, int y, int z) const { return data_[index(x, y, z)]; }
  T* row(int y, int z) { return data_ + index(0, y, z); }
  const T* row(int y, int z) const { return data_ + index(0, y, z); }

  bool same_dims(const FieldT& o) const { return nx_m == o.nx_m && ny_m == o.ny_m && nz_m == o.nz_m; }
  template <typename U>
  bool same_dims(const FieldT<U>& o) const { return nx_m == o.nx() && ny_m == o.ny() && nz_m == o.nz(); }

  // Makes this grid a view of storage it does not own (the multigrid levels
  // in their arena): the present allocation is released, data = storage,
  // allocation null, the standard stride for nx, capacity stride * ny * nz.
  // Destroying the view frees nothing; a later growing resize allocates.
  void set_view(T* storage, int32_t nx_, int32_t ny_, int32_t nz_) {
    release();
    if (nx_ < 0) nx_ = 0;
    if (ny_ < 0) ny_ = 0;
    if (nz_ < 0) nz_ = 0;
    data_ = storage;
    stride_ = stride_for(nx_);
    capacity_.store(static_cast<size_t>(stride_) * static_cast<size_t>(ny_) * static_cast<size_t>(nz_),
                    std::memory_order_relaxed);
    nx_m = nx_;
    ny_m = ny_;
    nz_m = nz_;
  }

  // Exchanges storage and dimensions with another grid.
  void swap(FieldT& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(allocation_, o.allocation_);
    const size_t c = capacity();
    capacity_.store(o.capacity(), std::memory_order_relaxed);
    o.capacity_.store(c, std::memory_order_relaxed);
    std::swap(stride_, o.stride_);
    std::swap(nx_m, o.nx_m);
    std::swap(ny_m, o.ny_m);
    std::swap(nz_m, o.nz_m);
  }

  // Fills this grid, at its present dimensions, from `source` shifted by
  // `offset`: element (x,y,z) takes source(x+ox, y+oy, z+oz) where that lies
  // inside the source, else `fill`. Source and destination must differ.
  void copy(const FieldT& source, const VectorT<int, 3>& offset, T fill);

  // Raw dump: nx, ny, nz as int32, then the padded buffer. True on success.
  bool write_raw(const std::string& path) const;

 private:
  // Gives up the storage and fails as the allocator does for a request whose
  // size it cannot represent.
  [[noreturn]] __attribute__((noinline)) void fail_allocation() {
    release();
    throw std::bad_array_new_length();
  }

  void release() {
    delete[] allocation_;
    data_ = nullptr;
    allocation_ = nullptr;
    capacity_.store(0, std::memory_order_relaxed);
    stride_ = 0;
    nx_m = ny_m = nz_m = 0;
  }

  T* data_ = nullptr;
  T* allocation_ = nullptr;
  std::atomic<size_t> capacity_{0};
  int32_t stride_ = 0;
  int32_t nx_m = 0, ny_m = 0, nz_m = 0;
};

using Field = FieldT<float>;
using FieldPtr = std::shared_ptr<FieldT<float>>;

template <typename T>
void FieldT<T>::copy(const FieldT& src, const VectorT<int, 3>& off, T fill) {
  const int nx = nx_m, ny = ny_m, nz = nz_m;
  const int ox = off[0], oy = off[1], oz = off[2];
  // Range of x whose source column lies inside the source (clamped to 0..nx).
  long lo = -long(ox), hi = long(src.nx()) - long(ox);
  if (lo < 0) lo = 0;
  if (hi > nx) hi = nx;
  parallel_for_rows(0, ny, 0, nz, nx, [&](int y, int z) {
    T* d = row(y, z);
    const long sz = long(z) + oz;
    const long sy = long(y) + oy;
    if (sz < 0 || sz >= src.nz() || sy < 0 || sy >= src.ny() || lo >= hi) {
      for (int x = 0; x < nx; ++x) d[x] = fill;
      return;
    }
    const T* s = src.row(int(sy), int(sz));
    for (long x = 0; x < lo; ++x) d[x] = fill;
    for (long x = lo; x < hi; ++x) d[x] = s[x + ox];
    for (long x = hi; x < nx; ++x) d[x] = fill;
  });
}

template <typename T>
bool FieldT<T>::write_raw(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = true;
  const int32_t dims[3] = {nx_m, ny_m, nz_m};
  ok = ok && std::fwrite(dims, sizeof(int32_t), 3, f) == 3;
  const size_t n = padded_size();
  if (n > 0) ok = ok && std::fwrite(data_, sizeof(T), n, f) == n;
  ok = (std::fclose(f) == 0) && ok;
  return ok;
}

}  // namespace vlx
