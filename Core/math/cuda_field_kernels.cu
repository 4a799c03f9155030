// Errors raised here name the unit "Core/math/cuda_field_kernels".
#define VLX_SOURCE_UNIT "Core/math/cuda_field_kernels"
// Device fills, element-wise operations, boundary slices, reductions and
// filters. Compiled by nvcc when the build has CUDA, else by the host
// compiler through cuda_field_kernels_host.cpp (emulated device only).
//
// The per-element formulas are the CPU twins' operators (field_operators.h,
// field_resample.h, convolution.h), so both sides compute every value with
// the same code.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "Core/math/convolution.h"
#include "Core/math/cuda_field.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_operators.h"
#include "Core/math/field_resample.h"
#include "Core/math/grid_region.h"
#include "Core/util/cuda_launch.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

constexpr const char* kUnit = "Core/math/cuda_field_kernels";

LaunchSite site(int line) { return LaunchSite{kUnit, line}; }

[[noreturn]] void mismatch(int line) { throw FieldDimensionMismatchException(kUnit, line); }

bool same_dims(const CUDAField& a, const CUDAField& b) {
  return a.nx() == b.nx() && a.ny() == b.ny() && a.nz() == b.nz();
}

// Launches K over dims through the common launch of cuda_launch.h
// (attributes and shape first, then the kernel with its views, which may
// allocate, then the launch), a failure raised at this unit's line. The
// error texts name this unit's lines: keep the number of lines above the
// launchers when changing this helper.
template <class K, class Make>
void launch_over(const Vec3i& dims, const Vec3i& per_thread, int line, const Make& make) {
  vlx::launch_over<K>(dims, per_thread, site(line), make);
}

// ---- fills and element-wise operations --------------------------------------

// Four x-elements per thread, written as one group of four.
struct set_d {
  CUDAFieldPtr f;
  float v[4];
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x0 = 4 * li.global_x(), y = li.global_y(), z = li.global_z();
    if (x0 >= f.nx || y >= f.ny || z >= f.nz) return;
    float* p = f.ptr + f.index(x0, y, z);
    for (int l = 0; l < 4; ++l) p[l] = v[l];
  }
};

// out = op(x) (Inputs 1) or op(x, y) (Inputs 2) on a group of four
// x-elements: all inputs are read before the group is written. The named
// kernels below are its instances.
template <class Op, int Inputs>
struct elementwise_kernel {
  using Operator = Op;
  static constexpr int inputs = Inputs;
  CUDAFieldPtr out, x, y;
  Op op;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x0 = 4 * li.global_x(), yy = li.global_y(), z = li.global_z();
    if (x0 >= out.nx || yy >= out.ny || z >= out.nz) return;
    const float* a = x.ptr + x.index(x0, yy, z);
    float r[4];
    if constexpr (Inputs == 1) {
      for (int l = 0; l < 4; ++l) r[l] = op(a[l]);
    } else {
      const float* b = y.ptr + y.index(x0, yy, z);
      for (int l = 0; l < 4; ++l) r[l] = op(a[l], b[l]);
    }
    float* o = out.ptr + out.index(x0, yy, z);
    for (int l = 0; l < 4; ++l) o[l] = r[l];
  }
};

struct axpy_d : elementwise_kernel<AxpyOperator, 2> {};
struct scal_d : elementwise_kernel<ScalOperator, 1> {};
struct min_a_x_d : elementwise_kernel<MinAXOperator, 1> {};
struct max_ax_y_d : elementwise_kernel<MaxAXYOperator, 2> {};
struct add_d : elementwise_kernel<AddOperator, 1> {};
struct add_max0_d : elementwise_kernel<AddMax0Operator, 1> {};
struct max_a_x_d : elementwise_kernel<MaxAXOperator, 1> {};
struct clamp_d : elementwise_kernel<ClampOperator, 1> {};

template <class K>
void unary(CUDAField& out, CUDAField& x, const typename K::Operator& op, int line) {
  static_assert(K::inputs == 1, "one input");
  if (!same_dims(out, x)) mismatch(line);
  if (out.empty()) return;
  launch_over<K>(out.dims(), Vec3i{{4, 1, 1}}, line, [&] {
    const CUDAFieldPtr po(out), px(x);
    return K{{po, px, px, op}};
  });
}

template <class K>
void binary(CUDAField& out, CUDAField& x, CUDAField& y, const typename K::Operator& op, int line) {
  static_assert(K::inputs == 2, "two inputs");
  if (!same_dims(out, x) || !same_dims(out, y)) mismatch(line);
  if (out.empty()) return;
  launch_over<K>(out.dims(), Vec3i{{4, 1, 1}}, line, [&] {
    const CUDAFieldPtr po(out), px(x), py(y);
    return K{{po, px, py, op}};
  });
}

