#include "Core/simulation/speed_measures.h"

#include <atomic>
#include <cmath>

#include "Core/math/field_operators.h"
#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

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
