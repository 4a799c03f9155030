/*
 * Walks the cells next to solids and either overwrites the fluid's face velocities there or
 * measures how far they are from the solid's. The plain setter and the measure share one templated
 * loop, where an op passed to the per-cell formula decides what happens at each face. The accurate
 * form has its own loop: it snapshots the velocity, finds the surface point nearest to each face,
 * samples the fluid there and corrects only motion into the solid. All of them check the grid
 * dimensions before touching a face.
 */
#include "Core/simulation/solid_velocity_constraint.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <type_traits>

#include "Core/simulation/fluid_tools3d_loops.h"
#include "Core/util/exception.h"

namespace vlx {

using namespace tools3d;

namespace {

// Keeps the largest |face - solid|.
struct MeasureSolidVelocity {
  // Stays 0 when no face is visited; a NaN difference fails the comparison below and is ignored.
  float largest = 0.0f;
  VLX_HD void operator()(float& face, float solid) {
    const float d = std::fabs(face - solid);
    if (d > largest) largest = d;
  }
};

template <class Op>
float constrainBoundaryVelocityT(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                                 const FieldT<float>& sw, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w) {
  const int nx = phi.nx(), ny = phi.ny(), nz = phi.nz();
  if (!are_faces_of(u, v, w, nx, ny, nz) || !are_faces_of(su, sv, sw, nx, ny, nz))
    throw FieldDimensionMismatchException(kToolsUnit, 39);
  const GridView p = view_of(phi);
  // The solid velocities are only read; the views are writable by type.
  const GridRef a = ref_of(const_cast<FieldT<float>&>(su)), b = ref_of(const_cast<FieldT<float>&>(sv)),
                c = ref_of(const_cast<FieldT<float>&>(sw));
  // A cell hands out only its own three low-side faces, so no two slices write the same face and
  // no locking is needed.
  const GridRef ru = ref_of(u), rv = ref_of(v), rw = ref_of(w);
  std::atomic<float> largest{0.0f};
  using R = InnerFaceCells;
  // The region starts at index 1 because the cell formula reads the neighbour at index minus one.
  for_region_slices_dynamic<R>(nz, [&](int k) {
    Op op;
    for (int j = region_first<R>(ny); j < region_end<R>(ny); ++j)
      for (int i = region_first<R>(nx); i < region_end<R>(nx); ++i)
        constrain_boundary_cell(p, a, b, c, ru, rv, rw, i, j, k, op);
    // Only the measuring op has a maximum to merge; the setter has no such member, so its return
    // value stays 0.
    if constexpr (std::is_same_v<Op, MeasureSolidVelocity>) {
      float seen = largest.load(std::memory_order_relaxed);
      // A failed exchange reloads seen, so a smaller slice maximum can't replace a larger one
      // stored meanwhile.
      while (op.largest > seen && !largest.compare_exchange_weak(seen, op.largest)) {
      }
    }
  });
  return largest.load();
}

}  // namespace

void constrainBoundaryVelocity(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                               const FieldT<float>& sw, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w) {
  constrainBoundaryVelocityT<SetSolidVelocity>(phi, su, sv, sw, u, v, w);
}

float measureBoundaryVelocity(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                              const FieldT<float>& sw, const FieldT<float>& u, const FieldT<float>& v,
                              const FieldT<float>& w) {
  // The measuring form writes nothing.
  return constrainBoundaryVelocityT<MeasureSolidVelocity>(phi, su, sv, sw, const_cast<FieldT<float>&>(u),
                                                          const_cast<FieldT<float>&>(v), const_cast<FieldT<float>&>(w));
}

void constrainBoundaryVelocityAccurate(const FieldT<float>& phi, const FieldT<float>& su, const FieldT<float>& sv,
                                       const FieldT<float>& sw, FieldT<float>& u, FieldT<float>& v, FieldT<float>& w) {
  const int n[3] = {phi.nx(), phi.ny(), phi.nz()};
  if (!are_faces_of(u, v, w, n[0], n[1], n[2]) || !are_faces_of(su, sv, sw, n[0], n[1], n[2]))
    throw FieldDimensionMismatchException(kToolsUnit, 164);
  if (n[0] < 3 || n[1] < 3 || n[2] < 3) return;
  // Samples read the velocity as it was before the constraint.
  FieldT<float> old[3];
  const FieldT<float>* vel[3] = {&u, &v, &w};
  for (int a = 0; a < 3; ++a) {
    // Slices run in parallel and overwrite faces that others sample; without this copy the result
    // would depend on their order.
    old[a].resize(vel[a]->dims());
    std::copy(vel[a]->data(), vel[a]->data() + vel[a]->padded_size(), old[a].data());
  }
  const GridView gphi = view_of(phi);
  const GridView solid_v[3] = {view_of(su), view_of(sv), view_of(sw)};
  const GridView old_v[3] = {view_of(old[0]), view_of(old[1]), view_of(old[2])};
  FieldT<float>* out[3] = {&u, &v, &w};

  // Staying one cell inside the border keeps the index plus and minus one reads below within phi.
  for_slices_dynamic(1, n[2] - 1, [&](int k) {
    for (int j = 1; j < n[1] - 1; ++j)
      for (int i = 1; i < n[0] - 1; ++i)
        for (int axis = 0; axis < 3; ++axis) {
          const int c[3] = {i, j, k};
          int lc[3] = {i, j, k};
          lc[axis] -= 1;
          const float a = gphi(lc[0], lc[1], lc[2]), b = gphi(i, j, k);
          if (!(a <= 0.0f) && !(b <= 0.0f)) continue;
          float& face = (*out[axis])(i, j, k);
          const float m = (a + b) * 0.5f;
          // Distance at the face: a = -4 and b = -3 give -3.5, which already takes the solid
          // velocity. The negated test sends NaN here too.
          if (!(m > -3.5f)) {
            face = solid_v[axis](i, j, k);
            continue;
          }
          // Normal: the difference along the face axis, averaged central
          // differences of the two cells along the others.
          float nrm[3];
          // Points towards growing phi, so out of the solid.
          for (int d = 0; d < 3; ++d) {
            if (d == axis) {
              nrm[d] = b - a;
              continue;
            }
            int hi[3] = {i, j, k}, lo[3] = {i, j, k}, hl[3] = {lc[0], lc[1], lc[2]}, ll[3] = {lc[0], lc[1], lc[2]};
            hi[d] += 1;
            lo[d] -= 1;
            hl[d] += 1;
            ll[d] -= 1;
            nrm[d] = 0.25f * (gphi(hl[0], hl[1], hl[2]) + gphi(hi[0], hi[1], hi[2]) - gphi(lo[0], lo[1], lo[2]) -
                              gphi(ll[0], ll[1], ll[2]));
          }
          const float len = std::sqrt(nrm[0] * nrm[0] + nrm[1] * nrm[1] + nrm[2] * nrm[2]);
          // A flat phi has no direction; the face axis stands in and avoids a division by zero.
          if (len < 1e-20f) {
            nrm[0] = nrm[1] = nrm[2] = 0.0f;
            nrm[axis] = 1.0f;
          } else {
            for (float& e : nrm) e /= len;
          }
          // Closest surface point in cell coordinates.
          float q[3] = {float(c[0]), float(c[1]), float(c[2])};
          // Cell centres sit at whole coordinates, so a face lies half a cell lower. With i = 5 on
          // axis 0, a = -1, b = 0 and normal (1, 0, 0), the face is at 4.5, m is -0.5 and q
          // becomes 5.0, where phi is 0.
          q[axis] -= 0.5f;
          for (int d = 0; d < 3; ++d) q[d] -= m * nrm[d];
          // Fluid velocity there, each component in its own index space.
          float vf[3];
          for (int comp = 0; comp < 3; ++comp) {
            const GridView& g = old_v[comp];
            const int gn[3] = {g.nx, g.ny, g.nz};
            float s[3];
            int base[3];
            for (int d = 0; d < 3; ++d) {
              s[d] = q[d] + (d == comp ? 0.5f : 0.0f);
              // Both cases give the cell count minus one, as a component has one extra face along
              // its own axis.
              const float lo = 1.0f, hi = float(d == comp ? gn[d] - 2 : gn[d] - 1);
              s[d] = std::min(std::max(s[d], lo), hi);
              base[d] = int(s[d]);
              // Keeps base + 1 within the limit: with 10 cells, s = 9 uses base 8.
              if (float(base[d]) == hi) base[d] -= 1;
            }
            vf[comp] = sample_fluid_face(g, comp, base[0], base[1], base[2], gphi, s[0], s[1], s[2], 0.0f);
          }
          // Solid velocity at the face: its own component, the others from
          // the four surrounding faces of that component.
          float vs[3];
          for (int comp = 0; comp < 3; ++comp) {
            const GridView& g = solid_v[comp];
            if (comp == axis) {
              vs[comp] = g(i, j, k);
              continue;
            }
            int p0[3] = {i, j, k}, p1[3] = {i, j, k};
            p0[axis] -= 1;
            p1[axis] -= 1;
            int q0[3] = {i, j, k}, q1[3] = {i, j, k};
            p1[comp] += 1;
            q1[comp] += 1;
            vs[comp] = 0.25f * (g(p0[0], p0[1], p0[2]) + g(q0[0], q0[1], q0[2]) + g(p1[0], p1[1], p1[2]) +
                                g(q1[0], q1[1], q1[2]));
          }
          const float sn = vs[0] * nrm[0] + vs[1] * nrm[1] + vs[2] * nrm[2];
          const float fn = vf[0] * nrm[0] + vf[1] * nrm[1] + vf[2] * nrm[2];
          // With normal (1, 0, 0), a solid at 2 raises a fluid at 0.5 to 2, while a fluid at 3 is
          // leaving the surface and keeps 3.
          face = sn > fn ? vf[axis] + (sn - fn) * nrm[axis] : vf[axis];
        }
  });
}

}  // namespace vlx