// One thread per cell of c; only interior cells add onto their low faces.
struct add_center_to_mac_d {
  CUDAFieldPtr u, v, w, c;
  float a, b, d;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (x < 1 || y < 1 || z < 1 || x >= c.nx - 1 || y >= c.ny - 1 || z >= c.nz - 1) return;
    const float here = c.at(x, y, z);
    if (a != 0.0f) u.at(x, y, z) += center_to_face(a, c.at(x - 1, y, z), here);
    if (b != 0.0f) v.at(x, y, z) += center_to_face(b, c.at(x, y - 1, z), here);
    if (d != 0.0f) w.at(x, y, z) += center_to_face(d, c.at(x, y, z - 1), here);
  }
};

// ---- boundary slices -----------------------------------------------------------

// Copies from the same slice of a source field (the view's pointer moved to
// that slice).
struct CopyBorderOper {
  CUDAFieldPtr source;
};

template <class Op>
VLX_HD inline void apply_slice_op(const Op& op, const CUDAFieldPtr& f, int x, int y, int z) {
  op(f.at(x, y, z));
}
VLX_HD inline void apply_slice_op(const CopyBorderOper& op, const CUDAFieldPtr& f, int x, int y, int z) {
  f.at(x, y, z) = op.source.at(x, y, z);
}

// One element of a slice per thread; f points at the slice, whose own
// coordinate is then 0. The grid's x extent covers z (x-slices) or x, its y
// extent covers y (x- and z-slices) or z (y-slices).
template <int Axis, class Op>
struct iterate_slice_kernel {
  CUDAFieldPtr f;
  Op op;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int a = li.global_x(), b = li.global_y();
    if (Axis == 0) {
      if (a < f.nz && b < f.ny) apply_slice_op(op, f, 0, b, a);
    } else if (Axis == 1) {
      if (a < f.nx && b < f.nz) apply_slice_op(op, f, a, 0, b);
    } else {
      if (a < f.nx && b < f.ny) apply_slice_op(op, f, a, b, 0);
    }
  }
};

template <class Op>
struct iterate_x_slice_d : iterate_slice_kernel<0, Op> {};
template <class Op>
struct iterate_y_slice_d : iterate_slice_kernel<1, Op> {};
template <class Op>
struct iterate_z_slice_d : iterate_slice_kernel<2, Op> {};

template <int Axis, class Op>
struct slice_kernel;
template <class Op>
struct slice_kernel<0, Op> {
  using type = iterate_x_slice_d<Op>;
};
template <class Op>
struct slice_kernel<1, Op> {
  using type = iterate_y_slice_d<Op>;
};
template <class Op>
struct slice_kernel<2, Op> {
  using type = iterate_z_slice_d<Op>;
};

// The view of f moved to slice i of the axis.
CUDAFieldPtr slice_view(CUDAFieldPtr p, int axis, int i) {
  const size_t step = axis == 0 ? 1 : (axis == 1 ? size_t(p.pitch) : size_t(p.pitch) * size_t(p.ny));
  p.ptr += step * size_t(i);
  return p;
}

template <int Axis, class Op>
void slice(CUDAField& field, int i, const Op& op, int line) {
  const int n = field.dims()[Axis];
  if (i < 0 || i >= n || field.empty()) return;
  const CUDAFieldPtr p = slice_view(CUDAFieldPtr(field), Axis, i);
  const unsigned ga = unsigned(Axis == 0 ? p.nz : p.nx), gb = unsigned(Axis == 1 ? p.nz : p.ny);
  using K = typename slice_kernel<Axis, Op>::type;
  launch_kernel(K{{p, op}}, Dim3{(ga + 31) / 32, (gb + 7) / 8, 1}, Dim3{32, 8, 1}, site(line));
}

template <int Axis>
void copy_slice(CUDAField& field, int i, const CUDAFieldPtr& source, int line) {
  slice<Axis>(field, i, CopyBorderOper{slice_view(source, Axis, i)}, line);
}

// Zero-gradient faces of one axis (only when it has more than one cell).
template <int Axis>
void clamp_face(CUDAField& field, bool high) {
  const int n = field.dims()[Axis];
  if (n <= 1 || field.empty()) return;
  const CUDAFieldPtr p(field);
  const int step = Axis == 0 ? 1 : (Axis == 1 ? p.pitch : p.pitch * p.ny);
  slice<Axis>(field, high ? n - 1 : 0, ClampBorderOper{high ? -long(step) : long(step)}, __LINE__);
}

