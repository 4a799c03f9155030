// Errors raised here name the unit "Core/math/mfield".
#define VLX_SOURCE_UNIT "Core/math/mfield"
#include "Core/math/mfield.h"

#include <algorithm>
#include <cmath>

#include "Core/math/convolution.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/util/compute_device.h"
#include "Core/util/cuda_api.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

using HostGuard = PooledFieldGuardT<FieldT<float>>;
using DeviceGuard = PooledFieldGuardT<CUDAField>;

// The line is passed in because __LINE__ written here would name this function instead of the
// caller's place.
[[noreturn]] void empty_cpu(int line) { throw Exception("Empty CPU field", "Core/math/mfield", line, "Exception"); }

}  // namespace

// Both guards exist from the start but hold no grid, so the queries can dereference them without a
// null check. An empty field counts as a CPU one.
MField::MField()
    : host_guard_(std::make_shared<HostGuard>()),
      device_guard_(std::make_shared<DeviceGuard>()),
      memory_type_(std::make_shared<FieldMemoryType>(FIELD_MEMORY_CPU)) {}

MField::MField(std::shared_ptr<FieldT<float>> host) : MField() { host_guard_->field = std::move(host); }

MField::MField(std::shared_ptr<CUDAField> device) : MField() {
  device_guard_->field = std::move(device);
  *memory_type_ = FIELD_MEMORY_CUDA;
}

// Makes new guards and a new memory type instead of emptying the shared ones. This object thereby
// leaves its aliases, which keep their data.
void MField::reset() {
  host_guard_ = std::make_shared<HostGuard>();
  device_guard_ = std::make_shared<DeviceGuard>();
  memory_type_ = std::make_shared<FieldMemoryType>(FIELD_MEMORY_CPU);
}

void MField::set_cpu(std::shared_ptr<FieldT<float>> host) {
  reset();
  host_guard_->field = std::move(host);
}

// Exchanges only the pointers, so aliases of either field keep following the data they had before.
void MField::swap(MField& o) noexcept {
  host_guard_.swap(o.host_guard_);
  device_guard_.swap(o.device_guard_);
  memory_type_.swap(o.memory_type_);
}

bool MField::has_data() const { return host_guard_->field || device_guard_->field; }

VectorT<int, 3> MField::dims() const {
  if (device_guard_->field) return device_guard_->field->dims();
  if (host_guard_->field) return host_guard_->field->dims();
  return {{0, 0, 0}};
}

// Widening the first factor makes the whole product 64-bit: 2048 x 2048 x 2048 is 8589934592, too
// large for an int.
int64_t MField::voxel_count() const {
  const VectorT<int, 3> d = dims();
  return int64_t(d[0]) * d[1] * d[2];
}

// In elements on both sides. The device grid reports bytes, so a pitch of 512 bytes gives 128; the
// host stride is already in elements.
int32_t MField::pitch() const {
  if (device_guard_->field) return int32_t(device_guard_->field->pitch() / sizeof(float));
  if (host_guard_->field) return host_guard_->field->stride();
  return 0;
}

size_t MField::bytes() const {
  size_t b = 0;
  if (device_guard_->field) b += device_guard_->field->bytes();
  if (host_guard_->field) b += host_guard_->field->capacity() * sizeof(float);
  return b;
}

void MField::set_cuda_device() {
  CUDAField* d = device_guard_->get();
  if (d && d->device() >= 0) VLX_CUDA_CHECK(cuda::set_device(d->device()));
}

void MField::set_memory_type(FieldMemoryType type) { move_to(type, nullptr); }

void MField::set_memory_type(FieldMemoryType type, const AABBoxT<int, 3>& box) { move_to(type, &box); }

