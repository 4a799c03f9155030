#include "Core/math/function1d.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <random>

#include "Core/math/number_util.h"
#include "Core/math/rational_cubic_flattening.h"
#include "Core/math/rational_spline.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

// The double nearest 1 / (2^32 + 1).
constexpr double kUnitDraw = 1.0 / 4294967297.0;

template <typename V>
struct Point {
  double x;
  V g;
};

template <typename V>
V grey(float s);
template <>
float grey<float>(float s) {
  return s;
}
template <>
Vec3f grey<Vec3f>(float s) {
  return Vec3f{{s, s, s}};
}
template <>
Vec4f grey<Vec4f>(float s) {
  return Vec4f{{s, s, s, s}};
}

// Flattens the curve into a list of (x, integrand) points. The offsets of
// the points inside each flat piece come from the process-wide generator,
// or with `own_offsets` from a stream of the flattening's own, started
// alike for every table, so that equal curves give equal tables (the
// renderer's: drawn from the process-wide generator, they depended on what
// the process drew before and on other threads meanwhile, and two renders
// of one frame differed in their last bits).
template <typename V>
class Flattener {
 public:
  // A colour table is sampled about as densely as its own samples lie, but
  // never more densely than `min_spacing`.
  Flattener(const DiscreteFunction1D<V>* fn, float tolerance, double min_spacing, std::vector<Point<V>>& points,
            bool own_offsets)
      : fn_(fn), tol_(tolerance), pts_(points) {
    if (fn_ && fn_->samples.size() >= 2) h_ = std::max(fn_->width / double(fn_->samples.size() - 1), min_spacing);
    if (own_offsets) offsets_.emplace(5489u);
  }

  V g(float y) const { return fn_ ? fn_->evaluate(double(y)) : grey<V>(y); }

  // Appends the flat pieces of one segment (rational_cubic_flattening.h).
  void segment(const RationalCubicSegment& s) {
    flatten_segment(s, tol_, [this](double xa, float ya, double xb, float yb) {
      emit_flat(ya, yb, xa, xb);
      return true;
    });
  }

 private:
  void emit_flat(float p0, float p3, double xa, double xb) {
    if (pts_.empty()) pts_.push_back({xa, g(p0)});
    if (!fn_) {
      pts_.push_back({xb, grey<V>(p3)});
      return;
    }
    const double c = h_ > 0.0 ? std::ceil((xb - xa) / h_) : 0.0;
    if (c > 0.0) {
      const double d = (xb - xa) / c;
      const double u = double(offsets_ ? uint32_t((*offsets_)()) : random_uint32()) * kUnitDraw + kUnitDraw;
      const long count = long(c);
      for (long k = 0; k < count; ++k) {
        const double x = xa + (double(k) + u) * d;
        const float y = float(double(p0) + (x - xa) / (xb - xa) * double(p3 - p0));
        pts_.push_back({x, fn_->evaluate(double(y))});
      }
    }
    pts_.push_back({xb, fn_->evaluate(double(p3))});
  }

  const DiscreteFunction1D<V>* fn_;
  float tol_;
  double h_ = 0.0;
  std::vector<Point<V>>& pts_;
  std::optional<std::mt19937> offsets_;
};

template <typename V>
double comp(const V& v, int c) {
  return double(detail::Components<V>::get(v, c));
}

