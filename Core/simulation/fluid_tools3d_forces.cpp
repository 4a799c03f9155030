// The curl of a scaled potential and the speed measures of fluid_tools3d.
// The per-cell formulas live in fluid_force_formulas.h; the vorticity,
// noise-force and face-force operators have files of their own
// (vorticity_operators, noise_force_operators, face_force_operators).
#include <algorithm>
#include <atomic>
#include <cmath>

#include "Core/simulation/fluid_force_formulas.h"
#include "Core/simulation/fluid_tools3d.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"
#include "Core/util/parallel.h"

namespace vlx {

using namespace tools3d;

void add_curl_of_scaled(const FieldT<float>& potential, const FieldT<float>* map, FieldT<float>& u,
                        FieldT<float>& v, FieldT<float>& w, float scale) {
  // A map of other dims would be read outside its storage: refused too.
  if (!are_faces_of(u, v, w, potential) || (map && !map->same_dims(potential)))
    throw FieldDimensionMismatchException(kToolsUnit, 142);
  const int nx = potential.nx(), ny = potential.ny(), nz = potential.nz();
  const CurlPotential p{view_of(potential), map ? view_of(*map) : GridView{}};
  const GridRef ru = ref_of(u), rv = ref_of(v), rw = ref_of(w);
  using R = InteriorCells;
  for_region_slices<R>(nx, ny, nz, [&](int z) {
    for (int y = region_first<R>(ny); y < region_end<R>(ny); ++y)
      for (int x = region_first<R>(nx); x < region_end<R>(nx); ++x) curl_of_scaled_cell(ru, rv, rw, p, x, y, z, scale);
  });
}

void velocity_sqrnorm(FieldT<float>& out, const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w) {
  if (!are_faces_of(u, v, w, out)) throw FieldDimensionMismatchException(kToolsUnit, 208);
  const int nx = out.nx(), ny = out.ny(), nz = out.nz();
  const GridView gu = view_of(u), gv = view_of(v), gw = view_of(w);
  const GridRef o = ref_of(out);
  for_slices(0, nz, nx, ny, [&](int z) {
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) o(x, y, z) = velocity_sqrnorm_cell(gu, gv, gw, x, y, z);
  });
}

float max_centered_velocity(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w) {
  // The grids may come from cache files: they must form a staggered velocity.
  const int nx = v.nx(), ny = u.ny(), nz = u.nz();
  if (!has_dims(u, nx + 1, ny, nz) || !has_dims(v, nx, ny + 1, nz) || !has_dims(w, nx, ny, nz + 1))
    throw FieldDimensionMismatchException(kToolsUnit, 222);
  const GridView gu = view_of(u), gv = view_of(v), gw = view_of(w);
  std::atomic<float> largest{0.0f};
  // x and y over 1 .. n-2, z over 1 .. nz-1 (the depth of w less two).
  for_slices(1, w.nz() - 1, nx, ny, [&](int z) {
    float best = 0.0f;
    for (int y = 1; y < ny - 1; ++y)
      for (int x = 1; x < nx - 1; ++x) {
        const float q = centered_speed_squared(gu(x, y, z), gu(x + 1, y, z), gv(x, y, z), gv(x, y + 1, z),
                                               gw(x, y, z), gw(x, y, z + 1));
        if (q > best) best = q;  // a NaN never replaces the maximum
      }
    float seen = largest.load(std::memory_order_relaxed);
    while (best > seen && !largest.compare_exchange_weak(seen, best)) {
    }
  });
  return std::sqrt(largest.load());
}

}  // namespace vlx
