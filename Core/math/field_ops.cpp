/*
 * Runs arithmetic, fills and reductions over float grids by pairing an operator with a driver.
 * Element-wise calls go through the unary or binary driver, which checks padded sizes and picks
 * streaming stores only when the output shares no data pointer with an input. Reductions skip the
 * padding, so values that element-wise calls leave there do not affect them.
 */
#include "Core/math/field_ops.h"

#include "Core/math/field_iteration.h"
#include "Core/math/field_operators.h"

namespace vlx {

// A fill has no input to alias, so streaming stores are chosen outright; with SSE they need
// 16-byte aligned storage.
void set(FieldT<float>& field, float value) {
  const long steps = detail::step_count(field.padded_size());
  if (steps == 0) return;
  detail::elementwise_loop<true>(field.data(), steps, [value] { return value; });
}

void set(FieldT<float>& field, const AABBoxT<int, 3>& box, float value) {
  const int x0 = box.min[0] > 0 ? box.min[0] : 0;
  const int y0 = box.min[1] > 0 ? box.min[1] : 0;
  const int z0 = box.min[2] > 0 ? box.min[2] : 0;
  const int x1 = box.max[0] < field.nx() - 1 ? box.max[0] : field.nx() - 1;
  const int y1 = box.max[1] < field.ny() - 1 ? box.max[1] : field.ny() - 1;
  const int z1 = box.max[2] < field.nz() - 1 ? box.max[2] : field.nz() - 1;
  // An inverted box ends here too, as does an empty grid, whose upper bound is -1. With nx = 8, a
  // box spanning x = -2..20 is cut to 0..7.
  if (z1 < z0 || y1 < y0 || x1 < x0) return;
  parallel_for_rows(y0, y1 + 1, z0, z1 + 1, x1 - x0 + 1, [&](int y, int z) {
    float* row = field.row(y, z);
    for (int x = x0; x <= x1; ++x) row[x] = value;
  });
}

void copy_field(FieldT<float>& out, const FieldT<float>& in) { iterate_unary(out, in, CopyOperator{}); }
void scal(FieldT<float>& out, const FieldT<float>& in, float a) { iterate_unary(out, in, ScalOperator{a}); }
void add(FieldT<float>& out, const FieldT<float>& in, float a) { iterate_unary(out, in, AddOperator{a}); }
void add_max0(FieldT<float>& out, const FieldT<float>& in, float a) { iterate_unary(out, in, AddMax0Operator{a}); }
void min_a_x(FieldT<float>& out, const FieldT<float>& in, float a) { iterate_unary(out, in, MinAXOperator{a}); }
void max_a_x(FieldT<float>& out, const FieldT<float>& in, float a) { iterate_unary(out, in, MaxAXOperator{a}); }

void max_ax_y(FieldT<float>& out, const FieldT<float>& x, const FieldT<float>& y, float a) {
  iterate_binary(out, x, y, MaxAXYOperator{a});
}
void axpy(FieldT<float>& out, const FieldT<float>& x, const FieldT<float>& y, float a) {
  iterate_binary(out, x, y, AxpyOperator{a});
}
// Neither factor is special-cased: with a = 0, an infinite or NaN x still makes the result NaN.
void axpby(FieldT<float>& out, const FieldT<float>& x, const FieldT<float>& y, float a, float b) {
  iterate_binary(out, x, y, AxpbyOperator{a, b});
}
void apply_inside_sign(FieldT<float>& out, const FieldT<float>& x, const FieldT<unsigned int>& flags) {
  iterate_binary(out, x, flags, InsideSignOperator{});
}
// The root comes before the sign, so a flagged 9 gives -3 rather than NaN.
void apply_inside_sign_sqrt(FieldT<float>& out, const FieldT<float>& x, const FieldT<unsigned int>& flags) {
  iterate_binary(out, x, flags, InsideSignSqrtOperator{});
}

// With nx = 6, lanes 0 and 1 also take x = 4 and 5, while lanes 2 and 3 combine the identity in
// place of padding.
float infnorm(const FieldT<float>& field) { return reduce_unary(field, InfnormOperator{}); }
float max(const FieldT<float>& field) { return reduce_unary(field, MaxOperator{}); }
float min(const FieldT<float>& field) { return reduce_unary(field, MinOperator{}); }
float sum(const FieldT<float>& field) { return reduce_unary(field, SumOperator{}); }

// Output and input are the same grid, so the size check cannot fail and ordinary stores are used.
void clamp(FieldT<float>& f, float lo, float hi) { iterate_unary(f, f, ClampOperator{lo, hi}); }

}  // namespace vlx
