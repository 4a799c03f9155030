// One fluid substep at 128^3 on a swirling velocity: four scalar channels
// through the velocity field's shared advection context and the velocity's
// self-advection (MacCormack, linear or cubic), then the pressure projection
// to the tolerance. Counters: milliseconds per phase, the solve's cycles and
// the grid memory per cell (the field pool holds every grid the substep has
// needed at once).
//
//   solver_bench --benchmark_filter='Substep/128/0/8'   (size/cubic/threads)
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/field_ops.h"
#include "Core/math/field_pool.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/util/parallel.h"
#include "bench/swirl_flow.h"
#include "tests/solver_headless.h"

using namespace vlx;

namespace {

using bench::fill_face;
using bench::now;

void BM_Substep(benchmark::State& state) {
  const int n = int(state.range(0));
  const bool cubic = state.range(1) != 0;
  const int threads = int(state.range(2));
  const int saved_threads = parallel_max_threads();
  set_parallel_max_threads(threads);

  solvertest::ContainerRun run(n);
  SimulationParameters& p = run.m.parameters();
  p.velocity_advection = ADVECTION_MACCORMACK;
  p.channel_advection = ADVECTION_MACCORMACK;
  p.advection_interpolation = cubic ? ADVECTION_CUBIC : ADVECTION_LINEAR;
  p.advection_tracer = ADVECTION_RK2;
  // A 1 m box at 24 frames per second; the swirl's voxels per step become
  // metres per second.
  p.voxel_size = 1.0 / double(n);
  p.step_duration = 1.0 / 24.0;
  p.pressure_tolerance = 0.01;
  p.pressure_cycles = 100;
  const char* names[4] = {"density", "temperature", "fuel", "burn"};
  for (const char* c : names) p.simulated_channels.insert(c);

  VelocityField& vel = *run.m.get_velocity();
  VelocityProjection& prj = *run.m.velocity_projection();
  FieldT<float> start[3];
  MField* comp[3] = {&vel.u, &vel.v, &vel.w};
  for (int a = 0; a < 3; ++a) {
    start[a].resize(comp[a]->dims());
    fill_face(start[a], a, n);
    scal(start[a], start[a], float(p.voxel_size / p.step_duration));
  }
  std::vector<MField> channels(4);
  for (int c = 0; c < 4; ++c) {
    channels[size_t(c)].allocate(FIELD_MEMORY_CPU, VectorT<int, 3>{{n, n, n}});
    FieldT<float>& g = channels[size_t(c)].cpu();
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) g(i, j, k) = std::fabs(std::sin(0.1f * float(i + 2 * j + 3 * k + 7 * c)));
  }

  double t_channels = 0, t_self = 0, t_rhs = 0, t_solve = 0, t_gradient = 0, t_walls = 0, t_total = 0, cycles = 0;
  int64_t steps = 0;
  MField no_divergence;
  for (auto _ : state) {
    state.PauseTiming();
    for (int a = 0; a < 3; ++a) copy_field(comp[a]->cpu(), start[a]);
    vel.velocity_is_zero = false;
    vel.max_velocity_dirty = true;
    state.ResumeTiming();

    const double t0 = now();
    vel.begin_advection();
    // Queued and advected together, as the channel stage of a substep does.
    for (MField& c : channels) vel.queue_channel(c);
    vel.advect_queued_channels();
    vel.end_advection();
    const double t1 = now();
    vel.advect();
    const double t2 = now();
    prj.project(vel, no_divergence);
    const double t3 = now();

    const PressureSolveResult& r = prj.last_solve;
    t_channels += t1 - t0;
    t_self += t2 - t1;
    t_rhs += r.rhs_seconds;
    t_solve += r.solve_seconds;
    t_gradient += r.gradient_seconds;
    t_walls += (t3 - t2) - (r.rhs_seconds + r.solve_seconds + r.gradient_seconds);
    t_total += t3 - t0;
    cycles += r.cycles;
    ++steps;
  }
  const double k = 1000.0 / double(std::max<int64_t>(1, steps));
  const double cells = double(n) * n * n;
  state.counters["channels_ms"] = t_channels * k;
  state.counters["self_advect_ms"] = t_self * k;
  state.counters["divergence_ms"] = t_rhs * k;
  state.counters["solve_ms"] = t_solve * k;
  state.counters["cycles"] = cycles / double(std::max<int64_t>(1, steps));
  state.counters["gradient_walls_ms"] = (t_gradient + t_walls) * k;
  state.counters["projection_ms"] = (t_rhs + t_solve + t_gradient + t_walls) * k;
  state.counters["substep_ms"] = t_total * k;
  state.counters["residual"] = prj.last_solve.residual;
  state.counters["pool_bytes_per_cell"] = double(cpu_field_pool()->bytes()) / cells;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["max_rss_bytes_per_cell"] = double(ru.ru_maxrss) * 1024.0 / cells;
  set_parallel_max_threads(saved_threads);
  purge_field_pools();
}

}  // namespace

BENCHMARK(BM_Substep)
    ->Name("Substep")
    ->ArgsProduct({{128}, {0, 1}, {8, 2}})
    ->ArgNames({"n", "cubic", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
