#pragma once
// Float voxel grid on a CUDA device: pitched linear storage or a 3-D array,
// allocated lazily and moved between the two forms on demand.
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/grid_view.h"
#include "Core/math/vector.h"
#include "Core/util/cuda_api.h"
#include "Core/util/host_device.h"

namespace vlx {

// Process-wide counts of host-to-device and device-to-host grid copies,
// exact also while several threads transfer. Assigning a value (a default
// one to reset them) stores both counts.
struct CUDATransferCounts {
  std::atomic<int32_t> uploads{0};
  std::atomic<int32_t> downloads{0};

  CUDATransferCounts() = default;
  CUDATransferCounts(const CUDATransferCounts& o) : uploads(o.uploads.load()), downloads(o.downloads.load()) {}
  CUDATransferCounts& operator=(const CUDATransferCounts& o) {
    uploads.store(o.uploads.load());
    downloads.store(o.downloads.load());
    return *this;
  }
};
extern CUDATransferCounts cuda_transfer_counts;

class CUDAField {
 public:
  CUDAField() = default;
  explicit CUDAField(const VectorT<int, 3>& d) : nx_(d[0]), ny_(d[1]), nz_(d[2]) {}
  CUDAField(int nx, int ny, int nz) : nx_(nx), ny_(ny), nz_(nz) {}
  ~CUDAField() { free(); }
  CUDAField(const CUDAField&) = delete;
  CUDAField& operator=(const CUDAField&) = delete;

  // New dimensions free the storage; equal ones keep storage and contents.
  void resize(int nx, int ny, int nz);
  void resize(const VectorT<int, 3>& d) { resize(d[0], d[1], d[2]); }
  void free();
  void free_linear();
  void free_array();
  // Device bytes held (array form nx*ny*nz floats, linear form pitch*ny*nz
  // bytes). Safe to ask while another thread resizes or moves the grid
  // (it then answers the old or the new size).
  size_t bytes() const { return bytes_.load(std::memory_order_relaxed); }
  void swap(CUDAField& o) noexcept;

  int nx() const { return nx_; }
  int ny() const { return ny_; }
  int nz() const { return nz_; }
  VectorT<int, 3> dims() const { return {{nx_, ny_, nz_}}; }
  size_t voxel_count() const { return size_t(nx_ > 0 ? nx_ : 0) * size_t(ny_ > 0 ? ny_ : 0) * size_t(nz_ > 0 ? nz_ : 0); }
  bool empty() const { return voxel_count() == 0; }
  int device() const { return device_; }
  bool has_linear() const { return linear_.ptr != nullptr; }
  bool has_array() const { return array_ != nullptr; }
  // Row pitch in bytes of the linear storage (0 when none).
  size_t pitch() const { return linear_.pitch; }
  bool pitched() const { return pitched_; }
  void set_pitched(bool p) { pitched_ = p; }

  // Forms (allocate on first use, move the data between forms).
  CudaPitchedPtr linear();
  CudaArray array();

  // Transfers.
  CudaPitchedPtr upload(const FieldT<float>& host);
  // Zeroes the grid, then copies only the cells of box (inclusive). A box
  // that is not inside the grid raises vlx::Exception before anything moves.
  CudaPitchedPtr upload(const FieldT<float>& host, const AABBoxT<int, 3>& box);
  void upload_array(const FieldT<float>& host);
  void download(FieldT<float>& host);
  void download(float* data, int32_t row_stride);
  // The first `count` floats of the linear storage, in storage order (rows
  // with their padding), into host memory; counts one download. count must
  // not exceed the storage (pitch / 4 * ny * nz floats).
  void download_storage(float* data, size_t count);
  void zero();
  void copy_from(const CUDAField& source);
  void resize_shifted(const VectorT<int, 3>& offset, const VectorT<int, 3>& dims, CUDAField& scratch, float fill);
  bool has_naninf();
  void write_raw(const std::string& path);

 private:
  // Updates bytes_ after the storage changed.
  void account();

  CudaPitchedPtr linear_;
  CudaArray array_ = nullptr;
  int device_ = -1;
  int nx_ = 0, ny_ = 0, nz_ = 0;
  bool pitched_ = true;
  std::atomic<size_t> bytes_{0};
};

using CUDAFieldPtrShared = std::shared_ptr<CUDAField>;

// By-value kernel view of a device grid: pointer, dimensions, row pitch in
// elements. Building one brings the field into its linear form.
struct CUDAFieldPtr {
  float* ptr = nullptr;
  int nx = 0, ny = 0, nz = 0;
  int pitch = 0;  // elements per row

