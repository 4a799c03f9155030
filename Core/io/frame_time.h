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
// (frame = floor(time * rate), fraction = the rest, both exact).
FrameTime make_frame_time(const Rational& time, const Rational& rate);

}  // namespace vlx
