/*
 * Samples fluid grids, derives solid velocities on faces, keeps texture-coordinate grids and takes
 * the curl of a staggered velocity at a point. The solid velocities are computed on the inner
 * faces first; border passes, wall limits and the zeroing of edges then follow in that order for
 * each component. Initialising and shifting texture coordinates share one fill loop and the same
 * index-plus-origin rule, which a shift uses for cells that no old cell covers.
 */
#include "Core/simulation/fluid_tools3d.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "Core/math/field_border.h"
#include "Core/math/field_operators.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"
#include "Core/util/parallel.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/simulation/fluid_tools3d";

using namespace tools3d;

// The velocity component `axis` of the face between cells a (lower) and b.
float solid_face_velocity(float sa, float sb, int ia, int ib, const SolidVelocityTransforms& t, int axis, float x,
                          float y, float z) {
  // A NaN distance counts as outside.
  if (!(sa <= 0.0f) && !(sb <= 0.0f)) return 0.0f;
  // A negative id means that the cell has no primitive, so the other cell's id is taken. When both
  // have one, the distance closer to 0 decides: sa = -0.2 and sb = 0.4 choose ia. A tie also goes
  // to ia.
  int id;
  if (ia < 0)
    id = ib;
  else if (ib < 0)
    id = ia;
  else
    id = std::fabs(sa) > std::fabs(sb) ? ib : ia;
  // Catches the case where both ids are negative as well as ids beyond the transform list; such
  // faces get 0.
  if (id < 0 || size_t(id) >= t.size()) return 0.0f;
  const Affine3f& m = t[size_t(id)];
  // The transform maps a position to a velocity, so one row, including its translation entry,
  // gives the component along axis.
  return m(axis, 0) * x + m(axis, 1) * y + m(axis, 2) * z + m(axis, 3);
}

// The face layers of `axis` at index 0 keep values <= 0, the last >= 0.
void limit_walls(FieldT<float>& g, int axis) {
  const int n = axis == 0 ? g.nx() : axis == 1 ? g.ny() : g.nz();
  // Velocities pointing into the grid are removed at both ends: 0.3 in layer 0 becomes 0 while
  // -0.3 stays, and the last layer does the reverse.
  slice_min0(g, axis, 0);
  slice_max0(g, axis, n - 1);
}

}  // namespace

float sample_fluid_u(const FieldT<float>& u, const VectorT<int, 3>& b, const FieldT<float>& phi,
                     const VectorT<float, 3>& p, float fallback) {
  // The three face samplers differ only in the axis number they pass on.
  return sample_fluid_face(view_of(u), 0, b[0], b[1], b[2], view_of(phi), p[0], p[1], p[2], fallback);
}
float sample_fluid_v(const FieldT<float>& v, const VectorT<int, 3>& b, const FieldT<float>& phi,
                     const VectorT<float, 3>& p, float fallback) {
  return sample_fluid_face(view_of(v), 1, b[0], b[1], b[2], view_of(phi), p[0], p[1], p[2], fallback);
}
float sample_fluid_w(const FieldT<float>& w, const VectorT<int, 3>& b, const FieldT<float>& phi,
                     const VectorT<float, 3>& p, float fallback) {
  return sample_fluid_face(view_of(w), 2, b[0], b[1], b[2], view_of(phi), p[0], p[1], p[2], fallback);
}
float sample_fluid_cell(const FieldT<float>& grid, const VectorT<int, 3>& b, const FieldT<float>& solid,
                        const VectorT<float, 3>& p, float fallback) {
  return sample_fluid_cell(view_of(grid), b[0], b[1], b[2], view_of(solid), p[0], p[1], p[2], fallback);
}

