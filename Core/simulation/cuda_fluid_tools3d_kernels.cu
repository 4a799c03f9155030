// Errors raised here name the unit "Core/simulation/cuda_fluid_tools3d_kernels".
#define VLX_SOURCE_UNIT "Core/simulation/cuda_fluid_tools3d_kernels"
// Device fluid operators: one thread per cell, the per-cell formulas of the
// CPU operators (fluid_tools3d_formulas.h and the operator families' headers)
// on the grids' linear form.
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"

#include "Core/math/center_force_cells.h"
#include "Core/math/cuda_field_kernels.h"
#include "Core/math/cuda_spline_kernels.h"
#include "Core/math/grid_region.h"
#include "Core/math/rational_spline.h"
#include "Core/math/rational_spline_kernels.h"
#include "Core/math/simplex_noise_kernels.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/fluid_tools3d_formulas.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/projection_operators.h"
#include "Core/simulation/scaled_curl_operators.h"
#include "Core/simulation/solid_velocity_constraint.h"
#include "Core/simulation/vorticity_operators.h"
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

// The view of an optional grid (empty without one).
GridView view_of(CUDAField* f) { return f ? view_of(CUDAFieldPtr(*f)) : GridView{}; }

// One thread per cell of dims.
template <class K, class Make>
void launch_cells(const Vec3i& dims, int line, const Make& make) {
  launch_over<K>(dims, Vec3i{{1, 1, 1}}, LaunchSite{kUnit, line}, make);
}

template <bool Solid>
struct neg_divergence_kernel {
  GridRef div;
  GridView u, v, w, solid;
  double scale;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InteriorCells>(i, j, k, div.nx, div.ny, div.nz)) return;
    div(i, j, k) = Solid ? neg_divergence_solid_cell(u, v, w, solid, i, j, k, scale)
                         : neg_divergence_cell(u, v, w, i, j, k, scale);
  }
};
struct cuda_neg_divergence_d : neg_divergence_kernel<false> {};
struct cuda_neg_divergence_solid_d : neg_divergence_kernel<true> {};

// Without a solid the solid view is empty and every face changes.
struct pressure_gradient_kernel {
  GridRef u, v, w;
  GridView p, solid;
  float scale;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InnerFaceCells>(i, j, k, p.nx, p.ny, p.nz)) return;
    subtract_gradient_cell(u, v, w, p, solid, i, j, k, scale);
  }
};
struct cuda_subtract_pressure_gradient_d : pressure_gradient_kernel {};
struct cuda_subtract_pressure_gradient_solid_d : pressure_gradient_kernel {};

struct constrain_boundary_velocity_d {
  GridRef us, vs, ws, u, v, w;
  GridView solid;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InnerFaceCells>(i, j, k, solid.nx, solid.ny, solid.nz)) return;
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
    if (!in_region<InteriorCells>(x, y, z, channel.nx, channel.ny, channel.nz)) return;
    if (!(solid(x, y, z) <= 0.0f)) return;
    channel(x, y, z) = channel_inside_solid_cell(solid, channel.view(), x, y, z, Extrapolate, value);
  }
};



struct velocity_curl_d {
  GridRef cx, cy, cz, mag;
  GridView u, v, w;
  float factor;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InteriorCells>(i, j, k, cx.nx, cx.ny, cx.nz)) return;
    const CellCurl c = velocity_curl_cell(u, v, w, i, j, k, factor);
    cx(i, j, k) = c.x;
    cy(i, j, k) = c.y;
    cz(i, j, k) = c.z;
    mag(i, j, k) = c.length;
  }
};

// In place: a cell reads its own curl and the magnitudes around it, which
// no thread writes.
struct vorticity_confinement_force_d {
  GridRef cx, cy, cz;
  GridView mag;
  double strength;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InteriorCells>(i, j, k, cx.nx, cx.ny, cx.nz)) return;
    const Vel3 f = confinement_force_cell(mag, i, j, k, cx(i, j, k), cy(i, j, k), cz(i, j, k), strength);
    cx(i, j, k) = f.x;
    cy(i, j, k) = f.y;
    cz(i, j, k) = f.z;
  }
};

// Each thread writes the low faces of its own cell.
struct add_center_force_to_mac_d {
  GridRef u, v, w;
  GridView fx, fy, fz;
  float scale;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!center_force_interior(i, j, k, fx.nx, fx.ny, fx.nz)) return;
    center_force_cell(u, v, w, fx, fy, fz, i, j, k, scale);
  }
};

