/*
 * Evaluates lattice gradient noise and simplex noise at a point, and adds the lattice kind to
 * whole grids. A point is split into an integer cell and a fraction; the cell is hashed through
 * the permutation to one gradient per corner, and the corner values are blended by the fraction.
 * Value and partials share that corner step, and a selector decides how the blend treats one axis.
 * The 3-D simplex functions forward to simplex_flow_noise, while the 2-D one sums its three
 * corners here. No function keeps state between calls.
 */
#include "Core/math/perlin_noise.h"

#include <cmath>

#include "Core/math/noise_lattice.h"
#include "Core/math/simplex_noise_kernels.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

// The 512-entry table of improved noise: the permutation twice.
inline int P(int i) { return kNoisePermutation[i & 255]; }

// The quintic maps 0 to 0, 0.5 to 0.5 and 1 to 1. Its first and second derivatives are zero at
// both ends, so neighbouring cells join smoothly.
inline float fade(float t) { return t * t * t * (t * (t * 6.f - 15.f) + 10.f); }
// Derivative of fade, so the two must change together; at t = 0.5 it is 1.875.
inline float dfade(float t) { return ((30.f * t - 60.f) * t + 30.f) * t * t; }
inline float lerp(float t, float a, float b) { return a + t * (b - a); }

inline float grad3(int hash, float x, float y, float z) {
  // The low four bits pick two coordinates and their signs: h = 5 gives z - x, h = 14 gives y - x.
  const int h = hash & 15;
  const float u = h < 8 ? x : y;
  const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
  return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

inline float grad4(int hash, float x, float y, float z, float w) {
  float a, b, c;
  // The two low bits choose the coordinate left out, the next three the signs: hash 6 leaves out z
  // and gives -x + y + w.
  switch (hash & 3) {
    case 0: a = y; b = z; c = w; break;
    case 1: a = x; b = z; c = w; break;
    case 2: a = x; b = y; c = w; break;
    default: a = x; b = y; c = z; break;
  }
  return ((hash & 4) ? -a : a) + ((hash & 8) ? -b : b) + ((hash & 16) ? -c : c);
}

// The eight corner contributions of 3-D improved noise, corner index
// bit 0 = +x, bit 1 = +y, bit 2 = +z, and the fractions.
struct Corners3 {
  float g[8];
  float f[3];
};

Corners3 corners3(float x, float y, float z) {
  Corners3 c;
  x = finite_or_zero(x);
  y = finite_or_zero(y);
  z = finite_or_zero(z);
  const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
  const int X = wrap_lattice_index(fx, 256), Y = wrap_lattice_index(fy, 256), Z = wrap_lattice_index(fz, 256);
  // Subtracting the floor, not a truncated value, keeps the fraction non-negative: x = -0.25 has
  // floor -1 and fraction 0.75.
  x -= fx;
  y -= fy;
  z -= fz;
  c.f[0] = x;
  c.f[1] = y;
  c.f[2] = z;
  // The hash is chained x, then y, then z. P masks its argument, so the far neighbour of cell 255
  // reads entry 0 and the sums may exceed 255.
  const int A = P(X) + Y, AA = P(A) + Z, AB = P(A + 1) + Z;
  const int B = P(X + 1) + Y, BA = P(B) + Z, BB = P(B + 1) + Z;
  // Each gradient is dotted with the vector from its own corner to the point, hence the - 1 on
  // axes where the corner lies on the far side.
  c.g[0] = grad3(P(AA), x, y, z);
  c.g[1] = grad3(P(BA), x - 1, y, z);
  c.g[2] = grad3(P(AB), x, y - 1, z);
  c.g[3] = grad3(P(BB), x - 1, y - 1, z);
  c.g[4] = grad3(P(AA + 1), x, y, z - 1);
  c.g[5] = grad3(P(BA + 1), x - 1, y, z - 1);
  c.g[6] = grad3(P(AB + 1), x, y - 1, z - 1);
  c.g[7] = grad3(P(BB + 1), x - 1, y - 1, z - 1);
  return c;
}

// Blend of corner values: selector 0 the trilinear fade blend, k = 1..3 the
// fade derivative along axis k times the blend of the differences along k.
template <int N>
float blend(const float* g, const float* f, int selector) {
  // g has 2^N entries, bit a of the index = +1 along axis a.
  float v[1 << N];
  for (int i = 0; i < (1 << N); ++i) v[i] = g[i];
  int count = 1 << N;
  const int axis = selector - 1;
  float scale = 1.f;
  if (axis >= 0 && axis < N) {
    // Differences along the axis, leaving a corner set without that axis.
    float d[1 << N];
    // For N = 3 and selector 2 the axis is 1, and d becomes g2-g0, g3-g1, g6-g4, g7-g5: pairs
    // along x first, then z.
    int m = 0;
    for (int i = 0; i < count; ++i)
      if (!(i & (1 << axis))) d[m++] = v[i | (1 << axis)] - v[i];
    for (int i = 0; i < m; ++i) v[i] = d[i];
    count = m;
    scale = dfade(f[axis]);
  }
  // Blend the remaining axes in ascending order.
  for (int a = 0; a < N; ++a) {
    if (a == axis) continue;
    const float t = fade(f[a]);
    // Halving in place works because slot i is written after slots 2i and 2i + 1 are read, and
    // later steps read higher slots. Ascending order matters, since bit 0 of the index must stand
    // for the axis being blended.
    for (int i = 0; i < count / 2; ++i) v[i] = lerp(t, v[2 * i], v[2 * i + 1]);
    count /= 2;
  }
  return scale * v[0];
}

inline float rot(float u) { return simplex_rotation(u); }

float simplex3(float x, float y, float z, float angle, VectorT<float, 3>* grad) {
  float g[3];
  // The kernel gets a null gradient pointer when the caller wants the value alone, so g is read
  // below just when it was requested.
  const float v = simplex_flow_noise(kNoisePermutation, x, y, z, angle, grad ? g : nullptr);
  if (grad) *grad = VectorT<float, 3>{{g[0], g[1], g[2]}};
  return v;
}

}  // namespace

