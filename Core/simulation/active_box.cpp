/*
 * Finds which cells of a grid matter and how far their content travels in one step. The active box
 * is shrunk from the grid's interior by testing whole planes from both ends. The reached box comes
 * from displacing the faces around the given cells by their own normal velocity and taking the
 * extremes per axis. The field-holder overloads answer missing data with an empty box, then hand
 * the grids to the device or CPU form.
 */
#include "Core/simulation/active_box.h"

#include <algorithm>
#include <cmath>

#include "Core/math/cuda_field.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"
#include "Core/util/parallel.h"

namespace vlx {

using namespace tools3d;

AABBoxT<int, 3> find_active_box(const FieldT<float>& f, float threshold) {
  const int nx = f.nx(), ny = f.ny(), nz = f.nz();
  AABBoxT<int, 3> box;
  if (nx < 3 || ny < 3 || nz < 3) return box;
  // The comparison is strict, so a value equal to the threshold is inactive, and so is a NaN.
  auto active = [&](int x, int y, int z) { return std::fabs(f(x, y, z)) > threshold; };
  auto any_in = [&](int x0, int x1, int y0, int y1, int z0, int z1) {
    for (int z = z0; z <= z1; ++z)
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
          if (active(x, y, z)) return true;
    return false;
  };
  // z is narrowed first, then y within the z range found, then x within both, so later scans cover
  // less. Each upper bound stops at the lower one, whose plane is known to hold an active cell.
  // With 10 cells per axis and none active, lo ends at 9 and hi at 8.
  int lo[3] = {1, 1, 1}, hi[3] = {nx - 2, ny - 2, nz - 2};
  while (lo[2] <= nz - 2 && !any_in(1, nx - 2, 1, ny - 2, lo[2], lo[2])) ++lo[2];
  while (hi[2] > lo[2] && !any_in(1, nx - 2, 1, ny - 2, hi[2], hi[2])) --hi[2];
  while (lo[1] <= ny - 2 && !any_in(1, nx - 2, lo[1], lo[1], lo[2], hi[2])) ++lo[1];
  while (hi[1] > lo[1] && !any_in(1, nx - 2, hi[1], hi[1], lo[2], hi[2])) --hi[1];
  while (lo[0] <= nx - 2 && !any_in(lo[0], lo[0], lo[1], hi[1], lo[2], hi[2])) ++lo[0];
  while (hi[0] > lo[0] && !any_in(hi[0], hi[0], lo[1], hi[1], lo[2], hi[2])) --hi[0];
  for (int a = 0; a < 3; ++a) {
    box.min[a] = lo[a];
    box.max[a] = hi[a];
  }
  return box;
}

AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& search, const FieldT<float>& u, const FieldT<float>& v,
                                 const FieldT<float>& w, float step) {
  // u has one more face than there are cells along x, so the cell counts come from u, and v and w
  // must match them.
  const int nx = u.nx() - 1, ny = u.ny(), nz = u.nz();
  if (!has_dims(v, nx, ny + 1, nz) || !has_dims(w, nx, ny, nz + 1))
    throw FieldDimensionMismatchException(kToolsUnit, 1569);
  int lo[3], hi[3];
  const int top[3] = {nx - 1, ny - 1, nz - 1};
  for (int a = 0; a < 3; ++a) {
    lo[a] = std::max(search.min[a], 0);
    hi[a] = std::min(search.max[a], top[a]);
  }
  // Per axis the smallest and largest displaced face position of the faces
  // of the clipped cells; only u moves x, v moves y, w moves z.
  struct Range {
    // The inverted start is the neutral element of join, and the first number added replaces both
    // bounds. A NaN fails both tests in add and is passed over.
    float lo = 3.4028235e38f, hi = -3.4028235e38f;
    void add(float p) {
      if (p < lo) lo = p;
      if (p > hi) hi = p;
    }
    Range join(const Range& o) const { return Range{std::min(lo, o.lo), std::max(hi, o.hi)}; }
  };
  const FieldT<float>* comp[3] = {&u, &v, &w};
  Range range[3];
  for (int a = 0; a < 3; ++a) {
    if (lo[0] > hi[0] || lo[1] > hi[1] || lo[2] > hi[2]) break;
    const FieldT<float>& g = *comp[a];
    int end[3] = {hi[0], hi[1], hi[2]};
    // n cells in a row are bounded by n + 1 faces along the axis of motion.
    end[a] += 1;
    // The loop is split by z layers, so the grain in cells is divided by the cells of one layer,
    // with at least one layer per task.
    const long grain = std::max(1L, kCellGrain / std::max(1L, long(end[0] - lo[0] + 1) * (end[1] - lo[1] + 1)));
    range[a] = parallel_reduce(
        lo[2], end[2] + 1, grain, Range{},
        [&](long b, long e) {
          Range r;
          for (long z = b; z < e; ++z)
            for (int y = lo[1]; y <= end[1]; ++y)
              for (int x = lo[0]; x <= end[0]; ++x) {
                const int pos[3] = {x, y, int(z)};
                // Cell centres lie at whole numbers, so face i sits at i - 0.5 before it is moved.
                r.add(float(pos[a]) - 0.5f + step * g(x, y, int(z)));
              }
          return r;
        },
        [](const Range& p, const Range& q) { return p.join(q); });
  }
  AABBoxT<int, 3> out;
  // A range is still inverted when clipping left no cells or no face gave a usable position.
  for (int a = 0; a < 3; ++a)
    if (!(range[a].lo <= range[a].hi)) return out;
  // Back to cell centres; converted within the int range.
  auto to_int = [](double x) { return int(std::min(std::max(x, -2147483647.0), 2147483647.0)); };
  // Cells 3 to 5 have faces at 2.5 to 5.5. Without motion this gives 3 to 5 again; a shift of 0.3
  // gives floor(3.3) = 3 and ceil(5.3) = 6. A shift of 2 gives 5 to 7, so the starting cells
  // aren't necessarily included. The result isn't clipped to the grid.
  for (int a = 0; a < 3; ++a) {
    out.min[a] = to_int(std::floor(double(range[a].lo + 0.5f)));
    out.max[a] = to_int(std::ceil(double(range[a].hi - 0.5f)));
  }
  return out;
}

AABBoxT<int, 3> find_active_box(MField& f, double threshold) {
  if (!f.has_data()) return AABBoxT<int, 3>();
  return dispatch_fields([&](CUDAField& g) { return find_active_box(g, float(threshold)); },
                         [&](FieldT<float>& g) { return find_active_box(g, float(threshold)); }, f);
}

AABBoxT<int, 3> advection_buffer(const AABBoxT<int, 3>& box, MField& u, MField& v, MField& w, float step) {
  if (box.empty() || !u.has_data() || !v.has_data() || !w.has_data()) return AABBoxT<int, 3>();
  // The three fields go through one dispatch, so the pack g holds grids of one kind, and their
  // type selects the overload.
  return dispatch_fields([&](auto&... g) { return advection_buffer(box, g..., step); },
                         [&](auto&... g) { return advection_buffer(box, g..., step); }, u, v, w);
}

}  // namespace vlx
