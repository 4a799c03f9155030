/*
 * Turns an editable list of weighted knots into tables from which a curve is evaluated, singly or
 * over whole fields. Edits change only the knot list and raise the dirty flag; update() then sorts
 * a copy by x, derives tangents and control values, and clears the flag. evaluate() takes the
 * tables as they stand, so it needs an update() after an edit, while the comparisons and field
 * operations update a dirty spline themselves. The field operations share those tables across
 * parallel loops, so the spline must not be edited while one runs.
 */
#include "Core/math/rational_spline.h"

#include <algorithm>
#include <boost/regex.hpp>
#include <charconv>
#include <climits>
#include <cmath>
#include <locale>
#include <sstream>

#include "Core/math/rational_spline_kernels.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/math/rational_spline";

bool is_c_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The leading number of a text as the C library's atof reads it in the "C"
// locale (blanks skipped, unparsable text giving 0), independent of the
// process locale. False when the number is not finite (nan, inf, or out of
// the float range).
bool parse_float(const std::string& text, float& out) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && is_c_space(*p)) ++p;
  // from_chars rejects a leading '+', so it is skipped here. It stays when another sign follows,
  // so that "+-5" remains unparsable and gives 0 instead of -5.
  if (p < end && *p == '+' && p + 1 < end && p[1] != '-' && p[1] != '+') ++p;
  double v = 0.0;
  const auto r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) v = 0.0;
  else if (r.ec == std::errc::result_out_of_range) return false;
  // A value such as 1e39 fits a double but becomes infinite as a float, so finiteness is tested
  // after the conversion.
  out = static_cast<float>(v);
  return std::isfinite(out);
}

// The leading integer as atoi reads it; values beyond the int range clamp.
int parse_int(const std::string& text) {
  const char* p = text.data();
  const char* end = p + text.size();
  while (p < end && is_c_space(*p)) ++p;
  if (p < end && *p == '+' && p + 1 < end && p[1] != '-' && p[1] != '+') ++p;
  long long v = 0;
  const auto r = std::from_chars(p, end, v);
  if (r.ec == std::errc::invalid_argument) return 0;
  // from_chars leaves v unchanged on overflow, so the sign has to come from the text:
  // "-99999999999999999999" gives INT_MIN.
  if (r.ec == std::errc::result_out_of_range) return (p < end && *p == '-') ? INT_MIN : INT_MAX;
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Sets one member of the knot at index and marks the curve for an update;
// an index outside the knot list is ignored.
template <typename T>
void set_knot_value(std::vector<RationalSpline::Knot>& knots, bool& dirty, int index, T RationalSpline::Knot::*member,
                    T value) {
  if (index < 0 || index >= static_cast<int>(knots.size())) return;
  knots[size_t(index)].*member = value;
  dirty = true;
}

// The smallest (or largest) value of one knot member, 0 without knots. A
// NaN value is kept only when it is the first knot's.
float knot_extreme(const std::vector<RationalSpline::Knot>& knots, float RationalSpline::Knot::*member, bool largest) {
  if (knots.empty()) return 0.f;
  float v = knots[0].*member;
  for (const RationalSpline::Knot& k : knots) {
    const float c = k.*member;
    // Comparisons with NaN are false, so a later NaN cannot replace v, and a NaN already in v is
    // never replaced.
    v = (largest ? c > v : c < v) ? c : v;
  }
  return v;
}

// Strict weak order by x, then y; NaN values sort after every number, so a
// knot with a NaN coordinate cannot break the sort.
bool knot_less(const RationalSpline::Knot& a, const RationalSpline::Knot& b) {
  auto less = [](float p, float q) {
    const bool pn = std::isnan(p), qn = std::isnan(q);
    if (pn || qn) return !pn && qn;
    return p < q;
  };
  // Two NaN count as equal here, so knots that both lack a usable x are still ordered by y.
  auto equal = [](float p, float q) { return (std::isnan(p) && std::isnan(q)) || p == q; };
  if (!equal(a.x, b.x)) return less(a.x, b.x);
  return less(a.y, b.y);
}

// Shared loop of the decay and emit operations: op combines each input element with the curve
// value at the matching key element. Sizes are checked before anything is written, and line goes
// into the exception.
template <typename Op>
void spline_loop_static(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                        int line, Op op) {
  const size_t n = out.padded_size();
  if (in.padded_size() != n || key.padded_size() != n) throw FieldDimensionMismatchException(kSource, line);
  // update() refills the tables and may move their storage, so it has to finish before the
  // pointers below are taken and the parallel loop reads through them.
  if (spline.dirty()) spline.update();
  const float* pts = reinterpret_cast<const float*>(spline.point_table().data());
  const float* wts = spline.weight_table().data();
  const int count = static_cast<int>(spline.weight_table().size());
  float* o = out.data();
  const float* a = in.data();
  const float* k = key.data();
  const long total = static_cast<long>(n);
  parallel_for(0, total, kCostlyCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) o[i] = op(a[i], spline_evaluate(pts, wts, count, k[i]));
  });
}

}  // namespace

