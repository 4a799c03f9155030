/*
 * Advances a table of ray radiances through the grid along one axis direction and adds what the
 * medium takes from them to an output field. setup() fixes the axes and zeroes the rays; then
 * either prepare_slice() followed by update(), or propagate() alone, puts the pieces of the slices
 * into table_ and hands them to run_slices(). The rays stay in the cells between calls, so slices
 * must come in rising order from 0 without gaps, and a new direction needs a new setup(). The
 * output is added to, not cleared.
 */
#include "Core/rendering/light_propagation_map.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

#include "Core/util/exception.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

constexpr double kPi = 3.141592653589793;

// Division and remainder rounding toward minus infinity.
inline int floor_div(int a, int b) {
  // C++ division truncates toward zero, so an inexact quotient of mixed signs is lowered by one:
  // floor_div(-1, 4) is -1, where plain division gives 0.
  const int q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

struct Axes {
  int w, u, v;
};
// Indexed by direction % 3, so +x and -x share a row; w is the axis of travel, u and v span the
// slice.
constexpr Axes kAxes[3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};

}  // namespace

LightPropagationMap::LightPropagationMap(int sub_samples_, int directions_per_side_)
    : directions_per_side(directions_per_side_), sub_samples(sub_samples_) {}

void LightPropagationMap::resize_cells(size_t count) {
  // An unchanged count keeps the cells and their buffers for the next setup(); otherwise fresh
  // cells replace them and the old rays are lost.
  if (cells.size() == count) return;
  std::vector<Cell>(count).swap(cells);
}

// Swapping with an empty vector gives the memory back, which std::vector::clear() need not do.
void LightPropagationMap::clear() { std::vector<Cell>().swap(cells); }

// w_axis must already belong to d, because d itself decides just the sign. The two angles sit at
// texel centres between -45 and 45 degrees: with n = 2 they are -22.5 and 22.5. This keeps the
// squared w component above 0.5, so a ray crosses a slice while moving less than one voxel
// sideways on either other axis, which is why three pieces suffice.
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
  // Must be set before the loop below, as texel_direction() reads it.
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
  // Brings the ray to the entry plane of the slice. Going down an axis with dims[w] = 8, slice 3
  // puts the w coordinate at 8 - 3 = 5.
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
    // On entry P lies on a voxel face along w, give or take rounding. The small margins push it
    // into the voxel being entered: for P = 5 going down, the voxel is 4 and the next face is 4, a
    // whole voxel away rather than a crossing of almost no length.
    if (D < 0.0) {
      move[a] = -1;
      crossing[a] = {(std::ceil(P - 1.000001) - P) / D, a};
      cell[a] = int(std::floor(P - 1e-6));
    } else if (D == 0.0) {
      move[a] = 1;
      // An axis without movement gets an infinite crossing time, which also avoids dividing by
      // zero.
      crossing[a] = {std::numeric_limits<double>::infinity(), a};
      cell[a] = int(std::floor(P + 1e-6));
    } else {
      move[a] = 1;
      crossing[a] = {(std::floor(P + 1.000001) - P) / D, a};
      cell[a] = int(std::floor(P + 1e-6));
    }
  }
  // The time at which the ray leaves the slice, read before the sort moves the crossings.
  const double B = crossing[w_axis].t;
  std::stable_sort(crossing, crossing + 3, [](const Crossing& x, const Crossing& y) { return x.t < y.t; });
  int written = 0;
  if (B > 0.0) {
    double previous = 0.0;
    // With P = 0.75 and D = 0.5 along u, D = 0.8 along w and no earlier crossing along v, u
    // crosses at 0.5 and w at 1.25: the pieces are 0.5 and 0.75 times step long, the second one
    // voxel further along u.
    for (const Crossing& c : crossing) {
      entries[written++] = Segment{cell, (c.t - previous) * step};
      cell[c.axis] += move[c.axis];
      previous = c.t;
      // The w crossing ends the slice; a side crossing at the same moment adds no further piece.
      if (!(B > c.t)) break;
    }
  }
  // The remaining entries are blanked because they may still hold another slice's pieces.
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
  const size_t per_slice = cells.empty() ? 0 : cells.front().segments.size();
  table_.resize(cells.size() * per_slice);
  for (size_t i = 0; i < cells.size(); ++i)
    std::copy(cells[i].segments.begin(), cells[i].segments.end(), table_.begin() + long(i * per_slice));
  run_slices(medium, out, slice, 1);
}

void LightPropagationMap::propagate(const PropagationMedium& medium, FieldT<Vec3f>& out, int first, int end,
                                    double step) {
  const int m = sub_samples;
  if (end <= first || m <= 0 || cells.empty()) return;
  const size_t per_slice = size_t(3 * m * m);
  table_.resize(size_t(end - first) * cells.size() * per_slice);
  for (int s = first; s < end; ++s)
    for (size_t i = 0; i < cells.size(); ++i)
      for (int j = 0; j < m; ++j)
        for (int k = 0; k < m; ++k)
          trace_segments(make_sub_ray(k, j, s, cells[i]),
                         &table_[(size_t(s - first) * cells.size() + i) * per_slice + size_t(3 * (m * j + k))], step,
                         w_axis);
  run_slices(medium, out, first, end - first);
  // Leaves slice at the last one carried, as separate prepare_slice() calls would.
  slice = end - 1;
}

