// Errors raised here name the unit "Core/math/cuda_field".
#define VLX_SOURCE_UNIT "Core/math/cuda_field"
#include "Core/math/cuda_field.h"

#include <cmath>

#include "Core/math/cuda_field_kernels.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {

// Holds a float grid on the device in one of two forms, pitched linear memory or a 3-D array, and
// moves it to and from host memory. Resizing only records dimensions; storage appears when
// linear() or array() is first called, and these two also carry the data across and release the
// other form. Uploads, fills, shifts and texture bindings obtain their storage through them, while
// downloads and copies can read an array as it stands. One device_ member describes whichever form
// is held, so copies read it after the call that may allocate or convert.
CUDATransferCounts cuda_transfer_counts;

namespace {

int current_device() {
  int d = 0;
  VLX_CUDA_CHECK(cuda::get_device(&d));
  return d;
}

// The const_cast is needed because the descriptor holds a mutable pointer; the uploads here use
// the result only as a copy source. The stride is in floats and becomes bytes.
CudaPitchedPtr host_ptr(const FieldT<float>& h) {
  return CudaPitchedPtr{const_cast<float*>(h.data()), size_t(h.stride()) * sizeof(float), size_t(h.nx()) * sizeof(float),
                        size_t(h.ny())};
}

}  // namespace

void CUDAField::resize(int nx, int ny, int nz) {
  if (nx == nx_ && ny == ny_ && nz == nz_) return;
  // Freeing comes before the new dimensions are stored, because free() resets them to zero once
  // the last form is gone.
  free();
  nx_ = nx;
  ny_ = ny;
  nz_ = nz;
}

void CUDAField::free() {
  free_linear();
  free_array();
}

void CUDAField::free_linear() {
  if (!linear_.ptr) return;
  VLX_CUDA_LOG(cuda::free(linear_.ptr));
  linear_ = CudaPitchedPtr();
  device_ = -1;
  // The dimensions survive while the array form still holds the grid.
  if (!array_) nx_ = ny_ = nz_ = 0;
  account();
}

void CUDAField::free_array() {
  if (!array_) return;
  VLX_CUDA_LOG(cuda::free_array(array_));
  array_ = nullptr;
  device_ = -1;
  if (!linear_.ptr) nx_ = ny_ = nz_ = 0;
  account();
}

// The linear form counts its row padding, the array does not: an unpitched 5 x 4 x 2 grid takes 32
// * 4 * 2 = 256 bytes as linear memory and 160 as an array.
void CUDAField::account() {
  size_t b = 0;
  if (array_) b += voxel_count() * sizeof(float);
  if (linear_.ptr) b += linear_.pitch * size_t(ny_) * size_t(nz_);
  bytes_.store(b, std::memory_order_relaxed);
}

void CUDAField::swap(CUDAField& o) noexcept {
  std::swap(linear_, o.linear_);
  std::swap(array_, o.array_);
  std::swap(device_, o.device_);
  std::swap(nx_, o.nx_);
  std::swap(ny_, o.ny_);
  std::swap(nz_, o.nz_);
  std::swap(pitched_, o.pitched_);
  // The atomic byte counts are not exchanged; each side recomputes its own from the storage it now
  // has.
  account();
  o.account();
}

CudaPitchedPtr CUDAField::linear() {
  if (linear_.ptr || empty()) return linear_;
  CudaPitchedPtr p;
  if (pitched_) {
    VLX_CUDA_CHECK(cuda::malloc_pitched(&p, size_t(nx_) * sizeof(float), size_t(ny_), size_t(nz_)));
  } else {
    // Rounds the row up to a multiple of 16 bytes: nx = 5 gives 20 bytes, and (20 + 15) & ~15 =
    // 32.
    const size_t pitch = (size_t(nx_) * sizeof(float) + 15) & ~size_t(15);
    void* ptr = nullptr;
    VLX_CUDA_CHECK(cuda::malloc_linear(&ptr, pitch * size_t(ny_) * size_t(nz_)));
    p = CudaPitchedPtr{ptr, pitch, size_t(nx_) * sizeof(float), size_t(ny_)};
  }
  try {
    const int dev = current_device();
    if (array_) {
      CudaCopy3D c;
      c.src_array = array_;
      c.src_device = device_;
      c.dst_ptr = p;
      c.dst_device = dev;
      // A copy that involves an array measures its width in elements; one between linear memories
      // measures it in bytes.
      c.extent = CudaExtent{size_t(nx_), size_t(ny_), size_t(nz_)};
      VLX_CUDA_CHECK(cuda::memcpy3d(c, true));
      VLX_CUDA_LOG(cuda::free_array(array_));
      array_ = nullptr;
    }
    // Set only after the copy, which still needed the old value as its source device.
    device_ = dev;
  } catch (...) {
    // The data stays in the array form; the new storage goes.
    VLX_CUDA_LOG(cuda::free(p.ptr));
    throw;
  }
  // Published last, so a failed allocation or copy leaves the member as it was.
  linear_ = p;
  account();
  return linear_;
}

