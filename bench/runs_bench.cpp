// One frame step of the default plume at 128^3 (fixed container), through
// the whole pipeline: substeps by the CFL condition, the frame stored into
// the cache folder behind the run. Counters: milliseconds per frame and per
// substep, the frame step's timing keys per frame, the share of "sav" in
// "tot", the process's processor time per frame, and the peak memory beside the run's workspace estimate. The
// reference of the same session is solver_bench's Substep benchmark.
//
//   runs_bench --benchmark_filter='PlumeFrame/n:128/threads:8/cache:1'
// (cache:0 computes the same frames and stores none: the writer's cost is
// the difference)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <string>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/math/field_pool.h"
#include "Core/util/parallel.h"
#include "Headless/headless_simulation.h"
#include "tests/support/pipeline_state_access.h"
#include "tools/solvane/plume_scene.h"

using namespace vlx;

namespace {

// User and system time of the whole process.
double process_cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  auto sec = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
  return sec(ru.ru_utime) + sec(ru.ru_stime);
}

const char* const kKeys[] = {"src", "sol", "res", "beg", "cad", "cna", "vad", "vna", "prj", "sav", "tot"};

void BM_PlumeFrame(benchmark::State& state) {
  const int n = int(state.range(0));
  const int threads = int(state.range(1));
  const bool cached = state.range(2) != 0;
  const int saved_threads = parallel_max_threads();
  set_parallel_max_threads(threads);
  const std::string dir = "/tmp/runs_bench_" + std::to_string(::getpid());
  {
    auto container = std::make_shared<headless::HeadlessContainer>();
    solvane::configure_plume(*container, solvane::PlumeSettings{n, 100000});
    // Until the sources emit, a wind against the closed walls keeps the flow
    // developed: 2 substeps per frame.
    container->settings.wind_speed = 2.0;
    container->settings.wind_direction = {{0.6, 0.8, 0.0}};
    container->cache_parent = boost::filesystem::path(dir).parent_path().string();
    container->cache_name = boost::filesystem::path(dir).filename().string();
    headless::HeadlessSimulation sim(container);
    sim.install_channels = solvane::install_plume_channels;
    sim.make_groups = solvane::make_plume_groups;
    if (!sim.start_simulation()) {
      state.SkipWithError("the run did not start");
      return;
    }
    // Without the cache (the reference of the frame writer's cost) the
    // frames are computed and not stored.
    if (!cached) sim.parameters().cache.reset();
    // The initial state, then frames until the flow has developed.
    for (int i = 0; i < 4; ++i) sim.step_frame();
    vlx::PipelineStateAccess::frame_timings(sim).clear();
    const double cpu0 = process_cpu_seconds();
    for (auto _ : state)
      if (!sim.step_frame()) state.SkipWithError("the frame step ended the run");
    const double cpu = process_cpu_seconds() - cpu0;

    std::map<std::string, double> sum;
    double steps = 0;
    for (const auto& t : sim.get_frame_timings()) {
      for (const char* k : kKeys) sum[k] += t->timings[k];
      steps += t->steps;
    }
    const double frames = double(std::max<size_t>(1, sim.get_frame_timings().size()));
    for (const char* k : kKeys) state.counters[std::string(k) + "_ms"] = 1000.0 * sum[k] / frames;
    state.counters["substeps"] = steps / frames;
    state.counters["substep_ms"] = 1000.0 * (sum["tot"] - sum["sav"]) / std::max(1.0, steps);
    state.counters["sav_pct_of_tot"] = 100.0 * sum["sav"] / std::max(1e-12, sum["tot"]);
    // The processor time of every thread (the writer's included) per frame:
    // less sensitive to other load than the wall clock.
    state.counters["cpu_ms"] = 1000.0 * cpu / frames;
    uint64_t cached_bytes = 0;
    const VectorT<int, 3> d = box_dims(sim.parameters().container_bounds);
    const uint64_t estimate =
        estimate_workspace_memory(d[0], d[1], d[2], sim.parameters().simulated_channels, sim.parameters().cached_channels,
                                  sim.parameters().low_memory, false, false, false, cached_bytes);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    state.counters["max_rss_MB"] = double(ru.ru_maxrss) / 1024.0;
    state.counters["estimate_MB"] = double(estimate) / (1024.0 * 1024.0);
    sim.cleanup();
    if (sim.parameters().cache) sim.parameters().cache->sequence.flush();
  }
  boost::system::error_code ec;
  boost::filesystem::remove_all(dir, ec);
  set_parallel_max_threads(saved_threads);
  purge_field_pools();
}

}  // namespace

BENCHMARK(BM_PlumeFrame)
    ->Name("PlumeFrame")
    ->ArgsProduct({{128}, {8, 2, 1}, {1, 0}})
    ->ArgNames({"n", "threads", "cache"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(6);

BENCHMARK_MAIN();
