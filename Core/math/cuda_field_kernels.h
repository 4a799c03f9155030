#pragma once
// Launchers of the device field kernels: fills and element-wise operations,
// boundary slices, faces and edges, reductions, and the separable filters.
//
// Every launcher takes its fields by reference, the written field first, and
// follows one frame: it checks the operands' dimensions (raising
// FieldDimensionMismatchException at "Core/math/cuda_field_kernels" and the
// launcher's line, also for empty fields), returns at once for an empty
// launch field, takes the kernel's attributes from the program-wide cache,
// chooses the launch shape, makes the kernel views of all its operands and
// scratch storage and only then launches, on the default stream, without
// waiting; the launch's status is tested right after it and raised as
// vlx::CUDAException. Making the views first means that an out-of-memory
// failure leaves every operand as it was, so the CPU twin can redo the call.
// Only the reductions wait: for the download of their block partials.
#include <cstdint>

#include "Core/math/aabbox.h"
#include "Core/math/cuda_field.h"
#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// ---- fills and element-wise operations (four x-elements per thread) --------
// The last group of four of a row may reach into the row's spare elements
// (device rows hold a multiple of four floats), which are then computed
// from the inputs' spare elements; out may be the same field as an input.
// Two-field forms require equal nx, ny and nz of all their fields.

void cuda_set(CUDAField& field, float value);
void cuda_set(CUDAField& field, const Vec4f& value);  // all four components hold the value
void cuda_axpy(CUDAField& out, CUDAField& x, CUDAField& y, float a);     // a * x + y
void cuda_scal(CUDAField& out, CUDAField& x, float a);                   // a * x
void cuda_min_a_x(CUDAField& out, CUDAField& x, float a);                // min(a, x)
void cuda_max_ax_y(CUDAField& out, CUDAField& x, CUDAField& y, float a); // max(a * x, y)
void cuda_add(CUDAField& out, CUDAField& x, float a);                    // x + a
void cuda_add_max0(CUDAField& out, CUDAField& x, float a);               // max(0, x + a)
void cuda_max_a_x(CUDAField& out, CUDAField& x, float a);                // max(a, x)
void cuda_clamp(CUDAField& field, float lo, float hi);                   // max(min(field, hi), lo)
// Each interior cell of c adds a * (s(x-1) + s(x)) to its low u face, b *
// (...) to its low v face and d * (...) to its low w face, s = c clamped to
// [0, 1]; a zero coefficient leaves its component alone. u, v, w must be
// (nx+1, ny, nz), (nx, ny+1, nz), (nx, ny, nz+1) for c of (nx, ny, nz).
void cuda_add_center_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& c, float a, float b, float d);

// ---- boundary slices (blocks of 32 x 8 over the slice) ----------------------
// A slice index outside 0 .. n-1 or an empty field launches nothing.

void cuda_set_x_slice(CUDAField& field, int i, float value);
void cuda_set_y_slice(CUDAField& field, int i, float value);
void cuda_set_z_slice(CUDAField& field, int i, float value);
// Copy from the same slice of source, a view of a field of the same dims.
void cuda_copy_x_slice(CUDAField& field, int i, const CUDAFieldPtr& source);
void cuda_copy_y_slice(CUDAField& field, int i, const CUDAFieldPtr& source);
void cuda_copy_z_slice(CUDAField& field, int i, const CUDAFieldPtr& source);
// Each element takes the element `offset` floats away (a neighbouring slice).
void cuda_clamp_x_slice(CUDAField& field, int offset, int i);
void cuda_clamp_y_slice(CUDAField& field, int offset, int i);
void cuda_clamp_z_slice(CUDAField& field, int offset, int i);
void cuda_min0_x_slice(CUDAField& field, int i);  // min(e, 0)
void cuda_min0_y_slice(CUDAField& field, int i);
void cuda_min0_z_slice(CUDAField& field, int i);
void cuda_max0_x_slice(CUDAField& field, int i);  // max(e, 0)
void cuda_max0_y_slice(CUDAField& field, int i);
void cuda_max0_z_slice(CUDAField& field, int i);

// ---- faces and edges ---------------------------------------------------------