float PerlinNoise::noise(int selector, float x, float y, float z) {
  const Corners3 c = corners3(x, y, z);
  return blend<3>(c.g, c.f, selector);
}

void PerlinNoise::noise_partials(int selector_a, int selector_b, float& out_a, float& out_b, float x, float y,
                                 float z) {
  // One corner evaluation serves both blends, which saves hashing the same cell twice.
  const Corners3 c = corners3(x, y, z);
  out_a = blend<3>(c.g, c.f, selector_a);
  out_b = blend<3>(c.g, c.f, selector_b);
}

float PerlinNoise::noise4(int selector, float x, float y, float z, float w) {
  const float p[4] = {finite_or_zero(x), finite_or_zero(y), finite_or_zero(z), finite_or_zero(w)};
  int L[4];
  float f[4];
  for (int a = 0; a < 4; ++a) {
    const float fl = std::floor(p[a]);
    L[a] = wrap_lattice_index(fl, 256);
    f[a] = p[a] - fl;
  }
  float g[16];
  for (int c = 0; c < 16; ++c) {
    const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1, dw = (c >> 3) & 1;
    // The same chained hash as in 3-D with one more level; the bits of c say which neighbour is
    // taken on each axis.
    const int h = P(P(P(P(L[0] + dx) + L[1] + dy) + L[2] + dz) + L[3] + dw);
    g[c] = grad4(h, f[0] - float(dx), f[1] - float(dy), f[2] - float(dz), f[3] - float(dw));
  }
  return blend<4>(g, f, selector);
}

namespace {

// Adds amplitude * sample(x, y, z) to every cell, sampled at the cell's
// offset and scaled position.
template <class Sample>
void add_noise_field(FieldT<float>& grid, const VectorT<float, 3>& o, float scale, float amplitude,
                     const Sample& sample) {
  const int nx = grid.nx(), ny = grid.ny(), nz = grid.nz();
  parallel_for_rows(
      0, ny, 0, nz, nx,
      [&](int j, int k) {
        float* row = grid.row(j, k);
        // Cells are added to, not overwritten, so several calls can layer octaves. The offset is
        // in cells because it is added before scaling.
        for (int i = 0; i < nx; ++i)
          row[i] += amplitude * sample((float(i) + o[0]) * scale, (float(j) + o[1]) * scale, (float(k) + o[2]) * scale);
      },
      kCostlyCellGrain);
}

}  // namespace