// Tangent scales and aux are not written, so a knot read back has their defaults (0, 0 and 0.5). A
// default knot at (0, 1) gives "(0,1,0.5,1,1)".
std::string RationalSpline::to_string() const {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  for (size_t i = 0; i < knots_.size(); ++i) {
    const Knot& k = knots_[i];
    if (i) os << ",";
    os << "(" << k.x << "," << k.y << "," << k.w << "," << k.in_mode << "," << k.out_mode << ")";
  }
  return os.str();
}

// The first pattern cuts out each parenthesised group, the second demands exactly five fields in
// it: "(1,2,3)" fails the whole parse. Text outside the groups is skipped, so a text without any
// group gives a spline with no knots, not an empty pointer.
std::shared_ptr<RationalSpline> RationalSpline::from_string(const std::string& text) {
  try {
    const boost::regex token("\\([^\\)]+\\),?", boost::regex::perl);
    const boost::regex knot("\\(([^,]+),([^,]+),([^,]+),([^,]+),([^,]+)\\),?", boost::regex::perl);
    auto spline = std::make_shared<RationalSpline>();
    for (boost::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
      // The match results hold iterators into this string, so it must outlive m.
      const std::string t = it->str();
      boost::smatch m;
      float x = 0.f, y = 0.f, w = 0.f;
      const bool ok = boost::regex_match(t, m, knot) && parse_float(m[1].str(), x) && parse_float(m[2].str(), y) &&
                      parse_float(m[3].str(), w);
      if (!ok) {
        log_message("Invalid knot string " + t, LogLevel::Error);
        return nullptr;
      }
      // add_knot() takes no weight and leaves 0.5, so the parsed one is stored afterwards through
      // the returned index.
      const int idx = spline->add_knot(x, y, parse_int(m[4].str()), parse_int(m[5].str()));
      spline->knots_[size_t(idx)].w = w;
    }
    return spline;
  } catch (const boost::regex_error& e) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os << e.what() << " code " << static_cast<int>(e.code());
    log_message(os.str(), LogLevel::Error);
  } catch (const std::exception& e) {
    log_message(std::string("Exception caught during RationalSpline::from_string ") + e.what(), LogLevel::Error);
  }
  return nullptr;
}

// Returns the position in list order, which is the index the setters take; the rank in x order is
// known only after update().
int RationalSpline::add_knot(float x, float y, int in_mode, int out_mode) {
  Knot k;
  k.x = x;
  k.y = y;
  k.in_mode = in_mode;
  k.out_mode = out_mode;
  knots_.push_back(k);
  dirty_ = true;
  return static_cast<int>(knots_.size()) - 1;
}

