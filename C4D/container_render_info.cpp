#include "C4D/container_render_info.h"

#include <cmath>
#include <cstdint>
#include <numeric>

namespace {

// A host time built from a numerator and a denominator: both rounded to
// whole numbers and the fraction reduced.
BaseTime make_time(double num, double den) {
  int64_t n = std::llround(num), d = std::llround(den);
  const int64_t g = std::gcd(n, d);
  if (g > 1) {
    n /= g;
    d /= g;
  }
  return BaseTime(double(n), double(d));
}

int64_t frame_of(const BaseTime& t, float fps) {
  return int64_t(std::floor(t.GetNumerator() * double(fps)) / std::floor(t.GetDenominator()));
}

}  // namespace

int cache_frame_for_time(const BaseTime& preview_start, const BaseTime& document_start, const BaseTime& current,
                         const BaseContainer& data, float fps) {
  BaseTime start(0.0, 1.0);
  switch (data.GetInt32(1250, 1251)) {
    case 1253: start = data.GetTime(1117, BaseTime(0.0, 1.0)); break;
    case 1252: start = document_start; break;
    case 1251: start = preview_start; break;
    default: break;
  }
  const int64_t scale = int64_t(float(data.GetFloat(1359, 1.0)));
  const BaseTime elapsed =
      make_time(current.GetNumerator() * start.GetDenominator() - start.GetNumerator() * current.GetDenominator(),
                current.GetDenominator() * start.GetDenominator());
  const int64_t offset = int64_t(float(data.GetFloat(1279, 0.0)));
  return int(frame_of(start, fps) + scale * frame_of(elapsed, fps) - offset);
}