// The one body of every running-integral table: flattens the curve, then
// sums trapezoids over the flattened points at the table's sample
// positions. Acc is the precision of the running sums (the renderer's
// tables sum in double, the preview's transfer table in single precision,
// each half-width and interpolation fraction formed in double and rounded).
// A table of more than `max_samples` samples (at least 2) is made with
// that many, and its colours are sampled no more densely than its samples.
// The renderer's tables take the offsets of a stream of their own
// (`own_offsets`, Flattener); the preview's, the process-wide generator's.
template <typename V, typename Acc>
void integrate_curve(RationalSpline& spline, const DiscreteFunction1D<V>* fn, DiscreteFunction1D<V>& out,
                     int samples_per_unit, float tolerance, size_t max_samples, bool own_offsets) {
  using C = detail::Components<V>;
  spline.update();
  max_samples = std::max<size_t>(max_samples, 2);

  const auto& ctl = spline.control_table();
  const auto& wt = spline.weight_table();
  const size_t segments = std::min(ctl.size() > 0 ? ctl.size() - 1 : 0, wt.size());
  double min_spacing = 0.0;
  if (segments > 0) {
    const double span = std::fabs(double(ctl[segments][0]) - double(ctl[0][0])) / double(max_samples - 1);
    if (std::isfinite(span)) min_spacing = span;
  }
  std::vector<Point<V>> pts;
  Flattener<V> flat(fn, tolerance, min_spacing, pts, own_offsets);
  for (size_t i = 0; i < segments; ++i) flat.segment(spline_segment(spline, i));

  if (pts.size() < 2) {
    out.x_min = out.x_max = out.width = 0.0;
    out.low_slope = out.high_slope = flat.g(spline.evaluate(0.f));
    out.samples.assign(1, V{});
    return;
  }
  const double x0 = std::min(pts.front().x, pts.back().x);
  const double x1 = std::max(pts.front().x, pts.back().x);
  const double width = x1 - x0;
  double nd = std::ceil(double(samples_per_unit) * width);
  if (!(nd >= 2.0)) nd = 2.0;
  const size_t n = nd < double(max_samples) ? size_t(nd) : max_samples;
  out.x_min = x0;
  out.x_max = x1;
  out.width = width;
  out.samples.resize(n);
  out.low_slope = flat.g(spline.evaluate(float(x0)));
  out.high_slope = flat.g(spline.evaluate(float(x1)));

  // Running trapezoid sum over the point list, per component.
  Acc sum[C::count], gcur[C::count];
  for (int c = 0; c < C::count; ++c) {
    sum[c] = Acc(comp(out.low_slope, c) * x0);
    gcur[c] = Acc(comp(pts[0].g, c));
    C::set(out.samples[0], c, float(sum[c]));
  }
  double cur = pts[0].x;
  size_t k = 0;
  const size_t last = pts.size() - 1;
  for (size_t j = 1; j < n; ++j) {
    const double v = x0 + double(j) / double(n - 1) * (x1 - x0);
    while (k + 1 < last && pts[k + 1].x < v) {
      const Acc half = Acc((pts[k + 1].x - cur) * 0.5);
      for (int c = 0; c < C::count; ++c) {
        const Acc gb = Acc(comp(pts[k + 1].g, c));
        sum[c] += (gcur[c] + gb) * half;
        gcur[c] = gb;
      }
      cur = pts[k + 1].x;
      ++k;
    }
    const double span = pts[k + 1].x - pts[k].x;
    const Acc t = Acc(span > 0.0 ? (v - pts[k].x) / span : 1.0);
    const Acc half = Acc((v - cur) * 0.5);
    for (int c = 0; c < C::count; ++c) {
      const Acc ga = Acc(comp(pts[k].g, c)), gb = Acc(comp(pts[k + 1].g, c));
      const Acc gv = ga + (gb - ga) * t;
      sum[c] += (gcur[c] + gv) * half;
      gcur[c] = gv;
      C::set(out.samples[j], c, float(sum[c]));
    }
    cur = v;
  }
}

// The renderer's entry: a given integrand must be a sampled table, whose
// spacing sets the subdivision of the flattened pieces.
template <typename V>
void tabulate(RationalSpline& spline, const Function1D<V>* fn_any, DiscreteFunction1D<V>& out, int samples_per_unit,
              float tolerance, size_t max_samples, const char* name) {
  const DiscreteFunction1D<V>* fn = nullptr;
  if (fn_any) {
    fn = dynamic_cast<const DiscreteFunction1D<V>*>(fn_any);
    if (!fn)
      throw Exception(std::string(name) + ": the integrand function must be a DiscreteFunction1D", "Core/math/function1d",
                      __LINE__, "Exception");
  }
  integrate_curve<V, double>(spline, fn, out, samples_per_unit, tolerance, max_samples, true);
}

}  // namespace

void tabulate_spline(RationalSpline& spline, const Function1D<float>* fn, DiscreteFunction1D<float>& out,
                     int samples_per_unit, float tolerance, size_t max_samples) {
  tabulate<float>(spline, fn, out, samples_per_unit, tolerance, max_samples, "tabulate_spline");
}

void tabulate_color_spline(RationalSpline& spline, const Function1D<Vec3f>* color, DiscreteFunction1D<Vec3f>& out,
                           int samples_per_unit, float tolerance) {
  tabulate<Vec3f>(spline, color, out, samples_per_unit, tolerance, kUnboundedTable, "tabulate_color_spline");
}

void build_transfer_table(RationalSpline& curve, const DiscreteFunction1D<Vec4f>* colour_table,
                          DiscreteFunction1D<Vec4f>& out, int samples_per_unit, float tolerance) {
  integrate_curve<Vec4f, float>(curve, colour_table, out, samples_per_unit, tolerance, kMaxPreviewTableSamples,
                                false);
}

}  // namespace vlx
