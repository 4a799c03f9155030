#pragma once
// Parallel drivers of the CPU field operations.
//
// Element-wise work (iterate_unary, iterate_binary, set) runs over the whole
// padded storage in aligned 4-float steps, one OpenMP loop with a static
// schedule; outputs that alias no input are written with streaming stores.
// Reductions and slice loops visit only the nx valid values of each row.
// Results do not depend on the number of threads, except the last bits of
// sums.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "Core/math/field.h"
#include "Core/math/field_operators.h"
#include "Core/util/exception.h"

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

template <bool Streaming, typename Op>
void unary_loop(float* out, const float* in, long steps, const Op& op) {
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (long s = 0; s < steps; ++s) {
      const float* a = in + 4 * s;
      alignas(16) float r[4];
#pragma omp simd
      for (int l = 0; l < 4; ++l) r[l] = op(a[l]);
      store4(out + 4 * s, r, Streaming);
    }
    if (Streaming) stream_fence();
  }
}

template <bool Streaming, typename U, typename Op>
void binary_loop(float* out, const float* in1, const U* in2, long steps, const Op& op) {
#pragma omp parallel
  {
#pragma omp for schedule(static)
    for (long s = 0; s < steps; ++s) {
      const float* a = in1 + 4 * s;
      const U* b = in2 + 4 * s;
      alignas(16) float r[4];
#pragma omp simd
      for (int l = 0; l < 4; ++l) r[l] = op(a[l], b[l]);
      store4(out + 4 * s, r, Streaming);
    }
    if (Streaming) stream_fence();
  }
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
    detail::unary_loop<false>(out.data(), in.data(), steps, op);
  else
    detail::unary_loop<true>(out.data(), in.data(), steps, op);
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
    detail::binary_loop<false>(out.data(), in1.data(), in2.data(), steps, op);
  else
    detail::binary_loop<true>(out.data(), in1.data(), in2.data(), steps, op);
}

// Reduces the nx * ny * nz valid values of a grid with a reduction operator
// (identity, transform, combine, fold; see field_operators.h). Each thread
// keeps one 4-lane partial over its block of rows; lane k sees the values
// with x = k (mod 4); the padding enters through one masked group per row.
template <typename Op>
float reduce_unary(const FieldT<float>& field, const Op& op) {
  const float id = Op::identity();
  alignas(16) float acc[4] = {id, id, id, id};
  const int nx = field.nx();
  const long rows = long(field.ny()) * long(field.nz());
  if (nx > 0 && rows > 0) {
    const int full = nx & ~3;
    const int tail = nx & 3;
    const bool mask[4] = {tail > 0, tail > 1, tail > 2, false};
    const size_t stride = size_t(field.stride());
    const float* base = field.data();
    std::atomic<int32_t> lock{0};
#pragma omp parallel
    {
      alignas(16) float p[4] = {id, id, id, id};
#pragma omp for schedule(static)
      for (long r = 0; r < rows; ++r) {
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
      // The implicit barrier of the loop above ends the row work of every
      // thread; each then merges its partial under the spin lock.
      int32_t expected = 0;
      while (!lock.compare_exchange_weak(expected, 1, std::memory_order_acquire)) expected = 0;
#pragma omp flush
      for (int l = 0; l < 4; ++l) acc[l] = op.combine(acc[l], op.transform(p[l]));
#pragma omp flush
      lock.exchange(0, std::memory_order_release);
    }
  }
  return op.fold(acc);
}

// Calls op(element&) for every element of the slice x = i (parallel over z).
template <typename Op>
void iterate_x_slice(FieldT<float>& field, int i, const Op& op) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (field.padded_size() == 0 || i < 0 || i >= nx) return;
#pragma omp parallel for schedule(static)
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y) op(field(i, y, z));
}

// Calls op(element&) for every element of the slice y = i (parallel over z).
template <typename Op>
void iterate_y_slice(FieldT<float>& field, int i, const Op& op) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (field.padded_size() == 0 || i < 0 || i >= ny) return;
#pragma omp parallel for schedule(static)
  for (int z = 0; z < nz; ++z) {
    float* row = field.row(i, z);
    for (int x = 0; x < nx; ++x) op(row[x]);
  }
}

// Calls op(element&) for every element of the slice z = i (parallel over y).
template <typename Op>
void iterate_z_slice(FieldT<float>& field, int i, const Op& op) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (field.padded_size() == 0 || i < 0 || i >= nz) return;
#pragma omp parallel for schedule(static)
  for (int y = 0; y < ny; ++y) {
    float* row = field.row(y, i);
    for (int x = 0; x < nx; ++x) op(row[x]);
  }
}

}  // namespace vlx