void iterate_solid_velocities(FieldT<float>& su, FieldT<float>& sv, FieldT<float>& sw, const SolidDistanceTarget& target,
                              const SolidVelocityTransforms& transforms) {
  if (!target.sdf || !target.primitive_ids) throw Exception("Missing solid distance field", kSource, 289, "Exception");
  const FieldT<float>& s = *target.sdf;
  const FieldT<unsigned int>& ids = *target.primitive_ids;
  const int nx = s.nx(), ny = s.ny(), nz = s.nz();
  // Every size is checked before the first write, so a mismatch leaves the face grids unchanged.
  if (!are_faces_of(su, sv, sw, nx, ny, nz) || !ids.same_dims(s)) throw FieldDimensionMismatchException(kSource, 293);
  // The stored ids are unsigned; the cast turns 0xFFFFFFFF into -1, which solid_face_velocity
  // reads as no primitive.
  auto id_at = [&](int x, int y, int z) { return int32_t(ids(x, y, z)); };
  // u faces.
  for_slices_dynamic(1, nz - 1, [&](int z) {
    // Only faces with a cell on both sides are visited: with nx = 4, x runs from 1 to 3, and faces
    // 0 and 4 are left to the border passes. Cell centres sit at whole coordinates, so face x lies
    // at x - 0.5.
    for (int y = 1; y < ny - 1; ++y)
      for (int x = 1; x < nx; ++x)
        su(x, y, z) = solid_face_velocity(s(x - 1, y, z), s(x, y, z), id_at(x - 1, y, z), id_at(x, y, z), transforms, 0,
                                          float(x) - 0.5f, float(y), float(z));
  });
  // v faces.
  for_slices_dynamic(1, nz - 1, [&](int z) {
    for (int y = 1; y < ny; ++y)
      for (int x = 1; x < nx - 1; ++x)
        sv(x, y, z) = solid_face_velocity(s(x, y - 1, z), s(x, y, z), id_at(x, y - 1, z), id_at(x, y, z), transforms, 1,
                                          float(x), float(y) - 0.5f, float(z));
  });
  // w faces.
  for_slices_dynamic(1, nz, [&](int z) {
    // The slices run up to nz - 1 here, one further than for u and v, because w has its extra face
    // layer along z. Reading slice z - 1 of the distances does not depend on slice order, as only
    // sw is written.
    for (int y = 1; y < ny - 1; ++y)
      for (int x = 1; x < nx - 1; ++x)
        sw(x, y, z) = solid_face_velocity(s(x, y, z - 1), s(x, y, z), id_at(x, y, z - 1), id_at(x, y, z), transforms, 2,
                                          float(x), float(y), float(z) - 0.5f);
  });
  FieldT<float>* faces[3] = {&su, &sv, &sw};
  for (int a = 0; a < 3; ++a) {
    clamp_border_x(*faces[a], 1);
    clamp_border_y(*faces[a], 1);
    clamp_border_z(*faces[a], 1);
    // Must follow the border passes, since they can leave a velocity in a wall layer that points
    // inwards. The edges come last so that nothing overwrites their zeros.
    limit_walls(*faces[a], a);
    set_edges_corners(*faces[a], 0.0f);
  }
}

void set_edges_corners(FieldT<float>& g, float value) {
  const int nx = g.nx(), ny = g.ny(), nz = g.nz();
  // An empty grid has to leave before the loops, whose last index would be -1.
  if (g.empty()) return;
  const int ys[2] = {0, ny - 1}, zs[2] = {0, nz - 1}, xs[2] = {0, nx - 1};
  for (int z : zs)
    for (int y : ys)
      for (int x = 0; x < nx; ++x) g(x, y, z) = value;
  for (int z : zs)
    for (int x : xs)
      for (int y = 0; y < ny; ++y) g(x, y, z) = value;
  for (int y : ys)
    for (int x : xs)
      for (int z = 0; z < nz; ++z) g(x, y, z) = value;
  for (int z : zs)
    for (int y : ys)
      for (int x : xs) g(x, y, z) = value;
}

namespace {

// Cell (x, y, z) of a texture-coordinate grid of `axis` holds its own index
// along that axis plus the origin.
template <class Fill>
void fill_cells(FieldT<float>& g, const Fill& fill) {
  // The fill function should depend only on the cell and on data this pass does not write, so that
  // the order of the slices does not matter.
  const int nx = g.nx(), ny = g.ny(), nz = g.nz();
  for_slices(0, nz, nx, ny, [&](int z) {
    for (int y = 0; y < ny; ++y) {
      float* row = g.row(y, z);
      for (int x = 0; x < nx; ++x) row[x] = fill(x, y, z);
    }
  });
}

}  // namespace

