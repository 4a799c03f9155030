#include "Core/math/rational.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Core/math/number_util.h"

namespace vlx {

Rational Rational::from_double(double x) {
  constexpr int64_t kMax = 1073741823;  // 2^30 - 1
  if (std::isnan(x)) return Rational(0, 1);
  const double a = std::fabs(x);
  if (a > double(kMax)) return Rational(x < 0 ? -kMax : kMax, 1);
  int64_t b = int64_t(std::floor(a));
  int64_t den = 1;
  double f = a - double(b);
  while (b <= kMax - 1 && f > 0) {
    den *= 2;
    const double c = std::floor(2 * f);
    b = 2 * b + int64_t(c);
    if (den > kMax) break;  // this last digit stays in b
    f = 2 * f - c;
  }
  Rational r(std::signbit(x) ? -b : b, den);
  r.normalize();
  return r;
}

void Rational::normalize() {
  if (den == 0) return;
  // The most negative value has no negation: both are halved first (only
  // damaged input gets there; the ratio moves by at most 2^-62 of itself).
  while (num == INT64_MIN || den == INT64_MIN) {
    num /= 2;
    den /= 2;
  }
  if (den == 0) return;
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const int64_t g = gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
}

namespace {

using Wide = __int128;

Wide wide_abs(Wide v) { return v < 0 ? -v : v; }

Wide wide_gcd(Wide a, Wide b) {
  a = wide_abs(a);
  b = wide_abs(b);
  while (b != 0) {
    const Wide t = a % b;
    a = b;
    b = t;
  }
  return a;
}

bool fits(Wide v) { return v >= Wide(INT64_MIN) && v <= Wide(INT64_MAX); }

}  // namespace

Rational Rational::of_wide(Wide num, Wide den) {
  if (den == 0) return Rational(fits(num) ? int64_t(num) : (num < 0 ? INT64_MIN : INT64_MAX), 0);
  if (den < 0) {
    num = -num;
    den = -den;
  }
  const Wide g = wide_gcd(num, den);
  if (g > 1) {
    num /= g;
    den /= g;
  }
  // Too large for 64 bits: both lose their lowest bits, the denominator
  // never reaching 0.
  while (!fits(num) || !fits(den)) {
    num /= 2;
    den /= 2;
  }
  Rational r(int64_t(num), int64_t(std::max<Wide>(den, 1)));
  r.normalize();
  return r;
}

Rational operator+(const Rational& a, const Rational& b) {
  if (a.den == b.den) {
    // A zero denominator stays (n/0 + m/0 = (n + m)/0).
    if (a.den == 0) return Rational::of_wide(Wide(a.num) + Wide(b.num), 0);
    return Rational::of_wide(Wide(a.num) + Wide(b.num), Wide(a.den));
  }
  return Rational::of_wide(Wide(a.num) * Wide(b.den) + Wide(b.num) * Wide(a.den), Wide(a.den) * Wide(b.den));
}

Rational& operator+=(Rational& a, const Rational& b) { return a = a + b; }

}  // namespace vlx
