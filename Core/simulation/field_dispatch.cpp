/*
 * Turns operations on field holders into calls of the grid forms, made inside lambdas that
 * dispatch_field_op runs. Only the active-box search and the advection buffer pass a separate
 * device lambda; the others give the same host lambda for both kinds of thread. Each holder
 * operation first tests at least one input for data and returns early without it, the reductions
 * with 0 and the box searches with a default box.
 */
#include "Core/simulation/field_dispatch.h"

#include "Core/math/cuda_field.h"
#include "Core/math/field_iteration.h"
#include "Core/math/field_ops.h"
#include "Core/simulation/fluid_system.h"
#include "Core/simulation/fluid_tools3d.h"
#include "Core/simulation/fluid_tools3d_kernels.h"

namespace vlx {
namespace {

// Runs a CPU form on both kinds of thread until its device kernel exists.
template <class Cpu>
auto on_host(const Cpu& cpu) -> decltype(cpu()) {
  return dispatch_field_op(cpu, cpu);
}

// The output of an element-wise operation takes the input's dimensions.
void shape_like(MField& out, const MField& in) {
  // In-place calls and outputs that already fit keep their storage, so references taken from the
  // input stay usable.
  if (&out != &in && out.dims() != in.dims()) out.allocate(FIELD_MEMORY_CPU, in.dims());
}

}  // namespace

float infnorm(MField& f) {
  if (!f.has_data()) return 0.0f;
  // cpu() yields a FieldT, so overload resolution picks the grid form and the call does not
  // recurse.
  return on_host([&] { return infnorm(f.cpu()); });
}

float sum(MField& f) {
  if (!f.has_data()) return 0.0f;
  return on_host([&] { return sum(f.cpu()); });
}

void clamp(FieldT<float>& f, float lo, float hi) { iterate_unary(f, f, ClampOperator{lo, hi}); }

void clamp(MField& f, float lo, float hi) {
  if (!f.has_data()) return;
  on_host([&] { clamp(f.cpu(), lo, hi); });
}

namespace {

// out = op(in) by the CPU form `op` (out, in) -> void.
template <class Op>
void elementwise(MField& out, MField& in, const Op& op) {
  if (!in.has_data()) return;
  on_host([&] {
    FieldT<float>& src = in.cpu();
    shape_like(out, in);
    op(out.cpu(), src);
  });
}

}  // namespace

void add(MField& out, MField& in, float a) {
  elementwise(out, in, [a](FieldT<float>& o, const FieldT<float>& i) { add(o, i, a); });
}

void scal(MField& out, MField& in, float a) {
  elementwise(out, in, [a](FieldT<float>& o, const FieldT<float>& i) { scal(o, i, a); });
}

void axpy(MField& out, MField& x, MField& y, float a) {
  if (!x.has_data() || !y.has_data()) return;
  on_host([&] {
    FieldT<float>& fx = x.cpu();
    FieldT<float>& fy = y.cpu();
    // The output follows y, not x; when out is y itself nothing is allocated.
    shape_like(out, y);
    axpy(out.cpu(), fx, fy, a);
  });
}

AABBoxT<int, 3> find_active_box(MField& f, double threshold) {
  if (!f.has_data()) return AABBoxT<int, 3>();
  // Both forms get the threshold narrowed to float, so they compare against the same value.
  return dispatch_field_op([&] { return find_active_box(*f.cuda(), float(threshold)); },
                           [&] { return find_active_box(f.cpu(), float(threshold)); });
}

AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& box, MField& u, MField& v, MField& w, float step) {
  if (box.empty() || !u.has_data() || !v.has_data() || !w.has_data()) return AABBoxT<int, 3>();
  return dispatch_field_op(
      [&] {
        CUDAField* du = u.cuda();
        CUDAField* dv = v.cuda();
        CUDAField* dw = w.cuda();
        return advection_buffer(box, *du, *dv, *dw, step);
      },
      [&] { return advection_buffer(box, u.cpu(), v.cpu(), w.cpu(), step); });
}

void set_channel_inside_solid(MField& solid, MField& channel, bool extrapolate) {
  if (!solid.has_data() || !channel.has_data()) return;
  on_host([&] { set_channel_inside_solid(solid.cpu(), channel.cpu(), extrapolate, 0.0f); });
}

void add_scaled_force_to_mac(MField& u, MField& v, MField& w, MField& weight, const VectorT<float, 3>& force) {
  // Only the weight is tested; without it the faces stay as they are.
  if (!weight.has_data()) return;
  on_host([&] { add_scaled_force_to_mac(u.cpu(), v.cpu(), w.cpu(), weight.cpu(), force); });
}

}  // namespace vlx
