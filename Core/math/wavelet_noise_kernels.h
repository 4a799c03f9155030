#pragma once
// Evaluation of wavelet noise on a periodic tile by quadratic B-spline
// weights, shared by the CPU fill and the device kernel.
#include <cmath>

#include "Core/math/grid_view.h"
#include "Core/math/noise_lattice.h"
#include "Core/util/host_device.h"

namespace vlx {

// A tile is a grid view of edge nx = ny (a power of two); a 3-D tile has
// nz = nx, a 2-D tile one slice.

// Taps mid-1, mid, mid+1 of one axis (wrapped) with their value weights and
// the weights' derivatives with respect to tau.
struct WaveletAxis {
  int idx[3];
  float w[3];
  float d[3];
};

// A coordinate that is not finite counts as 0 (noise_lattice.h).
VLX_HD inline WaveletAxis wavelet_axis(float p, int n) {
  WaveletAxis a;
  const float q = finite_or_zero(p) - 0.5f;
  const float c = ceilf(q);
  const int mid = wrap_lattice_index(c, n);
  const float tau = c - q;
  const float om = 1.f - tau;
  a.w[0] = tau * tau * 0.5f;
  a.w[2] = om * om * 0.5f;
  a.w[1] = 1.f - a.w[0] - a.w[2];
  a.d[0] = tau;
  a.d[1] = 1.f - 2.f * tau;
  a.d[2] = tau - 1.f;
  const int mask = n - 1;
  a.idx[0] = (mid - 1) & mask;
  a.idx[1] = mid & mask;
  a.idx[2] = (mid + 1) & mask;
  return a;
}

// Value (selector 0) or one derivative (1 x, 2 y, 3 z) over the 27 taps.
VLX_HD inline float wavelet_evaluate(const GridView& t, int selector, float x, float y, float z) {
  const WaveletAxis ax = wavelet_axis(x, t.nx), ay = wavelet_axis(y, t.nx), az = wavelet_axis(z, t.nx);
  const float* wx = selector == 1 ? ax.d : ax.w;
  const float* wy = selector == 2 ? ay.d : ay.w;
  const float* wz = selector == 3 ? az.d : az.w;
  float r = 0.f;
  for (int k = 0; k < 3; ++k) {
    const float* slice = t.data + static_cast<long>(t.stride) * t.ny * az.idx[k];
    float rz = 0.f;
    for (int j = 0; j < 3; ++j) {
      const float* row = slice + static_cast<long>(t.stride) * ay.idx[j];
      const float rx = wx[0] * row[ax.idx[0]] + wx[1] * row[ax.idx[1]] + wx[2] * row[ax.idx[2]];
      rz += wy[j] * rx;
    }
    r += wz[k] * rz;
  }
  return r;
}

// 2-D form on the first slice (selector 0 value, 1 along x, 2 along y).
VLX_HD inline float wavelet_evaluate_2d(const GridView& t, int selector, float x, float y) {
  const WaveletAxis ax = wavelet_axis(x, t.nx), ay = wavelet_axis(y, t.nx);
  const float* wx = selector == 1 ? ax.d : ax.w;
  const float* wy = selector == 2 ? ay.d : ay.w;
  float r = 0.f;
  for (int j = 0; j < 3; ++j) {
    const float* row = t.data + static_cast<long>(t.stride) * ay.idx[j];
    r += wy[j] * (wx[0] * row[ax.idx[0]] + wx[1] * row[ax.idx[1]] + wx[2] * row[ax.idx[2]]);
  }
  return r;
}

// The three derivatives in one sweep over the 27 taps of the axes of a
// point (wavelet_axis of each coordinate).
VLX_HD_CELL void wavelet_gradient_of_axes(const GridView& t, const WaveletAxis& ax, const WaveletAxis& ay,
                                          const WaveletAxis& az, float out[3]) {
  float gx = 0.f, gy = 0.f, gz = 0.f;
  for (int k = 0; k < 3; ++k) {
    const float* slice = t.data + static_cast<long>(t.stride) * t.ny * az.idx[k];
    float sx = 0.f, sy = 0.f, sz = 0.f;
    for (int j = 0; j < 3; ++j) {
      const float* row = slice + static_cast<long>(t.stride) * ay.idx[j];
      const float v0 = row[ax.idx[0]], v1 = row[ax.idx[1]], v2 = row[ax.idx[2]];
      const float vw = ax.w[0] * v0 + ax.w[1] * v1 + ax.w[2] * v2;
      const float vd = ax.d[0] * v0 + ax.d[1] * v1 + ax.d[2] * v2;
      sx += ay.w[j] * vd;
      sy += ay.d[j] * vw;
      sz += ay.w[j] * vw;
    }
    gx += az.w[k] * sx;
    gy += az.w[k] * sy;
    gz += az.d[k] * sz;
  }
  out[0] = gx;
  out[1] = gy;
  out[2] = gz;
}

// The three derivatives in one sweep over the 27 taps.
VLX_HD inline void wavelet_gradient(const GridView& t, float x, float y, float z, float out[3]) {
  wavelet_gradient_of_axes(t, wavelet_axis(x, t.nx), wavelet_axis(y, t.nx), wavelet_axis(z, t.nx), out);
}

// One voxel of the grid fill: amplitude * noise at the scaled, offset voxel.
VLX_HD inline float wavelet_noise_cell(const GridView& t, int x, int y, int z, float ox, float oy, float oz,
                                       float scale, float amplitude) {
  return amplitude * wavelet_evaluate(t, 0, (static_cast<float>(x) + ox) * scale, (static_cast<float>(y) + oy) * scale,
                                      (static_cast<float>(z) + oz) * scale);
}

}  // namespace vlx
