#pragma once
// Dimension tests and the z-slice loops shared by the CPU forms
// of the fluid operators (fluid_tools3d.cpp and the operator families).
#include <algorithm>

#include "Core/math/field.h"
#include "Core/math/grid_region.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/util/parallel.h"

namespace vlx::tools3d {

using vlx::ref_of;
using vlx::view_of;
// An optional grid's view (empty for none).
inline GridView view_of(const FieldT<float>* f) { return f ? vlx::view_of(*f) : GridView{}; }

// The unit the dimension errors of the fluid operators name. They name fixed
// lines of it, so that their texts stay as they are when an operator moves to
// another file.
inline constexpr const char* kToolsUnit = "Core/simulation/fluid_tools3d";

inline bool has_dims(const FieldT<float>& f, int nx, int ny, int nz) {
  return f.nx() == nx && f.ny() == ny && f.nz() == nz;
}

// u, v, w are the face grids of a cell grid of (nx, ny, nz), or of c.
inline bool are_faces_of(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w, int nx, int ny,
                         int nz) {
  return has_dims(u, nx + 1, ny, nz) && has_dims(v, nx, ny + 1, nz) && has_dims(w, nx, ny, nz + 1);
}
inline bool are_faces_of(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w,
                         const FieldT<float>& c) {
  return are_faces_of(u, v, w, c.nx(), c.ny(), c.nz());
}

// Brings a curve's tables up to date before a loop reads them.
template <class Curve>
void update_if_dirty(Curve& curve) {
  if (curve.dirty()) curve.update();
}

// A loop over z slices [first, last) of a grid with nx x ny cells per slice:
// a static split, or one slice at a time for loops whose cost varies.
inline long slice_grain(int nx, int ny) { return std::max(1L, kCellGrain / std::max(1L, long(nx) * long(ny))); }

template <class Body>
void for_slices(int first, int last, int nx, int ny, const Body& body) {
  parallel_for(first, last, slice_grain(nx, ny), [&](long b, long e) {
    for (long k = b; k < e; ++k) body(int(k));
  });
}
// The z slices of a region of a grid of nx x ny x nz cells, in parallel.
template <class Region, class Body>
void for_region_slices(int nx, int ny, int nz, const Body& body) {
  for_slices(region_first<Region>(nz), region_end<Region>(nz), nx, ny, body);
}
template <class Body>
void for_slices_dynamic(int first, int last, const Body& body) {
  parallel_for_dynamic(first, last, 1, [&](long b, long e) {
    for (long k = b; k < e; ++k) body(int(k));
  });
}
template <class Region, class Body>
void for_region_slices_dynamic(int nz, const Body& body) {
  for_slices_dynamic(region_first<Region>(nz), region_end<Region>(nz), body);
}

}  // namespace vlx::tools3d