struct add_scaled_force_to_mac_d {
  GridRef u, v, w;
  GridView s;
  HalfForce f;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InteriorCells>(i, j, k, s.nx, s.ny, s.nz)) return;
    scaled_force_cell(u, v, w, s, i, j, k, f);
  }
};

// Each thread writes the low faces of its own cell and reads only the
// potential and the map.
struct add_curl_of_scaled_d {
  GridView s;
  float scale;
  GridRef u, v, w;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InteriorCells>(i, j, k, s.nx, s.ny, s.nz)) return;
    curl_of_scaled_cell(u, v, w, CurlPotential{s, GridView{}}, i, j, k, scale);
  }
};
struct add_curl_of_scaled_map_d {
  GridView s;
  float scale;
  GridView map;
  GridRef u, v, w;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<InteriorCells>(i, j, k, s.nx, s.ny, s.nz)) return;
    curl_of_scaled_cell(u, v, w, CurlPotential{s, map}, i, j, k, scale);
  }
};

// A spline's device tables as a kernel reads them.
struct SplineTables {
  const float* knots;
  const float* weights;
  int count;
  VLX_HD float operator()(float x) const { return spline_evaluate(knots, weights, count, x); }
};
SplineTables tables_of(const CUDARationalSpline& s) { return SplineTables{s.knots(), s.weights(), int(s.knot_count())}; }

// The amplitude of a noise at a cell: a, times the curve of the mask where
// there is one.
VLX_HD inline float masked_amplitude(const GridView& mask, const SplineTables& curve, float a, int i, int j, int k) {
  return mask.data ? a * curve(mask(i, j, k)) : a;
}

struct curl_noise_d {
  GridRef cx, cy, cz;
  CUDAFieldPtr tile;
  GridView mask;
  SplineTables curve;
  float frequency, strength, falloff;
  int octaves;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<AllCells>(i, j, k, cx.nx, cx.ny, cx.nz)) return;
    const GridView t = view_of(tile);
    float out[3];
    curl_noise_cell(t, i, j, k, masked_amplitude(mask, curve, strength, i, j, k), frequency, octaves, falloff, out);
    cx(i, j, k) = out[0];
    cy(i, j, k) = out[1];
    cz(i, j, k) = out[2];
  }
};

#if defined(__CUDACC__)
}  // namespace
// The permutation of the simplex noise in device memory.
__constant__ unsigned char perm[256] = {VLX_NOISE_PERMUTATION};
namespace {
#endif

struct noise_vectors_d {
  GridRef x, y, z, length;
  GridView mask;
  SplineTables curve;
  float frequency, angle, strength, falloff;
  int octaves;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int i = li.global_x(), j = li.global_y(), k = li.global_z();
    if (!in_region<AllCells>(i, j, k, x.nx, x.ny, x.nz)) return;
#if defined(__CUDA_ARCH__)
    const SimplexFlowSample sample{perm};
#else
    const SimplexFlowSample sample{kNoisePermutation};
#endif
    float out[4];
    noise_vector_cell(sample, i, j, k, masked_amplitude(mask, curve, strength, i, j, k), frequency, octaves, falloff,
                      angle, out);
    x(i, j, k) = out[0];
    y(i, j, k) = out[1];
    z(i, j, k) = out[2];
    length(i, j, k) = out[3];
  }
};
}  // namespace

namespace {

// The lines at which the launchers report mismatched operands and failed
// launches.
enum Line : int {
  kNegDivergenceLine = 80,
  kPressureGradientLine = 143,
  kBoundaryVelocityLine = 191,
  kVelocityCurlLine = 283,
  kConfinementLine = 333,
  kCenterForceLine = 379,
  kScaledForceLine = 426,
  kCurlOfScaledLine = 530,
  kCurlNoiseLine = 625,
  kNoiseVectorsLine = 722,
  kInsideSolidLine = 798,
};

template <class K>
void neg_divergence(CUDAField& div, CUDAField& u, CUDAField& v, CUDAField& w, CUDAField* solid, double scale) {
  launch_cells<K>(div.dims(), kNegDivergenceLine, [&] {
    const CUDAFieldPtr pd(div), pu(u), pv(v), pw(w);
    return K{{ref_of(pd), view_of(pu), view_of(pv), view_of(pw), view_of(solid), scale}};
  });
}

template <class K>
void pressure_gradient(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& p, CUDAField* solid, float scale) {
  launch_cells<K>(p.dims(), kPressureGradientLine, [&] {
    const CUDAFieldPtr pu(u), pv(v), pw(w), pp(p);
    return K{{ref_of(pu), ref_of(pv), ref_of(pw), view_of(pp), view_of(solid), scale}};
  });
}

template <bool Extrapolate>
void channel_inside_solid(CUDAField& channel, CUDAField& solid, float value) {
  using K = set_channel_inside_solid_d<Extrapolate>;
  launch_cells<K>(channel.dims(), kInsideSolidLine, [&] {
    const CUDAFieldPtr pc(channel), ps(solid);
    return K{ref_of(pc), view_of(ps), value};
  });
}

}  // namespace