void PerlinNoise::noise_field(FieldT<float>& grid, const VectorT<float, 3>& o, float scale, float amplitude) {
  add_noise_field(grid, o, scale, amplitude, [](float x, float y, float z) { return noise(0, x, y, z); });
}

void PerlinNoise::noise_field(FieldT<float>& grid, const VectorT<float, 3>& o, float t, float scale, float amplitude) {
  add_noise_field(grid, o, scale, amplitude, [t](float x, float y, float z) { return noise4(0, x, y, z, t); });
}

float simplex_noise_2d(int selector, float x, float y) {
  x = finite_or_zero(x);
  y = finite_or_zero(y);
  const float F2 = 0.3660254f, G2 = 0.21132487f;
  // Skewing by F2 turns the triangular grid into a square one, where floor finds the cell; G2 maps
  // the cell origin back.
  const float s = (x + y) * F2;
  const float fi = std::floor(x + s), fj = std::floor(y + s);
  const int i = wrap_lattice_index(fi, 256), j = wrap_lattice_index(fj, 256);
  const float t = (fi + fj) * G2;
  const float x0 = x - fi + t, y0 = y - fj + t;
  // The middle corner depends on which triangle holds the point. For x = 0.5, y = 0.2 it is (1,
  // 0); a tie also goes to x.
  const int oi1 = y0 > x0 ? 0 : 1, oj1 = y0 > x0 ? 1 : 0;
  const int oi[3] = {0, oi1, 1}, oj[3] = {0, oj1, 1};
  // Unskew corrections for the three corners: 0, G2 and 2 * G2, so they must follow any change to
  // G2.
  const float kg[3] = {0.f, 0.21132487f, 0.42264974f};
  const float sn = rot(0.f), cs = rot(0.25f);
  float value = 0.f, dx_sum = 0.f, dy_sum = 0.f;
  for (int c = 0; c < 3; ++c) {
    const float dx = x0 - float(oi[c]) + kg[c], dy = y0 - float(oj[c]) + kg[c];
    const int h = P(P(i + oi[c]) + j + oj[c]);
    const float gx0 = (h & 1) ? -1.f : 1.f, gy0 = (h & 2) ? -1.f : 1.f;
    const float gx = cs * gx0 - sn * gy0;
    const float gy = cs * gy0 + sn * gx;
    float tt = 0.5f - dx * dx - dy * dy;
    // Corners too far away must contribute nothing. Without the clamp the even power t4 would turn
    // a negative tt into a positive weight.
    if (tt < 0.f) tt = 0.f;
    const float t2 = tt * tt, t4 = t2 * t2, t3 = t2 * tt;
    const float dot = gx * dx + gy * dy;
    value += t4 * dot;
    // Product rule on tt^4 * dot: the falloff contributes 4 * tt^3 * (-2 * dx), which is the -8
    // factor.
    dx_sum += gx * t4 - dx * 8.f * t3 * dot;
    dy_sum += gy * t4 - dy * 8.f * t3 * dot;
  }
  if (selector == 1) return 40.f * dx_sum;
  if (selector == 2) return 40.f * dy_sum;
  return 40.f * value;
}

float simplex_noise_3d(const VectorT<float, 3>& p, VectorT<float, 3>* grad, float angle) {
  return simplex3(p[0], p[1], p[2], angle, grad);
}

// The angle is read and left unchanged, but the non-const reference means callers must pass a
// variable.
float simplex_noise_3d_grad(float& angle, VectorT<float, 3>* grad, float x, float y, float z) {
  return simplex3(x, y, z, angle, grad);
}

float simplex_noise_3d(int selector, float x, float y, float z) { return simplex_noise_3d(selector, x, y, z, 0.f); }

float simplex_noise_3d(int selector, float x, float y, float z, float angle) {
  VectorT<float, 3> g;
  // The gradient is requested just for selectors 1 to 3; other selectors return the value and
  // leave g unread.
  const float v = simplex3(x, y, z, angle, selector >= 1 && selector <= 3 ? &g : nullptr);
  return selector >= 1 && selector <= 3 ? g[selector - 1] : v;
}

}  // namespace vlx
