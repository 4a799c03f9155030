#include "Core/simulation/fluid_operators.h"

#include "Core/simulation/fluid_system.h"

namespace vlx {
namespace {

// Visits every sample of slice `idx` of `axis` (edges included): x and y
// slices in parallel over z, z slices in parallel over y.
template <class F>
void for_slice(FieldT<float>& g, int axis, int idx, F f) {
  const int nx = g.nx(), ny = g.ny(), nz = g.nz();
  const int n[3] = {nx, ny, nz};
  if (g.empty() || idx < 0 || idx >= n[axis]) return;
  if (axis == 0) {
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j) f(g.index(idx, j, k));
  } else if (axis == 1) {
#pragma omp parallel for schedule(static)
    for (int k = 0; k < nz; ++k)
      for (int i = 0; i < nx; ++i) f(g.index(i, idx, k));
  } else {
#pragma omp parallel for schedule(static)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) f(g.index(i, j, idx));
  }
}

void slice_set(FieldT<float>& g, int axis, int idx, float value) {
  float* d = g.data();
  for_slice(g, axis, idx, [d, value](size_t n) { d[n] = value; });
}

// Slice idx takes the values of slice from (which must exist).
void slice_copy(FieldT<float>& g, int axis, int idx, int from) {
  const int n[3] = {g.nx(), g.ny(), g.nz()};
  if (from < 0 || from >= n[axis]) return;
  const ptrdiff_t step[3] = {1, g.stride(), ptrdiff_t(g.stride()) * g.ny()};
  const ptrdiff_t off = ptrdiff_t(from - idx) * step[axis];
  float* d = g.data();
  for_slice(g, axis, idx, [d, off](size_t m) { d[m] = d[ptrdiff_t(m) + off]; });
}

// Keeps values below 0, everything else (NaN too) becomes 0.
void slice_min0(FieldT<float>& g, int axis, int idx) {
  float* d = g.data();
  for_slice(g, axis, idx, [d](size_t m) { d[m] = d[m] < 0.0f ? d[m] : 0.0f; });
}
// Keeps values above 0, everything else (NaN too) becomes 0.
void slice_max0(FieldT<float>& g, int axis, int idx) {
  float* d = g.data();
  for_slice(g, axis, idx, [d](size_t m) { d[m] = d[m] > 0.0f ? d[m] : 0.0f; });
}

void boundary_dispatch(MField& f, int component, const SimulationParameters& params) {
  // The device form moves the component to the host for now; the CPU form
  // then applies the conditions there.
  dispatch_field_op([&] { set_velocity_boundary_cpu(f.cpu(), component, params); },
                    [&] { set_velocity_boundary_cpu(f.cpu(), component, params); });
}

}  // namespace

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
    if (c != 2 && m >= 2) slice_set(g, c, m - 2, 0.0f);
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
