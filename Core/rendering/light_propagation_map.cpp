#include "Core/rendering/light_propagation_map.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Core/util/exception.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

constexpr double kPi = 3.141592653589793;

// Division and remainder rounding toward minus infinity.
inline int floor_div(int a, int b) {
  const int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct Axes {
  int w, u, v;
};
constexpr Axes kAxes[3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};

}  // namespace

LightPropagationMap::LightPropagationMap(int sub_samples_, int directions_per_side_)
    : directions_per_side(directions_per_side_), sub_samples(sub_samples_) {}

void LightPropagationMap::resize_cells(size_t count) {
  if (cells.size() == count) return;
  std::vector<Cell>(count).swap(cells);
}

void LightPropagationMap::clear() { std::vector<Cell>().swap(cells); }

Vec3d LightPropagationMap::texel_direction(int texel, int d) const {
  const int n = directions_per_side;
  const int c = texel % n, r = texel / n;
  const double alpha = ((c + 0.5) * (1.0 / n) * 2.0 - 1.0) * kPi * 0.25;
  const double beta = ((r + 0.5) * (1.0 / n) * 2.0 - 1.0) * kPi * 0.25;
  const double p = std::cos(beta) * std::sin(alpha);
  const double q = std::sin(beta) * std::cos(alpha);
  double s = std::sqrt(1.0 - p * p - q * q);
  if (d >= 3) s = -s;
  Vec3d v{{p, q, s}};
  std::swap(v[w_axis], v[2]);
  return v;
}

void LightPropagationMap::setup(const Vec3i& grid_dims, int d) {
  if (d < 0 || d > 5) throw Exception("LightPropagationMap: direction out of range", "Core/rendering/light_propagation_map", __LINE__, "Exception");
  resize_cells(size_t(std::max(directions_per_side, 0)) * size_t(std::max(directions_per_side, 0)));
  dims = grid_dims;
  direction = d;
  const Axes& a = kAxes[d % 3];
  w_axis = a.w;
  u_axis = a.u;
  v_axis = a.v;
  width = dims[u_axis];
  height = dims[v_axis];
  const size_t m2 = size_t(std::max(sub_samples, 0)) * size_t(std::max(sub_samples, 0));
  for (size_t i = 0; i < cells.size(); ++i) {
    Cell& cell = cells[i];
    cell.direction = texel_direction(int(i), d);
    cell.segments.resize(3 * m2);
    cell.rays.assign(m2 * size_t(std::max(width, 0)) * size_t(std::max(height, 0)), RayState());
  }
}

LightPropagationMap::SubRay LightPropagationMap::make_sub_ray(int k, int j, int slice_index, const Cell& cell) const {
  SubRay r;
  const double m = double(sub_samples);
  r.origin[u_axis] = (k + 0.5) / m;
  r.origin[v_axis] = (j + 0.5) / m;
  r.origin[w_axis] = direction < 3 ? 0.0 : double(dims[w_axis]);
  r.direction = cell.direction;
  r.t = double(slice_index) / std::fabs(cell.direction[w_axis]);
  return r;
}

void LightPropagationMap::trace_segments(const SubRay& ray, Segment* entries, double step, int w_axis) {
  struct Crossing {
    double t;
    int axis;
  };
  Crossing crossing[3];
  Vec3i cell;
  int move[3];
  for (int a = 0; a < 3; ++a) {
    const double P = ray.origin[a] + ray.t * ray.direction[a];
    const double D = ray.direction[a];
    if (D < 0.0) {
      move[a] = -1;
      crossing[a] = {(std::ceil(P - 1.000001) - P) / D, a};
      cell[a] = int(std::floor(P - 1e-6));
    } else if (D == 0.0) {
      move[a] = 1;
      crossing[a] = {std::numeric_limits<double>::infinity(), a};
      cell[a] = int(std::floor(P + 1e-6));
    } else {
      move[a] = 1;
      crossing[a] = {(std::floor(P + 1.000001) - P) / D, a};
      cell[a] = int(std::floor(P + 1e-6));
    }
  }
  const double B = crossing[w_axis].t;
  std::stable_sort(crossing, crossing + 3, [](const Crossing& x, const Crossing& y) { return x.t < y.t; });
  int written = 0;
  if (B > 0.0) {
    double previous = 0.0;
    for (const Crossing& c : crossing) {
      entries[written++] = Segment{cell, (c.t - previous) * step};
      cell[c.axis] += move[c.axis];
      previous = c.t;
      if (!(B > c.t)) break;
    }
  }
  for (; written < 3; ++written) entries[written] = Segment{};
}