void init_tex_coords(const VectorT<int, 3>& origin, FieldT<float>& tu, FieldT<float>& tv, FieldT<float>& tw) {
  // tu sets the size for all three grids and must already have its dimensions.
  tv.resize(tu.dims());
  tw.resize(tu.dims());
  FieldT<float>* g[3] = {&tu, &tv, &tw};
  for (int a = 0; a < 3; ++a)
    fill_cells(*g[a], [&](int x, int y, int z) {
      const int p[3] = {x, y, z};
      // With origin 10 along an axis, cell 3 holds 13.
      return float(p[a] + origin[a]);
    });
}

void shift_tex_coords(const VectorT<int, 3>& shift, const VectorT<int, 3>& origin, const VectorT<int, 3>& dims,
                      FieldT<float>& tu, FieldT<float>& tv, FieldT<float>& tw) {
  FieldT<float>* g[3] = {&tu, &tv, &tw};
  // Takes the new values while the old grid is still being read. After each swap it holds the old
  // storage, which the next axis resizes and reuses.
  FieldT<float> next;
  for (int a = 0; a < 3; ++a) {
    const FieldT<float>& old = *g[a];
    next.resize(dims);
    fill_cells(next, [&](int x, int y, int z) {
      const int p[3] = {x, y, z};
      const int sx = x + shift[0], sy = y + shift[1], sz = z + shift[2];
      // With a shift of 2 and 8 old cells, new cell 0 takes old cell 2, while new cell 6 would
      // need old cell 8 and gets 6 plus the origin instead. Undisturbed coordinates continue
      // without a jump when origin is the old origin plus the shift.
      if (sx >= 0 && sx < old.nx() && sy >= 0 && sy < old.ny() && sz >= 0 && sz < old.nz()) return old(sx, sy, sz);
      return float(p[a] + origin[a]);
    });
    g[a]->swap(next);
  }
}

VectorT<float, 3> sample_mac_curl(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w,
                                  const VectorT<float, 3>& p, float voxel_size) {
  // A voxel size of 0 gives a large finite factor, so a zero difference still yields 0 and not
  // NaN.
  const float inv = voxel_size == 0.0f ? 8388608.0f : 1.0f / voxel_size;
  const FieldT<float>* comp[3] = {&u, &v, &w};
  // Component k at p + 0.5 along axis `along` times `side`.
  auto at = [&](int k, int along, float side) {
    const FieldT<float>& g = *comp[k];
    float q[3] = {p[0], p[1], p[2]};
    q[along] += 0.5f * side;
    // Face i of component k lies at i - 0.5 along axis k, so a cell position needs half a step
    // more to become a face index: 3 becomes 3.5, midway between faces 3 and 4.
    q[k] += 0.5f;
    const int n[3] = {g.nx(), g.ny(), g.nz()};
    int b[3];
    for (int d = 0; d < 3; ++d) b[d] = clamped_base(q[d], n[d]);
    const float fx = q[0] - float(b[0]), fy = q[1] - float(b[1]), fz = q[2] - float(b[2]);
    float s = 0.0f;
    for (int c = 0; c < 8; ++c) {
      // The three bits of c choose the lower or upper sample on x, y and z, so eight rounds cover
      // the corners of a trilinear blend.
      const int dx = c & 1, dy = (c >> 1) & 1, dz = (c >> 2) & 1;
      // Keeps the upper sample inside the grid when the base is the last index, as on an axis of
      // length 1.
      const int x = std::min(b[0] + dx, n[0] - 1), y = std::min(b[1] + dy, n[1] - 1), z = std::min(b[2] + dz, n[2] - 1);
      s += (dx ? fx : 1.0f - fx) * (dy ? fy : 1.0f - fy) * (dz ? fz : 1.0f - fz) * g(x, y, z);
    }
    return s;
  };
  // The two samples are one cell apart, so their difference times inv is the derivative.
  auto diff = [&](int k, int along) { return at(k, along, 1.0f) - at(k, along, -1.0f); };
  // For v growing by 1 per cell along x and a voxel size of 0.5, diff(1, 0) is 1 and the z
  // component becomes 2.
  return {{(diff(2, 1) - diff(1, 2)) * inv, (diff(0, 2) - diff(2, 0)) * inv, (diff(1, 0) - diff(0, 1)) * inv}};
}

}  // namespace vlx