  CUDAFieldPtr() = default;
  explicit CUDAFieldPtr(CUDAField& f);
  explicit CUDAFieldPtr(CUDAField* f) : CUDAFieldPtr(*f) {}

  VLX_HD size_t index(int x, int y, int z) const { return size_t(x) + size_t(pitch) * (size_t(y) + size_t(ny) * size_t(z)); }
  VLX_HD float& at(int x, int y, int z) const { return ptr[index(x, y, z)]; }
  VLX_HD bool inside(int x, int y, int z) const { return x >= 0 && y >= 0 && z >= 0 && x < nx && y < ny && z < nz; }
};

// The grid views of a device grid, as the per-cell formulas take them.
VLX_HD inline GridView view_of(const CUDAFieldPtr& p) { return GridView{p.ptr, p.nx, p.ny, p.nz, p.pitch}; }
VLX_HD inline GridRef ref_of(const CUDAFieldPtr& p) { return GridRef{p.ptr, p.nx, p.ny, p.nz, p.pitch}; }

// Read-only sampling of a grid's 3-D array form in kernels, with the texture
// unit's rules: unnormalised coordinates, clamped addressing; point filtering
// returns cell floor(c), linear filtering interpolates at c - 0.5. On the
// runtime it wraps a texture object, on the emulated device it reads the
// array memory directly (texture references do not exist any more).
struct CUDATexture3D {
  CudaTextureObject tex = 0;
  const float* data = nullptr;  // emulated device: dense nx*ny*nz
  int nx = 0, ny = 0, nz = 0;
  bool linear_filter = false;

  VLX_HD float cell(int x, int y, int z) const {
    x = x < 0 ? 0 : (x >= nx ? nx - 1 : x);
    y = y < 0 ? 0 : (y >= ny ? ny - 1 : y);
    z = z < 0 ? 0 : (z >= nz ? nz - 1 : z);
    return data[size_t(x) + size_t(nx) * (size_t(y) + size_t(ny) * size_t(z))];
  }
  // Sample at texture coordinates (x, y, z).
  VLX_HD float fetch(float x, float y, float z) const {
#if defined(__CUDA_ARCH__)
    return tex3D<float>(tex, x, y, z);
#else
    if (!linear_filter) return cell(int(std::floor(x)), int(std::floor(y)), int(std::floor(z)));
    const float fx = x - 0.5f, fy = y - 0.5f, fz = z - 0.5f;
    const float bx = std::floor(fx), by = std::floor(fy), bz = std::floor(fz);
    const int ix = int(bx), iy = int(by), iz = int(bz);
    const float ax = fx - bx, ay = fy - by, az = fz - bz;
    const float c00 = cell(ix, iy, iz) * (1 - ax) + cell(ix + 1, iy, iz) * ax;
    const float c10 = cell(ix, iy + 1, iz) * (1 - ax) + cell(ix + 1, iy + 1, iz) * ax;
    const float c01 = cell(ix, iy, iz + 1) * (1 - ax) + cell(ix + 1, iy, iz + 1) * ax;
    const float c11 = cell(ix, iy + 1, iz + 1) * (1 - ax) + cell(ix + 1, iy + 1, iz + 1) * ax;
    const float c0 = c00 * (1 - ay) + c10 * ay, c1 = c01 * (1 - ay) + c11 * ay;
    return c0 * (1 - az) + c1 * az;
#endif
  }
};

// Owns a CUDATexture3D over a field's array form for one launcher call.
// release() raises a failing destruction; the destructor only logs.
class CUDATextureBinding {
 public:
  CUDATextureBinding(CUDAField& field, bool linear_filter);
  ~CUDATextureBinding();
  CUDATextureBinding(const CUDATextureBinding&) = delete;
  CUDATextureBinding& operator=(const CUDATextureBinding&) = delete;
  const CUDATexture3D& view() const { return view_; }
  void release();

 private:
  CUDATexture3D view_;
  bool owned_ = false;
};

// True when any cell of the host grid is NaN or infinite.
bool field_has_naninf(const FieldT<float>& field);

// Device overloads of operations with CPU twins elsewhere.
void box_blur3D(CUDAField& first, CUDAField& second, double radius);
// Box of the interior cells with |value| > threshold (cuda_min_bbox).
AABBoxT<int, 3> find_active_box(const CUDAField& field, float threshold);
// Cells reached by the staggered velocity over step inside the search box;
// an empty search box gives the default empty box without device work.
AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& search, const CUDAField& u, const CUDAField& v, const CUDAField& w,
                                 float step);

}  // namespace vlx