void cuda_neg_divergence(CUDAField& div, CUDAField& u, CUDAField& v, CUDAField& w, CUDAField* solid, double scale) {
  if (!faces_of(u, v, w, div) || (solid && !same_dims(*solid, div))) mismatch(kNegDivergenceLine);
  if (!div.empty()) {
    if (solid)
      neg_divergence<cuda_neg_divergence_solid_d>(div, u, v, w, solid, scale);
    else
      neg_divergence<cuda_neg_divergence_d>(div, u, v, w, nullptr, scale);
  }
  cuda_set_border(div, 0, 0.0f);
}

void cuda_subtract_pressure_gradient(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& p, CUDAField* solid,
                                     float scale) {
  if (!faces_of(u, v, w, p) || (solid && !same_dims(*solid, p))) mismatch(kPressureGradientLine);
  if (p.empty()) return;
  if (solid)
    pressure_gradient<cuda_subtract_pressure_gradient_solid_d>(u, v, w, p, solid, scale);
  else
    pressure_gradient<cuda_subtract_pressure_gradient_d>(u, v, w, p, nullptr, scale);
}

void cuda_constrain_boundary_velocity(CUDAField& solid, CUDAField& us, CUDAField& vs, CUDAField& ws, CUDAField& u,
                                      CUDAField& v, CUDAField& w) {
  if (!faces_of(us, vs, ws, solid) || !faces_of(u, v, w, solid)) mismatch(kBoundaryVelocityLine);
  if (solid.empty()) return;
  launch_cells<constrain_boundary_velocity_d>(solid.dims(), kBoundaryVelocityLine, [&] {
    const CUDAFieldPtr pus(us), pvs(vs), pws(ws), pu(u), pv(v), pw(w), ps(solid);
    return constrain_boundary_velocity_d{ref_of(pus), ref_of(pvs), ref_of(pws), ref_of(pu),
                                         ref_of(pv),  ref_of(pw),  view_of(ps)};
  });
}

void cuda_set_channel_inside_solid(CUDAField& channel, CUDAField& solid, bool extrapolate, float value) {
  if (!same_dims(channel, solid)) mismatch(kInsideSolidLine);
  if (channel.empty()) return;
  if (extrapolate)
    channel_inside_solid<true>(channel, solid, value);
  else
    channel_inside_solid<false>(channel, solid, value);
}

void cuda_velocity_curl(CUDAField& cx, CUDAField& cy, CUDAField& cz, CUDAField& mag, CUDAField& u, CUDAField& v,
                        CUDAField& w, double dx) {
  if (!same_dims(cy, cx) || !same_dims(cz, cx) || !same_dims(mag, cx) || !faces_of(u, v, w, cx))
    mismatch(kVelocityCurlLine);
  if (!cx.empty()) {
    // The CPU operator's factor: 1 / 4 dx on its sums of two differences.
    const float factor = float(1.0 / (4.0 * dx));
    launch_cells<velocity_curl_d>(cx.dims(), kVelocityCurlLine, [&] {
      const CUDAFieldPtr px(cx), py(cy), pz(cz), pm(mag), pu(u), pv(v), pw(w);
      return velocity_curl_d{ref_of(px), ref_of(py), ref_of(pz), ref_of(pm), view_of(pu), view_of(pv), view_of(pw),
                             factor};
    });
  }
  for (CUDAField* f : {&cx, &cy, &cz, &mag}) cuda_clamp_border(*f);
}

void cuda_vorticity_confinement_force(CUDAField& cx, CUDAField& cy, CUDAField& cz, CUDAField& mag, double strength) {
  if (!same_dims(cy, cx) || !same_dims(cz, cx) || !same_dims(mag, cx)) mismatch(kConfinementLine);
  if (!cx.empty()) {
    // The strength as the CPU operator takes it: in double.
    launch_cells<vorticity_confinement_force_d>(cx.dims(), kConfinementLine, [&] {
      const CUDAFieldPtr px(cx), py(cy), pz(cz), pm(mag);
      return vorticity_confinement_force_d{ref_of(px), ref_of(py), ref_of(pz), view_of(pm), strength};
    });
  }
  for (int layer : {0, 1})
    for (CUDAField* f : {&cx, &cy, &cz}) cuda_set_border(*f, layer, 0.0f);
}

