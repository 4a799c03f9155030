// Device advection: semi-Lagrangian kernels with trilinear or monotone cubic
// sampling and the limited MacCormack correction. The per-sample code is the
// same VLX_HD code as the CPU loops (advection_kernels.h), reading the grids'
// linear (pitched) form.
#include "Core/simulation/cuda_advection.h"

#include <type_traits>

#include "Core/simulation/advection_kernels.h"
#include "Core/util/cuda_launch.h"

namespace vlx {
namespace {

constexpr const char* kUnit = "Core/simulation/cuda_advection";

GridView device_view(CUDAField& f) {
  const CUDAFieldPtr p(f);
  return GridView{p.ptr, p.nx, p.ny, p.nz, p.pitch};
}

template <class Tracer>
CombinedTracer<Tracer> device_tracer(const VelocityView& vel, const CUDAFieldPtr& dst, int stagger, float step,
                                     float param, bool forward) {
  CombinedTracer<Tracer> t;
  t.stagger = stagger;
  t.tracer.vel = vel;
  t.tracer.s = forward ? step : -step;
  t.tracer.nx = dst.nx;
  t.tracer.ny = dst.ny;
  t.tracer.nz = dst.nz;
  if constexpr (std::is_same_v<Tracer, AdaptiveTracer>) {
    t.tracer.h = forward ? -double(step) : double(step);
    t.tracer.parameter = param;
  }
  (void)param;
  return t;
}

VLX_HD inline bool interior(const CUDAFieldPtr& d, int x, int y, int z) {
  return x >= 1 && y >= 1 && z >= 1 && x < d.nx - 1 && y < d.ny - 1 && z < d.nz - 1;
}

}  // namespace

// One semi-Lagrangian sample per thread; the outer layer is left to the
// boundary step that follows. The named kernels below are its instances.
template <class Tracer, class Sampler>
struct advect_kernel {
  GridView src;
  CUDAFieldPtr dst;
  Tracer tracer;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (!interior(dst, x, y, z)) return;
    float px, py, pz;
    tracer(x, y, z, px, py, pz);
    dst.at(x, y, z) = Sampler::sample(src, px, py, pz);
  }
};
template <class Tracer>
struct advect_linear_d : advect_kernel<Tracer, LinearSampler> {};
template <class Tracer>
struct advect_cubic_d : advect_kernel<Tracer, CubicSampler> {};
template <class Tracer>
struct advect_linear_nonzero_d : advect_kernel<Tracer, NonzeroSampler> {};

// The MacCormack correction per sample; the outer layer becomes 0, as on the
// CPU, before the boundary step of the stagger.
template <class Tracer, bool Cubic>
struct maccormack_d {
  GridView src, fwd;
  CUDAFieldPtr dst;
  Tracer ptrace, qtrace;
  VLX_HD void operator()(const LaunchIndex& li) const {
    const int x = li.global_x(), y = li.global_y(), z = li.global_z();
    if (!dst.inside(x, y, z)) return;
    if (!interior(dst, x, y, z)) {
      dst.at(x, y, z) = 0.0f;
      return;
    }
    using S = typename std::conditional<Cubic, CubicSampler, LinearSampler>::type;
    dst.at(x, y, z) = maccormack_value<S>(src, fwd, ptrace, qtrace, x, y, z);
  }
};

namespace {

template <template <class> class Kernel>
void launch_advect(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst, int stagger, float step,
                   float param, int tracer, int line) {
  if (dst.empty() || tracer < 0 || tracer > 2) return;
  const VelocityView vel{device_view(u), device_view(v), device_view(w)};
  const GridView s = device_view(src);
  const CUDAFieldPtr d(dst);
  auto go = [&](auto proto) {
    using T = decltype(proto);
    using K = Kernel<CombinedTracer<T>>;
    const K k{{s, d, device_tracer<T>(vel, d, stagger, step, param, true)}};
    Dim3 grid, block;
    compute_launch_config(get_kernel_attributes<K>(), dst.dims(), grid, block, {{1, 1, 1}});
    launch_kernel(k, grid, block, LaunchSite{kUnit, line});
  };
  if (tracer == 0) go(EulerTracer{});
  else if (tracer == 1) go(RK2Tracer{});
  else go(AdaptiveTracer{});
}

}  // namespace

VectorT<float, 3> mac_face_offset(int stagger) {
  const float x = lattice_offset(stagger, 0), y = lattice_offset(stagger, 1), z = lattice_offset(stagger, 2);
  return VectorT<float, 3>{{x, y, z}};
}

void cuda_advect_cubic(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst, int stagger,
                       float step, float tracer_param, int tracer) {
  launch_advect<advect_cubic_d>(u, v, w, src, dst, stagger, step, tracer_param, tracer, __LINE__);
}

void cuda_advect_linear(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst, int stagger,
                        float step, float tracer_param, int tracer) {
  launch_advect<advect_linear_d>(u, v, w, src, dst, stagger, step, tracer_param, tracer, __LINE__);
}

void cuda_advect_linear_nonzero(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst,
                                int stagger, float step, float tracer_param, int tracer) {
  launch_advect<advect_linear_nonzero_d>(u, v, w, src, dst, stagger, step, tracer_param, tracer, __LINE__);
}

void cuda_maccormack(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& dst, CUDAField& src, CUDAField& fwd,
                     float step, float tracer_param, int stagger, int tracer, int interpolation) {
  if (dst.empty() || tracer < 0 || tracer > 2) return;
  const VelocityView vel{device_view(u), device_view(v), device_view(w)};
  const GridView s = device_view(src);
  const GridView f = device_view(fwd);
  const CUDAFieldPtr d(dst);
  auto go = [&](auto proto, auto cubic) {
    using T = decltype(proto);
    using K = maccormack_d<CombinedTracer<T>, decltype(cubic)::value>;
    const K k{s, f, d, device_tracer<T>(vel, d, stagger, step, tracer_param, true),
              device_tracer<T>(vel, d, stagger, step, tracer_param, false)};
    Dim3 grid, block;
    compute_launch_config(get_kernel_attributes<K>(), dst.dims(), grid, block, {{1, 1, 1}});
    launch_kernel(k, grid, block, LaunchSite{kUnit, __LINE__});
  };
  auto with_tracer = [&](auto cubic) {
    if (tracer == 0) go(EulerTracer{}, cubic);
    else if (tracer == 1) go(RK2Tracer{}, cubic);
    else go(AdaptiveTracer{}, cubic);
  };
  if (interpolation == 1) with_tracer(std::true_type{});
  else with_tracer(std::false_type{});
}

}  // namespace vlx
