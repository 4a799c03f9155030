#pragma once
#include <cstdint>

#include "Core/math/rational.h"

namespace vlx {

// An exact moment in frames: frame + fraction at `rate` frames per second.
// The fraction lies in [0, 1). The unset value is frame 0, 0/1 at 1/1.
struct FrameTime {
  int64_t frame = 0;
  Rational fraction{0, 1};
  Rational rate{1, 1};
};

inline bool operator==(const FrameTime& a, const FrameTime& b) {
  return a.frame == b.frame && a.fraction == b.fraction && a.rate == b.rate;
}
inline bool operator!=(const FrameTime& a, const FrameTime& b) { return !(a == b); }

// The frame position of `time` seconds at `rate` frames per second
// (frame = floor(time * rate), fraction = the rest, both exact). A result
// beyond 64-bit fields comes back cut to them.
FrameTime make_frame_time(const Rational& time, const Rational& rate);

// The same for time_num/time_den seconds at rate_num/rate_den frames per
// second, each fraction brought to lowest terms first; false when the frame
// position does not fit the 64-bit fields of a FrameTime.
bool make_frame_time(int64_t time_num, int64_t time_den, int64_t rate_num, int64_t rate_den, FrameTime& out);

// The time of `t` in seconds, (frame + fraction) / rate, and the frame
// duration 1 / rate, both in lowest terms; false when either does not fit
// 64-bit fields.
bool frame_time_seconds(const FrameTime& t, Rational& seconds, Rational& duration);

}  // namespace vlx