void cuda_add_center_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& fx, CUDAField& fy,
                                  CUDAField& fz, float scale) {
  if (!faces_of(u, v, w, fx) || !same_dims(fy, fx) || !same_dims(fz, fx)) mismatch(kCenterForceLine);
  if (fx.empty()) return;
  launch_cells<add_center_force_to_mac_d>(fx.dims(), kCenterForceLine, [&] {
    const CUDAFieldPtr pu(u), pv(v), pw(w), px(fx), py(fy), pz(fz);
    return add_center_force_to_mac_d{ref_of(pu), ref_of(pv), ref_of(pw), view_of(px), view_of(py), view_of(pz), scale};
  });
}

void cuda_add_scaled_force_to_mac(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& s,
                                  const VectorT<float, 3>& f) {
  if (!faces_of(u, v, w, s)) mismatch(kScaledForceLine);
  if (s.empty()) return;
  const HalfForce h = half_force(f[0], f[1], f[2]);
  launch_cells<add_scaled_force_to_mac_d>(s.dims(), kScaledForceLine, [&] {
    const CUDAFieldPtr pu(u), pv(v), pw(w), ps(s);
    return add_scaled_force_to_mac_d{ref_of(pu), ref_of(pv), ref_of(pw), view_of(ps), h};
  });
}

void cuda_add_curl_of_scaled(CUDAField& s, CUDAField* map, CUDAField& u, CUDAField& v, CUDAField& w, float scale) {
  // A map of other dims would be read outside its storage: refused too.
  if (!faces_of(u, v, w, s) || (map && !same_dims(*map, s))) mismatch(kCurlOfScaledLine);
  if (s.empty()) return;
  if (map) {
    launch_cells<add_curl_of_scaled_map_d>(s.dims(), kCurlOfScaledLine, [&] {
      const CUDAFieldPtr ps(s), pm(*map), pu(u), pv(v), pw(w);
      return add_curl_of_scaled_map_d{view_of(ps), scale, view_of(pm), ref_of(pu), ref_of(pv), ref_of(pw)};
    });
  } else {
    launch_cells<add_curl_of_scaled_d>(s.dims(), kCurlOfScaledLine, [&] {
      const CUDAFieldPtr ps(s), pu(u), pv(v), pw(w);
      return add_curl_of_scaled_d{view_of(ps), scale, ref_of(pu), ref_of(pv), ref_of(pw)};
    });
  }
}

void cuda_curl_noise(CUDAField& cx, CUDAField& cy, CUDAField& cz, CUDAField* mask, RationalSpline& curve,
                     const WaveletNoise& noise, const CurlNoiseSettings& settings) {
  if (!same_dims(cy, cx) || !same_dims(cz, cx) || (mask && !same_dims(*mask, cx))) mismatch(kCurlNoiseLine);
  if (cx.empty()) return;
  // The tile changes with time on the host: one upload per call, into a
  // grid that lives for the call.
  CUDAField tile;
  tile.upload(noise.tile());
  const CUDARationalSpline spline(curve);
  launch_cells<curl_noise_d>(cx.dims(), kCurlNoiseLine, [&] {
    const CUDAFieldPtr px(cx), py(cy), pz(cz), pt(tile);
    return curl_noise_d{ref_of(px), ref_of(py), ref_of(pz), pt, view_of(mask), tables_of(spline),
                        settings.base_frequency, settings.strength, settings.falloff, int(settings.octaves)};
  });
}

void cuda_noise_vectors(CUDAField& x, CUDAField& y, CUDAField& z, CUDAField& length, CUDAField* mask,
                        RationalSpline& curve, const float* settings) {
  // Every output is written per cell, the length grid too.
  if (!same_dims(y, x) || !same_dims(z, x) || !same_dims(length, x) || (mask && !same_dims(*mask, x)))
    mismatch(kNoiseVectorsLine);
  if (x.empty()) return;
  const CUDARationalSpline spline(curve);
  // The settings as the CPU operator reads them: angle 1, frequency 2,
  // amplitude 4, octaves 5, falloff 6.
  launch_cells<noise_vectors_d>(x.dims(), kNoiseVectorsLine, [&] {
    const CUDAFieldPtr px(x), py(y), pz(z), pl(length);
    return noise_vectors_d{ref_of(px), ref_of(py), ref_of(pz), ref_of(pl), view_of(mask), tables_of(spline),
                           settings[2], settings[1], settings[4], settings[6], int(settings[5])};
  });
}

}  // namespace vlx