// Four edges parallel to one axis: offsets p = t * step < end, and p + a,
// p + b, p + a + b.
struct set_edge_d {
  CUDAFieldPtr f;
  float value;
  size_t a, b, step, end;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const size_t p = (size_t(li.block_idx.x) * li.block_dim.x + li.thread_idx.x) * step;
    if (p >= end) return;
    f.ptr[p] = value;
    f.ptr[p + a] = value;
    f.ptr[p + b] = value;
    f.ptr[p + a + b] = value;
  }
};

struct set_corners_d {
  CUDAFieldPtr f;
  float value;
  VLX_HD void operator()(const LaunchIndex&) const {
    for (int k = 0; k < 2; ++k)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i) f.at(i * (f.nx - 1), j * (f.ny - 1), k * (f.nz - 1)) = value;
  }
};

// ---- reductions ----------------------------------------------------------------

constexpr int kEmptyBox = 1073741824;
constexpr float kLargest = 3.4028235e38f;

struct vol_float2 {
  float x, y;
};

// The interior cells (1 .. n-2 on every axis) with |value| > threshold.
struct MinBBoxOperator {
  float threshold;
  int nx, ny, nz;
  VLX_HD CUDABBox device_identity() const { return CUDABBox{{kEmptyBox, kEmptyBox, kEmptyBox}, {-kEmptyBox, -kEmptyBox, -kEmptyBox}}; }
  VLX_HD CUDABBox map(float a, int x, int y, int z) const {
    if (in_region<InteriorCells>(x, y, z, nx, ny, nz) && (a < 0.0f ? -a : a) > threshold) return CUDABBox{{x, y, z}, {x, y, z}};
    return device_identity();
  }
  VLX_HD CUDABBox combine(const CUDABBox& p, const CUDABBox& q) const {
    CUDABBox r;
    for (int k = 0; k < 3; ++k) {
      r.min[k] = q.min[k] < p.min[k] ? q.min[k] : p.min[k];
      r.max[k] = q.max[k] > p.max[k] ? q.max[k] : p.max[k];
    }
    return r;
  }
  CUDABBox fold_partials(const CUDABBox& r, const CUDABBox& v) const { return combine(r, v); }
};

// The coordinate along axis K that a face with index lo <= f <= hi reaches:
// (f - 0.5) + scale * value.
template <int K>
struct AdvectionBufferOperator {
  float scale;
  int lo, hi;
  VLX_HD vol_float2 device_identity() const { return vol_float2{kLargest, -kLargest}; }
  VLX_HD vol_float2 map(float a, int x, int y, int z) const {
    const int f = K == 0 ? x : (K == 1 ? y : z);
    if (f < lo || f > hi) return device_identity();
    const float p = (float(f) - 0.5f) + scale * a;
    return vol_float2{p, p};
  }
  VLX_HD vol_float2 combine(const vol_float2& p, const vol_float2& q) const {
    return vol_float2{sel_min(p.x, q.x), sel_max(p.y, q.y)};
  }
  vol_float2 fold_partials(const vol_float2& r, const vol_float2& v) const {
    return vol_float2{nan_aware_smaller(r.x, v.x), nan_aware_larger(r.y, v.y)};
  }
};

// The squared speed of the interior cells of a staggered velocity field,
// walking u (cell dims: v's nx, u's ny and nz).
struct MaxVelOperator {
  CUDAFieldPtr u, v, w;
  VLX_HD float device_identity() const { return 0.0f; }
  VLX_HD float map(float, int i, int j, int k) const {
    if (i < 1 || j < 1 || k < 1 || i > v.nx - 2 || j > u.ny - 2 || k > u.nz - 2) return 0.0f;
    return centered_speed_squared(u.at(i, j, k), u.at(i + 1, j, k), v.at(i, j, k), v.at(i, j + 1, k), w.at(i, j, k),
                                  w.at(i, j, k + 1));
  }
  VLX_HD float combine(float p, float q) const { return sel_max(p, q); }
  float fold_partials(float r, float q) const { return nan_aware_larger(r, q); }
};

constexpr int log2_of(unsigned n) { return n <= 1 ? 0 : 1 + log2_of(n / 2); }

// Block b of N threads reduces the storage positions 2Nb + t, 2Nb + t + N,
// then every 2NB further (padding x >= nx skipped in place), combines the N
// thread values in shared memory and writes one partial, element b of out.
template <unsigned N, class Op, class T>
struct reduce_d {
  using Shared = T;
  static constexpr int kLast = log2_of(N);
  Op op;
  CUDAFieldPtr in, out;
  uint64_t step_x, jump, jump_x;

  VLX_HD int phases() const { return kLast + 1; }

