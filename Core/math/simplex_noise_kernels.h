#pragma once
// The lattice permutation of the gradient noises and the simplex flow noise
// in three dimensions, shared by the CPU noises and the device kernels.
#include <cmath>

#include "Core/math/noise_lattice.h"
#include "Core/util/host_device.h"

// The 256 entries of the permutation of improved noise, for the tables that
// hold it (the host table below, a device table in each kernel unit that
// samples the noise).
#define VLX_NOISE_PERMUTATION \
  151, 160, 137, 91, 90, 15, 131, 13, 201, 95, 96, 53, 194, 233, 7, 225, \
  140, 36, 103, 30, 69, 142, 8, 99, 37, 240, 21, 10, 23, 190, 6, 148, \
  247, 120, 234, 75, 0, 26, 197, 62, 94, 252, 219, 203, 117, 35, 11, 32, \
  57, 177, 33, 88, 237, 149, 56, 87, 174, 20, 125, 136, 171, 168, 68, 175, \
  74, 165, 71, 134, 139, 48, 27, 166, 77, 146, 158, 231, 83, 111, 229, 122, \
  60, 211, 133, 230, 220, 105, 92, 41, 55, 46, 245, 40, 244, 102, 143, 54, \
  65, 25, 63, 161, 1, 216, 80, 73, 209, 76, 132, 187, 208, 89, 18, 169, \
  200, 196, 135, 130, 116, 188, 159, 86, 164, 100, 109, 198, 173, 186, 3, 64, \
  52, 217, 226, 250, 124, 123, 5, 202, 38, 147, 118, 126, 255, 82, 85, 212, \
  207, 206, 59, 227, 47, 16, 58, 17, 182, 189, 28, 42, 223, 183, 170, 213, \
  119, 248, 152, 2, 44, 154, 163, 70, 221, 153, 101, 155, 167, 43, 172, 9, \
  129, 22, 39, 253, 19, 98, 108, 110, 79, 113, 224, 232, 178, 185, 112, 104, \
  218, 246, 97, 228, 251, 34, 242, 193, 238, 210, 144, 12, 191, 179, 162, 241, \
  81, 51, 145, 235, 249, 14, 239, 107, 49, 192, 214, 31, 181, 199, 106, 157, \
  184, 84, 204, 176, 115, 121, 50, 45, 127, 4, 150, 254, 138, 236, 205, 93, \
  222, 114, 67, 29, 24, 72, 243, 141, 128, 195, 78, 66, 215, 61, 156, 180

namespace vlx {

inline constexpr unsigned char kNoisePermutation[256] = {VLX_NOISE_PERMUTATION};

// R(u) ~ sin(pi u), the rotation factor of flow noise.
VLX_HD inline float simplex_rotation(float u) {
  const float big = 25165824.f;  // 1.5 * 2^24: rounds to a multiple of 2
  const float r = (u + big) - big;
  const float w = u - r;
  const float v = w - fabsf(w) * w;
  return (3.6f * fabsf(v) + 3.1f) * v;
}

// Simplex flow noise at (x, y, z) with gradients rotated by angle, over the
// 256-entry permutation perm: 32 * noise; grad (when not null) receives the
// three components of 32 * its analytic gradient.
VLX_HD inline float simplex_flow_noise(const unsigned char* perm, float x, float y, float z, float angle,
                                       float* grad) {
  x = finite_or_zero(x);
  y = finite_or_zero(y);
  z = finite_or_zero(z);
  const float F3 = 1.f / 3.f, G3 = 1.f / 6.f;
  const float s = (x + y + z) * F3;
  const float fi = floorf(x + s), fj = floorf(y + s), fk = floorf(z + s);
  const float t = (fi + fj + fk) * G3;
  const float d0[3] = {x - fi + t, y - fj + t, z - fk + t};
  const int i = wrap_lattice_index(fi, 256), j = wrap_lattice_index(fj, 256), k = wrap_lattice_index(fk, 256);

  // Rank the axes.
  int order[3];
  const float x0 = d0[0], y0 = d0[1], z0 = d0[2];
  if (z0 > fmaxf(x0, y0)) {
    order[0] = 2;
    if (x0 > y0) {
      order[1] = 0;
      order[2] = 1;
    } else {
      order[1] = 1;
      order[2] = 0;
    }
  } else {
    const int first = x0 >= y0 ? 0 : 1;
    const int other = 1 - first;
    order[0] = first;
    if (z0 > fminf(x0, y0)) {
      order[1] = 2;
      order[2] = other;
    } else {
      order[1] = other;
      order[2] = 2;
    }
  }
  const float sn = simplex_rotation(angle), cs = simplex_rotation(angle + 0.25f);
  int off[3] = {0, 0, 0};
  float value = 0.f, gx = 0.f, gy = 0.f, gz = 0.f;
  for (int c = 0; c < 4; ++c) {
    if (c > 0) off[order[c - 1]] = 1;
    const float kc = float(c) * G3;
    const float d[3] = {d0[0] - float(off[0]) + kc, d0[1] - float(off[1]) + kc, d0[2] - float(off[2]) + kc};
    const int h = perm[(perm[(perm[(i + off[0]) & 255] + j + off[1]) & 255] + k + off[2]) & 255];
    const float e = (h & 1) ? -1.f : 1.f, b = (h & 2) ? -1.f : 1.f;
    float g[3];
    if (h & 4) {
      g[0] = e * cs - b * sn;
      g[1] = e * sn + b * cs;
      g[2] = -cs;
    } else {
      g[0] = e * cs;
      g[1] = e * sn + b * cs;
      g[2] = cs - b * sn;
    }
    float tt = 0.5f - (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (tt < 0.f) tt = 0.f;
    const float t2 = tt * tt, t4 = t2 * t2, t3 = t2 * tt;
    const float dot = g[0] * d[0] + g[1] * d[1] + g[2] * d[2];
    value += t4 * dot;
    gx += t4 * g[0] - 8.f * t3 * dot * d[0];
    gy += t4 * g[1] - 8.f * t3 * dot * d[1];
    gz += t4 * g[2] - 8.f * t3 * dot * d[2];
  }
  if (grad) {
    grad[0] = 32.f * gx;
    grad[1] = 32.f * gy;
    grad[2] = 32.f * gz;
  }
  return 32.f * value;
}

}  // namespace vlx
