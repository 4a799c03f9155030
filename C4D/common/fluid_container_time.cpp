#include "C4D/common/fluid_container_time.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>

#include "C4D/common/fluid_container_ids.h"

namespace {

// v truncated toward zero into [lo, hi], in floating point first so that a
// NaN (0) or a huge value never reaches an integer conversion.
int64_t truncate_within(double v, double lo, double hi) {
  if (!(v == v)) return 0;
  return int64_t(std::trunc(std::clamp(v, lo, hi)));
}

constexpr double kIntMin = -2147483648.0, kIntMax = 2147483647.0;
// Whole numbers a time's numerator and denominator are rounded to: wide
// enough for any frame of any rate, small enough for their products.
constexpr double kTimeLimit = 4611686018427387904.0;  // 2^62

// A host time built from a numerator and a denominator: both rounded to
// whole numbers and the fraction reduced.
BaseTime make_time(double num, double den) {
  int64_t n = truncate_within(std::round(num), -kTimeLimit, kTimeLimit);
  int64_t d = truncate_within(std::round(den), -kTimeLimit, kTimeLimit);
  const int64_t g = std::gcd(n, d);
  if (g > 1) {
    n /= g;
    d /= g;
  }
  return BaseTime(double(n), double(d));
}

// The frame of a time at the rate, within the int range.
int64_t frame_of(const BaseTime& t, float fps) {
  return truncate_within(std::floor(t.GetNumerator() * double(fps)) / std::floor(t.GetDenominator()), kIntMin,
                         kIntMax);
}

}  // namespace

int cache_frame_for_time(const BaseTime& preview_start, const BaseTime& document_start, const BaseTime& current,
                         const BaseContainer& data, float fps) {
  BaseTime start(0.0, 1.0);
  switch (data.GetInt32(kFcTimeRange, kTimeRangePreview)) {
    case kTimeRangeCustom: start = data.GetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0)); break;
    case kTimeRangeDocument: start = document_start; break;
    case kTimeRangePreview: start = preview_start; break;
    default: break;
  }
  const int64_t scale = truncate_within(float(data.GetFloat(kFcPlaybackScale, 1.0)), kIntMin, kIntMax);
  const BaseTime elapsed =
      make_time(current.GetNumerator() * start.GetDenominator() - start.GetNumerator() * current.GetDenominator(),
                current.GetDenominator() * start.GetDenominator());
  const int64_t offset = truncate_within(float(data.GetFloat(kFcPlaybackOffset, 0.0)), kIntMin, kIntMax);
  // Each term lies within the int range, so the sum fits 64 bits; the frame
  // is the nearest int to it.
  return int(std::clamp<int64_t>(frame_of(start, fps) + scale * frame_of(elapsed, fps) - offset, INT32_MIN, INT32_MAX));
}
