/*
 * Runs spline-driven field operations on either the device or the host storage of their fields.
 * Each public function gives dispatch_field_op two closures, one per storage, and the one that
 * runs forwards to the matching kernel. The four keyed operations differ just in the kernel pair
 * they hand to dispatch_keyed; apply_function has no key field and dispatches by itself.
 */
#include "Core/math/spline_field_ops.h"

#include "Core/math/cuda_spline_kernels.h"
#include "Core/util/compute_device.h"

namespace vlx {
namespace {

using DeviceOp = void (*)(CUDAField&, CUDAField&, CUDAField&, RationalSpline&, float);
using HostOp = void (*)(FieldT<float>&, const FieldT<float>&, const FieldT<float>&, RationalSpline&, float);

void dispatch_keyed(MField& out, MField& in, MField& key, RationalSpline& spline, float step, DeviceOp gpu,
                    HostOp cpu) {
  dispatch_field_op(
      [&] {
        // Storage is requested inside the closure, so a side that does not run is not asked for
        // its fields. The named references fix the order out, in, key, which call arguments would
        // leave open.
        CUDAField& o = out.gpu();
        CUDAField& i = in.gpu();
        CUDAField& k = key.gpu();
        gpu(o, i, k, spline, step);
      },
      [&] {
        FieldT<float>& o = out.cpu();
        FieldT<float>& i = in.cpu();
        FieldT<float>& k = key.cpu();
        cpu(o, i, k, spline, step);
      });
}

}  // namespace

void apply_function(MField& out, MField& in, RationalSpline& spline) {
  dispatch_field_op(
      [&] {
        CUDAField& o = out.gpu();
        CUDAField& i = in.gpu();
        cuda_apply_function(o, i, spline);
      },
      [&] {
        FieldT<float>& o = out.cpu();
        FieldT<float>& i = in.cpu();
        apply_function(o, i, spline);
      });
}

void decay_linear(MField& out, MField& in, MField& key, RationalSpline& spline, float amount) {
  // The HostOp parameter type selects the FieldT<float> overload of decay_linear, not this
  // function.
  dispatch_keyed(out, in, key, spline, amount, cuda_decay_linear, decay_linear);
}
void emit_linear(MField& out, MField& in, MField& key, RationalSpline& spline, float amount) {
  dispatch_keyed(out, in, key, spline, amount, cuda_emit_linear, emit_linear);
}
void decay_exponential(MField& out, MField& in, MField& key, RationalSpline& spline, float fraction) {
  dispatch_keyed(out, in, key, spline, fraction, cuda_decay_exponential, decay_exponential);
}
void emit_exponential(MField& out, MField& in, MField& key, RationalSpline& spline, float fraction) {
  dispatch_keyed(out, in, key, spline, fraction, cuda_emit_exponential, emit_exponential);
}

}  // namespace vlx
