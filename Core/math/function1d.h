#pragma once
#include <cmath>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

#include "Core/math/vector.h"

namespace vlx {

class RationalSpline;

// A function of one real variable with a value of type T (float or a float
// vector such as a colour).
template <typename T>
class Function1D {
 public:
  virtual ~Function1D() = default;
  virtual T evaluate(double x) const = 0;
};

namespace detail {
template <typename T>
struct Components {  // float
  static constexpr int count = 1;
  static float get(const T& v, int) { return v; }
  static void set(T& v, int, float c) { v = c; }
};
template <int N>
struct Components<VectorT<float, N>> {
  static constexpr int count = N;
  static float get(const VectorT<float, N>& v, int i) { return v[i]; }
  static void set(VectorT<float, N>& v, int i, float c) { v[i] = c; }
};
}  // namespace detail

// Where a point falls in a uniformly sampled table: before its domain or
// after it (by `offset` from the end), on its only sample, or in interval k
// at fraction f. Tables of one domain and sample count place a point alike.
struct TablePosition {
  enum Kind { kEmpty, kBelow, kAbove, kSingle, kInside } kind;
  double offset;
  int k;
  double f;
};

// Uniform samples over [x_min, x_max] with linear interpolation inside and
// linear extrapolation with the end slopes outside. Sample j lies at
// x_min + j * width / (n - 1).
template <typename T>
class DiscreteFunction1D : public Function1D<T> {
 public:
  double x_min = 0.0;
  double x_max = 0.0;
  double width = 0.0;
  T low_slope{};
  T high_slope{};
  std::vector<T> samples;

  T evaluate(double x) const override { return value_at(x); }

  [[gnu::always_inline]] TablePosition position_of(double x) const {
    const size_t n = samples.size();
    if (n == 0) return {TablePosition::kEmpty, 0.0, 0, 0.0};
    if (x <= x_min) return {TablePosition::kBelow, x - x_min, 0, 0.0};
    if (x >= x_max) return {TablePosition::kAbove, x - x_max, 0, 0.0};
    if (n < 2) return {TablePosition::kSingle, 0.0, 0, 0.0};
    // Over a domain of width 1 the division changes nothing: it is left out.
    const double u = width == 1.0 ? (x - x_min) * double(n - 1) : (x - x_min) * double(n - 1) / width;
    int k = u >= -2147483648.0 && u < 2147483648.0 ? static_cast<int>(u) : std::numeric_limits<int>::min();
    const int last = static_cast<int>(n) - 2;
    if (k < 0) k = 0;
    if (k > last) k = last;
    return {TablePosition::kInside, 0.0, k, u - double(k)};
  }

  // Whether a table places every point as this one does.
  template <typename U>
  bool same_domain(const DiscreteFunction1D<U>& o) const {
    return x_min == o.x_min && x_max == o.x_max && width == o.width && samples.size() == o.samples.size();
  }

  // The value at a position of this table (or of one of the same domain).
  [[gnu::always_inline]] T value_at(const TablePosition& p) const {
    switch (p.kind) {
      case TablePosition::kEmpty: return T{};
      case TablePosition::kBelow: return extend(samples[0], low_slope, p.offset);
      case TablePosition::kAbove: return extend(samples[samples.size() - 1], high_slope, p.offset);
      case TablePosition::kSingle: return samples[0];
      default: break;
    }
    const size_t k = size_t(p.k);
    const double f = p.f;
    return components([&](int c) {
      const float a = C::get(samples[k], c);
      const float d = C::get(samples[k + 1], c) - a;
      return float(double(a) + double(d) * f);
    });
  }

  // The value at x exactly as evaluate gives it, without the virtual call
  // and with every component computed in place: for reads per sample.
  [[gnu::always_inline]] T value_at(double x) const { return value_at(position_of(x)); }

 private:
  using C = detail::Components<T>;

  // A value built from its components f(0), f(1), ...
  template <typename F>
  static T components(F&& f) {
    if constexpr (C::count == 1) {
      return T(f(0));
    } else {
      T r;
      [&]<int... I>(std::integer_sequence<int, I...>) { ((r[I] = f(I)), ...); }(std::make_integer_sequence<int, C::count>());
      return r;
    }
  }

  // An end sample continued linearly by its slope over the distance dx.
  static T extend(const T& end, const T& slope, double dx) {
    return components([&](int c) { return float(double(C::get(end, c)) + dx * double(C::get(slope, c))); });
  }
};

// No bound on the samples of a table beyond its samples per unit.
inline constexpr size_t kUnboundedTable = std::numeric_limits<size_t>::max();

// The most samples a table of the viewport preview holds. The preview reads
// its tables at the 256 values j / 255 of their domain only (its
// pre-integrated texture has 256 texels a side), so a finer table shows
// nothing more: 255 * 64 + 1 samples keep a sample on each of those values,
// still give a curve up to 64 units wide its full 256 samples per unit, and
// hold a table of a curve over any range (the curve editor takes 10 000, a
// dragged knot anything) to 256 KiB.
inline constexpr size_t kMaxPreviewTableSamples = 255 * 64 + 1;

// Fills `out` with the running integral of fn(spline(x)), or of spline(x)
// when fn is null, with `samples_per_unit` samples per unit of the curve's
// domain, but at most `max_samples` (and then fn no more densely than the
// samples); the curve is flattened into straight pieces to within
// `tolerance`. A given fn must be a DiscreteFunction1D<float> (its sample
// spacing sets the subdivision); any other Function1D raises vlx::Exception.
void tabulate_spline(RationalSpline& spline, const Function1D<float>* fn, DiscreteFunction1D<float>& out,
                     int samples_per_unit, float tolerance, size_t max_samples = kUnboundedTable);

// The same with a colour integrand: color(spline(x)), or the grey
// (s, s, s) with s = spline(x) when color is null. A given color must be a
// DiscreteFunction1D<VectorT<float,3>>.
void tabulate_color_spline(RationalSpline& spline, const Function1D<VectorT<float, 3>>* color,
                           DiscreteFunction1D<VectorT<float, 3>>& out, int samples_per_unit, float tolerance);

// The preview's transfer table: the running integral of colour(curve(x))
// over the curve's domain, or of (s, s, s, s) with s = curve(x) when no
// colour table is given, summed in single precision, with at most
// kMaxPreviewTableSamples samples. The end slopes are the integrand at the
// two domain ends, so the table's evaluation continues the integral beyond
// them. A curve of fewer than two knots gives one zero sample over the
// domain [0, 0] with both slopes the integrand at 0.
void build_transfer_table(RationalSpline& curve, const DiscreteFunction1D<VectorT<float, 4>>* colour_table,
                          DiscreteFunction1D<VectorT<float, 4>>& out, int samples_per_unit, float tolerance);

}  // namespace vlx
