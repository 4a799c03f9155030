#include "Core/simulation/fluid_operators.h"

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_iteration.h"
#include "Core/math/mfield_dispatch.h"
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
  for_slice(g, axis, idx, Min0Oper{});
}
// Keeps values above 0, everything else (NaN too) becomes 0.
void slice_max0(FieldT<float>& g, int axis, int idx) {
  for_slice(g, axis, idx, Max0Oper{});
}

namespace {

// The container boundary of component c on a grid of dims n through the
// slice operations of one side (set, copy, min0, max0 as for the CPU slice
// functions above).
template <class Slices>
void velocity_boundary(Slices& g, const int n[3], int c, const SimulationParameters& p) {
  const float wind = float(p.wind_direction[c] * p.wind_speed);
  const bool touch_lo = p.container_bounds.min[c] >= p.voxel_bounds.min[c];
  const bool touch_hi = p.voxel_bounds.max[c] >= p.container_bounds.max[c];
  const bool closed_lo = touch_lo && p.open_sides[2 * c] == 0;
  const bool closed_hi = touch_hi && p.open_sides[2 * c + 1] == 0;
  const int m = n[c];

  // Low normal side.
  if (closed_lo) {
    g.set(c, 0, 0.0f);
    if (m >= 2) g.set(c, 1, 0.0f);
  } else if (wind != 0.0f) {
    g.set(c, 0, wind);
  } else {
    g.copy(c, 0, 1);
    g.min0(c, 0);
  }
  // High normal side.
  if (closed_hi) {
    g.set(c, m - 1, 0.0f);
    if (m >= 2) g.set(c, m - 2, 0.0f);
  } else if (wind != 0.0f) {
    g.set(c, m - 1, wind);
  } else {
    g.copy(c, m - 1, m - 2);
    g.max0(c, m - 1);
  }
  // Tangential sides, in axis order, low before high.
  for (int a = 0; a < 3; ++a) {
    if (a == c) continue;
    if (wind != 0.0f) {
      g.set(a, 0, wind);
      g.set(a, n[a] - 1, wind);
    } else {
      g.copy(a, 0, 1);
      g.copy(a, n[a] - 1, n[a] - 2);
    }
  }
}

struct HostSlices {
  FieldT<float>& g;
  void set(int axis, int idx, float v) { slice_set(g, axis, idx, v); }
  void copy(int axis, int idx, int from) { slice_copy(g, axis, idx, from); }
  void min0(int axis, int idx) { slice_min0(g, axis, idx); }
  void max0(int axis, int idx) { slice_max0(g, axis, idx); }
};

// The same slice rules with the device's slice kernels (an index outside
// the axis launches nothing, as on the CPU).
struct DeviceSlices {
  CUDAField& g;
  void set(int axis, int idx, float v) {
    if (axis == 0) cuda_set_x_slice(g, idx, v);
    else if (axis == 1) cuda_set_y_slice(g, idx, v);
    else cuda_set_z_slice(g, idx, v);
  }
  void copy(int axis, int idx, int from) {
    const int n[3] = {g.nx(), g.ny(), g.nz()};
    if (from < 0 || from >= n[axis] || idx < 0 || idx >= n[axis]) return;
    const CUDAFieldPtr p(g);
    const long step[3] = {1, long(p.pitch), long(p.pitch) * long(p.ny)};
    const int offset = int(long(from - idx) * step[axis]);
    if (axis == 0) cuda_clamp_x_slice(g, offset, idx);
    else if (axis == 1) cuda_clamp_y_slice(g, offset, idx);
    else cuda_clamp_z_slice(g, offset, idx);
  }
  void min0(int axis, int idx) {
    if (axis == 0) cuda_min0_x_slice(g, idx);
    else if (axis == 1) cuda_min0_y_slice(g, idx);
    else cuda_min0_z_slice(g, idx);
  }
  void max0(int axis, int idx) {
    if (axis == 0) cuda_max0_x_slice(g, idx);
    else if (axis == 1) cuda_max0_y_slice(g, idx);
    else cuda_max0_z_slice(g, idx);
  }
};

}  // namespace

void set_velocity_boundary_cpu(FieldT<float>& g, int c, const SimulationParameters& p) {
  if (g.empty() || c < 0 || c > 2) return;
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  HostSlices slices{g};
  velocity_boundary(slices, n, c, p);
}

void set_velocity_boundary_gpu(CUDAField& g, int c, const SimulationParameters& p) {
  if (g.empty() || c < 0 || c > 2) return;
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  DeviceSlices slices{g};
  velocity_boundary(slices, n, c, p);
}

namespace {

void boundary_dispatch(MField& f, int component, const SimulationParameters& params) {
  dispatch_fields([&](CUDAField& g) { set_velocity_boundary_gpu(g, component, params); },
                  [&](FieldT<float>& g) { set_velocity_boundary_cpu(g, component, params); }, f);
}

}  // namespace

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