  VLX_HD void operator()(const LaunchIndex& li, int phase, T* shared) const {
    const unsigned t = li.thread_idx.x;
    if (phase == 0) {
      shared[t] = walk(li.block_idx.x, t);
    } else {
      const unsigned s = N >> phase;
      if (t < s) shared[t] = op.combine(shared[t], shared[t + s]);
    }
    if (phase == kLast && t == 0) reinterpret_cast<T*>(out.ptr)[li.block_idx.x] = shared[0];
  }

  // A storage position and its cell, advanced by additions only.
  struct Step {
    uint64_t d, dx, dy, dz;
  };
  struct Pos {
    uint64_t i, x, y, z;
  };
  VLX_HD static void advance(Pos& a, const Step& s, uint64_t p, uint64_t ny) {
    a.i += s.d;
    a.x += s.dx;
    a.y += s.dy;
    a.z += s.dz;
    if (a.x >= p) {
      a.x -= p;
      ++a.y;
    }
    if (a.y >= ny) {
      a.y -= ny;
      ++a.z;
    }
  }

  VLX_HD T walk(unsigned b, unsigned t) const {
    T acc = op.device_identity();
    const uint64_t p = uint64_t(in.pitch), nx = uint64_t(in.nx), ny = uint64_t(in.ny), nz = uint64_t(in.nz);
    const uint64_t start = 2ull * N * b + t;
    const uint64_t row = start / p, rn = N / p, rj = jump / p;
    Pos a{start, start % p, row % ny, row / ny};
    const Step sn{N, step_x, rn % ny, rn / ny}, sj{jump, jump_x, rj % ny, rj / ny};
    while (a.z < nz) {
      if (a.x < nx) acc = op.combine(acc, op.map(in.ptr[a.i], int(a.x), int(a.y), int(a.z)));
      advance(a, sn, p, ny);
      if (a.z >= nz) break;
      if (a.x < nx) acc = op.combine(acc, op.map(in.ptr[a.i], int(a.x), int(a.y), int(a.z)));
      advance(a, sj, p, ny);
    }
    return acc;
  }
};

// One block size: B = min(ceil(c / N), 1024) blocks, one launch, one
// download of the B partials, folded in block order.
template <unsigned N, class Op, class T>
T cuda_reduce_launch(const Op& op, CUDAField& in, CUDAField& scratch) {
  static_assert(sizeof(T) % sizeof(float) == 0, "partials are whole floats");
  constexpr uint32_t w = sizeof(T) / sizeof(float);
  const uint32_t c = uint32_t(in.nx()) * uint32_t(in.ny()) * uint32_t(in.nz());
  const uint32_t blocks = std::min<uint32_t>((c + N - 1) / N, 1024u);
  if (scratch.voxel_count() < size_t(blocks) * w) scratch.resize(int(blocks * w), 1, 1);
  const CUDAFieldPtr vin(in);
  const uint32_t p = uint32_t(vin.pitch);
  const uint32_t jump = 2u * N * blocks - N;
  const CUDAFieldPtr vout(scratch);
  launch_kernel(reduce_d<N, Op, T>{op, vin, vout, uint64_t(N % p), uint64_t(jump), uint64_t(jump % p)},
                Dim3{blocks, 1, 1}, Dim3{N, 1, 1}, site(__LINE__), N);
  std::vector<T> partials(blocks);
  scratch.download_storage(reinterpret_cast<float*>(partials.data()), size_t(blocks) * w);
  T r = partials[0];
  for (uint32_t i = 1; i < blocks; ++i) r = op.fold_partials(r, partials[i]);
  return r;
}

// The block size for m floats of device storage: the largest power of two
// strictly below m, at most 1024; 1 for m <= 2.
unsigned block_size_for(uint32_t m) {
  uint32_t v = (m + 1) / 2 - 1;
  for (int s = 1; s <= 16; s *= 2) v |= v >> s;
  const uint32_t P = v + 1;
  return P == 0 ? 1u : (P < 1024 ? P : 1024u);
}

template <class Op, class T>
T cuda_reduce(const Op& op, CUDAField& in, CUDAField* scratch) {
  if (in.empty()) return op.device_identity();
  CUDAField temp;
  CUDAField& s = scratch ? *scratch : temp;
  (void)get_kernel_attributes<reduce_d<1024, Op, T>>();
  switch (block_size_for(uint32_t(in.bytes() / sizeof(float)))) {
    case 1: return cuda_reduce_launch<1, Op, T>(op, in, s);
    case 2: return cuda_reduce_launch<2, Op, T>(op, in, s);
    case 4: return cuda_reduce_launch<4, Op, T>(op, in, s);
    case 8: return cuda_reduce_launch<8, Op, T>(op, in, s);
    case 16: return cuda_reduce_launch<16, Op, T>(op, in, s);
    case 32: return cuda_reduce_launch<32, Op, T>(op, in, s);
    case 64: return cuda_reduce_launch<64, Op, T>(op, in, s);
    case 128: return cuda_reduce_launch<128, Op, T>(op, in, s);
    case 256: return cuda_reduce_launch<256, Op, T>(op, in, s);
    case 512: return cuda_reduce_launch<512, Op, T>(op, in, s);
    default: return cuda_reduce_launch<1024, Op, T>(op, in, s);
  }
}

