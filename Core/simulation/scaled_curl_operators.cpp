/*
 * Adds the curl of a potential, optionally weighted by a map, to the staggered velocity by running
 * the header's cell formula over the interior cells.
 */
#include "Core/simulation/scaled_curl_operators.h"

#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

void add_curl_of_scaled(const FieldT<float>& potential, const FieldT<float>* map, FieldT<float>& u,
                        FieldT<float>& v, FieldT<float>& w, float scale) {
  // A map of other dims would be read outside its storage: refused too.
  if (!are_faces_of(u, v, w, potential) || (map && !map->same_dims(potential)))
    throw FieldDimensionMismatchException(kToolsUnit, 142);
  const int nx = potential.nx(), ny = potential.ny(), nz = potential.nz();
  // The empty view has null data, which makes the potential skip the weighting.
  const CurlPotential p{view_of(potential), map ? view_of(*map) : GridView{}};
  const GridRef ru = ref_of(u), rv = ref_of(v), rw = ref_of(w);
  using R = InteriorCells;
  // The formula reads one cell below and above, hence interior cells only.
  for_region_slices<R>(nx, ny, nz, [&](int z) {
    for (int y = region_first<R>(ny); y < region_end<R>(ny); ++y)
      for (int x = region_first<R>(nx); x < region_end<R>(nx); ++x) curl_of_scaled_cell(ru, rv, rw, p, x, y, z, scale);
  });
}

}  // namespace vlx