// Moves the data to the other side and drops the source grid only once the transfer has succeeded.
// The memory type is switched first, and every failure path restores it and empties the target
// guard. The box applies to uploads only; a download takes the whole device grid.
void MField::move_to(FieldMemoryType type, const AABBoxT<int, 3>* box) {
  const bool whole = box == nullptr;
  if (type == *memory_type_) return;
  *memory_type_ = type;
  // An empty field just records the type, which a later resize uses to choose where to allocate.
  if (!has_data()) return;
  if (type == FIELD_MEMORY_CUDA) {
    if (!host_guard_->field) empty_cpu(__LINE__);
    try {
      device_guard_->acquire_nodim();
      if (whole) device_guard_->field->upload(*host_guard_->field);
      else device_guard_->field->upload(*host_guard_->field, *box);
      host_guard_->reset();
    } catch (const CUDAException& e) {
      *memory_type_ = FIELD_MEMORY_CPU;
      device_guard_->reset();
      // The handler runs after the field is back in its host state, so it sees consistent storage.
      handle_cuda_exception(e);
      throw;
    } catch (...) {
      // A refused box or any other failure: the data stays on the host.
      *memory_type_ = FIELD_MEMORY_CPU;
      device_guard_->reset();
      throw;
    }
  } else {
    if (!device_guard_->field) throw Exception("Empty CUDA field", "Core/math/mfield", __LINE__, "Exception");
    try {
      host_guard_->acquire_nodim();
      device_guard_->field->download(*host_guard_->field);
    } catch (...) {
      *memory_type_ = FIELD_MEMORY_CUDA;
      host_guard_->reset();
      throw;
    }
    device_guard_->reset();
  }
}

FieldT<float>& MField::cpu() {
  if (!has_data()) empty_cpu(__LINE__);
  set_memory_type(FIELD_MEMORY_CPU);
  return *host_guard_->field;
}

// Unlike cpu(), an empty field raises nothing here: it yields null and its memory type still
// becomes CPU.
std::shared_ptr<FieldT<float>> MField::cpu_ptr() {
  set_memory_type(FIELD_MEMORY_CPU);
  return host_guard_->field;
}

// On an empty field this returns null but leaves the memory type at CUDA, so the next resize tries
// the device first.
CUDAField* MField::cuda() {
  set_memory_type(FIELD_MEMORY_CUDA);
  return device_guard_->get();
}

CUDAField& MField::gpu() {
  if (!has_data()) empty_cpu(__LINE__);
  set_memory_type(FIELD_MEMORY_CUDA);
  return *device_guard_->field;
}

void MField::allocate(FieldMemoryType type, const VectorT<int, 3>& d) {
  // Matching type and dimensions leave the contents as they are, not cleared. Any other request
  // goes through reset, which separates this field from its aliases.
  if (type == *memory_type_ && dims() == d) return;
  reset();
  *memory_type_ = type;
  if (type == FIELD_MEMORY_CUDA) {
    try {
      device_guard_->acquire_nodim();
      device_guard_->field->resize(d);
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
      device_guard_->reset();
      *memory_type_ = FIELD_MEMORY_CPU;
    }
  }
  // Tested again instead of using an else, because a failed device allocation switches the type to
  // CPU and must continue here.
  if (*memory_type_ == FIELD_MEMORY_CPU) {
    host_guard_->acquire_nodim();
    host_guard_->field->resize(d);
  }
}

// A field that has data is resized within its shared guards, so its aliases see the new size. An
// empty one goes through allocate and may part from them.
void MField::resize(const VectorT<int, 3>& d) {
  if (!has_data()) {
    allocate(*memory_type_, d);
    return;
  }
  if (*memory_type_ == FIELD_MEMORY_CUDA) {
    try {
      device_guard_->field->resize(d);
      return;
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
      // Brings the device data to the host, so that the host resize below has a grid to work on.
      set_memory_type(FIELD_MEMORY_CPU);
    }
  }
  host_guard_->field->resize(d);
}

void MField::resize_shifted(const VectorT<int, 3>& o, const VectorT<int, 3>& n, float fill_value) {
  if (!has_data()) {
    allocate(*memory_type_, n);
    fill(fill_value);
    return;
  }
  if (*memory_type_ == FIELD_MEMORY_CUDA) {
    try {
      DeviceGuard scratch;
      scratch.acquire_nodim();
      device_guard_->field->resize_shifted(o, n, *scratch.field, fill_value);
      return;
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
      set_memory_type(FIELD_MEMORY_CPU);
    }
  }
  HostGuard scratch;
  scratch.acquire_nodim();
  // Negative dimensions are taken as 0.
  scratch.field->resize(std::max(n[0], 0), std::max(n[1], 0), std::max(n[2], 0));
  scratch.field->copy(*host_guard_->field, o, fill_value);
  // Swaps the grids' contents and not the pointers, so aliases and holders of cpu_ptr() still
  // refer to the live grid. The old storage leaves with scratch.
  host_guard_->field->swap(*scratch.field);
}

