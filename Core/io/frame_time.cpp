#include "Core/io/frame_time.h"

namespace vlx {

FrameTime make_frame_time(const Rational& time, const Rational& rate) {
  FrameTime ft;
  ft.rate = rate;
  Rational p(time.num * rate.num, time.den * rate.den);
  p.normalize();
  int64_t frame;
  if (p.num == 0 || p.den <= 1) {
    frame = p.num;
  } else {
    int64_t n = p.num;
    const int64_t d = p.den;
    if (n < 0) n = n - d + 1;
    frame = (n - n % d) / d;
  }
  ft.frame = frame;
  ft.fraction = Rational(p.num - frame * p.den, p.den);
  ft.fraction.normalize();
  return ft;
}

}  // namespace vlx
