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
#include <tuple>

#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/util/compute_device.h"

namespace vlx {
namespace detail {

inline CUDAField& device_operand(MField& f) { return f.gpu(); }
inline CUDAField* device_operand(MField* f) { return f ? &f->gpu() : nullptr; }
inline FieldT<float>& host_operand(MField& f) { return f.cpu(); }
inline FieldT<float>* host_operand(MField* f) { return f ? &f->cpu() : nullptr; }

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