// Slice i from the low side, or slice n-1-i from the high side.
void cuda_set_border_x_low(CUDAField& field, int32_t i, float value);
void cuda_set_border_x_high(CUDAField& field, int32_t i, float value);
void cuda_set_border_y_low(CUDAField& field, int32_t i, float value);
void cuda_set_border_y_high(CUDAField& field, int32_t i, float value);
void cuda_set_border_z_low(CUDAField& field, int32_t i, float value);
void cuda_set_border_z_high(CUDAField& field, int32_t i, float value);
// x-slices i and nx-1-i, y-slices i and ny-1-i, z-slices i and nz-1-i.
void cuda_set_border(CUDAField& field, int32_t i, float value);
// The same for callers holding a field pointer (null: nothing).
void cuda_set_border(CUDAField* field, int32_t i, float value);
// The six outer faces take the source's values (dims must be equal).
void cuda_copy_border(CUDAField& field, CUDAField& source);
// Zero gradient: face 0 copies slice 1, face n-1 copies slice n-2 (only
// where that axis has more than one cell); cuda_clamp_border does x (high
// face first), then y and z (low face first), as the CPU border clamps do.
void cuda_clamp_border_x_low(CUDAField& field);
void cuda_clamp_border_x_high(CUDAField& field);
void cuda_clamp_border_y_low(CUDAField& field);
void cuda_clamp_border_y_high(CUDAField& field);
void cuda_clamp_border_z_low(CUDAField& field);
void cuda_clamp_border_z_high(CUDAField& field);
void cuda_clamp_border(CUDAField& field);
// Outward flow only: min(e, 0) on the low face, max(e, 0) on the high face.
void cuda_min0_border_x_low(CUDAField& field);
void cuda_min0_border_y_low(CUDAField& field);
void cuda_min0_border_z_low(CUDAField& field);
void cuda_max0_border_x_high(CUDAField& field);
void cuda_max0_border_y_high(CUDAField& field);
void cuda_max0_border_z_high(CUDAField& field);
void cuda_min0_max0_border_x(CUDAField& field);
void cuda_min0_max0_border_y(CUDAField& field);
void cuda_min0_max0_border_z(CUDAField& field);
// The twelve edges and eight corners take the value (nothing unless every
// dim is at least 2).
void cuda_set_edges(CUDAField& field, float value);

// ---- reductions ----------------------------------------------------------------
// One launch of reduce_d<N, Op, T> (N from the size of the input's device
// storage, one partial per block, at most 1024 blocks) and one download of
// the B partials, folded on the host in block order. scratch: a field that
// receives the partials (grown when it holds too few floats, else kept);
// null uses a temporary. An empty input gives the operator's identity
// without any device work.

float cuda_infnorm(CUDAField& field, CUDAField* scratch = nullptr);  // largest |value|, 0 when empty
float cuda_min(CUDAField& field, CUDAField* scratch = nullptr);      // 3.4028235e38 when empty
float cuda_max(CUDAField& field, CUDAField* scratch = nullptr);      // -3.4028235e38 when empty
float cuda_sum(CUDAField& field, CUDAField* scratch = nullptr);      // 0 when empty
float cuda_sqrnorm(CUDAField& field, CUDAField* scratch = nullptr);  // sum of squares, 0 when empty

// Integer box in the layout of AABBoxT<int, 3>; the reductions' empty box is
// min 2^30, max -2^30 on every axis.
struct CUDABBox {
  int min[3];
  int max[3];
};
AABBoxT<int, 3> to_aabbox(const CUDABBox& b);

// Box of the interior cells (1 .. n-2 on every axis) with |value| >
// threshold; the empty box when there is none or a dim is below 3.
CUDABBox cuda_min_bbox(CUDAField& field, float threshold, CUDAField* scratch = nullptr);
// The cells that the faces of the search box (clamped to the grid) reach
// when each face moves by scale times its velocity, one reduction per
// component; along the other two axes every face of the component counts.
// A range that is not strictly increasing on some axis (NaN included) gives
// the empty box; infinite reaches are limited to the int range.
AABBoxT<int, 3> cuda_advection_buffer(CUDAField& u, CUDAField& v, CUDAField& w, float scale, AABBoxT<int, 3> search,
                                      CUDAField* scratch = nullptr);
// The largest speed over the interior cells of a staggered velocity field,
// each axis taking the larger magnitude of its cell's two faces.
float cuda_max_centered_velocity(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField* scratch = nullptr);

// ---- filters ---------------------------------------------------------------------
// Three axis passes x (a to b), y (b to a), z (a to b), then a and b exchange
// their storage: a holds the result, b the result of the y pass. The
// exchange also happens for an empty a.

// Box blur with reach n and the weights of box_blur_weights.
void cuda_box_blur(int32_t n, CUDAField& a, CUDAField& b, float w0, float w1, float w2);
// Convolution with the one-sided taps of the filter's first row (its nx);
// a and b must have equal dims; a filter narrower than 2 taps is logged as
// "convole3d: filter width < 2" and changes nothing.
void cuda_convolve3D(CUDAField& filter, CUDAField& a, CUDAField& b);

}  // namespace vlx