// Mirror of linear(): the linear storage is freed only once its data has reached the new array.
// Pointers taken from linear() earlier are dangling afterwards.
CudaArray CUDAField::array() {
  if (array_ || empty()) return array_;
  CudaArray a = nullptr;
  VLX_CUDA_CHECK(cuda::malloc_array3d(&a, size_t(nx_), size_t(ny_), size_t(nz_)));
  try {
    const int dev = current_device();
    if (linear_.ptr) {
      CudaCopy3D c;
      c.src_ptr = linear_;
      c.src_device = device_;
      c.dst_array = a;
      c.dst_device = dev;
      c.extent = CudaExtent{size_t(nx_), size_t(ny_), size_t(nz_)};
      VLX_CUDA_CHECK(cuda::memcpy3d(c, true));
      VLX_CUDA_LOG(cuda::free(linear_.ptr));
      linear_ = CudaPitchedPtr();
    }
    device_ = dev;
  } catch (...) {
    VLX_CUDA_LOG(cuda::free_array(a));
    throw;
  }
  array_ = a;
  account();
  return array_;
}

CUDAFieldPtr::CUDAFieldPtr(CUDAField& f) {
  const CudaPitchedPtr p = f.linear();
  ptr = static_cast<float*>(p.ptr);
  nx = f.nx();
  ny = f.ny();
  nz = f.nz();
  // Bytes to elements: a 32-byte pitch becomes 8 floats per row.
  pitch = int(p.pitch / sizeof(float));
}

CudaPitchedPtr CUDAField::upload(const FieldT<float>& host) {
  resize(host.dims());
  if (empty()) return linear_;
  CudaCopy3D c;
  c.src_ptr = host_ptr(host);
  // linear() must run before device_ is read on the next line, since it may allocate and set it.
  c.dst_ptr = linear();
  c.dst_device = device_;
  c.extent = CudaExtent{size_t(nx_) * sizeof(float), size_t(ny_), size_t(nz_)};
  c.kind = CudaCopyKind::HostToDevice;
  VLX_CUDA_CHECK(cuda::memcpy3d(c, false));
  ++cuda_transfer_counts.uploads;
  return linear_;
}

CudaPitchedPtr CUDAField::upload(const FieldT<float>& host, const AABBoxT<int, 3>& box) {
  if (!box.empty()) {
    for (int a = 0; a < 3; ++a)
      if (box.min[a] < 0 || box.max[a] >= host.dims()[a])
        throw Exception("Upload box outside the grid", VLX_SOURCE_FILE, __LINE__, "Exception");
  }
  resize(host.dims());
  if (!empty()) {
    const CudaPitchedPtr p = linear();
    // Clears whole rows including the padding, which download_storage() also hands out.
    VLX_CUDA_CHECK(cuda::memset3d(p, 0, CudaExtent{p.pitch, size_t(ny_), size_t(nz_)}, true));
    if (!box.empty()) {
      CudaCopy3D c;
      c.src_ptr = host_ptr(host);
      c.src_pos = CudaPos{size_t(box.min[0]) * sizeof(float), size_t(box.min[1]), size_t(box.min[2])};
      c.dst_ptr = p;
      c.dst_pos = c.src_pos;
      c.dst_device = device_;
      // The box is inclusive, hence the + 1: x from 2 to 4 starts at byte 8 and spans 3 floats, 12
      // bytes.
      c.extent = CudaExtent{size_t(box.max[0] - box.min[0] + 1) * sizeof(float), size_t(box.max[1] - box.min[1] + 1),
                            size_t(box.max[2] - box.min[2] + 1)};
      c.kind = CudaCopyKind::HostToDevice;
      VLX_CUDA_CHECK(cuda::memcpy3d(c, false));
    }
  }
  ++cuda_transfer_counts.uploads;
  return linear_;
}

