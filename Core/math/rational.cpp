#include "Core/math/rational.h"

#include <cmath>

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

Rational operator+(const Rational& a, const Rational& b) {
  Rational r = a.den == b.den ? Rational(a.num + b.num, a.den)
                              : Rational(a.num * b.den + b.num * a.den, a.den * b.den);
  r.normalize();
  return r;
}

Rational& operator+=(Rational& a, const Rational& b) { return a = a + b; }

}  // namespace vlx
