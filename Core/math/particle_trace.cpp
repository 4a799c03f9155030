#include "Core/math/particle_trace.h"

#include <cmath>

namespace vlx {

namespace {

// Base index and weight of one axis: the coordinate clamped to [0, n - 1]
// (NaN as 0), the index to [0, n - 2].
inline void axis_cell(float c, int n, int& i, float& f) {
  if (!(c > 0.0f)) c = 0.0f;
  const float top = float(n - 1);
  if (c > top) c = top;
  i = int(c);
  if (i > n - 2) i = n - 2;
  if (i < 0) i = 0;
  f = c - float(i);
}

// Bounds a trace through corrupt (absurdly fast) velocities.
constexpr long kMaxTraceSteps = 1L << 20;

}  // namespace

float sample_clamped(const FieldT<float>& g, float x, float y, float z) {
  const int nx = g.nx(), ny = g.ny(), nz = g.nz();
  if (nx <= 0 || ny <= 0 || nz <= 0) return 0.0f;
  int i, j, k;
  float fx, fy, fz;
  axis_cell(x, nx, i, fx);
  axis_cell(y, ny, j, fy);
  axis_cell(z, nz, k, fz);
  // On an axis of one cell its upper neighbour is the cell itself.
  const long di = nx > 1 ? 1 : 0;
  const long dy = ny > 1 ? long(g.stride()) : 0;
  const long dz = nz > 1 ? long(g.stride()) * long(ny) : 0;
  const float* p = g.data() + g.index(i, j, k);
  const float c00 = p[0] + (p[di] - p[0]) * fx;
  const float c10 = p[dy] + (p[dy + di] - p[dy]) * fx;
  const float c01 = p[dz] + (p[dz + di] - p[dz]) * fx;
  const float c11 = p[dz + dy] + (p[dz + dy + di] - p[dz + dy]) * fx;
  const float c0 = c00 + (c10 - c00) * fy;
  const float c1 = c01 + (c11 - c01) * fy;
  return c0 + (c1 - c0) * fz;
}

int trace_particle_displacement(const particle_sampler& s, float& dx, float& dy, float& dz, float x0, float y0,
                                float z0) {
  dx = dy = dz = 0.0f;
  double rest = s.span;
  if (!std::isfinite(rest)) return 0;
  const FieldT<float>& gu = *s.u;
  const FieldT<float>& gv = *s.v;
  const FieldT<float>& gw = *s.w;
  float x = x0, y = y0, z = z0;
  long step = 0;
  while (step < kMaxTraceSteps) {
    const float u = sample_clamped(gu, x + 0.5f, y, z);
    const float v = sample_clamped(gv, x, y + 0.5f, z);
    const float w = sample_clamped(gw, x, y, z + 0.5f);
    // A velocity that is not a number or infinite has no path to follow.
    if (!std::isfinite(u) || !std::isfinite(v) || !std::isfinite(w)) return int(step);
    const float speed = std::fmax(std::fabs(u), std::fmax(std::fabs(v), std::fabs(w)));
    float dt = speed > 0.0f ? 1.0f / speed : 8388608.0f;
    bool last = false;
    if (double(dt) >= rest) {
      dt = float(rest);
      last = true;
    } else if (2.0 * double(dt) > rest) {
      dt = float(rest * 0.5);
    }
    // A step too short to shorten the rest (an absurd speed) ends it.
    if (!last && !(rest - double(dt) < rest)) break;
    rest -= double(dt);
    x += u * dt;
    y += v * dt;
    z += w * dt;
    ++step;
    if (last) break;
  }
  dx = (x - x0) * s.scale;
  dy = (y - y0) * s.scale;
  dz = (z - z0) * s.scale;
  return int(step);
}

VectorT<float, 3> sample_mac_velocity(float voxel_length, const FieldT<float>* u, const FieldT<float>* v,
                                      const FieldT<float>* w, const VectorT<float, 3>& p) {
  VectorT<float, 3> curl{{0.0f, 0.0f, 0.0f}};
  if (!u || !v || !w || !(voxel_length > 0.0f)) return curl;
  const float x = p[0], y = p[1], z = p[2];
  // A component at a point of the cell-centre space.
  auto U = [&](float a, float b, float c) { return sample_clamped(*u, a + 0.5f, b, c); };
  auto V = [&](float a, float b, float c) { return sample_clamped(*v, a, b + 0.5f, c); };
  auto W = [&](float a, float b, float c) { return sample_clamped(*w, a, b, c + 0.5f); };
  const float dw_dy = W(x, y + 0.5f, z) - W(x, y - 0.5f, z);
  const float dv_dz = V(x, y, z + 0.5f) - V(x, y, z - 0.5f);
  const float du_dz = U(x, y, z + 0.5f) - U(x, y, z - 0.5f);
  const float dw_dx = W(x + 0.5f, y, z) - W(x - 0.5f, y, z);
  const float dv_dx = V(x + 0.5f, y, z) - V(x - 0.5f, y, z);
  const float du_dy = U(x, y + 0.5f, z) - U(x, y - 0.5f, z);
  curl[0] = (dw_dy - dv_dz) / voxel_length;
  curl[1] = (du_dz - dw_dx) / voxel_length;
  curl[2] = (dv_dx - du_dy) / voxel_length;
  return curl;
}

}  // namespace vlx
