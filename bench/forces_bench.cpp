// The forces and the scalar channels of one substep at 128^3, each beside one
// pressure projection of the same grid measured in the same iteration: the
// vorticity confinement's apply (curl, force, face transfer), the curl
// noise's apply with three octaves, and the four channels' advection,
// dissipation (the fuel with its curve and four couplings) and diffusion.
// Counters: milliseconds per part and each part's share of the projection.
// CurlNoise: the curl noise operator beside the plain per-cell loop.
//
//   solver_forces_bench --benchmark_filter='Forces/128/8'   (size/threads)
//   solver_forces_bench --benchmark_filter='CurlNoise/n:128/method:./octaves:1/threads:2'
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/field_ops.h"
#include "Core/math/field_pool.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/math/rational_spline.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/curl_noise.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/vorticity_confinement.h"
#include "Core/simulation/vorticity_operators.h"
#include "Core/util/parallel.h"
#include "bench/swirl_flow.h"
#include "tests/solver_headless.h"

using namespace vlx;

namespace {

using bench::fill_face;
using bench::now;

template <class T>
T& emitter(solvertest::HeadlessManager& m) {
  for (const auto& e : m.get_emitters())
    if (auto* t = dynamic_cast<T*>(e.get())) return *t;
  std::abort();
}

void BM_Forces(benchmark::State& state) {
  const int n = int(state.range(0));
  const int threads = int(state.range(1));
  const int saved_threads = parallel_max_threads();
  set_parallel_max_threads(threads);

  solvertest::HeadlessManager m;
  SimulationParameters& p = m.parameters();
  p.container_bounds = AABBoxT<int, 3>({{0, 0, 0}}, {{n - 1, n - 1, n - 1}});
  p.adaptive_container = false;
  p.start_frame.rate = Rational(24, 1);
  std::map<std::string, std::shared_ptr<ScalarFluidChannel>> ch;
  for (const std::string& name : {kTemperatureChannel, kDensityChannel, kFuelChannel, kBurnChannel}) {
    ch[name] = std::make_shared<ScalarFluidChannel>(&m, name);
    m.add_module(ch[name]);
    p.simulated_channels.insert(name);
  }
  // A 1 m box at 24 frames per second.
  p.voxel_size = 1.0 / double(n);
  p.step_duration = 1.0 / 24.0;
  p.frame_duration = 1.0 / 24.0;
  p.pressure_tolerance = 0.01;
  p.pressure_cycles = 100;
  p.vorticity_strength = 2.0;
  p.curl_noise_strength = 0.5f;
  p.curl_noise_octaves = 3.0f;
  p.curl_noise_base_frequency = 0.05f;
  RationalSpline curve;
  curve.add_knot(0.0f, 0.0f, 0, 0);
  curve.add_knot(1.0f, 1.0f, 0, 0);
  curve.update();
  for (auto& [name, c] : ch) {
    ChannelParameters& cp = p.channel_parameters[name];
    cp.dissipation = 0.2;
    cp.diffusion = 1e-3;  // a kernel of a few taps
  }
  p.channel_parameters[kTemperatureChannel].buoyancy = 2.0;
  ChannelParameters& fuel = p.channel_parameters[kFuelChannel];
  fuel.dissipation_mode = 0;
  fuel.dissipation = 1.0;
  fuel.curve_channel = kTemperatureChannel;
  fuel.curve = curve;
  fuel.curve_blur_radius = 2.0 * p.voxel_size;
  fuel.couplings[kBurnChannel] = ChannelCoupling{1.0, false};
  fuel.couplings[kDivergenceChannel] = ChannelCoupling{0.1, true};
  fuel.couplings[kTemperatureChannel] = ChannelCoupling{1.0, false};
  fuel.couplings[kDensityChannel] = ChannelCoupling{0.5, true};
  m.create_default_modules();
  m.adapt_container(AABBoxT<int, 3>());

  VelocityField& vel = *m.get_velocity();
  VelocityProjection& prj = *m.velocity_projection();
  FieldT<float> start[3];
  MField* comp[3] = {&vel.u, &vel.v, &vel.w};
  for (int a = 0; a < 3; ++a) {
    start[a].resize(comp[a]->dims());
    fill_face(start[a], a, n, float(p.voxel_size / p.step_duration));
  }
  int index = 0;
  std::vector<std::shared_ptr<FieldT<float>>> initial;
  for (const auto& c : m.get_channels()) {
    auto g = std::make_shared<FieldT<float>>(n, n, n);
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) (*g)(i, j, k) = std::fabs(std::sin(0.1f * float(i + 2 * j + 3 * k + 7 * index)));
    initial.push_back(g);
    (void)c;
    ++index;
  }

