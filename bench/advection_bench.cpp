// Semi-Lagrangian and MacCormack advection of a cell-centred field through a
// swirling staggered velocity (256^3), and the MacCormack self-advection of
// the staggered velocity as the velocity field runs it (128^3), beside the
// memory triad of the same run. Reports million cells per second
// ("Mcells/s"; for the velocity, samples of the three components).
// BM_SamplerTile times the samplers alone on the same points: trilinear,
// and monotone cubic at each vector width the processor runs; BM_TraceRows
// the departure points alone, RK2 at each width beside Euler; BM_LimiterRows
// the MacCormack limiter alone at each width beside the SSE code. The other
// benchmarks run at the width of the processor, capped by VLX_VECTOR_WIDTH
// (sse, avx2 or avx512): VLX_VECTOR_WIDTH=avx2 advection_bench times the
// AVX2 kernels on a processor that also has AVX-512.
// BM_ChannelsPass: four channels one at a time against one pass for all.
// Filters: BM_Triad, BM_SemiLagrangian, BM_SemiLagrangian128, BM_MacCormack,
// BM_MacCormackCorrection, BM_VelocityMacCormack, BM_SamplerTile,
// BM_ChannelsPass, BM_TraceRows, BM_LimiterRows.
#include <benchmark/benchmark.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <vector>

#include "Core/math/mfield.h"
#include "Core/simulation/cpu_advection.h"
#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/cpu_advection_loops.h"
#include "Core/simulation/cpu_advection_rk2.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/util/parallel.h"
#include "bench/triad.h"

using namespace vlx;
using vlx_bench::Threads;