// A whole number held in a double, limited to the int range.
int saturate_int(double v) { return int(std::min(std::max(v, -2147483647.0), 2147483647.0)); }

// ---- filters ---------------------------------------------------------------------

struct TapWeights {
  const float* taps;
  VLX_HD float operator()(int ad) const { return taps[ad]; }
};
struct BoxWeights {
  int n;
  float w0, w1, w2;
  VLX_HD float operator()(int ad) const { return box_weight(ad, n, w0, w1, w2); }
};

// One axis pass: dst(c) = sum over k from max(c - reach, 0) to
// min(c + reach, n - 1), ascending, of src(k) * weight(|k - c|).
template <int Axis, class W>
struct filter_pass_kernel {
  CUDAFieldPtr dst, src;
  W weight;
  int reach;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (!dst.inside(x, y, z)) return;
    const int c = Axis == 0 ? x : (Axis == 1 ? y : z);
    const int n = Axis == 0 ? src.nx : (Axis == 1 ? src.ny : src.nz);
    const int lo = c - reach < 0 ? 0 : c - reach;
    const int hi = c + reach > n - 1 ? n - 1 : c + reach;
    float s = 0.0f;
    for (int k = lo; k <= hi; ++k) {
      const float v = Axis == 0 ? src.at(k, y, z) : (Axis == 1 ? src.at(x, k, z) : src.at(x, y, k));
      s = s + v * weight(k > c ? k - c : c - k);
    }
    dst.at(x, y, z) = s;
  }
};
template <int Axis>
struct cuda_box_blur_d : filter_pass_kernel<Axis, BoxWeights> {};
template <int Axis>
struct cuda_convolve3D_d : filter_pass_kernel<Axis, TapWeights> {};

// x pass a -> b, y pass b -> a, z pass a -> b (all storage made before the
// first launch), then a and b exchange their storage.
template <template <int> class Pass, class W>
void separable(CUDAField& a, CUDAField& b, int reach, const W& w, int line) {
  if (!a.empty()) {
    Dim3 grid[3], block[3];
    compute_launch_config(get_kernel_attributes<Pass<0>>(), a.dims(), grid[0], block[0], Vec3i{{1, 1, 1}});
    compute_launch_config(get_kernel_attributes<Pass<1>>(), a.dims(), grid[1], block[1], Vec3i{{1, 1, 1}});
    compute_launch_config(get_kernel_attributes<Pass<2>>(), a.dims(), grid[2], block[2], Vec3i{{1, 1, 1}});
    const CUDAFieldPtr pa(a), pb(b);
    launch_kernel(Pass<0>{{pb, pa, w, reach}}, grid[0], block[0], site(line));
    launch_kernel(Pass<1>{{pa, pb, w, reach}}, grid[1], block[1], site(line));
    launch_kernel(Pass<2>{{pb, pa, w, reach}}, grid[2], block[2], site(line));
  }
  a.swap(b);
}

}  // namespace

// ---- fills and element-wise operations ------------------------------------------

void cuda_set(CUDAField& field, float value) { cuda_set(field, Vec4f{{value, value, value, value}}); }

void cuda_set(CUDAField& field, const Vec4f& value) {
  if (field.empty()) return;
  launch_over<set_d>(field.dims(), Vec3i{{4, 1, 1}}, __LINE__, [&] {
    return set_d{CUDAFieldPtr(field), {value[0], value[1], value[2], value[3]}};
  });
}

void cuda_axpy(CUDAField& out, CUDAField& x, CUDAField& y, float a) { binary<axpy_d>(out, x, y, {a}, 487); }
void cuda_scal(CUDAField& out, CUDAField& x, float a) { unary<scal_d>(out, x, {a}, 509); }
void cuda_min_a_x(CUDAField& out, CUDAField& x, float a) { unary<min_a_x_d>(out, x, {a}, 531); }
void cuda_max_ax_y(CUDAField& out, CUDAField& x, CUDAField& y, float a) { binary<max_ax_y_d>(out, x, y, {a}, 553); }
void cuda_add(CUDAField& out, CUDAField& x, float a) { unary<add_d>(out, x, {a}, 575); }
void cuda_add_max0(CUDAField& out, CUDAField& x, float a) { unary<add_max0_d>(out, x, {a}, 597); }
void cuda_max_a_x(CUDAField& out, CUDAField& x, float a) { unary<max_a_x_d>(out, x, {a}, 668); }
void cuda_clamp(CUDAField& field, float lo, float hi) { unary<clamp_d>(field, field, {lo, hi}, __LINE__); }