void LightPropagationMap::prepare_slice(int slice_index, double step) {
  slice = slice_index;
  const int m = sub_samples;
  for (Cell& cell : cells)
    for (int j = 0; j < m; ++j)
      for (int k = 0; k < m; ++k)
        trace_segments(make_sub_ray(k, j, slice_index, cell), &cell.segments[size_t(3 * (m * j + k))], step, w_axis);
}

void LightPropagationMap::update(const PropagationMedium& medium, FieldT<Vec3f>& out) {
  const int m = sub_samples;
  if (m <= 0 || width <= 0 || height <= 0 || cells.empty()) return;
  const int w = direction < 3 ? slice : dims[w_axis] - 1 - slice;
  auto voxel = [&](int u, int v) {
    Vec3i p;
    p[u_axis] = u;
    p[v_axis] = v;
    p[w_axis] = w;
    return p;
  };
  // The medium of the layer, asked once per voxel.
  layer_.resize(size_t(width) * size_t(height));
  const long grain = row_grain(width, 2048);
  parallel_for_dynamic(0, height, grain, [&](long b, long e) {
    for (long v = b; v < e; ++v)
      for (int u = 0; u < width; ++u) {
        const Vec3i p = voxel(u, int(v));
        MediumValue& mv = layer_[size_t(v) * size_t(width) + size_t(u)];
        Vec3f q;
        medium.sample(p[0], p[1], p[2], mv.extinction, mv.loss, q);
        mv.source = mv.extinction > 0.0f ? q / mv.extinction : Vec3f{{0, 0, 0}};
      }
  });
  const int m2 = m * m;
  // Piece e of every sub-ray in pass e, so that the pieces of a sub-ray
  // update its state in ray order; within a pass every voxel of the layer
  // maps to a different ray state.
  for (int e = 0; e < 3; ++e) {
    parallel_for_dynamic(0, height, 1, [&](long b, long end) {
      for (long v = b; v < end; ++v)
        for (int u = 0; u < width; ++u) {
          const MediumValue& mv = layer_[size_t(v) * size_t(width) + size_t(u)];
          Vec3f D{{0, 0, 0}};
          for (int K = 0; K < m2; ++K)
            for (Cell& cell : cells) {
              const Segment& seg = cell.segments[size_t(3 * K + e)];
              if (!(seg.length > 0.0)) continue;
              const int du = u - seg.offset[u_axis], dv = int(v) - seg.offset[v_axis];
              const int gu = floor_div(du, width), gv = floor_div(dv, height);
              const int column = (du - gu * width) + width * (dv - gv * height);
              const int generation = std::abs(gu) + std::abs(gv);
              RayState& R = cell.rays[size_t(column) * size_t(m2) + size_t(K)];
              if (generation > R.generation) R = RayState{{{0, 0, 0}}, generation};
              const float l = float(seg.length);
              for (int c = 0; c < 3; ++c) {
                const float r = R.radiance[c];
                if (r > 0.0f && mv.loss[c] > 0.0f) D[c] += r - std::exp(-mv.loss[c] * l) * r;
              }
              if (mv.extinction > 0.0f) {
                const float T = std::exp(-l * mv.extinction);
                for (int c = 0; c < 3; ++c) R.radiance[c] = T * R.radiance[c] + (1.0f - T) * mv.source[c];
              }
            }
          if (std::max({std::fabs(D[0]), std::fabs(D[1]), std::fabs(D[2])}) > 0.0f) {
            const Vec3i p = voxel(u, int(v));
            out(p[0], p[1], p[2]) += D;
          }
        }
    });
  }
}

}  // namespace vlx