namespace {

std::shared_ptr<FieldT<float>> grid(int nx, int ny, int nz, float (*f)(float, float, float, int), float ox,
                                    float oy, float oz, int n) {
  auto g = std::make_shared<FieldT<float>>(nx, ny, nz);
  parallel_for_rows(0, ny, 0, nz, nx, [&](int j, int k) {
    for (int i = 0; i < nx; ++i) (*g)(i, j, k) = f(i + ox, j + oy, k + oz, n);
  });
  return g;
}

// A swirl about the z axis with a slow vertical wave, up to ~2 cells/step at
// 256^3 (scaled with the grid).
float swirl_u(float, float y, float z, int n) {
  return (-0.015f * (y - n / 2) + 0.2f * std::sin(z * 0.05f)) * (n / 256.0f);
}
float swirl_v(float x, float, float z, int n) {
  return (0.015f * (x - n / 2) + 0.2f * std::cos(z * 0.04f)) * (n / 256.0f);
}
float swirl_w(float x, float y, float, int n) { return 0.5f * std::sin(x * 0.03f) * std::cos(y * 0.03f) * (n / 256.0f); }
float blob(float x, float y, float z, int n) {
  const float dx = x - n * 0.39f, dy = y - n * 0.5f, dz = z - n * 0.5f;
  return std::exp(-(dx * dx + dy * dy + dz * dz) / (800.0f * (n / 256.0f) * (n / 256.0f)));
}

struct Setup {
  int n;
  AdvectionBufferSet set;
  SimulationParameters params;
  MField src, dst;
  Setup(int n_, int interpolation, int tracer) : n(n_) {
    set.u = MField(grid(n + 1, n, n, swirl_u, -0.5f, 0, 0, n));
    set.v = MField(grid(n, n + 1, n, swirl_v, 0, -0.5f, 0, n));
    set.w = MField(grid(n, n, n + 1, swirl_w, 0, 0, -0.5f, n));
    set.dt = 1.0;
    set.dx = 1.0;
    set.scheme = 0;
    set.interpolation = interpolation;
    set.tracer = tracer;
    set.stagger = 3;
    set.params = &params;
    src = MField(grid(n, n, n, blob, 0, 0, 0, n));
  }
};

void rate(benchmark::State& state, double cells) {
  state.counters["Mcells/s"] = benchmark::Counter(cells * double(state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

constexpr int kN = 256;

void run(benchmark::State& state, bool mac, int n = kN) {
  Threads t(int(state.range(0)));
  Setup s(n, int(state.range(1)), int(state.range(2)));
  for (auto _ : state) {
    if (mac)
      advect_maccormack(s.dst, s.src, s.set);
    else
      advect_field(s.dst, s.src, s.set);
    benchmark::DoNotOptimize(s.dst.cpu().data());
  }
  rate(state, double(n) * n * n);
}

void BM_Triad(benchmark::State& state) { vlx_bench::triad(state); }

void BM_SemiLagrangian(benchmark::State& state) { run(state, false); }
// The tracers' cost at 128^3 (RK2 against Euler), all cores.
void BM_SemiLagrangian128(benchmark::State& state) { run(state, false, 128); }

// The correction alone, on a forward step made once.
void BM_MacCormackCorrection(benchmark::State& state) {
  Threads t(int(state.range(0)));
  Setup s(kN, int(state.range(1)), int(state.range(2)));
  MField fwd;
  advect_field(fwd, s.src, s.set);
  for (auto _ : state) {
    maccormack(s.dst, s.src, fwd, s.set);
    benchmark::DoNotOptimize(s.dst.cpu().data());
  }
  rate(state, double(kN) * kN * kN);
}
void BM_MacCormack(benchmark::State& state) { run(state, true); }

// The velocity's MacCormack self-advection at 128^3, as the velocity field
// runs it: u, v, w in turn from the old velocity, forward departure caches
// bound and marked dirty before each component.
void BM_VelocityMacCormack(benchmark::State& state) {
  constexpr int n = 128;
  Threads t(int(state.range(0)));
  Setup s(n, int(state.range(1)), int(state.range(2)));
  s.set.scheme = 1;
  MField result[3];
  const MField comp[3] = {s.set.u, s.set.v, s.set.w};
  for (auto _ : state) {
    s.set.forward_x.allocate(FIELD_MEMORY_CPU, comp[0].dims());
    s.set.forward_y.allocate(FIELD_MEMORY_CPU, comp[0].dims());
    s.set.forward_z.allocate(FIELD_MEMORY_CPU, comp[0].dims());
    for (int c = 0; c < 3; ++c) {
      s.set.stagger = c;
      advect_maccormack(result[c], comp[c], s.set);
      s.set.forward_dirty = true;
      s.set.backward_dirty = true;
    }
    benchmark::DoNotOptimize(result[2].cpu().data());
  }
  rate(state, 3.0 * n * n * n);
}

// Four channels' MacCormack advection at 128^3 through one context with both
// departure caches bound (dirty at the start of each substep), as the
// velocity field advects the channels: pass 0 one channel at a time
// (advect_maccormack each), 1 all four in one pass (advect_fields).
void BM_ChannelsPass(benchmark::State& state) {
  constexpr int n = 128;
  Threads t(int(state.range(0)));
  const bool together = state.range(2) != 0;
  Setup s(n, int(state.range(1)), 1);
  s.set.scheme = 1;
  MField src[4], dst[4];
  for (int c = 0; c < 4; ++c) {
    src[c] = MField(grid(n, n, n, blob, 2.0f * c, -1.5f * c, c, n));
  }
  MField* d[4] = {&dst[0], &dst[1], &dst[2], &dst[3]};
  const MField* f[4] = {&src[0], &src[1], &src[2], &src[3]};
  for (auto _ : state) {
    for (MField* c : {&s.set.forward_x, &s.set.forward_y, &s.set.forward_z, &s.set.backward_x, &s.set.backward_y,
                      &s.set.backward_z})
      c->allocate(FIELD_MEMORY_CPU, src[0].dims());
    s.set.forward_dirty = true;
    s.set.backward_dirty = true;
    if (together) {
      advect_fields(d, f, 4, true, s.set);
    } else {
      for (int c = 0; c < 4; ++c) advect_maccormack(dst[c], src[c], s.set);
    }
    benchmark::DoNotOptimize(dst[3].cpu().data());
  }
  rate(state, 4.0 * n * n * n);
}

// The samplers on the departure points of the swirl at 256^3, as the
// advection loops sample: trilinear a row tile at a time, the monotone cubic
// a block of tiles of kCubicBlockRows neighbouring rows at a time. Sampler 0
// trilinear, 1 + w the monotone cubic at vector width w (0 sse, 1 avx2, 2
// avx512). Points are made once; the figure is the sampling alone.
void BM_SamplerTile(benchmark::State& state) {
  Threads t(int(state.range(0)));
  const int sampler = int(state.range(1));
  if (sampler > 0 && VectorIsa(sampler - 1) > processor_vector_isa()) {
    state.SkipWithError("this processor does not run that width");
    return;
  }
  Setup s(kN, 0, 0);
  const FieldT<float>& src = s.src.cpu();
  const GridView g = grid_view(src);
  const int n = kN, rows = (n - 2) * (n - 2), len = n - 2;
  static std::vector<float> px, py, pz;
  if (px.empty()) {
    const VelocityView vel{grid_view(s.set.u.cpu()), grid_view(s.set.v.cpu()), grid_view(s.set.w.cpu())};
    const EulerTracer e = make_tracer<EulerTracer>(vel, 1.0, 1.0, 0.0, true, src.dims());
    px.resize(size_t(rows) * len);
    py.resize(px.size());
    pz.resize(px.size());
    parallel_for(0, rows, 1, [&](long b, long e2) {
      for (long r = b; r < e2; ++r) {
        const int j = 1 + int(r % (n - 2)), k = 1 + int(r / (n - 2));
        const size_t o = size_t(r) * len;
        source_rows(TracerSource<EulerTracer, 3>{e}, j, k, 1, len, &px[o], &py[o], &pz[o]);
      }
    });
  }
  std::vector<float> out(px.size());
  const int block = sampler == 0 ? 1 : kCubicBlockRows;
  for (auto _ : state) {
    // Slice by slice (rows k * len ... of the points), blocks of rows.
    parallel_for(0, n - 2, 1, [&](long kb, long ke) {
      for (long k = kb; k < ke; ++k)
        for (int j0 = 0; j0 < n - 2; j0 += block) {
          const int nrows = std::min(block, n - 2 - j0);
          for (int i0 = 0; i0 < len; i0 += kCubicTileMax) {
            const size_t o = (size_t(k) * (n - 2) + size_t(j0)) * len + size_t(i0);
            const int m = std::min(kCubicTileMax, len - i0);
            if (sampler == 0) {
              trilinear_tile<true>(g, &px[o], &py[o], &pz[o], m, &out[o]);
            } else {
              float* to = &out[o];
              sample_monotone_cubic_block(VectorIsa(sampler - 1), &g, 1,
                                          CubicBlock{&px[o], &py[o], &pz[o], len, nrows, m}, &to, size_t(len));
            }
          }
        }
    });
    benchmark::DoNotOptimize(out.data());
  }
  rate(state, double(rows) * len);
}

void sampler_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "sampler"});
  for (int t : {1, 2, 8})
    for (int sampler : {0, 1, 2, 3}) b->Args({t, sampler});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void channels_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "interp", "pass"});
  for (int t : {parallel_max_threads(), 2})
    for (int interp : {1, 0})
      for (int pass : {0, 1}) b->Args({t, interp, pass});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void args(benchmark::internal::Benchmark* b) {
  const int all = parallel_max_threads();
  b->ArgNames({"threads", "interp", "tracer"});
  for (int t : {all, 1})
    for (int interp : {0, 1})
      for (int tracer : {0, 1}) b->Args({t, interp, tracer});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void args128(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "interp", "tracer"});
  for (int interp : {0, 1})
    for (int tracer : {0, 1}) b->Args({parallel_max_threads(), interp, tracer});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void velocity_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "interp", "tracer"});
  for (int t : {2, 1, 8})
    for (int interp : {0, 1})
      for (int tracer : {0, 1}) b->Args({t, interp, tracer});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The departure points alone of the velocity's u faces at 128^3, row tiles
