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
// O provides splat, add, sub, mul; secant(delta) (the lanes whose secant is
// neither 0 nor NaN); sign(delta) (its sign bits); agreeing(secant, sign,
// d) (d where kept, else +0); limited(p, f1, f2, lin) (p where not outside
// [min(f1, f2), max(f2, f1)], else lin).
namespace vlx {

template <class O>
__attribute__((always_inline)) inline typename O::V monotone_cubic_lanes(typename O::V f0, typename O::V f1,
                                                                         typename O::V f2, typename O::V f3,
                                                                         typename O::V t) {
  using V = typename O::V;
  const V half = O::splat(0.5f), two = O::splat(2.0f), three = O::splat(3.0f);
  const V delta = O::sub(f2, f1);
  V d1 = O::mul(O::sub(f2, f0), half);
  V d2 = O::mul(O::sub(f3, f1), half);
  const auto secant = O::secant(delta);
  const V sign = O::sign(delta);
  d1 = O::agreeing(secant, sign, d1);
  d2 = O::agreeing(secant, sign, d2);
  const V a = O::sub(O::add(d2, d1), O::mul(two, delta));
  const V b = O::sub(O::sub(O::mul(three, delta), O::mul(two, d1)), d2);
  const V p = O::add(O::mul(O::add(O::mul(O::add(O::mul(a, t), b), t), d1), t), f1);
  return O::limited(p, f1, f2, O::add(f1, O::mul(delta, t)));
}

}  // namespace vlx