void CUDAField::upload_array(const FieldT<float>& host) {
  resize(host.dims());
  // Dropped by hand so that array() does not copy contents about to be overwritten. free_linear()
  // would not do, as it also zeroes the dimensions just set.
  if (linear_.ptr) {
    VLX_CUDA_LOG(cuda::free(linear_.ptr));
    linear_ = CudaPitchedPtr();
    account();
  }
  if (empty()) return;
  CudaCopy3D c;
  c.src_ptr = host_ptr(host);
  c.dst_array = array();
  c.dst_device = device_;
  c.extent = CudaExtent{size_t(nx_), size_t(ny_), size_t(nz_)};
  c.kind = CudaCopyKind::HostToDevice;
  VLX_CUDA_CHECK(cuda::memcpy3d(c, false));
  ++cuda_transfer_counts.uploads;
}

void CUDAField::download(FieldT<float>& host) {
  if (empty()) {
    host = FieldT<float>();
    return;
  }
  if (host.nx() != nx_ || host.ny() != ny_ || host.nz() != nz_) host.resize(nx_, ny_, nz_);
  download(host.data(), host.stride());
}

void CUDAField::download(float* data, int32_t row_stride) {
  if (empty()) return;
  CudaCopy3D c;
  // An array is read in place, so downloading does not change the form of the grid.
  if (array_) {
    c.src_array = array_;
    c.extent = CudaExtent{size_t(nx_), size_t(ny_), size_t(nz_)};
  } else {
    c.src_ptr = linear();
    c.extent = CudaExtent{size_t(nx_) * sizeof(float), size_t(ny_), size_t(nz_)};
  }
  c.src_device = device_;
  c.dst_ptr = CudaPitchedPtr{data, size_t(row_stride) * sizeof(float), size_t(nx_) * sizeof(float), size_t(ny_)};
  c.kind = CudaCopyKind::DeviceToHost;
  VLX_CUDA_CHECK(cuda::memcpy3d(c, false));
  ++cuda_transfer_counts.downloads;
}

void CUDAField::download_storage(float* data, size_t count) {
  if (count == 0) return;
  const CudaPitchedPtr p = linear();
  VLX_CUDA_CHECK(cuda::memcpy(data, p.ptr, count * sizeof(float), CudaCopyKind::DeviceToHost));
  ++cuda_transfer_counts.downloads;
}

// Brings the grid into linear form first; only the nx cells of each row are cleared, not the
// padding.
void CUDAField::zero() {
  if (empty()) return;
  const CudaPitchedPtr p = linear();
  VLX_CUDA_CHECK(cuda::memset3d(p, 0, CudaExtent{size_t(nx_) * sizeof(float), size_t(ny_), size_t(nz_)}, true));
}

void CUDAField::copy_from(const CUDAField& source) {
  resize(source.dims());
  if (empty()) return;
  // The cast allows linear() to allocate storage for a source that has none yet; an existing form
  // is kept.
  CUDAField& src = const_cast<CUDAField&>(source);
  CudaCopy3D c;
  if (src.array_) c.src_array = src.array_;
  else c.src_ptr = src.linear();
  c.src_device = src.device_;
  if (array_) c.dst_array = array_;
  else c.dst_ptr = linear();
  c.dst_device = device_;
  const bool both_linear = !c.src_array && !c.dst_array;
  // For nx = 5 the width is 20 bytes between two linear grids, but 5 elements as soon as either
  // side is an array.
  c.extent = CudaExtent{size_t(nx_) * (both_linear ? sizeof(float) : 1), size_t(ny_), size_t(nz_)};
  VLX_CUDA_CHECK(cuda::memcpy3d(c, true));
}