// as the advection loops make them: tracer 0 Euler (the reference), 1 RK2 at
// vector width w (0 the portable SSE code, 1 avx2, 2 avx512).
void BM_TraceRows(benchmark::State& state) {
  constexpr int n = 128;
  Threads t(int(state.range(0)));
  const int tracer = int(state.range(1));
  const VectorIsa isa = VectorIsa(state.range(2));
  if (isa > processor_vector_isa()) {
    state.SkipWithError("this processor does not run that width");
    return;
  }
  Setup s(n, 0, tracer);
  const VelocityView vel{grid_view(s.set.u.cpu()), grid_view(s.set.v.cpu()), grid_view(s.set.w.cpu())};
  const VectorT<int, 3> dims = s.set.u.dims();
  FieldT<float> cx(dims[0], dims[1], dims[2]), cy(dims[0], dims[1], dims[2]), cz(dims[0], dims[1], dims[2]);
  const EulerTracer euler = make_tracer<EulerTracer>(vel, 1.0, 1.0, 0.0, true, dims);
  const RK2Tracer rk2 = make_tracer<RK2Tracer>(vel, 1.0, 1.0, 0.0, true, dims);
  for (auto _ : state) {
    parallel_for(1, dims[2] - 1, 1, [&](long kb, long ke) {
      for (int k = int(kb); k < int(ke); ++k)
        for (int j = 1; j < dims[1] - 1; ++j) {
          const size_t b = cx.index(1, j, k);
          float *x = cx.data() + b, *y = cy.data() + b, *z = cz.data() + b;
          const int len = dims[0] - 2;
          if (tracer == 0) {
            source_rows(TracerSource<EulerTracer, 0>{euler}, j, k, 1, len, x, y, z);
          } else {
            const VelocityRows rows = velocity_rows<0>(vel, j, k);
            if (isa == VectorIsa::sse || !rk2_rows_wide(isa, 0, rk2, rows, j, k, 1, len, x, y, z))
              rk2_rows_portable<0>(rk2, rows, j, k, 1, len, x, y, z);
          }
        }
    });
    benchmark::DoNotOptimize(cx.data());
  }
  rate(state, double(dims[0] - 2) * (dims[1] - 2) * (dims[2] - 2));
}

