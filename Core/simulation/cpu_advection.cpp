#include "Core/simulation/cpu_advection.h"

#include <string>
#include <vector>

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_border.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/simulation/cpu_advection_channels.h"
#include "Core/simulation/cpu_advection_loops.h"
#include "Core/simulation/cuda_advection.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/exception.h"
#include "Core/util/thread_id.h"

namespace vlx {

AdvectionBufferSet::AdvectionBufferSet() { reset(); }

void AdvectionBufferSet::reset() {
  owner = nullptr;
  forward_dirty = true;
  backward_dirty = true;
  dt = 0.0;
  dx = 0.0;
  tracer_parameter = 0.0;
  scheme = ADVECTION_MACCORMACK;
  interpolation = ADVECTION_LINEAR;
  tracer = ADVECTION_RK2;
  stagger = STAGGER_CENTER;
  params = nullptr;
  u.clear();
  v.clear();
  w.clear();
  forward_x.clear();
  forward_y.clear();
  forward_z.clear();
  backward_x.clear();
  backward_y.clear();
  backward_z.clear();
}

void check_advection_selectors(const AdvectionBufferSet& set) {
  auto fail = [](const std::string& what, int value, int line) {
    throw Exception("advection " + what + " selector " + std::to_string(value) + " out of range", VLX_SOURCE_FILE,
                    line, "Exception");
  };
  if (set.tracer < 0 || set.tracer > 2) fail("tracer", set.tracer, __LINE__);
  if (set.stagger < 0 || set.stagger > 3) fail("stagger", set.stagger, __LINE__);
  if (set.interpolation < 0 || set.interpolation > 2) fail("interpolation", set.interpolation, __LINE__);
  if (set.stagger < 3 && set.params == nullptr)
    throw Exception("advection of a velocity component without a parameter record", VLX_SOURCE_FILE, __LINE__,
                    "Exception");
}

void check_advection_operands(const MField& src, const AdvectionBufferSet& set) {
  if (!src.has_data()) return;  // refused by the step itself ("Empty CPU field")
  VectorT<int, 3> cells = src.dims();
  if (set.stagger >= 0 && set.stagger < 3) cells[set.stagger] -= 1;
  const MField* faces[3] = {&set.u, &set.v, &set.w};
  for (int c = 0; c < 3; ++c) {
    VectorT<int, 3> expect = cells;
    expect[c] += 1;
    if (faces[c]->dims() != expect) throw FieldDimensionMismatchException(VLX_SOURCE_FILE, __LINE__);
  }
}

void set_field_border(MField& field, const float& value) {
  dispatch_fields([&](CUDAField& g) { cuda_set_border(g, 0, value); },
                  [&](FieldT<float>& g) { set_border(g, value, 0); }, field);
}

namespace {

bool all_hold_data(const MField& x, const MField& y, const MField& z) {
  return x.has_data() && y.has_data() && z.has_data();
}

VelocityView velocity_view(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w) {
  return VelocityView{grid_view(u), grid_view(v), grid_view(w)};
}

TracerSettings tracer_settings(const AdvectionBufferSet& set, const VelocityView& vel, const VectorT<int, 3>& dims) {
  return TracerSettings{set.tracer, set.stagger, vel, set.dt, set.dx, set.tracer_parameter, dims};
}

// A cache triple read as it stands must have the advected grid's dimensions.
void check_cache_dims(const MField& x, const MField& y, const MField& z, const VectorT<int, 3>& dims) {
  if (x.dims() != dims || y.dims() != dims || z.dims() != dims)
    throw FieldDimensionMismatchException(VLX_SOURCE_FILE, __LINE__);
}

// A grid the linear samplers can read: at least 2 samples on every axis.
void check_sampled_grid(const FieldT<float>& grid) {
  if (grid.nx() < 2 || grid.ny() < 2 || grid.nz() < 2) throw FieldDimensionMismatchException(VLX_SOURCE_FILE, __LINE__);
}

CachedSource cached_source(MField& x, MField& y, MField& z) {
  return CachedSource{grid_view(x.cpu()), grid_view(y.cpu()), grid_view(z.cpu())};
}

// The boundary treatment of the stagger on a freshly written field.
void apply_boundary(MField& dst, const AdvectionBufferSet& set) {
  switch (set.stagger) {
    case 0: set_velocity_boundary_u(dst, *set.params); break;
    case 1: set_velocity_boundary_v(dst, *set.params); break;
    case 2: set_velocity_boundary_w(dst, *set.params); break;
    case 3: set_field_border(dst, 0.0f); break;
    default: break;
  }
}

bool computes_on_gpu() { return thread_uses_gpu(current_thread_id()); }

// The departure points of every interior sample of a grid of `dims` into the
// forward (true) or backward caches of the context, through `vel`; the
// selectors are in range.
void trace_caches(AdvectionBufferSet& set, const VelocityView& vel, bool forward, const VectorT<int, 3>& dims) {
  MField& cx = forward ? set.forward_x : set.backward_x;
  MField& cy = forward ? set.forward_y : set.backward_y;
  MField& cz = forward ? set.forward_z : set.backward_z;
  cx.allocate(FIELD_MEMORY_CPU, dims);
  cy.allocate(FIELD_MEMORY_CPU, dims);
  cz.allocate(FIELD_MEMORY_CPU, dims);
  FieldT<float>& fx = cx.cpu();
  FieldT<float>& fy = cy.cpu();
  FieldT<float>& fz = cz.cpu();
  with_tracer_sources(tracer_settings(set, vel, dims), [&](const auto& source) { trace_pass(fx, fy, fz, source); },
                      forward);
}

// The semi-Lagrangian step of src into dst on the device, by the launcher of
// the context's interpolation.
void advect_on_device(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& dst,
                      const AdvectionBufferSet& set) {
  const float step = float(set.dt / set.dx);
  const float param = float(set.tracer_parameter);
  if (set.interpolation == 1)
    cuda_advect_cubic(u, v, w, src, dst, set.stagger, step, param, set.tracer);
  else if (set.interpolation == 2)
    cuda_advect_linear_nonzero(u, v, w, src, dst, set.stagger, step, param, set.tracer);
  else
    cuda_advect_linear(u, v, w, src, dst, set.stagger, step, param, set.tracer);
}

// The same step on the host, by the kernel of the context's interpolation
// (advectLinear, advectCubic, advect_linear_nonzero): through the forward
// caches where all three are bound, which the step traces itself where they
// are dirty (the points BufferBacktrace would store, in one sweep instead of
// two).
void advect_on_host(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w, const FieldT<float>& s,
                    FieldT<float>& d, AdvectionBufferSet& set) {
  const TracerSettings tracing = tracer_settings(set, velocity_view(u, v, w), d.dims());
  with_advection_kernel(set.interpolation, [&](const auto& kernel) {
    if (!all_hold_data(set.forward_x, set.forward_y, set.forward_z)) {
      with_tracer_sources(tracing, [&](const auto& source) { kernel(d, s, source); }, true);
    } else if (set.forward_dirty) {
      for (MField* c : {&set.forward_x, &set.forward_y, &set.forward_z}) c->allocate(FIELD_MEMORY_CPU, d.dims());
      const CacheRows rows{&set.forward_x.cpu(), &set.forward_y.cpu(), &set.forward_z.cpu()};
      with_tracer_sources(tracing, [&](const auto& source) { kernel(d, s, source, &rows); }, true);
      set.forward_dirty = false;
    } else {
      check_cache_dims(set.forward_x, set.forward_y, set.forward_z, d.dims());
      kernel(d, s, cached_source(set.forward_x, set.forward_y, set.forward_z));
    }
  });
}

// The limited MacCormack correction of fwd into dst on the device.
void maccormack_on_device(CUDAField& u, CUDAField& v, CUDAField& w, CUDAField& src, CUDAField& fwd, CUDAField& dst,
                          const AdvectionBufferSet& set) {
  cuda_maccormack(u, v, w, dst, src, fwd, float(set.dt / set.dx), float(set.tracer_parameter), set.stagger,
                  set.tracer, set.interpolation);
}

// The same correction on the host: dirty caches traced first, then through
// the caches that are bound and the tracer for the rest; the outermost layer
// of dst becomes 0.
void maccormack_on_host(const FieldT<float>& u, const FieldT<float>& v, const FieldT<float>& w,
                        const FieldT<float>& s, const FieldT<float>& f, FieldT<float>& d, AdvectionBufferSet& set) {
  const VelocityView vel = velocity_view(u, v, w);
  const bool have_bwd = all_hold_data(set.backward_x, set.backward_y, set.backward_z);
  const bool have_fwd = all_hold_data(set.forward_x, set.forward_y, set.forward_z);
  if (have_bwd && set.backward_dirty) {
    trace_caches(set, vel, false, d.dims());
    set.backward_dirty = false;
  }
  if (have_fwd && set.forward_dirty) {
    trace_caches(set, vel, true, d.dims());
    set.forward_dirty = false;
  }
  if (have_fwd) check_cache_dims(set.forward_x, set.forward_y, set.forward_z, d.dims());
  if (have_fwd && have_bwd) check_cache_dims(set.backward_x, set.backward_y, set.backward_z, d.dims());
  const TracerSettings tracing = tracer_settings(set, vel, d.dims());
  with_sampler(set.interpolation, [&](auto sampler) {
    using S = typename correction_sampler<decltype(sampler)>::type;
    if (have_fwd && have_bwd) {
      maccormack_pass<S>(d, s, f, cached_source(set.forward_x, set.forward_y, set.forward_z),
                         cached_source(set.backward_x, set.backward_y, set.backward_z));
    } else if (have_fwd) {
      const CachedSource ps = cached_source(set.forward_x, set.forward_y, set.forward_z);
      with_tracer_sources(tracing, [&](const auto& qs) { maccormack_pass<S>(d, s, f, ps, qs); }, false);
    } else {
      with_tracer_sources(
          tracing, [&](const auto& ps, const auto& qs) { maccormack_pass<S>(d, s, f, ps, qs); }, true, false);
    }
  });
  set_border(d, 0.0f, 0);
}

}  // namespace

void BufferBacktrace(AdvectionBufferSet& set, bool forward, const VectorT<int, 3>& dims) {
  if (set.tracer < 0 || set.tracer > 2 || set.stagger < 0 || set.stagger > 3) return;
  trace_caches(set, velocity_view(set.u.cpu(), set.v.cpu(), set.w.cpu()), forward, dims);
}

void advect_field(MField& dst, const MField& src_in, AdvectionBufferSet& set) {
  // Refused before dst is touched, so a bad selector never hands out a
  // destination that holds whatever its pooled storage held before.
  check_advection_selectors(set);
  check_advection_operands(src_in, set);
  MField src = src_in;  // alias: moves made through it are the caller's too
  // dst takes src's dimensions on the thread's device before any operand
  // moves, so that a device without room for it costs no transfer.
  allocate_on_device(dst, computes_on_gpu(), src.dims());
  dispatch_fields([&](auto&... g) { advect_on_device(g..., set); }, [&](auto&... g) { advect_on_host(g..., set); },
                  set.u, set.v, set.w, src, output_like(dst, src));
  apply_boundary(dst, set);
}

void maccormack(MField& dst, const MField& src_in, const MField& fwd_in, AdvectionBufferSet& set) {
  check_advection_selectors(set);
  check_advection_operands(src_in, set);
  if (src_in.has_data() && fwd_in.has_data() && fwd_in.dims() != src_in.dims())
    throw FieldDimensionMismatchException(VLX_SOURCE_FILE, __LINE__);
  MField src = src_in;
  MField fwd = fwd_in;
  allocate_on_device(dst, computes_on_gpu(), src.dims());
  dispatch_fields([&](auto&... g) { maccormack_on_device(g..., set); },
                  [&](auto&... g) { maccormack_on_host(g..., set); }, set.u, set.v, set.w, src, fwd,
                  output_like(dst, src));
  apply_boundary(dst, set);
}

void advect_maccormack(MField& dst, const MField& src, AdvectionBufferSet& set) {
  check_advection_selectors(set);
  MField tmp;
  make_mfield(tmp, computes_on_gpu() ? 1 : 0, src.nx(), src.ny(), src.nz());
  advect_field(tmp, src, set);
  maccormack(dst, src, tmp, set);
  tmp.clear();
}

namespace {

// The fields of advect_fields can share one pass: on the host, several of
// one shape with data, both caches bound (MacCormack) or the forward one.
bool shares_one_pass(const MField* const* src, int count, bool with_maccormack, const AdvectionBufferSet& set) {
  if (count < 2 || computes_on_gpu()) return false;
  if (!all_hold_data(set.forward_x, set.forward_y, set.forward_z)) return false;
  if (with_maccormack && !all_hold_data(set.backward_x, set.backward_y, set.backward_z)) return false;
  for (int c = 0; c < count; ++c)
    if (!src[c]->has_data() || src[c]->memory_type() != FIELD_MEMORY_CPU || src[c]->dims() != src[0]->dims())
      return false;
  return true;
}

// advect_field of every src[c] into dst[c] (host grids of one shape) in
// one pass; the forward caches are filled by it where dirty.
void advect_fields_forward(const std::vector<FieldT<float>*>& d, const std::vector<const FieldT<float>*>& s,
                           AdvectionBufferSet& set) {
  const int count = int(d.size());
  const VectorT<int, 3> dims = s[0]->dims();
  with_sampler(set.interpolation, [&](auto sampler) {
    using S = decltype(sampler);
    if (set.forward_dirty) {
      for (MField* c : {&set.forward_x, &set.forward_y, &set.forward_z}) c->allocate(FIELD_MEMORY_CPU, dims);
      const CacheRows rows{&set.forward_x.cpu(), &set.forward_y.cpu(), &set.forward_z.cpu()};
      const VelocityView vel = velocity_view(set.u.cpu(), set.v.cpu(), set.w.cpu());
      with_tracer_sources(
          tracer_settings(set, vel, dims),
          [&](const auto& source) { advect_pass_fields<S>(d.data(), s.data(), count, source, &rows); }, true);
      set.forward_dirty = false;
    } else {
      check_cache_dims(set.forward_x, set.forward_y, set.forward_z, dims);
      advect_pass_fields<S>(d.data(), s.data(), count, cached_source(set.forward_x, set.forward_y, set.forward_z));
    }
  });
}

}  // namespace

void advect_fields(MField* const* dst, const MField* const* src, int count, bool with_maccormack,
                   AdvectionBufferSet& set) {
  if (!shares_one_pass(src, count, with_maccormack, set)) {
    for (int c = 0; c < count; ++c) {
      if (with_maccormack)
        advect_maccormack(*dst[c], *src[c], set);
      else
        advect_field(*dst[c], *src[c], set);
    }
    return;
  }
  check_advection_selectors(set);
  for (int c = 0; c < count; ++c) check_advection_operands(*src[c], set);
  const VectorT<int, 3> dims = src[0]->dims();
  // Aliases of the sources, as advect_field takes them.
  std::vector<MField> sources;
  for (int c = 0; c < count; ++c) sources.push_back(*src[c]);
  std::vector<const FieldT<float>*> s(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) s[size_t(c)] = &sources[size_t(c)].cpu();
  std::vector<FieldT<float>*> d(static_cast<size_t>(count));
  if (!with_maccormack) {
    for (int c = 0; c < count; ++c) {
      allocate_on_device(*dst[c], false, dims);
      d[size_t(c)] = &dst[c]->cpu();
    }
    advect_fields_forward(d, s, set);
    for (int c = 0; c < count; ++c) apply_boundary(*dst[c], set);
    return;
  }
  // The forward step into work fields, as advect_maccormack makes them.
  std::vector<MField> fwd(static_cast<size_t>(count));
  std::vector<const FieldT<float>*> f(static_cast<size_t>(count));
  for (int c = 0; c < count; ++c) {
    make_mfield(fwd[size_t(c)], 0, dims[0], dims[1], dims[2]);
    d[size_t(c)] = &fwd[size_t(c)].cpu();
    f[size_t(c)] = d[size_t(c)];
  }
  advect_fields_forward(d, s, set);
  for (int c = 0; c < count; ++c) apply_boundary(fwd[size_t(c)], set);
  // The correction, through both caches.
  if (set.backward_dirty) {
    BufferBacktrace(set, false, dims);
    set.backward_dirty = false;
  }
  check_cache_dims(set.forward_x, set.forward_y, set.forward_z, dims);
  check_cache_dims(set.backward_x, set.backward_y, set.backward_z, dims);
  for (int c = 0; c < count; ++c) {
    allocate_on_device(*dst[c], false, dims);
    d[size_t(c)] = &dst[c]->cpu();
  }
  const CachedSource ps = cached_source(set.forward_x, set.forward_y, set.forward_z);
  const CachedSource qs = cached_source(set.backward_x, set.backward_y, set.backward_z);
  with_sampler(set.interpolation, [&](auto sampler) {
    using S = typename correction_sampler<decltype(sampler)>::type;
    maccormack_pass_fields<S>(d.data(), s.data(), f.data(), count, ps, qs);
  });
  for (int c = 0; c < count; ++c) {
    set_border(*d[size_t(c)], 0.0f, 0);
    apply_boundary(*dst[c], set);
  }
}

float sample_linear(const FieldT<float>& grid, float x, float y, float z) {
  check_sampled_grid(grid);
  return sample_linear(grid_view(grid), x, y, z);
}
float sample_linear_nonzero(const FieldT<float>& grid, size_t base, float fx, float fy, float fz) {
  check_sampled_grid(grid);
  return sample_linear_nonzero(grid_view(grid), base, fx, fy, fz);
}
float sample_monotone_cubic(const FieldT<float>& grid, float x, float y, float z) {
  check_sampled_grid(grid);
  return sample_monotone_cubic_rows(grid_view(grid), x, y, z);
}

}  // namespace vlx
