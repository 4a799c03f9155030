#pragma once
#include <cstdint>

namespace vlx {

// Exact fraction num/den. Normal form: den > 0 and gcd(|num|, den) = 1; a zero
// denominator (0/0, n/0) is never normalised and stays as it is.
struct Rational {
  int64_t num = 0;
  int64_t den = 1;

  Rational() = default;
  constexpr Rational(int64_t n, int64_t d) : num(n), den(d) {}

  // Binary expansion of x, cut off once the denominator would pass 2^30 - 1
  // or the numerator 2^30 - 2; |x| above 2^30 - 1 gives +-1073741823/1.
  static Rational from_double(double x);

  // den < 0 flips both signs, then both are divided by their gcd; den = 0
  // leaves the value alone.
  void normalize();

  // num/den formed in 128 bits and normalised; a value whose normal form
  // does not fit 64 bits loses its lowest bits of both (a relative error
  // below 2^-61), and den = 0 keeps num/0 (num clamped to 64 bits).
  static Rational of_wide(__int128 num, __int128 den);

  double to_double() const { return double(num) / double(den); }
};

// p/q + r/s: (p + r)/q for equal denominators, else (p*s + r*q)/(q*s);
// the result is normalised. The sums and products are formed in 128 bits,
// so that no operands overflow (of_wide).
Rational operator+(const Rational& a, const Rational& b);
Rational& operator+=(Rational& a, const Rational& b);

// Same numerator and denominator (no cross-multiplication: 1/2 != 2/4).
inline bool operator==(const Rational& a, const Rational& b) { return a.num == b.num && a.den == b.den; }
inline bool operator!=(const Rational& a, const Rational& b) { return !(a == b); }

}  // namespace vlx