void cuda_add_center_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& c, float a, float b, float d) {
  const int nx = c.nx(), ny = c.ny(), nz = c.nz();
  if (u.nx() != nx + 1 || u.ny() != ny || u.nz() != nz || v.nx() != nx || v.ny() != ny + 1 || v.nz() != nz ||
      w.nx() != nx || w.ny() != ny || w.nz() != nz + 1)
    mismatch(627);
  if (c.empty()) return;
  launch_over<add_center_to_mac_d>(c.dims(), Vec3i{{1, 1, 1}}, 627, [&] {
    const CUDAFieldPtr pu(u), pv(v), pw(w), pc(c);
    return add_center_to_mac_d{pu, pv, pw, pc, a, b, d};
  });
}

// ---- boundary slices -------------------------------------------------------------

void cuda_set_x_slice(CUDAField& field, int i, float value) { slice<0>(field, i, SetBorderOper{value}, __LINE__); }
void cuda_set_y_slice(CUDAField& field, int i, float value) { slice<1>(field, i, SetBorderOper{value}, __LINE__); }
void cuda_set_z_slice(CUDAField& field, int i, float value) { slice<2>(field, i, SetBorderOper{value}, __LINE__); }
void cuda_copy_x_slice(CUDAField& field, int i, const CUDAFieldPtr& source) { copy_slice<0>(field, i, source, __LINE__); }
void cuda_copy_y_slice(CUDAField& field, int i, const CUDAFieldPtr& source) { copy_slice<1>(field, i, source, __LINE__); }
void cuda_copy_z_slice(CUDAField& field, int i, const CUDAFieldPtr& source) { copy_slice<2>(field, i, source, __LINE__); }
void cuda_clamp_x_slice(CUDAField& field, int offset, int i) { slice<0>(field, i, ClampBorderOper{offset}, __LINE__); }
void cuda_clamp_y_slice(CUDAField& field, int offset, int i) { slice<1>(field, i, ClampBorderOper{offset}, __LINE__); }
void cuda_clamp_z_slice(CUDAField& field, int offset, int i) { slice<2>(field, i, ClampBorderOper{offset}, __LINE__); }
void cuda_min0_x_slice(CUDAField& field, int i) { slice<0>(field, i, Min0Oper{}, __LINE__); }
void cuda_min0_y_slice(CUDAField& field, int i) { slice<1>(field, i, Min0Oper{}, __LINE__); }
void cuda_min0_z_slice(CUDAField& field, int i) { slice<2>(field, i, Min0Oper{}, __LINE__); }
void cuda_max0_x_slice(CUDAField& field, int i) { slice<0>(field, i, Max0Oper{}, __LINE__); }
void cuda_max0_y_slice(CUDAField& field, int i) { slice<1>(field, i, Max0Oper{}, __LINE__); }
void cuda_max0_z_slice(CUDAField& field, int i) { slice<2>(field, i, Max0Oper{}, __LINE__); }

// ---- faces and edges ---------------------------------------------------------------

void cuda_set_border_x_low(CUDAField& field, int32_t i, float value) { cuda_set_x_slice(field, i, value); }
void cuda_set_border_x_high(CUDAField& field, int32_t i, float value) { cuda_set_x_slice(field, field.nx() - 1 - i, value); }
void cuda_set_border_y_low(CUDAField& field, int32_t i, float value) { cuda_set_y_slice(field, i, value); }
void cuda_set_border_y_high(CUDAField& field, int32_t i, float value) { cuda_set_y_slice(field, field.ny() - 1 - i, value); }
void cuda_set_border_z_low(CUDAField& field, int32_t i, float value) { cuda_set_z_slice(field, i, value); }
void cuda_set_border_z_high(CUDAField& field, int32_t i, float value) { cuda_set_z_slice(field, field.nz() - 1 - i, value); }

void cuda_set_border(CUDAField& field, int32_t i, float value) {
  cuda_set_border_x_low(field, i, value);
  cuda_set_border_x_high(field, i, value);
  cuda_set_border_y_low(field, i, value);
  cuda_set_border_y_high(field, i, value);
  cuda_set_border_z_low(field, i, value);
  cuda_set_border_z_high(field, i, value);
}

void cuda_set_border(CUDAField* field, int32_t i, float value) {
  if (field) cuda_set_border(*field, i, value);
}

