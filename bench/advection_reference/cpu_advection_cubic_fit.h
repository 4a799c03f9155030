#pragma once
// The monotone cubic fit of the wide cubic kernels, over a vector type O::V
// with lane masks O::M (the kernels' own ops, in their unnamed namespaces,
// so every instantiation is their own). It runs the float operations of
// monotone_cubic_fit in its order; only the lane masks are formed
// differently, with the same values: a slope is kept where the secant is
// neither 0 nor NaN and the slope, given the secant's sign, is not negative
// (a NaN slope is kept, as there); the cubic is kept where it is not
// outside [lo, hi].
//
// The fit is split where the parameter enters: the piece between f1 and f2
// (its coefficients and its range, which depend on the four values alone)
// and its value at t, so that a piece made once serves every point that
// reads it at its own t.
//
// O provides splat, add, sub, mul, min, max; secant(delta) (the lanes whose
// secant is neither 0 nor NaN); sign(delta) (its sign bits); agreeing(secant,
// sign, d) (d where kept, else +0); limited(p, lo, hi, lin) (p where not
// outside [lo, hi], else lin).
namespace vlx::advection_reference {

// The monotone cubic piece of four values: the Hermite cubic
// ((a t + b) t + d1) t + f1, the linear value f1 + delta t, and the range
// [lo, hi] of f1 and f2.
template <class O>
struct MonotonePiece {
  typename O::V f1, delta, d1, a, b, lo, hi;
};

template <class O>
__attribute__((always_inline)) inline MonotonePiece<O> monotone_cubic_piece(typename O::V f0, typename O::V f1,
                                                                           typename O::V f2, typename O::V f3) {
  using V = typename O::V;
  const V half = O::splat(0.5f), two = O::splat(2.0f), three = O::splat(3.0f);
  const V delta = O::sub(f2, f1);
  V d1 = O::mul(O::sub(f2, f0), half);
  V d2 = O::mul(O::sub(f3, f1), half);
  const auto secant = O::secant(delta);
  const V sign = O::sign(delta);
  d1 = O::agreeing(secant, sign, d1);
  d2 = O::agreeing(secant, sign, d2);
  MonotonePiece<O> q;
  q.f1 = f1;
  q.delta = delta;
  q.d1 = d1;
  q.a = O::sub(O::add(d2, d1), O::mul(two, delta));
  q.b = O::sub(O::sub(O::mul(three, delta), O::mul(two, d1)), d2);
  q.lo = O::min(f1, f2);
  q.hi = O::max(f2, f1);
  return q;
}

// The piece's value at t: the cubic where it stays within [lo, hi], else
// the linear value.
template <class O>
__attribute__((always_inline)) inline typename O::V monotone_piece_at(const MonotonePiece<O>& q, typename O::V t) {
  const typename O::V p = O::add(O::mul(O::add(O::mul(O::add(O::mul(q.a, t), q.b), t), q.d1), t), q.f1);
  return O::limited(p, q.lo, q.hi, O::add(q.f1, O::mul(q.delta, t)));
}

template <class O>
__attribute__((always_inline)) inline typename O::V monotone_cubic_lanes(typename O::V f0, typename O::V f1,
                                                                         typename O::V f2, typename O::V f3,
                                                                         typename O::V t) {
  return monotone_piece_at<O>(monotone_cubic_piece<O>(f0, f1, f2, f3), t);
}

}  // namespace vlx::advection_reference
