#pragma once
// Element-wise operations and whole-grid reductions on CPU float grids.
//
// Element-wise operations take the output first, then the inputs, then the
// scalars. They keep the sizes of their grids, cover the whole padded storage
// (padding included) and require equal padded sizes, else they throw
// FieldDimensionMismatchException before writing. max(p, q) is p if p > q,
// else q (min likewise with <), in the operand order given below, so a NaN
// operand is passed on or dropped exactly by that rule.
#include <cstdint>

#include "Core/math/aabbox.h"
#include "Core/math/field.h"

namespace vlx {

// field := value over the whole padded storage (streaming stores).
void set(FieldT<float>& field, float value);
// value into the cells of an inclusive box, clamped to the grid; the padding
// is not touched and a box wholly outside writes nothing.
void set(FieldT<float>& field, const AABBoxT<int, 3>& box, float value);

void copy_field(FieldT<float>& out, const FieldT<float>& in);     // in
void scal(FieldT<float>& out, const FieldT<float>& in, float a);   // a * in
void add(FieldT<float>& out, const FieldT<float>& in, float a);    // in + a
void add_max0(FieldT<float>& out, const FieldT<float>& in, float a);  // max(0, in + a)
void min_a_x(FieldT<float>& out, const FieldT<float>& in, float a);   // min(a, in)
void max_a_x(FieldT<float>& out, const FieldT<float>& in, float a);   // max(a, in)

void max_ax_y(FieldT<float>& out, const FieldT<float>& x, const FieldT<float>& y, float a);  // max(a * x, y)
void axpy(FieldT<float>& out, const FieldT<float>& x, const FieldT<float>& y, float a);      // a * x + y
void axpby(FieldT<float>& out, const FieldT<float>& x, const FieldT<float>& y, float a, float b);  // b * y + a * x

// Every value (the whole padded storage) limited to [lo, hi].
void clamp(FieldT<float>& field, float lo, float hi);

// x (or sqrt(x)) with its sign bit set where flags & 0x70000000 != 0.
void apply_inside_sign(FieldT<float>& out, const FieldT<float>& x, const FieldT<unsigned int>& flags);
void apply_inside_sign_sqrt(FieldT<float>& out, const FieldT<float>& x, const FieldT<unsigned int>& flags);

// Reductions over the nx * ny * nz valid values. An empty grid gives the
// identity: 0 for infnorm and sum, -inf for max, +inf for min.
float infnorm(const FieldT<float>& field);
float max(const FieldT<float>& field);
float min(const FieldT<float>& field);
float sum(const FieldT<float>& field);

}  // namespace vlx