void cuda_copy_border(CUDAField& field, CUDAField& source) {
  if (!same_dims(field, source)) mismatch(227);
  if (field.empty()) return;
  const CUDAFieldPtr s(source);
  (void)CUDAFieldPtr(field);  // the field's storage before the first launch
  cuda_copy_x_slice(field, 0, s);
  cuda_copy_x_slice(field, field.nx() - 1, s);
  cuda_copy_y_slice(field, 0, s);
  cuda_copy_y_slice(field, field.ny() - 1, s);
  cuda_copy_z_slice(field, 0, s);
  cuda_copy_z_slice(field, field.nz() - 1, s);
}

void cuda_clamp_border_x_low(CUDAField& field) { clamp_face<0>(field, false); }
void cuda_clamp_border_x_high(CUDAField& field) { clamp_face<0>(field, true); }
void cuda_clamp_border_y_low(CUDAField& field) { clamp_face<1>(field, false); }
void cuda_clamp_border_y_high(CUDAField& field) { clamp_face<1>(field, true); }
void cuda_clamp_border_z_low(CUDAField& field) { clamp_face<2>(field, false); }
void cuda_clamp_border_z_high(CUDAField& field) { clamp_face<2>(field, true); }

void cuda_clamp_border(CUDAField& field) {
  // x high before x low, as the CPU border clamp does: on an axis of two
  // cells the order decides which slice both faces end up with.
  cuda_clamp_border_x_high(field);
  cuda_clamp_border_x_low(field);
  cuda_clamp_border_y_low(field);
  cuda_clamp_border_y_high(field);
  cuda_clamp_border_z_low(field);
  cuda_clamp_border_z_high(field);
}

void cuda_min0_border_x_low(CUDAField& field) { cuda_min0_x_slice(field, 0); }
void cuda_min0_border_y_low(CUDAField& field) { cuda_min0_y_slice(field, 0); }
void cuda_min0_border_z_low(CUDAField& field) { cuda_min0_z_slice(field, 0); }
void cuda_max0_border_x_high(CUDAField& field) { cuda_max0_x_slice(field, field.nx() - 1); }
void cuda_max0_border_y_high(CUDAField& field) { cuda_max0_y_slice(field, field.ny() - 1); }
void cuda_max0_border_z_high(CUDAField& field) { cuda_max0_z_slice(field, field.nz() - 1); }

void cuda_min0_max0_border_x(CUDAField& field) {
  cuda_min0_border_x_low(field);
  cuda_max0_border_x_high(field);
}
void cuda_min0_max0_border_y(CUDAField& field) {
  cuda_min0_border_y_low(field);
  cuda_max0_border_y_high(field);
}
void cuda_min0_max0_border_z(CUDAField& field) {
  cuda_min0_border_z_low(field);
  cuda_max0_border_z_high(field);
}

void cuda_set_edges(CUDAField& field, float value) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  if (nx < 2 || ny < 2 || nz < 2) return;
  const int shortest = std::min(nx, std::min(ny, nz));
  unsigned B = 1;
  while (B < unsigned(shortest) && B < 128) B *= 2;
  const CUDAFieldPtr p(field);
  const size_t pitch = size_t(p.pitch), sy = pitch, sz = pitch * size_t(ny);
  auto edges = [&](int n, size_t a, size_t b, size_t step) {
    const set_edge_d k{p, value, a, b, step, size_t(n) * step};
    launch_kernel(k, Dim3{(unsigned(n) + B - 1) / B, 1, 1}, Dim3{B, 1, 1}, site(__LINE__));
  };
  edges(nx, size_t(ny - 1) * sy, size_t(nz - 1) * sz, 1);
  edges(ny, size_t(nx - 1), size_t(nz - 1) * sz, sy);
  edges(nz, size_t(nx - 1), size_t(ny - 1) * sy, sz);
  launch_kernel(set_corners_d{p, value}, Dim3{1, 1, 1}, Dim3{1, 1, 1}, site(__LINE__));
}

// ---- reductions ----------------------------------------------------------------------

float cuda_infnorm(CUDAField& field, CUDAField* scratch) { return cuda_reduce<InfnormOperator, float>(InfnormOperator{}, field, scratch); }
float cuda_min(CUDAField& field, CUDAField* scratch) { return cuda_reduce<MinOperator, float>(MinOperator{}, field, scratch); }
float cuda_max(CUDAField& field, CUDAField* scratch) { return cuda_reduce<MaxOperator, float>(MaxOperator{}, field, scratch); }
float cuda_sum(CUDAField& field, CUDAField* scratch) { return cuda_reduce<SumOperator, float>(SumOperator{}, field, scratch); }
float cuda_sqrnorm(CUDAField& field, CUDAField* scratch) { return cuda_reduce<SqrnormOperator, float>(SqrnormOperator{}, field, scratch); }

AABBoxT<int, 3> to_aabbox(const CUDABBox& b) {
  return AABBoxT<int, 3>(Vec3i{{b.min[0], b.min[1], b.min[2]}}, Vec3i{{b.max[0], b.max[1], b.max[2]}});
}

