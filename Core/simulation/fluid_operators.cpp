#include "Core/simulation/fluid_operators.h"

#include "Core/math/field_iteration.h"
#include "Core/simulation/fluid_system.h"

namespace vlx {
namespace {

// Calls op(element&) on every sample of slice `idx` of `axis` (edges
// included); indices outside the axis are skipped.
template <class Op>
void for_slice(FieldT<float>& g, int axis, int idx, const Op& op) {
  if (axis == 0)
    iterate_x_slice(g, idx, op);
  else if (axis == 1)
    iterate_y_slice(g, idx, op);
  else
    iterate_z_slice(g, idx, op);
}

void boundary_dispatch(MField& f, int component, const SimulationParameters& params) {
  // The device form moves the component to the host for now; the CPU form
  // then applies the conditions there.
  dispatch_field_op([&] { set_velocity_boundary_cpu(f.cpu(), component, params); },
                    [&] { set_velocity_boundary_cpu(f.cpu(), component, params); });
}

}  // namespace

void slice_set(FieldT<float>& g, int axis, int idx, float value) { for_slice(g, axis, idx, SetBorderOper{value}); }

// Slice idx takes the values of slice from (which must exist).
void slice_copy(FieldT<float>& g, int axis, int idx, int from) {
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  if (from < 0 || from >= n[axis]) return;
  const long step[3] = {1, long(g.stride()), long(g.stride()) * long(g.ny())};
  for_slice(g, axis, idx, ClampBorderOper{long(from - idx) * step[axis]});
}

// Keeps values below 0, everything else (NaN too) becomes 0.
void slice_min0(FieldT<float>& g, int axis, int idx) {
  for_slice(g, axis, idx, [](float& e) { e = e < 0.0f ? e : 0.0f; });
}
// Keeps values above 0, everything else (NaN too) becomes 0.
void slice_max0(FieldT<float>& g, int axis, int idx) {
  for_slice(g, axis, idx, [](float& e) { e = e > 0.0f ? e : 0.0f; });
}

void set_velocity_boundary_cpu(FieldT<float>& g, int c, const SimulationParameters& p) {
  if (g.empty() || c < 0 || c > 2) return;
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  const float wind = float(p.wind_direction[c] * p.wind_speed);
  const bool touch_lo = p.container_bounds.min[c] >= p.voxel_bounds.min[c];
  const bool touch_hi = p.voxel_bounds.max[c] >= p.container_bounds.max[c];
  const bool closed_lo = touch_lo && p.open_sides[2 * c] == 0;
  const bool closed_hi = touch_hi && p.open_sides[2 * c + 1] == 0;
  const int m = n[c];

  // Low normal side.
  if (closed_lo) {
    slice_set(g, c, 0, 0.0f);
    if (m >= 2) slice_set(g, c, 1, 0.0f);
  } else if (wind != 0.0f) {
    slice_set(g, c, 0, wind);
  } else {
    slice_copy(g, c, 0, 1);
    slice_min0(g, c, 0);
  }
  // High normal side.
  if (closed_hi) {
    slice_set(g, c, m - 1, 0.0f);
    if (m >= 2) slice_set(g, c, m - 2, 0.0f);
  } else if (wind != 0.0f) {
    slice_set(g, c, m - 1, wind);
  } else {
    slice_copy(g, c, m - 1, m - 2);
    slice_max0(g, c, m - 1);
  }
  // Tangential sides, in axis order, low before high.
  for (int a = 0; a < 3; ++a) {
    if (a == c) continue;
    if (wind != 0.0f) {
      slice_set(g, a, 0, wind);
      slice_set(g, a, n[a] - 1, wind);
    } else {
      slice_copy(g, a, 0, 1);
      slice_copy(g, a, n[a] - 1, n[a] - 2);
    }
  }
}

void set_velocity_boundary_u(MField& u, const SimulationParameters& params) { boundary_dispatch(u, 0, params); }
void set_velocity_boundary_v(MField& v, const SimulationParameters& params) { boundary_dispatch(v, 1, params); }
void set_velocity_boundary_w(MField& w, const SimulationParameters& params) { boundary_dispatch(w, 2, params); }

void make_mfield(MField& out, int device, int nx, int ny, int nz) {
  out.reset();
  allocate_on_device(out, device == 1, VectorT<int, 3>{{nx, ny, nz}});
}

void allocate_on_device(MField& f, bool gpu, const VectorT<int, 3>& dims) {
  if (gpu) {
    try {
      f.allocate(FIELD_MEMORY_CUDA, dims);
      return;
    } catch (const CUDAException& e) {
      // Out of memory switches the thread to the CPU; anything else leaves.
      handle_cuda_exception(e);
    }
  }
  f.allocate(FIELD_MEMORY_CPU, dims);
}

}  // namespace vlx