// Later knots move down by one, so indices held by a caller beyond this one change meaning.
void RationalSpline::remove_knot(int index) {
  if (index < 0 || index >= knot_count()) return;
  knots_.erase(knots_.begin() + index);
  dirty_ = true;
}

void RationalSpline::set_weight(int index, float w) { set_knot_value(knots_, dirty_, index, &Knot::w, w); }

void RationalSpline::set_in_tangent_scale(int index, float s) { set_knot_value(knots_, dirty_, index, &Knot::in_scale, s); }

void RationalSpline::set_out_tangent_scale(int index, float s) { set_knot_value(knots_, dirty_, index, &Knot::out_scale, s); }

void RationalSpline::set_knot_aux(int index, float a) { set_knot_value(knots_, dirty_, index, &Knot::aux, a); }

void RationalSpline::set_knot_x(int index, float x) { set_knot_value(knots_, dirty_, index, &Knot::x, x); }

void RationalSpline::set_knot_y(int index, float y) { set_knot_value(knots_, dirty_, index, &Knot::y, y); }

void RationalSpline::set_knot_in_mode(int index, int mode) {
  set_knot_value(knots_, dirty_, index, &Knot::in_mode, int32_t(mode));
}

void RationalSpline::set_knot_out_mode(int index, int mode) {
  set_knot_value(knots_, dirty_, index, &Knot::out_mode, int32_t(mode));
}

// Knots are found by id, the rank given by the last update(), so after adding, removing or moving
// knots update() must run first. Bias 0 gives weight 0.5, -1 gives about 0.184 and +1 about 0.816.
void RationalSpline::set_bias(int rank, float bias) {
  if (rank < 0 || rank >= knot_count()) return;
  float c = 0.5f * std::exp(-std::fabs(bias));
  // Keeps the weight off 0 and 1 for strong biases; either end would remove one side's weight from
  // the segment.
  if (c < 1e-6f) c = 1e-6f;
  const float w = bias < 0.f ? c : 1.f - c;
  for (Knot& k : knots_)
    if (k.id == rank) k.w = w;
  dirty_ = true;
}

void RationalSpline::update() {
  // Sorting a copy keeps the caller's indices valid. In the copy, id first holds the list index,
  // through which each knot's rank is written back below.
  std::vector<Knot> sorted(knots_);
  for (size_t i = 0; i < sorted.size(); ++i) sorted[i].id = static_cast<int32_t>(i);
  std::sort(sorted.begin(), sorted.end(), knot_less);

  const size_t n = sorted.size();
  points_.clear();
  weights_.clear();
  for (size_t j = 0; j < n; ++j) {
    knots_[size_t(sorted[j].id)].id = static_cast<int32_t>(j);
    // Only the copy is moved; the knot keeps its own x. Each knot is compared with its already
    // moved predecessor, so three knots at x = 0 enter the tables at 0, 1e-6 and 2e-6, which gives
    // the segments between them a width to divide by.
    if (j >= 1 && sorted[j - 1].x >= sorted[j].x) sorted[j].x = sorted[j - 1].x + 1e-6f;
    // Tangents stay 0 until the next loop, because they need the position of the right neighbour
    // as well.
    points_.push_back(Vec4f{{sorted[j].x, sorted[j].y, 0.f, 0.f}});
    weights_.push_back(sorted[j].w);
  }
  auto X = [this](size_t k) { return points_[k][0]; };
  auto Y = [this](size_t k) { return points_[k][1]; };
  for (size_t i = 0; i < n; ++i) {
    float tin = 0.f;
    if (i >= 1) {
      switch (sorted[i].in_mode) {
        case 0: tin = Y(i) - Y(i - 1); break;
        // Slope between the two neighbours times the width of the segment on the left. For knots
        // (0,0), (1,1), (3,2) the middle slope is 2/3, so the in-tangent is 2/3 and the
        // out-tangent, over width 2, is 4/3.
        case 1: tin = (i == n - 1) ? 0.f : (X(i) - X(i - 1)) * (Y(i + 1) - Y(i - 1)) / (X(i + 1) - X(i - 1)); break;
        case 2: tin = (X(i) - X(i - 1)) * sorted[i].in_scale; break;
        default: tin = 0.f;
      }
      // The incoming segment is weighted by its left knot, hence index i - 1. Weight 0.5 gives
      // factor 1; weight 0.8 gives 1.6 here and 0.4 for the out-tangent at the segment's left end.
      tin = tin * (2.f * weights_[i - 1]);
    }
    float tout = 0.f;
    // True for every knot but the last, which starts no segment and keeps a zero out-tangent.
    if (i + 2 <= n) {
      switch (sorted[i].out_mode) {
        case 0: tout = Y(i + 1) - Y(i); break;
        case 1: tout = (i == 0) ? 0.f : (X(i + 1) - X(i)) * (Y(i + 1) - Y(i - 1)) / (X(i + 1) - X(i - 1)); break;
        case 2: tout = (X(i + 1) - X(i)) * sorted[i].out_scale; break;
        default: tout = 0.f;
      }
      tout = tout * (2.f * (1.f - weights_[i]));
    }
    points_[i][2] = tin;
    points_[i][3] = tout;
  }
  const float third = 1.f / 3.f;
  controls_.clear();
  for (size_t i = 0; i < n; ++i) {
    const float y = Y(i);
    // Hermite tangents become Bezier control values a third of the tangent away from y. The first
    // knot ends no segment, so its in-control is just 0.
    const float in_c = i == 0 ? 0.f : points_[i][2] * (-third) + y;
    const float out_c = points_[i][3] * third + y;
    controls_.push_back(Vec4f{{X(i), y, in_c, out_c}});
  }
  dirty_ = false;
}