CUDABBox cuda_min_bbox(CUDAField& field, float threshold, CUDAField* scratch) {
  const MinBBoxOperator op{threshold, field.nx(), field.ny(), field.nz()};
  if (field.nx() < 3 || field.ny() < 3 || field.nz() < 3) return op.device_identity();
  return cuda_reduce<MinBBoxOperator, CUDABBox>(op, field, scratch);
}

AABBoxT<int, 3> cuda_advection_buffer(CUDAField& u, CUDAField& v, CUDAField& w, float scale, AABBoxT<int, 3> search,
                                      CUDAField* scratch) {
  if (u.nz() != v.nz() || u.nx() - 1 != v.nx() || u.ny() != v.ny() - 1 || u.nz() != w.nz() - 1 || w.nx() != u.nx() - 1 ||
      w.ny() != u.ny())
    mismatch(1086);
  const int top[3] = {u.nx() - 2, u.ny() - 1, u.nz() - 1};  // the last cell per axis
  for (int a = 0; a < 3; ++a) {
    search.min[a] = std::max(search.min[a], 0);
    search.max[a] = std::min(search.max[a], top[a]);
  }
  const vol_float2 r[3] = {
      cuda_reduce<AdvectionBufferOperator<0>, vol_float2>({scale, search.min[0], search.max[0] + 1}, u, scratch),
      cuda_reduce<AdvectionBufferOperator<1>, vol_float2>({scale, search.min[1], search.max[1] + 1}, v, scratch),
      cuda_reduce<AdvectionBufferOperator<2>, vol_float2>({scale, search.min[2], search.max[2] + 1}, w, scratch)};
  const AABBoxT<int, 3> empty(Vec3i{{kEmptyBox, kEmptyBox, kEmptyBox}}, Vec3i{{-kEmptyBox, -kEmptyBox, -kEmptyBox}});
  AABBoxT<int, 3> box = empty;
  for (int a = 0; a < 3; ++a) {
    if (!(r[a].y > r[a].x)) return empty;
    // An infinite reach is kept within the int range, as on the CPU.
    box.min[a] = saturate_int(std::floor(double(r[a].x + 0.5f)));
    box.max[a] = saturate_int(std::ceil(double(r[a].y - 0.5f)));
  }
  return box;
}

float cuda_max_centered_velocity(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField* scratch) {
  if (u.nz() != v.nz() || u.nx() - 1 != v.nx() || u.ny() != v.ny() - 1 || u.nz() != w.nz() - 1 || w.nx() != u.nx() - 1 ||
      w.ny() != u.ny())
    mismatch(1164);
  const CUDAFieldPtr pu(u), pv(v), pw(w);
  return std::sqrt(cuda_reduce<MaxVelOperator, float>(MaxVelOperator{pu, pv, pw}, u, scratch));
}

AABBoxT<int, 3> find_active_box(const CUDAField& field, float threshold) {
  return to_aabbox(cuda_min_bbox(const_cast<CUDAField&>(field), threshold, nullptr));
}

AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& search, const CUDAField& u, const CUDAField& v, const CUDAField& w,
                                 float step) {
  if (search.empty()) return AABBoxT<int, 3>();
  return cuda_advection_buffer(const_cast<CUDAField&>(u), const_cast<CUDAField&>(v), const_cast<CUDAField&>(w), step,
                               search, nullptr);
}

// ---- filters -----------------------------------------------------------------------------

void cuda_box_blur(int32_t n, CUDAField& a, CUDAField& b, float w0, float w1, float w2) {
  separable<cuda_box_blur_d>(a, b, n, BoxWeights{n, w0, w1, w2}, __LINE__);
}

void cuda_convolve3D(CUDAField& filter, CUDAField& a, CUDAField& b) {
  if (!same_dims(a, b)) mismatch(1262);
  if (filter.nx() < 2) {
    log_message("convole3d: filter width < 2", LogLevel::Error);
    return;
  }
  const CUDAFieldPtr f(filter);
  separable<cuda_convolve3D_d>(a, b, filter.nx() - 1, TapWeights{f.ptr}, 1262);
}

void box_blur3D(CUDAField& a, CUDAField& b, double radius) {
  if (!same_dims(a, b)) throw FieldDimensionMismatchException("Core/math/cuda_field", 529);
  if (radius <= 0) {
    log_message("box_blur3D: radius <= 0.", LogLevel::Error);
    return;
  }
  const BoxBlurWeights w = box_blur_weights(radius);
  cuda_box_blur(w.n, a, b, float(w.w0), float(w.w1), float(w.w2));
}

}  // namespace vlx