  double t_projection = 0, t_confinement = 0, t_noise = 0, t_advect = 0, t_dissipate = 0, t_diffuse = 0, t_fuel = 0;
  int64_t steps = 0;
  MField no_divergence;
  for (auto _ : state) {
    state.PauseTiming();
    for (size_t c = 0; c < m.get_channels().size(); ++c)
      copy_field(static_cast<ScalarFluidChannel&>(*m.get_channels()[c]).value.cpu(), *initial[c]);
    for (int a = 0; a < 3; ++a) copy_field(comp[a]->cpu(), start[a]);
    vel.velocity_is_zero = false;
    vel.max_velocity_dirty = true;
    for (const auto& mod : m.get_modules()) mod->begin_update();
    state.ResumeTiming();

    const double t0 = now();
    vel.begin_advection();
    for (const auto& c : m.get_channels()) c->advect(vel);
    vel.end_advection();
    const double t1 = now();
    for (const auto& c : m.get_channels()) c->diffuse();
    const double t2 = now();
    double fuel_time = 0.0;
    for (const auto& c : m.get_channels()) {
      const double a = now();
      c->dissipate();
      if (c->name() == kFuelChannel) fuel_time += now() - a;
    }
    const double t3 = now();
    emitter<VorticityConfinement>(m).apply(vel);
    const double t4 = now();
    emitter<CurlNoise>(m).apply(vel);
    const double t5 = now();
    prj.project(vel, no_divergence);
    const double t6 = now();
    for (const auto& mod : m.get_modules()) mod->after_sources();
    for (const auto& mod : m.get_modules()) mod->end_update();

    t_advect += t1 - t0;
    t_diffuse += t2 - t1;
    t_dissipate += t3 - t2;
    t_fuel += fuel_time;
    t_confinement += t4 - t3;
    t_noise += t5 - t4;
    t_projection += t6 - t5;
    ++steps;
  }
  const double k = 1000.0 / double(std::max<int64_t>(1, steps));
  state.counters["projection_ms"] = t_projection * k;
  state.counters["confinement_ms"] = t_confinement * k;
  state.counters["curl_noise_ms"] = t_noise * k;
  state.counters["channels_advect_ms"] = t_advect * k;
  state.counters["channels_dissipate_ms"] = t_dissipate * k;
  state.counters["channels_diffuse_ms"] = t_diffuse * k;
  // The fuel's part: its curve input (copy and blur), its curve-limited
  // amount and its own clamp.
  state.counters["fuel_dissipate_ms"] = t_fuel * k;
  state.counters["confinement_share"] = t_confinement / t_projection;
  state.counters["dissipate_share"] = t_dissipate / t_projection;
  set_parallel_max_threads(saved_threads);
  purge_field_pools();
}