// New cell i takes old cell i + o. With 8 cells before and after, o = 3 gives lo = 3, cnt = 5,
// start = 0, leaving cells 5 to 7 to the fill; o = -2 gives lo = 0, cnt = 6, start = 2, leaving
// cells 0 and 1.
void CUDAField::resize_shifted(const VectorT<int, 3>& o, const VectorT<int, 3>& n, CUDAField& scratch, float fill) {
  const VectorT<int, 3> old = dims();
  if (n == old && o == VectorT<int, 3>{{0, 0, 0}}) return;
  if (!(scratch.dims() == n)) {
    scratch.free();
    scratch.nx_ = n[0];
    scratch.ny_ = n[1];
    scratch.nz_ = n[2];
  }
  long lo[3], cnt[3], start[3];
  bool overlap = true;
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max<long>(o[a], 0);
    const long hi = std::min<long>(long(n[a]) + o[a] - 1, long(old[a]) - 1);
    cnt[a] = hi - lo[a] + 1;
    start[a] = std::max<long>(-long(o[a]), 0);
    if (cnt[a] <= 0) overlap = false;
  }
  // All storage first, so that a failure leaves this field unchanged.
  const CudaPitchedPtr dst = scratch.linear();
  if (scratch.empty()) {
    swap(scratch);
    return;
  }
  if (overlap) {
    const CudaPitchedPtr src = linear();
    CudaCopy3D c;
    c.src_ptr = src;
    c.src_pos = CudaPos{size_t(lo[0]) * sizeof(float), size_t(lo[1]), size_t(lo[2])};
    c.src_device = device_;
    c.dst_ptr = dst;
    c.dst_pos = CudaPos{size_t(start[0]) * sizeof(float), size_t(start[1]), size_t(start[2])};
    c.dst_device = scratch.device_;
    c.extent = CudaExtent{size_t(cnt[0]) * sizeof(float), size_t(cnt[1]), size_t(cnt[2])};
    VLX_CUDA_CHECK(cuda::memcpy3d(c, true));
    // The scratch storage may hold stale or unset values, so the indices before and after the
    // copied block are filled on each axis.
    for (long i = 0; i < start[0]; ++i) cuda_set_border_x_low(scratch, int32_t(i), fill);
    for (long i = start[0] + cnt[0]; i < n[0]; ++i) cuda_set_border_x_low(scratch, int32_t(i), fill);
    for (long j = 0; j < start[1]; ++j) cuda_set_border_y_low(scratch, int32_t(j), fill);
    for (long j = start[1] + cnt[1]; j < n[1]; ++j) cuda_set_border_y_low(scratch, int32_t(j), fill);
    for (long k = 0; k < start[2]; ++k) cuda_set_border_z_low(scratch, int32_t(k), fill);
    for (long k = start[2] + cnt[2]; k < n[2]; ++k) cuda_set_border_z_low(scratch, int32_t(k), fill);
  } else {
    for (int i = 0; i < n[0]; ++i) cuda_set_border_x_low(scratch, i, fill);
  }
  // The old storage ends up in scratch, along with its pitched setting.
  swap(scratch);
}

// Checks on the host, so each call on a non-empty grid costs a full download and is counted as
// one.
bool CUDAField::has_naninf() {
  if (empty()) return false;
  FieldT<float> tmp;
  download(tmp);
  return field_has_naninf(tmp);
}

void CUDAField::write_raw(const std::string& path) {
  FieldT<float> tmp;
  download(tmp);
  (void)tmp.write_raw(path);
}

CUDATextureBinding::CUDATextureBinding(CUDAField& field, bool linear_filter) {
  view_.linear_filter = linear_filter;
  // Moves the field into array form. The field must keep that array for as long as the binding is
  // in use.
  CudaArray a = field.array();
  if (!a) return;
  view_.nx = field.nx();
  view_.ny = field.ny();
  view_.nz = field.nz();
  view_.data = cuda::array_data(a);
  VLX_CUDA_CHECK(cuda::create_texture(&view_.tex, a, linear_filter));
  // Set last, so an empty field, which returned above, leaves nothing to destroy.
  owned_ = true;
}

CUDATextureBinding::~CUDATextureBinding() {
  if (owned_) VLX_CUDA_LOG(cuda::destroy_texture(view_.tex));
}

void CUDATextureBinding::release() {
  if (!owned_) return;
  // Cleared before the checked call, so that if it throws the destructor does not destroy the
  // texture a second time.
  owned_ = false;
  VLX_CUDA_CHECK(cuda::destroy_texture(view_.tex));
}

// Looks at the nx cells of each row, never the padding, and stops at the first non-finite value.
bool field_has_naninf(const FieldT<float>& field) {
  for (int z = 0; z < field.nz(); ++z)
    for (int y = 0; y < field.ny(); ++y) {
      const float* r = field.row(y, z);
      for (int x = 0; x < field.nx(); ++x)
        if (!std::isfinite(r[x])) return true;
    }
  return false;
}

}  // namespace vlx
