// Errors raised here name the unit "Core/simulation/cuda_fluid_tools3d_kernels".
#define VLX_SOURCE_UNIT "Core/simulation/cuda_fluid_tools3d_kernels"
// Device fluid operators: one thread per cell, the per-cell formulas of the
// CPU operators (fluid_tools3d_kernels.h) on the grids' linear form.
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"

#include "Core/math/cuda_field_kernels.h"
#include "Core/simulation/fluid_tools3d_kernels.h"
#include "Core/util/cuda_launch.h"
#include "Core/util/exception.h"

namespace vlx {
namespace {

constexpr const char* kUnit = "Core/simulation/cuda_fluid_tools3d_kernels";

[[noreturn]] void mismatch(int line) { throw FieldDimensionMismatchException(kUnit, line); }

bool has_dims(const CUDAField& f, int nx, int ny, int nz) { return f.nx() == nx && f.ny() == ny && f.nz() == nz; }
bool same_dims(const CUDAField& a, const CUDAField& b) { return a.dims() == b.dims(); }
// u, v, w are the face grids of cell grid c.
bool faces_of(const CUDAField& u, const CUDAField& v, const CUDAField& w, const CUDAField& c) {
  return has_dims(u, c.nx() + 1, c.ny(), c.nz()) && has_dims(v, c.nx(), c.ny() + 1, c.nz()) &&
         has_dims(w, c.nx(), c.ny(), c.nz() + 1);
}

GridView view_of(const CUDAFieldPtr& p) { return GridView{p.ptr, p.nx, p.ny, p.nz, p.pitch}; }
GridRef ref_of(const CUDAFieldPtr& p) { return GridRef{p.ptr, p.nx, p.ny, p.nz, p.pitch}; }
// The view of an optional grid (empty without one).
GridView view_of(CUDAField* f) { return f ? view_of(CUDAFieldPtr(*f)) : GridView{}; }

// One thread per cell of dims.
template <class K, class Make>
void launch_cells(const Vec3i& dims, int line, const Make& make) {
  launch_over<K>(dims, Vec3i{{1, 1, 1}}, LaunchSite{kUnit, line}, make);
}

template <bool Solid>
struct neg_divergence_d {
  GridRef div;
  GridView u, v, w, solid;
  double scale;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (i < 1 || j < 1 || k < 1 || i > div.nx - 2 || j > div.ny - 2 || k > div.nz - 2) return;
    div(i, j, k) = Solid ? neg_divergence_solid_cell(u, v, w, solid, i, j, k, scale)
                         : neg_divergence_cell(u, v, w, i, j, k, scale);
  }
};

struct subtract_pressure_gradient_d {
  GridRef u, v, w;
  GridView p, solid;
  float scale;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (i < 1 || j < 1 || k < 1 || i >= p.nx || j >= p.ny || k >= p.nz) return;
    subtract_gradient_cell(u, v, w, p, solid, i, j, k, scale);
  }
};

struct constrain_boundary_velocity_d {
  GridRef us, vs, ws, u, v, w;
  GridView solid;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (i < 1 || j < 1 || k < 1 || i >= solid.nx || j >= solid.ny || k >= solid.nz) return;
    SetSolidVelocity op;
    constrain_boundary_cell(solid, us, vs, ws, u, v, w, i, j, k, op);
  }
};

// Solid cells are written, fluid cells only read, so no cell reads a value
// another thread writes.
template <bool Extrapolate>
struct set_channel_inside_solid_d {
  GridRef channel;
  GridView solid;
  float value;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (x < 1 || y < 1 || z < 1 || x > channel.nx - 2 || y > channel.ny - 2 || z > channel.nz - 2) return;
    if (!(solid(x, y, z) <= 0.0f)) return;
    channel(x, y, z) = channel_inside_solid_cell(solid, channel.view(), x, y, z, Extrapolate, value);
  }
};

}  // namespace

namespace {

template <bool Solid>
void neg_divergence(CUDAField& div, CUDAField& u, CUDAField& v, CUDAField& w, CUDAField* solid, double scale,
                    int line) {
  using K = neg_divergence_d<Solid>;
  launch_cells<K>(div.dims(), line, [&] {
    const CUDAFieldPtr pd(div), pu(u), pv(v), pw(w);
    return K{ref_of(pd), view_of(pu), view_of(pv), view_of(pw), Solid ? view_of(solid) : GridView{}, scale};
  });
}

template <bool Extrapolate>
void channel_inside_solid(CUDAField& channel, CUDAField& solid, float value, int line) {
  using K = set_channel_inside_solid_d<Extrapolate>;
  launch_cells<K>(channel.dims(), line, [&] {
    const CUDAFieldPtr pc(channel), ps(solid);
    return K{ref_of(pc), view_of(ps), value};
  });
}

}  // namespace

void cuda_neg_divergence(CUDAField& div, CUDAField& u, CUDAField& v, CUDAField& w, CUDAField* solid, double scale) {
  if (!faces_of(u, v, w, div) || (solid && !same_dims(*solid, div))) mismatch(__LINE__);
  if (!div.empty()) {
    if (solid)
      neg_divergence<true>(div, u, v, w, solid, scale, __LINE__);
    else
      neg_divergence<false>(div, u, v, w, nullptr, scale, __LINE__);
  }
  cuda_set_border(div, 0, 0.0f);
}

void cuda_subtract_pressure_gradient(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& p, CUDAField* solid,
                                     float scale) {
  if (!faces_of(u, v, w, p) || (solid && !same_dims(*solid, p))) mismatch(__LINE__);
  if (p.empty()) return;
  launch_cells<subtract_pressure_gradient_d>(p.dims(), __LINE__, [&] {
    const CUDAFieldPtr pu(u), pv(v), pw(w), pp(p);
    return subtract_pressure_gradient_d{ref_of(pu), ref_of(pv), ref_of(pw), view_of(pp), view_of(solid), scale};
  });
}

void cuda_constrain_boundary_velocity(CUDAField& solid, CUDAField& us, CUDAField& vs, CUDAField& ws, CUDAField& u,
                                      CUDAField& v, CUDAField& w) {
  if (!faces_of(us, vs, ws, solid) || !faces_of(u, v, w, solid)) mismatch(__LINE__);
  if (solid.empty()) return;
  launch_cells<constrain_boundary_velocity_d>(solid.dims(), __LINE__, [&] {
    const CUDAFieldPtr pus(us), pvs(vs), pws(ws), pu(u), pv(v), pw(w), ps(solid);
    return constrain_boundary_velocity_d{ref_of(pus), ref_of(pvs), ref_of(pws), ref_of(pu),
                                         ref_of(pv),  ref_of(pw),  view_of(ps)};
  });
}

void cuda_set_channel_inside_solid(CUDAField& channel, CUDAField& solid, bool extrapolate, float value) {
  if (!same_dims(channel, solid)) mismatch(__LINE__);
  if (channel.empty()) return;
  if (extrapolate)
    channel_inside_solid<true>(channel, solid, value, __LINE__);
  else
    channel_inside_solid<false>(channel, solid, value, __LINE__);
}

}  // namespace vlx
