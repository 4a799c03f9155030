#pragma once
// Dual-storage float grid: its data lives on the host or on one CUDA device,
// never both, and moves to the side an operation asks for. Copies of an
// MField are aliases (they share both sides and the memory type).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "Core/math/aabbox.h"
#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/field_pool.h"
#include "Core/math/vector.h"

namespace vlx {

enum FieldMemoryType : int32_t { FIELD_MEMORY_CPU = 0, FIELD_MEMORY_CUDA = 1 };

class MField {
 public:
  MField();
  explicit MField(std::shared_ptr<FieldT<float>> host);
  explicit MField(std::shared_ptr<CUDAField> device);

  void reset();
  void clear() { reset(); }
  void set_cpu(std::shared_ptr<FieldT<float>> host);
  void swap(MField& o) noexcept;

  // Queries (never move data).
  bool has_data() const;
  VectorT<int, 3> dims() const;
  int32_t nx() const { return dims()[0]; }
  int32_t ny() const { return dims()[1]; }
  int32_t nz() const { return dims()[2]; }
  int64_t voxel_count() const;
  int32_t pitch() const;
  size_t bytes() const;
  FieldMemoryType memory_type() const { return *memory_type_; }
  void set_cuda_device();

  // Moving and access.
  void set_memory_type(FieldMemoryType type);
  void set_memory_type(FieldMemoryType type, const AABBoxT<int, 3>& box);
  FieldT<float>& cpu();
  std::shared_ptr<FieldT<float>> cpu_ptr();
  CUDAField* cuda();
  // The device grid by reference, after moving the data there; an empty
  // field raises "Empty CPU field", as cpu() does, and keeps its memory type.
  // The device forms of the field operations take their operands this way.
  CUDAField& gpu();

  // Sizing and contents.
  void allocate(FieldMemoryType type, const VectorT<int, 3>& dims);
  void resize(const VectorT<int, 3>& dims);
  void resize(int32_t nx, int32_t ny, int32_t nz) { resize(VectorT<int, 3>{{nx, ny, nz}}); }
  void resize_shifted(const VectorT<int, 3>& offset, const VectorT<int, 3>& dims, float fill);
  void zero();
  void fill(float v);
  void copy_from(const MField& source);
  void copy_from(const FieldT<float>& source);
  bool has_naninf();

  // Direct access to the guards (the host or device grid, null when that
  // side holds nothing). Moves nothing.
  FieldT<float>* host_field() const { return host_guard_->get(); }
  CUDAField* device_field() const { return device_guard_->get(); }

 private:
  void move_to(FieldMemoryType type, const AABBoxT<int, 3>* box);

  std::shared_ptr<PooledFieldGuardT<FieldT<float>>> host_guard_;
  std::shared_ptr<PooledFieldGuardT<CUDAField>> device_guard_;
  std::shared_ptr<FieldMemoryType> memory_type_;
};

using MFieldPtr = std::shared_ptr<MField>;

// Per-particle data as named fields of dimensions (count, 1, 1).
class ParticleSystem {
 public:
  std::shared_ptr<MField> channel(const std::string& name);
  std::shared_ptr<MField> find_channel(const std::string& name) const;
  void resize(size_t count);
  size_t count() const { return count_; }
  const std::map<std::string, std::shared_ptr<MField>>& channels() const { return channels_; }

 private:
  std::map<std::string, std::shared_ptr<MField>> channels_;
  size_t count_ = 0;
};

// Separable convolution of field with the symmetric filter on the calling
// thread's device; tmp is scratch of field's dimensions. A GPU thread runs
// the device convolution (cuda_convolve3D); a CUDA error goes to
// handle_cuda_exception, and when that moves the thread to the CPU, or on a
// CPU thread, convolve3D (convolution.h) does the work.
void convolve_field(const FieldT<float>& filter, MField& field, MField& tmp);

}  // namespace vlx