void trace_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "tracer", "width"});
  for (int t : {2, 1, 8}) {
    b->Args({t, 0, 0});
    for (int w : {0, 1, 2}) b->Args({t, 1, w});
  }
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

// The MacCormack limiter alone on the velocity's u faces at 128^3, row
// tiles as the MacCormack pass gives them (P and Q the RK2 points of both
// directions, fwd the faces one Euler step on): at vector width w (0 the
// portable SSE code, the reference; 1 avx2, 2 avx512).
void BM_LimiterRows(benchmark::State& state) {
  constexpr int n = 128;
  Threads t(int(state.range(0)));
  const VectorIsa isa = VectorIsa(state.range(1));
  if (isa > processor_vector_isa()) {
    state.SkipWithError("this processor does not run that width");
    return;
  }
  Setup s(n, 0, 1);
  const VelocityView vel{grid_view(s.set.u.cpu()), grid_view(s.set.v.cpu()), grid_view(s.set.w.cpu())};
  const VectorT<int, 3> dims = s.set.u.dims();
  auto cache = [&] { return FieldT<float>(dims[0], dims[1], dims[2]); };
  FieldT<float> px = cache(), py = cache(), pz = cache(), qx = cache(), qy = cache(), qz = cache();
  FieldT<float> fwd = cache(), back = cache(), out = cache();
  trace_pass(px, py, pz, TracerSource<RK2Tracer, 0>{make_tracer<RK2Tracer>(vel, 1.0, 1.0, 0.0, true, dims)});
  trace_pass(qx, qy, qz, TracerSource<RK2Tracer, 0>{make_tracer<RK2Tracer>(vel, -1.0, 1.0, 0.0, true, dims)});
  const EulerTracer euler = make_tracer<EulerTracer>(vel, 1.0, 1.0, 0.0, true, dims);
  advect_pass<LinearSampler>(fwd, s.set.u.cpu(), TracerSource<EulerTracer, 0>{euler});
  advect_pass<LinearSampler>(back, fwd, CachedSource{grid_view(qx), grid_view(qy), grid_view(qz)});
  const GridView src = grid_view(s.set.u.cpu()), f = grid_view(fwd);
  for (auto _ : state) {
    parallel_for(1, dims[2] - 1, 1, [&](long kb, long ke) {
      for (int k = int(kb); k < int(ke); ++k)
        for (int j = 1; j < dims[1] - 1; ++j) {
          const size_t b = px.index(1, j, k);
          const int len = dims[0] - 2;
          const float* fv = fwd.data() + b;
          const float* c = s.set.u.cpu().data() + b;
          if (isa == VectorIsa::sse ||
              !maccormack_limited_wide(isa, src, f, fv, c, px.data() + b, py.data() + b, pz.data() + b, qx.data() + b,
                                       qy.data() + b, qz.data() + b, back.data() + b, len, out.data() + b))
            maccormack_limited_tile_portable(src, f, fv, c, px.data() + b, py.data() + b, pz.data() + b,
                                             qx.data() + b, qy.data() + b, qz.data() + b, back.data() + b, len,
                                             out.data() + b);
        }
    });
    benchmark::DoNotOptimize(out.data());
  }
  rate(state, double(dims[0] - 2) * (dims[1] - 2) * (dims[2] - 2));
}

void limiter_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"threads", "width"});
  for (int t : {1, 2, 8})
    for (int w : {0, 1, 2}) b->Args({t, w});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

// The departure points alone (Euler, and RK2 at each vector width).
BENCHMARK(BM_TraceRows)->Apply(trace_args);
// The MacCormack limiter alone, at each vector width.
BENCHMARK(BM_LimiterRows)->Apply(limiter_args);
BENCHMARK(BM_Triad)->ArgName("threads")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SemiLagrangian)->Apply(args);
BENCHMARK(BM_SemiLagrangian128)->Apply(args128);
BENCHMARK(BM_MacCormack)->Apply(args);
BENCHMARK(BM_MacCormackCorrection)->Apply(args);
BENCHMARK(BM_VelocityMacCormack)->Apply(velocity_args);
BENCHMARK(BM_SamplerTile)->Apply(sampler_args);
BENCHMARK(BM_ChannelsPass)->Apply(channels_args);
BENCHMARK_MAIN();
