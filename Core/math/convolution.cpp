#include "Core/math/convolution.h"

#include <boost/math/special_functions/erf.hpp>
#include <cmath>
#include <vector>

#include "Core/math/field_ops.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"

namespace vlx {

namespace {

// One output row of the x pass: dst(x) = sum over k ascending of src(k) *
// weight(|x - k|), as one vectorised row update per offset d = k - x
// (ascending d is ascending k).
template <typename Weight>
inline void filter_row_x(const float* src, float* dst, int nx, int R, const Weight& weight) {
  for (int x = 0; x < nx; ++x) dst[x] = 0.0f;
  for (int d = -R; d <= R; ++d) {
    const float wd = weight(d < 0 ? -d : d);
    const int lo = d < 0 ? -d : 0;
    const int hi = d > 0 ? nx - d : nx;
    const float* s = src + d;
#pragma omp simd
    for (int x = lo; x < hi; ++x) dst[x] += s[x] * wd;
  }
}

// One output row of the y pass: dst += src(., y', z) * weight(|y - y'|),
// y' ascending.
template <typename Weight>
inline void filter_row_y(const FieldT<float>& src, float* dst, int nx, int ny, int y, int z, int R,
                         const Weight& weight) {
  const int y0 = y - R > 0 ? y - R : 0;
  const int y1 = y + R < ny - 1 ? y + R : ny - 1;
  for (int yy = y0; yy <= y1; ++yy) {
    const float wd = weight(y > yy ? y - yy : yy - y);
    const float* row = src.row(yy, z);
#pragma omp simd
    for (int x = 0; x < nx; ++x) dst[x] += row[x] * wd;
  }
}

// The three passes of a separable filter with reach R and weight(|d|), the
// fills between them and the exchange of storage at the end. Every output
// row (or slab) is summed by one thread in ascending source order, so the
// result does not depend on the number of threads.
template <typename Weight>
void separable3D(FieldT<float>& field, FieldT<float>& tmp, int R, const Weight& weight) {
  const int nx = field.nx(), ny = field.ny(), nz = field.nz();
  // Offsets as long as the grid or longer never pair two cells inside it.
  const int longest = nx > ny ? (nx > nz ? nx : nz) : (ny > nz ? ny : nz);
  if (R > longest) R = longest;

  // Pass x: tmp(x) = sum over k ascending of field(k) * f[|x - k|], as one
  // vectorised row update per offset d = k - x (ascending d is ascending k).
  const long row_cost = long(nx) * (2L * R + 1);
  parallel_for_2d(ny, nz, row_cost,
                  [&](long y, long z) { filter_row_x(field.row(y, z), tmp.row(y, z), nx, R, weight); });

  set(field, 0.0f);

  // Pass y: field(., y) += tmp(., y') * f[|y - y'|], y' ascending.
  parallel_for_2d(ny, nz, row_cost,
                  [&](long y, long z) { filter_row_y(tmp, field.row(y, z), nx, ny, int(y), int(z), R, weight); });

  set(tmp, 0.0f);

  // Pass z: tmp(., ., z) += field(., ., z') * f[|z - z'|], z' ascending.
  parallel_for_2d(ny, nz, row_cost, [&](long y, long zl) {
    const int z = int(zl);
    const int z0 = z - R > 0 ? z - R : 0;
    const int z1 = z + R < nz - 1 ? z + R : nz - 1;
    float* dst = tmp.row(int(y), z);
    for (int zz = z0; zz <= z1; ++zz) {
      const float wd = weight(z > zz ? z - zz : zz - z);
      const float* src = field.row(int(y), zz);
#pragma omp simd
      for (int x = 0; x < nx; ++x) dst[x] += src[x] * wd;
    }
  });

  field.swap(tmp);
}

template <typename Weight>
void separable2D(const FieldT<float>& in, FieldT<float>& target, FieldT<float>& tmp, int R, const Weight& weight) {
  const int nx = in.nx(), ny = in.ny();
  if (in.nz() < 1) return;
  const int longest = nx > ny ? nx : ny;
  if (R > longest) R = longest;
  const long row_cost = long(nx) * (2L * R + 1);
  parallel_for_2d(ny, 1, row_cost, [&](long y, long) { filter_row_x(in.row(y, 0), tmp.row(y, 0), nx, R, weight); });
  set(target, 0.0f);
  parallel_for_2d(ny, 1, row_cost,
                  [&](long y, long) { filter_row_y(tmp, target.row(y, 0), nx, ny, int(y), 0, R, weight); });
}

// tmp and out of the convolve2D forms must cover the filtered slab.
void check_2d(const FieldT<float>& in, const FieldT<float>& other, int line) {
  if (other.nx() != in.nx() || other.ny() != in.ny() || other.nz() < (in.nz() > 0 ? 1 : 0))
    throw FieldDimensionMismatchException("Core/math/field", line);
}

}  // namespace

void convolve3D(const FieldT<float>& filter, FieldT<float>& field, FieldT<float>& tmp) {
  if (!field.same_dims(tmp)) throw FieldDimensionMismatchException("Core/math/field", 629);
  const int w = filter.nx();
  if (w < 2) {
    log_message("convole3d: filter width < 2", LogLevel::Error);
    return;
  }
  const float* f = filter.data();
  separable3D(field, tmp, w - 1, [f](int ad) { return f[ad]; });
}

void box_blur3D(FieldT<float>& field, FieldT<float>& tmp, double radius) {
  if (!field.same_dims(tmp)) throw FieldDimensionMismatchException("Core/math/field", 713);
  if (!(radius > 0.0)) {
    log_message("box_blur3D: radius <= 0.", LogLevel::Error);
    return;
  }
  const BoxBlurWeights bw = box_blur_weights(radius);
  const int n = bw.n;
  const float w0 = float(bw.w0), w1 = float(bw.w1), w2 = float(bw.w2);
  separable3D(field, tmp, n, [=](int ad) { return box_weight(ad, n, w0, w1, w2); });
}

void convolve2D(const FieldT<float>& filter, FieldT<float>& field, FieldT<float>& tmp) {
  if (filter.padded_size() == 0) return;
  check_2d(field, tmp, 533);
  const float* f = filter.data();
  separable2D(field, field, tmp, filter.nx() - 1, [f](int ad) { return f[ad]; });
}

void convolve2D(const FieldT<float>& filter, const FieldT<float>& in, FieldT<float>& out, FieldT<float>& tmp) {
  if (filter.padded_size() == 0) return;
  check_2d(in, tmp, 586);
  check_2d(in, out, 586);
  const float* f = filter.data();
  separable2D(in, out, tmp, filter.nx() - 1, [f](int ad) { return f[ad]; });
}

BoxBlurWeights box_blur_weights(double r) {
  const double mm = r - 1.0 > 0.0 ? r - 1.0 : 0.0;
  const double m = std::ceil(mm);
  // An infinite radius must not reach the conversion to int.
  const int n = m < double(1 << 30) ? int(m) + 1 : (1 << 30);
  const double f = r > 1.0 ? (r - 1.0) - std::floor(r - 1.0) : r;
  const double A = (m > 0 ? 0.5 : 0.0) + f - 0.5 * f * f;
  const double B = 0.5 * f * f;
  const double total = 2.0 * (A + B) + (m > 0 ? 2.0 * m - 1.0 : 0.0);
  BoxBlurWeights w;
  w.n = n;
  w.w0 = 1.0 / total;
  w.w1 = m > 0 ? A / total : 2.0 * A / total;
  w.w2 = B / total;
  return w;
}

void box_blur_weights(double radius, int& n, double& w0, double& w1, double& w2) {
  const BoxBlurWeights w = box_blur_weights(radius);
  n = w.n;
  w0 = w.w0;
  w1 = w.w1;
  w2 = w.w2;
}

void build_gaussian_kernel(FieldT<float>& kernel, int limit, double a, double b, double c, double cutoff) {
  if (limit < 1) return;
  const double s = 0.5 * std::sqrt(1.0 / (b * c));
  std::vector<long double> taps;
  long double previous = 0.0L;
  for (int i = 0; i < limit; ++i) {
    const long double e = 0.5L * boost::math::erf((long double)((double(i) + 0.5) * a * s));
    long double t = e - previous;
    if (i == 0) t *= 2.0L;
    previous = e;
    if (i >= 2 && !(t > (long double)cutoff)) break;
    taps.push_back(t);
  }
  const size_t n = taps.size();
  taps[n - 1] = (0.5L - 0.5L * boost::math::erf((long double)((double(n) - 1.5) * a * s)));
  kernel.resize(int(n), 1, 1);
  float* row = kernel.data();
  for (size_t i = 0; i < n; ++i) row[i] = float(taps[i]);
}

void GaussianKernelCache::update(int limit, double a, double b, double c) {
  if (a == a_ && b == b_ && c == c_) return;
  build_gaussian_kernel(kernel_, limit, a, b, c, 1e-4);
  a_ = a;
  b_ = b;
  c_ = c;
}

}  // namespace vlx
