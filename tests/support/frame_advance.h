#pragma once
// The scene's advance of the tests' pipeline managers without a host: a
// frame time moved on by a step of frames.
#include "Core/io/frame_time.h"

namespace test_support {

// `t` moved on by `step` frames, whole frames carried into the frame number.
inline void advance_frame_time(vlx::FrameTime& t, vlx::Rational step) {
  vlx::Rational f = t.fraction + step;
  f.normalize();
  while (f.den > 0 && f.num >= f.den) {
    f.num -= f.den;
    t.frame += 1;
  }
  t.fraction = f;
}

}  // namespace test_support
