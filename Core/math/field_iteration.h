#pragma once
// Parallel drivers of the CPU field operations.
//
// Element-wise work (iterate_unary, iterate_binary, set) runs over the whole
// padded storage in aligned 4-float steps, one static parallel loop
// (Core/util/parallel.h); outputs that alias no input are written with
// streaming stores.
// Reductions and slice loops visit only the nx valid values of each row.
// Results do not depend on the number of threads, except the last bits of
// sums.
#include <cstddef>
#include <cstdint>

#include "Core/math/field.h"
#include "Core/math/field_operators.h"
#include "Core/util/exception.h"
#include "Core/util/parallel.h"

#if defined(__SSE__) || defined(_M_X64)
#include <xmmintrin.h>
#define VLX_FIELD_SSE 1
#endif

namespace vlx {

namespace detail {

// Writes one aligned 4-float group, bypassing the cache when `streaming`.
inline void store4(float* dst, const float* v, bool streaming) {
#if defined(VLX_FIELD_SSE)
  const __m128 r = _mm_load_ps(v);
  if (streaming)
    _mm_stream_ps(dst, r);
  else
    _mm_store_ps(dst, r);
#else
  (void)streaming;
  for (int l = 0; l < 4; ++l) dst[l] = v[l];
#endif
}

inline void stream_fence() {
#if defined(VLX_FIELD_SSE)
  _mm_sfence();
#endif
}

// Grain of the element-wise loops in 4-float steps.
inline constexpr long kStepGrain = kCellGrain / 4;

// out step s := op(in... step s) lane by lane for the steps [b, e). Every
// argument is a copy held in registers: the stores cannot change them.
template <bool Streaming, typename Op, typename... In>
inline void elementwise_steps(float* out, long b, long e, const Op op, const In*... in) {
  auto step = [&](long s) {
    alignas(16) float r[4];
#pragma omp simd
    for (int l = 0; l < 4; ++l) r[l] = op(in[4 * s + l]...);
    store4(out + 4 * s, r, Streaming);
  };
  long s = b;
  // Whole 64-byte lines of the output in a row: the write-combining buffers
  // of streaming stores then leave in full lines.
  for (; s < e && (reinterpret_cast<uintptr_t>(out + 4 * s) & 63) != 0; ++s) step(s);
  for (; s + 4 <= e; s += 4) {
    step(s);
    step(s + 1);
    step(s + 2);
    step(s + 3);
  }
  for (; s < e; ++s) step(s);
  if (Streaming) stream_fence();
}

// The element-wise loop over every step of [0, steps), as one static
// parallel loop; each thread fences its streaming stores. With no inputs
// op() gives the value to store (the fill).
template <bool Streaming, typename Op, typename... In>
void elementwise_loop(float* out, long steps, const Op& op, const In*... in) {
  parallel_for(0, steps, kStepGrain,
               [&](long b, long e) { elementwise_steps<Streaming>(out, b, e, op, in...); });
}

inline long step_count(size_t padded) { return static_cast<long>((padded + 3) / 4); }

}  // namespace detail

// out := op(in) over the whole padded storage. The grids must have equal
// padded sizes (stride * ny * nz); out is not resized. out may be in.
template <typename Op>
void iterate_unary(FieldT<float>& out, const FieldT<float>& in, const Op& op) {
  const size_t n = in.padded_size();
  if (out.padded_size() != n) throw FieldDimensionMismatchException("Core/math/field", 43);
  const long steps = detail::step_count(n);
  if (steps == 0) return;
  if (out.data() == in.data())
    detail::elementwise_loop<false>(out.data(), steps, op, in.data());
  else
    detail::elementwise_loop<true>(out.data(), steps, op, in.data());
}

// out := op(in1, in2) over the whole padded storage; the second input may be
// a flag grid of unsigned ints. All three grids must have equal padded sizes.
template <typename U, typename Op>
void iterate_binary(FieldT<float>& out, const FieldT<float>& in1, const FieldT<U>& in2, const Op& op) {
  static_assert(sizeof(U) == sizeof(float), "the second input must have 4-byte elements");
  const size_t n = in1.padded_size();
  if (in2.padded_size() != n || out.padded_size() != n) throw FieldDimensionMismatchException("Core/math/field", 732);
  const long steps = detail::step_count(n);
  if (steps == 0) return;
  const void* o = out.data();
  if (o == static_cast<const void*>(in1.data()) || o == static_cast<const void*>(in2.data()))
    detail::elementwise_loop<false>(out.data(), steps, op, in1.data(), in2.data());
  else
    detail::elementwise_loop<true>(out.data(), steps, op, in1.data(), in2.data());
}

// Reduces the nx * ny * nz valid values of a grid with a reduction operator
// (identity, transform, combine, fold; see field_operators.h). Each chunk of
// rows of the parallel loop keeps one 4-lane partial; lane k sees the values
// with x = k (mod 4); the padding enters through one masked group per row.
// The partials are merged in chunk order, so the result depends on the
// number of threads only through the rounding of sums.
template <typename Op>
float reduce_unary(const FieldT<float>& field, const Op& op) {
  struct Lanes {
    float l[4];
  };
  const float id = Op::identity();
  const Lanes identity{{id, id, id, id}};
  const int nx = field.nx();
  const long rows = long(field.ny()) * long(field.nz());
  if (nx <= 0 || rows <= 0) return op.fold(identity.l);
  const int full = nx & ~3;
  const int tail = nx & 3;
  const bool mask[4] = {tail > 0, tail > 1, tail > 2, false};
  const size_t stride = size_t(field.stride());
  const float* base = field.data();
  const Lanes acc = parallel_reduce(
      0, rows, row_grain(nx), identity,
      [&](long b, long e) {
        alignas(16) float p[4] = {id, id, id, id};
        for (long r = b; r < e; ++r) {
          const float* row = base + size_t(r) * stride;
          for (int x = 0; x < full; x += 4) {
#pragma omp simd
            for (int l = 0; l < 4; ++l) p[l] = op.combine(p[l], op.transform(row[x + l]));
          }
          if (tail) {
            for (int l = 0; l < 4; ++l) {
              const float t = op.transform(row[full + l]);
              p[l] = op.combine(p[l], mask[l] ? t : id);
            }
          }
        }
        return Lanes{{p[0], p[1], p[2], p[3]}};
      },
      [&](Lanes a, const Lanes& p) {
        for (int l = 0; l < 4; ++l) a.l[l] = op.combine(a.l[l], op.transform(p.l[l]));
        return a;
      });
  return op.fold(acc.l);
}

// Calls op(element&) for every element of the slice x = i (parallel over z).
// Small slices run on the calling thread. Each element of an x slice lies in
// a cache line of its own, so the grain counts one element as a row of 16.
template <typename Op>
void iterate_x_slice(FieldT<float>& field, int i, const Op& op) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (field.padded_size() == 0 || i < 0 || i >= nx) return;
  parallel_for(0, nz, row_grain(ny, kCellGrain / 16), [&](long z0, long z1) {
    for (int z = int(z0); z < int(z1); ++z)
      for (int y = 0; y < ny; ++y) op(field(i, y, z));
  });
}

// Calls op(element&) for every element of the slice y = i (parallel over z).
template <typename Op>
void iterate_y_slice(FieldT<float>& field, int i, const Op& op) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (field.padded_size() == 0 || i < 0 || i >= ny) return;
  parallel_for(0, nz, row_grain(nx), [&](long z0, long z1) {
    for (int z = int(z0); z < int(z1); ++z) {
      float* row = field.row(i, z);
      for (int x = 0; x < nx; ++x) op(row[x]);
    }
  });
}

// Calls op(element&) for every element of the slice z = i (parallel over y).
template <typename Op>
void iterate_z_slice(FieldT<float>& field, int i, const Op& op) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (field.padded_size() == 0 || i < 0 || i >= nz) return;
  parallel_for(0, ny, row_grain(nx), [&](long y0, long y1) {
    for (int y = int(y0); y < int(y1); ++y) {
      float* row = field.row(y, i);
      for (int x = 0; x < nx; ++x) op(row[x]);
    }
  });
}

}  // namespace vlx