// Outside the knots the curve is constant at the first or last y. A NaN x gives the first y, and
// empty tables give 0.
float RationalSpline::evaluate(float x) const {
  return spline_evaluate(reinterpret_cast<const float*>(points_.data()), weights_.data(),
                         static_cast<int>(weights_.size()), x);
}

// These four read the knot list, so they hold even while the spline is dirty. They bound the
// knots, not the curve, which can pass beyond the y range between knots.
float RationalSpline::min_x() const { return knot_extreme(knots_, &Knot::x, false); }
float RationalSpline::max_x() const { return knot_extreme(knots_, &Knot::x, true); }
float RationalSpline::min_y() const { return knot_extreme(knots_, &Knot::y, false); }
float RationalSpline::max_y() const { return knot_extreme(knots_, &Knot::y, true); }

// Scales every numeric member, weights included, but not the modes. With += this blends knot by
// knot: weights 0.4 and 0.8 mixed at 0.25 and 0.75 give 0.7.
RationalSpline& RationalSpline::operator*=(float f) {
  for (Knot& k : knots_) {
    k.x *= f;
    k.y *= f;
    k.in_scale *= f;
    k.out_scale *= f;
    k.aux *= f;
    k.w *= f;
  }
  dirty_ = true;
  return *this;
}

// Knots are paired by list index, not by x, and the left side keeps its modes.
RationalSpline& RationalSpline::operator+=(const RationalSpline& other) {
  const size_t n = knots_.size(), m = other.knots_.size();
  for (size_t i = 0; i < std::min(n, m); ++i) {
    Knot& k = knots_[i];
    const Knot& o = other.knots_[i];
    k.x += o.x;
    k.y += o.y;
    k.in_scale += o.in_scale;
    k.out_scale += o.out_scale;
    k.aux += o.aux;
    k.w += o.w;
  }
  // Surplus knots of other are copied whole, modes included. Adding a spline to itself never gets
  // here, as n equals m.
  for (size_t i = n; i < m; ++i) knots_.push_back(other.knots_[i]);
  dirty_ = true;
  return *this;
}