// The confinement's three operators on CPU grids beside one element-wise
// pass over a cell grid (a * x), the memory-bound floor of a grid pass.
void BM_ConfinementParts(benchmark::State& state) {
  const int n = int(state.range(0));
  const int threads = int(state.range(1));
  const int saved_threads = parallel_max_threads();
  set_parallel_max_threads(threads);
  FieldT<float> u(n + 1, n, n), v(n, n + 1, n), w(n, n, n + 1), cx(n, n, n), cy(n, n, n), cz(n, n, n), m(n, n, n);
  fill_face(u, 0, n, 1.0f);
  fill_face(v, 1, n, 1.0f);
  fill_face(w, 2, n, 1.0f);
  double t_curl = 0, t_force = 0, t_transfer = 0, t_pass = 0;
  int64_t steps = 0;
  for (auto _ : state) {
    const double t0 = now();
    VelocityCurl(cx, cy, cz, m, u, v, w, 1.0 / n);
    const double t1 = now();
    VorticityConfinementForce(cx, cy, cz, m, 0.01);
    const double t2 = now();
    add_center_force_to_mac(u, v, w, cx, cy, cz, 0.02f);
    const double t3 = now();
    scal(m, m, 0.5f);
    const double t4 = now();
    t_curl += t1 - t0;
    t_force += t2 - t1;
    t_transfer += t3 - t2;
    t_pass += t4 - t3;
    ++steps;
  }
  const double k = 1000.0 / double(std::max<int64_t>(1, steps));
  state.counters["curl_ms"] = t_curl * k;
  state.counters["force_ms"] = t_force * k;
  state.counters["transfer_ms"] = t_transfer * k;
  state.counters["one_pass_ms"] = t_pass * k;
  set_parallel_max_threads(saved_threads);
}

// The curl noise at 128^3 against its reference, the plain loop of the
// per-cell formula (curl_noise_cell of every cell, slices shared out as the
// operator shares them): method 0 the plain loop, 1 the operator (its row
// loop, in 256-bit vectors where the processor runs them; VLX_VECTOR_WIDTH
// caps the width). Octaves 1 with the main job's scale at 128^3 (0.16 world
// units of a 4-unit box), 3 with a finer one. Counter: milliseconds per call.
void BM_CurlNoise(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool plain = state.range(1) == 0;
  const int octaves = int(state.range(2));
  const int threads = int(state.range(3));
  const int saved_threads = parallel_max_threads();
  set_parallel_max_threads(threads);
  WaveletNoise noise;
  noise.size = 64;
  noise.init_tile(true, false);
  noise.set_time(0.0f, 0.37f);
  CurlNoiseSettings s;
  s.base_frequency = octaves == 1 ? float((4.0 / n) / 0.16) : 0.05f;
  s.octaves = float(octaves);
  s.strength = 0.2f;
  s.falloff = 0.56f;
  RationalSpline none;
  FieldT<float> x(n, n, n), y(n, n, n), z(n, n, n);
  const GridView tile = view_of(noise.tile());
  for (auto _ : state) {
    if (plain) {
      parallel_for_dynamic(0, n, 1, [&](long kb, long ke) {
        for (int k = int(kb); k < int(ke); ++k)
          for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
              float out[3];
              curl_noise_cell(tile, i, j, k, s.strength, s.base_frequency, octaves, s.falloff, out);
              x(i, j, k) = out[0];
              y(i, j, k) = out[1];
              z(i, j, k) = out[2];
            }
      });
    } else {
      curl_noise(x, y, z, nullptr, none, noise, s);
    }
    benchmark::DoNotOptimize(x.data());
  }
  set_parallel_max_threads(saved_threads);
}

}  // namespace

BENCHMARK(BM_CurlNoise)
    ->Name("CurlNoise")
    ->ArgsProduct({{128}, {0, 1}, {1, 3}, {1, 2, 8}})
    ->ArgNames({"n", "method", "octaves", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK(BM_Forces)

    ->Name("Forces")
    ->ArgsProduct({{128}, {8, 2}})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK(BM_ConfinementParts)
    ->Name("ConfinementParts")
    ->ArgsProduct({{128}, {8, 2}})
    ->ArgNames({"n", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

BENCHMARK_MAIN();
