#pragma once
// The dispatch rule (Core/util/compute_device.h) for operations on field
// holders, with the binding of the operands written once:
//
//   dispatch_fields([&](CUDAField& a, CUDAField& b) { device form },
//                   [&](FieldT<float>& a, FieldT<float>& b) { CPU form },
//                   a_holder, b_holder);
//
// Each form receives the operands on its side: an MField as its device grid
// (gpu()) or its CPU grid (cpu()), an MField pointer as a pointer to that
// grid (null stays null). The operands are obtained from left to right, all
// of them before the form runs, so that a device that runs out of memory
// while they move leaves the call to the CPU form.
//
// Two more kinds of operand:
//   output_like(out, in[, &other])  out, first given the dimensions of `in` on
//                                   the form's side (see OutputLike); placed
//                                   after its inputs, it is shaped once they
//                                   have moved.
//   device_copy(grid)               a CPU grid: the device form gets a copy
//                                   uploaded for the call, the CPU form the
//                                   grid itself.
#include <tuple>

#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/util/compute_device.h"

namespace vlx {

// The output of an element-wise operation: it takes the dimensions of `like`
// on the side the operation runs on. An output that is none of the inputs
// (`like`, `other`) is overwritten whole, so it gets fresh storage there
// instead of having its old contents moved (a device output that a failed
// device attempt left without storage could not move to the host).
struct OutputLike {
  MField& out;
  const MField& like;
  const MField* other;
};
inline OutputLike output_like(MField& out, const MField& like, const MField* other = nullptr) {
  return OutputLike{out, like, other};
}

// A CPU grid that the device form reads from a copy made for the call.
struct DeviceCopy {
  const FieldT<float>& host;
  CUDAField device;
};
inline DeviceCopy device_copy(const FieldT<float>& host) { return DeviceCopy{host, {}}; }

namespace detail {

inline void shape_output(const OutputLike& o, FieldMemoryType side) {
  if (&o.out == &o.like || &o.out == o.other) return;
  if (o.out.dims() != o.like.dims() || o.out.memory_type() != side) o.out.allocate(side, o.like.dims());
}

inline CUDAField& device_operand(MField& f) { return f.gpu(); }
inline CUDAField* device_operand(MField* f) { return f ? &f->gpu() : nullptr; }
inline CUDAField& device_operand(const OutputLike& o) {
  shape_output(o, FIELD_MEMORY_CUDA);
  return o.out.gpu();
}
inline CUDAField& device_operand(DeviceCopy& c) {
  c.device.upload(c.host);
  return c.device;
}
inline FieldT<float>& host_operand(MField& f) { return f.cpu(); }
inline FieldT<float>* host_operand(MField* f) { return f ? &f->cpu() : nullptr; }
inline FieldT<float>& host_operand(const OutputLike& o) {
  shape_output(o, FIELD_MEMORY_CPU);
  return o.out.cpu();
}
inline const FieldT<float>& host_operand(DeviceCopy& c) { return c.host; }

}  // namespace detail

template <class Gpu, class Cpu, class... Fields>
auto dispatch_fields(Gpu&& gpu, Cpu&& cpu, Fields&&... fields) {
  return dispatch_field_op(
      [&] {
        // A braced list evaluates its elements in order.
        std::tuple<decltype(detail::device_operand(fields))...> operands{detail::device_operand(fields)...};
        return std::apply(gpu, operands);
      },
      [&] {
        std::tuple<decltype(detail::host_operand(fields))...> operands{detail::host_operand(fields)...};
        return std::apply(cpu, operands);
      });
}

}  // namespace vlx