void MField::zero() {
  if (!has_data()) return;
  if (*memory_type_ == FIELD_MEMORY_CUDA) {
    try {
      device_guard_->field->zero();
      return;
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
      set_memory_type(FIELD_MEMORY_CPU);
    }
  }
  set(*host_guard_->field, 0.0f);
}

// The calling thread's device decides the side, not the data's present place as in zero(): on a
// GPU thread host data is uploaded first. After a CUDA error that the handler lets pass, the host
// path does the fill.
void MField::fill(float v) {
  if (!has_data()) empty_cpu(__LINE__);
  if (thread_uses_gpu(current_thread_id())) {
    try {
      set_memory_type(FIELD_MEMORY_CUDA);
      cuda_set(*device_guard_->field, Vec4f{{v, v, v, v}});
      return;
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
    }
  }
  set_memory_type(FIELD_MEMORY_CPU);
  set(*host_guard_->field, v);
}

void MField::copy_from(const MField& source) {
  if (!source.has_data()) {
    reset();
    return;
  }
  if (source.memory_type() == FIELD_MEMORY_CPU && source.host_guard_->field) {
    copy_from(*source.host_guard_->field);
    return;
  }
  // The source's data is on the device from here on. This field keeps its own side, but a failed
  // device resize can move it to the host, so the type is read only afterwards.
  resize(source.dims());
  if (*memory_type_ == FIELD_MEMORY_CUDA) device_guard_->field->copy_from(*source.device_guard_->field);
  else source.device_guard_->field->download(*host_guard_->field);
}

void MField::copy_from(const FieldT<float>& source) {
  resize(source.dims());
  if (*memory_type_ == FIELD_MEMORY_CUDA) {
    try {
      device_guard_->field->upload(source);
      return;
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
      // The old contents are overwritten anyway: continue with a host grid.
      device_guard_->reset();
      *memory_type_ = FIELD_MEMORY_CPU;
      // Takes a fresh host grid instead of calling set_memory_type, which would download contents
      // about to be replaced.
      host_guard_->acquire_nodim();
      host_guard_->field->resize(source.dims());
    }
  }
  // An empty CPU field asked for 0 x 0 x 0 gets no grid, so this test also keeps a null host
  // pointer from being dereferenced.
  if (source.padded_size() > 0) copy_field(*host_guard_->field, source);
}

// Checks the data on whichever side holds it and moves nothing.
bool MField::has_naninf() {
  if (!has_data()) empty_cpu(__LINE__);
  if (*memory_type_ == FIELD_MEMORY_CUDA) return device_guard_->field->has_naninf();
  return field_has_naninf(*host_guard_->field);
}

// Creates the channel on first use, sized to the current count; its values are not set here. The
// map and the caller share the field, so later resizes reach both.
std::shared_ptr<MField> ParticleSystem::channel(const std::string& name) {
  auto& e = channels_[name];
  if (!e) {
    e = std::make_shared<MField>();
    e->resize(int32_t(count_), 1, 1);
  }
  return e;
}

// Never creates an entry; an unknown name gives null.
std::shared_ptr<MField> ParticleSystem::find_channel(const std::string& name) const {
  auto it = channels_.find(name);
  return it == channels_.end() ? nullptr : it->second;
}

void ParticleSystem::resize(size_t count) {
  if (count == count_) return;
  // Stored before the channels are resized, so channels created later get the same count.
  count_ = count;
  for (auto& e : channels_)
    if (e.second) e.second->resize(int32_t(count), 1, 1);
}

void convolve_field(const FieldT<float>& filter, MField& field, MField& tmp) {
  if (thread_uses_gpu(current_thread_id())) {
    try {
      CUDAField f;
      f.upload(filter);
      CUDAField& a = field.gpu();
      CUDAField& b = tmp.gpu();
      cuda_convolve3D(f, a, b);
    } catch (const CUDAException& e) {
      handle_cuda_exception(e);
    }
    // The device is asked for again because the handler may have moved this thread to the CPU. In
    // that case the host convolution below runs, and cpu() fetches both fields back first.
    if (thread_uses_gpu(current_thread_id())) return;
  }
  convolve3D(filter, field.cpu(), tmp.cpu());
}

}  // namespace vlx