RationalSpline& RationalSpline::operator-=(const RationalSpline& other) {
  // Unlike +=, surplus knots of other are ignored.
  const size_t n = std::min(knots_.size(), other.knots_.size());
  for (size_t i = 0; i < n; ++i) {
    Knot& k = knots_[i];
    const Knot& o = other.knots_[i];
    k.x -= o.x;
    k.y -= o.y;
    k.in_scale -= o.in_scale;
    k.out_scale -= o.out_scale;
    k.aux -= o.aux;
    k.w -= o.w;
  }
  dirty_ = true;
  return *this;
}

// Compares the rebuilt tables, so list order, aux and scales that the modes do not use make no
// difference. A NaN in a table makes a spline unequal even to itself.
bool RationalSpline::operator==(RationalSpline& other) {
  if (knots_.size() != other.knots_.size()) return false;
  if (dirty_) update();
  if (other.dirty_) other.update();
  for (size_t i = 0; i < controls_.size(); ++i) {
    for (int c = 0; c < 4; ++c)
      if (!(controls_[i][c] == other.controls_[i][c])) return false;
    if (!(weights_[i] == other.weights_[i])) return false;
  }
  return true;
}

bool RationalSpline::operator<(RationalSpline& other) {
  // Different knot counts decide the order alone, without updating either spline.
  if (knots_.size() != other.knots_.size()) return knots_.size() < other.knots_.size();
  if (dirty_) update();
  if (other.dirty_) other.update();
  for (size_t i = 0; i < controls_.size(); ++i) {
    for (int c = 0; c < 4; ++c)
      if (!(controls_[i][c] < other.controls_[i][c])) return false;
    if (!(weights_[i] < other.weights_[i])) return false;
  }
  return true;
}

// --- Spline-driven field operations -------------------------------------

void apply_function(FieldT<float>& out, const FieldT<float>& in, RationalSpline& spline) {
  const size_t n = out.padded_size();
  if (in.padded_size() != n) throw FieldDimensionMismatchException(kSource, 473);
  if (spline.dirty()) spline.update();
  const float* pts = reinterpret_cast<const float*>(spline.point_table().data());
  const float* wts = spline.weight_table().data();
  const int count = static_cast<int>(spline.weight_table().size());
  float* o = out.data();
  const float* a = in.data();
  const long total = static_cast<long>(n);
  // The knot search runs from the left, so an element's cost grows with the number of knots below
  // its value. Each element depends only on its own input, which lets out be in.
  parallel_for_dynamic(0, total, kCostlyCellGrain, [&](long b, long e) {
    for (long i = b; i < e; ++i) o[i] = spline_evaluate(pts, wts, count, a[i]);
  });
}

// The curve sets how much is removed and amount caps it: in = 1, curve 0.5 and amount 0.3 leave
// 0.7, while in = 0.2 leaves 0.
void decay_linear(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                  float amount) {
  spline_loop_static(out, in, key, spline, 488, [amount](float v, float e) { return decay_linear_value(v, e, amount); });
}

// Gives the part that decay_linear takes away from the same input: in = 1, curve 0.5 and amount
// 0.3 give 0.3.
void emit_linear(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                 float amount) {
  spline_loop_static(out, in, key, spline, 507, [amount](float v, float e) { return emit_linear_value(v, e, amount); });
}

// Only the part of in up to the curve value decays: in = 1, curve 0.4 and fraction 0.5 leave 0.8.
void decay_exponential(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                       float fraction) {
  spline_loop_static(out, in, key, spline, 526,
                     [fraction](float v, float e) { return decay_exponential_value(v, e, fraction); });
}

// Counterpart of decay_exponential: the same numbers give 0.2, and in = 0.3, below the curve,
// gives 0.15.
void emit_exponential(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                      float fraction) {
  spline_loop_static(out, in, key, spline, 546,
                     [fraction](float v, float e) { return emit_exponential_value(v, e, fraction); });
}

}  // namespace vlx
