#include "Core/io/frame_time.h"

#include <cstdint>

namespace vlx {

namespace {

// Exact arithmetic on fractions of 64-bit fields: products of two such
// numbers fit 128 bits, so nothing on the way overflows.
using Wide = __int128;

struct WideRational {
  Wide num, den;
};

Wide wide_gcd(Wide a, Wide b) {
  if (a < 0) a = -a;
  if (b < 0) b = -b;
  while (b != 0) {
    const Wide t = a % b;
    a = b;
    b = t;
  }
  return a;
}

// As Rational::normalize: a zero denominator leaves the value alone.
WideRational normalized(WideRational q) {
  if (q.den == 0) return q;
  if (q.den < 0) {
    q.num = -q.num;
    q.den = -q.den;
  }
  const Wide g = wide_gcd(q.num, q.den);
  if (g > 1) {
    q.num /= g;
    q.den /= g;
  }
  return q;
}

bool fits(Wide v) { return v >= Wide(INT64_MIN) && v <= Wide(INT64_MAX); }
bool fits(const WideRational& q) { return fits(q.num) && fits(q.den); }
Rational narrow(const WideRational& q) { return Rational(int64_t(q.num), int64_t(q.den)); }

// frame = floor(time * rate), fraction = the rest; false when a field of
// the result does not fit 64 bits (`out` then holds the fields cut to 64).
bool frame_position(const WideRational& time, const WideRational& rate, FrameTime& out) {
  const WideRational p = normalized({time.num * rate.num, time.den * rate.den});
  Wide frame;
  if (p.num == 0 || p.den <= 1) {
    frame = p.num;
  } else {
    Wide n = p.num;
    const Wide d = p.den;
    if (n < 0) n = n - d + 1;
    frame = (n - n % d) / d;
  }
  const WideRational fraction = normalized({p.num - frame * p.den, p.den});
  out.frame = int64_t(frame);
  out.fraction = narrow(fraction);
  out.rate = narrow(rate);
  return fits(frame) && fits(fraction) && fits(rate);
}

}  // namespace

FrameTime make_frame_time(const Rational& time, const Rational& rate) {
  FrameTime ft;
  frame_position({time.num, time.den}, {rate.num, rate.den}, ft);
  return ft;
}

bool make_frame_time(int64_t time_num, int64_t time_den, int64_t rate_num, int64_t rate_den, FrameTime& out) {
  return frame_position(normalized({time_num, time_den}), normalized({rate_num, rate_den}), out);
}

bool frame_time_seconds(const FrameTime& t, Rational& seconds, Rational& duration) {
  // (frame + fraction) / rate = (rate.den * position) / (rate.num * fraction.den)
  // with position = frame * fraction.den + fraction.num. The factors are
  // cancelled crosswise first, so that a product that overflows 128 bits
  // is one whose result cannot fit 64 bits anyway.
  const Wide position = Wide(t.frame) * t.fraction.den + t.fraction.num;
  Wide a = t.rate.den, b = position, c = t.rate.num, d = t.fraction.den;
  if (const Wide g = wide_gcd(a, d); g > 1) a /= g, d /= g;
  if (const Wide g = wide_gcd(b, c); g > 1) b /= g, c /= g;
  WideRational s;
  if (__builtin_mul_overflow(a, b, &s.num) || __builtin_mul_overflow(c, d, &s.den)) return false;
  s = normalized(s);
  const WideRational dur = normalized({t.rate.den, t.rate.num});
  if (!fits(s) || !fits(dur)) return false;
  seconds = narrow(s);
  duration = narrow(dur);
  return true;
}

}  // namespace vlx
