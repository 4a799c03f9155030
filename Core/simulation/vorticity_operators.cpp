/*
 * Computes the curl of the face velocity and then the confinement force, each as a CPU loop over
 * grids and as a dispatcher that picks the CPU or the device form. The force needs the length
 * written by the curl pass, including its border layer, so the curl must run first. It then
 * overwrites the curl components but leaves the length as it was.
 */
#include "Core/simulation/vorticity_operators.h"

#include "Core/math/field_border.h"
#include "Core/math/grid_region.h"
#include "Core/math/grid_view.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

void VelocityCurl(FieldT<float>& cx, FieldT<float>& cy, FieldT<float>& cz, FieldT<float>& mag,
                  const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w, double voxel_size) {
  // Checked before any view is taken, because the loops index all seven grids with the cell counts
  // of cx.
  if (!cx.same_dims(cy) || !cx.same_dims(cz) || !cx.same_dims(mag) || !are_faces_of(u, v, w, cx))
    throw FieldDimensionMismatchException(kToolsUnit, 725);
  const int nx = cx.nx(), ny = cx.ny(), nz = cx.nz();
  // A quarter, because the formula sums two faces without halving and differences them over two
  // cells: 1/2 times 1/(2 h). A voxel size of 0.5 gives 0.5.
  const float s = float(1.0 / (4.0 * voxel_size));
  const GridView gu = view_of(u), gv = view_of(v), gw = view_of(w);
  const GridRef ox = ref_of(cx), oy = ref_of(cy), oz = ref_of(cz), om = ref_of(mag);
  using R = InteriorCells;
  for_region_slices<R>(nx, ny, nz, [&](int z) {
    // Local copies of the views, which no store of the loop can reach: the
    // row loop then vectorises.
    const GridView a = gu, b = gv, c = gw;
    const GridRef p = ox, q = oy, r = oz, t = om;
    const float h = s;
    const int first = region_first<R>(nx), last = region_end<R>(nx);
    for (int y = region_first<R>(ny); y < region_end<R>(ny); ++y)
#pragma omp simd
      for (int x = first; x < last; ++x) {
        const CellCurl o = velocity_curl_cell(a, b, c, x, y, z, h);
        p(x, y, z) = o.x;
        q(x, y, z) = o.y;
        r(x, y, z) = o.z;
        t(x, y, z) = o.length;
      }
  });
  // The loop fills interior cells only. The force pass differences the length at cell 1 against
  // cell 0, so the border must hold values by then.
  for (FieldT<float>* g : {&cx, &cy, &cz, &mag}) {
    clamp_border_x(*g, 1);
    clamp_border_y(*g, 1);
    clamp_border_z(*g, 1);
  }
}

void VorticityConfinementForce(FieldT<float>& cx, FieldT<float>& cy, FieldT<float>& cz, const FieldT<float>& mag,
                               double scale) {
  if (!cx.same_dims(cy) || !cx.same_dims(cz) || !cx.same_dims(mag))
    throw FieldDimensionMismatchException(kToolsUnit, 82);
  const int nx = cx.nx(), ny = cx.ny(), nz = cx.nz();
  const GridView m = view_of(mag);
  const GridRef ox = ref_of(cx), oy = ref_of(cy), oz = ref_of(cz);
  // Each cell reads only its own curl, so the force can replace it.
  using R = InteriorCells;
  for_region_slices<R>(nx, ny, nz, [&](int z) {
    const GridView g = m;  // local copies, as in VelocityCurl
    const GridRef p = ox, q = oy, r = oz;
    const double k = scale;
    const int first = region_first<R>(nx), last = region_end<R>(nx);
    for (int y = region_first<R>(ny); y < region_end<R>(ny); ++y)
#pragma omp simd
      for (int x = first; x < last; ++x) {
        // Neighbours are read from the length grid alone, which this loop never writes; the
        // components serve as input and output of the same cell.
        const Vel3 f = confinement_force_cell(g, x, y, z, p(x, y, z), q(x, y, z), r(x, y, z), k);
        p(x, y, z) = f.x;
        q(x, y, z) = f.y;
        r(x, y, z) = f.z;
      }
  });
  // Layer 1 was computed from differences against copied border values, so it is zeroed along with
  // the layer the loop skipped.
  for (int layer : {0, 1})
    for (FieldT<float>* g : {&cx, &cy, &cz}) set_border(*g, 0.0f, layer);
}

void VelocityCurl(MField& cx, MField& cy, MField& cz, MField& magnitude, MField& u, MField& v, MField& w,
                  const float& voxel_size) {
  // The generic lambdas receive the resolved grids, so the inner call picks the FieldT overload
  // above and does not come back here.
  dispatch_fields([&](auto&... g) { cuda_velocity_curl(g..., double(voxel_size)); },
                  [&](auto&... g) { VelocityCurl(g..., double(voxel_size)); }, cx, cy, cz, magnitude, u, v, w);
}

void VorticityConfinementForce(MField& cx, MField& cy, MField& cz, MField& magnitude, const float& scale) {
  dispatch_fields([&](auto&... g) { cuda_vorticity_confinement_force(g..., double(scale)); },
                  [&](auto&... g) { VorticityConfinementForce(g..., double(scale)); }, cx, cy, cz, magnitude);
}

}  // namespace vlx