void LightPropagationMap::run_slices(const PropagationMedium& medium, FieldT<Vec3f>& out, int first, int count) {
  const int m = sub_samples;
  if (m <= 0 || width <= 0 || height <= 0 || cells.empty() || count <= 0) return;
  const int m2 = m * m;
  const size_t per_slice = size_t(3 * m2);
  const size_t n_cells = cells.size();
  const size_t layer_size = size_t(width) * size_t(height);
  auto voxel = [&](int u, int v, int j) {
    Vec3i p;
    p[u_axis] = u;
    p[v_axis] = v;
    // Slices count from the entry face, so a negative direction reads the axis backwards: with
    // dims[w] = 8, slice 3 is voxel layer 4.
    p[w_axis] = direction < 3 ? first + j : dims[w_axis] - 1 - (first + j);
    return p;
  };
  // The medium of the run's layers, asked once per voxel.
  medium_.resize(size_t(count) * layer_size);
  parallel_for_dynamic(0, long(count) * height, row_grain(width, 2048), [&](long r0, long r1) {
    for (long r = r0; r < r1; ++r) {
      const int j = int(r / height), v = int(r % height);
      for (int u = 0; u < width; ++u) {
        const Vec3i p = voxel(u, v, j);
        MediumValue& mv = medium_[size_t(r) * size_t(width) + size_t(u)];
        Vec3f q;
        medium.sample(p[0], p[1], p[2], mv.extinction, mv.loss, q);
        // Dividing by the extinction gives the radiance a ray approaches in this voxel, the form
        // the exponential step below needs.
        mv.source = mv.extinction > 0.0f ? q / mv.extinction : Vec3f{{0, 0, 0}};
      }
    }
  });
  // Every column's sub-rays are carried through the slices in ray order;
  // columns are independent, only their deposits may meet in a voxel.
  const long grain = std::max(1L, 4096L / (long(width) * long(n_cells) * long(m2) * long(count)));
  parallel_for_dynamic(0, height, grain, [&](long v0, long v1) {
    for (long cv = v0; cv < v1; ++cv)
      for (int cu = 0; cu < width; ++cu) {
        const size_t column = size_t(cu) + size_t(width) * size_t(cv);
        for (size_t i = 0; i < n_cells; ++i)
          for (int K = 0; K < m2; ++K) {
            RayState& state = cells[i].rays[column * size_t(m2) + size_t(K)];
            // Worked on as a copy and stored after the last slice. A ray belongs to one column and
            // so to one thread, which is why it needs no lock.
            RayState R = state;
            for (int j = 0; j < count; ++j) {
              const Segment* pieces = &table_[(size_t(j) * n_cells + i) * per_slice + size_t(3 * K)];
              for (int e = 0; e < 3; ++e) {
                const Segment& seg = pieces[e];
                if (!(seg.length > 0.0)) continue;
                // The voxel of the piece; past a side it lies on the
                // opposite side and is met by a new, dark ray.
                int u = cu + seg.offset[u_axis], v = int(cv) + seg.offset[v_axis];
                // Offsets count from the start column and are not wrapped, so gu tells how many
                // grid widths lie between: with width 4, u = -1 gives gu = -1 and wraps to 3.
                // Comparing with the stored generation darkens the ray once per crossing, even
                // across separate runs.
                const int gu = (u >= 0 && u < width) ? 0 : floor_div(u, width);
                const int gv = (v >= 0 && v < height) ? 0 : floor_div(v, height);
                const int generation = std::abs(gu) + std::abs(gv);
                if (generation > R.generation) R = RayState{{{0, 0, 0}}, generation};
                u -= gu * width;
                v -= gv * height;
                const MediumValue& mv = medium_[size_t(j) * layer_size + size_t(v) * size_t(width) + size_t(u)];
                const bool dark = R.radiance[0] == 0.0f && R.radiance[1] == 0.0f && R.radiance[2] == 0.0f;
                if (dark && !(mv.extinction > 0.0f)) continue;  // nothing to carry, nothing to take
                const float l = float(seg.length);
                Vec3f D{{0, 0, 0}};
                // The deposit uses the radiance on entry, so it must be taken before the update
                // below. r = 2, loss 0.5 and length 1 give 2 - 0.607 * 2 = 0.787.
                for (int c = 0; c < 3; ++c) {
                  const float r = R.radiance[c];
                  if (r > 0.0f && mv.loss[c] > 0.0f) D[c] = r - std::exp(-mv.loss[c] * l) * r;
                }
                if (mv.extinction > 0.0f) {
                  // T is the share of the entering radiance that survives; the longer the piece,
                  // the closer the ray comes to mv.source.
                  const float T = std::exp(-l * mv.extinction);
                  for (int c = 0; c < 3; ++c) R.radiance[c] = T * R.radiance[c] + (1.0f - T) * mv.source[c];
                }
                if (D[0] != 0.0f || D[1] != 0.0f || D[2] != 0.0f) {
                  const Vec3i p = voxel(u, v, j);
                  Vec3f& o = out(p[0], p[1], p[2]);
                  // Rays of different columns can meet in this voxel from several threads. Relaxed
                  // order is enough, since just the sum matters and it is not read inside the
                  // loop.
                  for (int c = 0; c < 3; ++c) std::atomic_ref<float>(o[c]).fetch_add(D[c], std::memory_order_relaxed);
                }
              }
            }
            state = R;
          }
      }
  });
}

}  // namespace vlx
