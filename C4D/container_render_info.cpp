/*
 * Maps a document time to a cache frame with whole-number arithmetic. The start time is picked by
 * the range mode, the elapsed time is formed as a reduced fraction, and both are turned into
 * frames separately, so that the playback scale stretches only the part after the start.
 */
#include "C4D/container_render_info.h"

#include <cmath>
#include <cstdint>
#include <numeric>

#include "C4D/c4d_fluid_container_ids.h"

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
  // The division is done in doubles and the cast drops the fraction, towards zero for times before
  // the start.
  return int64_t(std::floor(t.GetNumerator() * double(fps)) / std::floor(t.GetDenominator()));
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
  // Scale and offset lose their fractions here: a scale of 1.5 plays like 1, and 0.5 gives 0,
  // which holds the start frame.
  const int64_t scale = int64_t(float(data.GetFloat(kFcPlaybackScale, 1.0)));
  const BaseTime elapsed =
      make_time(current.GetNumerator() * start.GetDenominator() - start.GetNumerator() * current.GetDenominator(),
                current.GetDenominator() * start.GetDenominator());
  const int64_t offset = int64_t(float(data.GetFloat(kFcPlaybackOffset, 0.0)));
  // With start 10/25, current 30/25, 25 fps, scale 2 and offset 3, elapsed reduces from 500/625 to
  // 4/5, which is 20 frames, and the result is 10 + 2 * 20 - 3 = 47.
  return int(frame_of(start, fps) + scale * frame_of(elapsed, fps) - offset);
}
