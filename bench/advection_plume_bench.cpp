// The velocity's self-advection of the main job's plume (128^3, the job's
// defaults: monotone cubic, RK2, MacCormack) as it stands at a late frame,
// a turbulent field rather than a smooth swirl: u, v, w in turn, as the
// velocity field runs them. The velocity is that of the plume scene stepped
// to frame kPlumeFrame; the first run makes it and keeps it in a file of
// the temporary folder (VLX_PLUME_STATE names another), which later runs
// read.
//
// Every iteration runs the kernels of this tree and a copy of the kernels as
// they stood at c7ba243 (bench/advection_reference), in turn and in
// alternating order, so that both see the same load. The iteration time is
// this tree's; the counters are the medians of both (ms), their ratio
// (tree / reference) and the samples whose values differ from the
// reference's (by their bits, and the largest difference).
//
//   advection_plume_bench
//   VLX_VECTOR_WIDTH=avx2 advection_plume_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>
#include <unistd.h>

#include "Core/math/field_pool.h"
#include "Core/math/mfield.h"
#include "Core/simulation/cpu_advection.h"
#include "Core/simulation/cpu_advection_cubic.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/velocity_field.h"
#include "Core/util/parallel.h"
#include "Headless/headless_simulation.h"
#include "bench/advection_reference/reference_velocity.h"
#include "bench/triad.h"
#include "tools/solvane/plume_scene.h"

using namespace vlx;
using vlx_bench::Threads;

namespace {

constexpr int kPlumeSize = 128;
constexpr int kPlumeFrame = 40;

// The plume's velocity at the start of a substep, the substep's step and
// the run's parameter record (its boundary settings).
struct PlumeVelocity {
  FieldT<float> u, v, w;
  double dt = 0.0, dx = 0.0;
  SimulationParameters params;
};

constexpr char kStateMagic[8] = {'V', 'L', 'X', 'P', 'V', 'E', 'L', '1'};

std::string state_path(int n, int frame) {
  if (const char* p = std::getenv("VLX_PLUME_STATE"); p && *p) return p;
  return (boost::filesystem::temp_directory_path() /
          ("vlx_plume_velocity_" + std::to_string(n) + "_" + std::to_string(frame) + ".bin"))
      .string();
}

void write_grid(std::FILE* f, const FieldT<float>& g, bool& ok) {
  for (int k = 0; k < g.nz(); ++k)
    for (int j = 0; j < g.ny(); ++j) ok = ok && std::fwrite(g.row(j, k), sizeof(float), size_t(g.nx()), f) == size_t(g.nx());
}

bool read_grid(std::FILE* f, FieldT<float>& g) {
  for (int k = 0; k < g.nz(); ++k)
    for (int j = 0; j < g.ny(); ++j)
      if (std::fread(g.row(j, k), sizeof(float), size_t(g.nx()), f) != size_t(g.nx())) return false;
  return true;
}

// The stored state, when the file holds one of an n^3 plume at `frame`.
bool read_state(const std::string& path, int n, int frame, PlumeVelocity& s) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char magic[8];
  int32_t head[2];
  double steps[2];
  bool ok = std::fread(magic, 1, 8, f) == 8 && std::memcmp(magic, kStateMagic, 8) == 0 &&
            std::fread(head, sizeof(head), 1, f) == 1 && head[0] == n && head[1] == frame &&
            std::fread(steps, sizeof(steps), 1, f) == 1;
  if (ok) {
    s.dt = steps[0];
    s.dx = steps[1];
    s.u = FieldT<float>(n + 1, n, n);
    s.v = FieldT<float>(n, n + 1, n);
    s.w = FieldT<float>(n, n, n + 1);
    ok = read_grid(f, s.u) && read_grid(f, s.v) && read_grid(f, s.w);
  }
  std::fclose(f);
  return ok;
}

// Stores the state (through a temporary beside the file, then renamed).
void write_state(const std::string& path, int n, int frame, const PlumeVelocity& s) {
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  std::FILE* f = std::fopen(tmp.c_str(), "wb");
  if (!f) return;
  const int32_t head[2] = {n, frame};
  const double steps[2] = {s.dt, s.dx};
  bool ok = std::fwrite(kStateMagic, 1, 8, f) == 8 && std::fwrite(head, sizeof(head), 1, f) == 1 &&
            std::fwrite(steps, sizeof(steps), 1, f) == 1;
  write_grid(f, s.u, ok);
  write_grid(f, s.v, ok);
  write_grid(f, s.w, ok);
  ok = std::fclose(f) == 0 && ok;
  if (ok && std::rename(tmp.c_str(), path.c_str()) == 0) return;
  std::remove(tmp.c_str());
}

void copy_grid(const FieldT<float>& from, FieldT<float>& to) {
  to.resize(from.dims());
  for (int k = 0; k < from.nz(); ++k)
    for (int j = 0; j < from.ny(); ++j) std::memcpy(to.row(j, k), from.row(j, k), sizeof(float) * size_t(from.nx()));
}

// The plume scene's parameter record, as the job sets it.
SimulationParameters plume_parameters(int n) {
  headless::HeadlessContainer c;
  solvane::configure_plume(c, solvane::PlumeSettings{n, kPlumeFrame + 1});
  return c.settings;
}

// Steps the plume to `frame` (nothing stored) and takes its velocity and
// the step of its last substep.
bool step_plume(int n, int frame, PlumeVelocity& s) {
  auto container = std::make_shared<headless::HeadlessContainer>();
  solvane::configure_plume(*container, solvane::PlumeSettings{n, frame + 1});
  const std::string dir = (boost::filesystem::temp_directory_path() /
                           ("vlx_plume_bench_" + std::to_string(::getpid())))
                              .string();
  container->cache_parent = boost::filesystem::path(dir).parent_path().string();
  container->cache_name = boost::filesystem::path(dir).filename().string();
  bool ok = false;
  {
    headless::HeadlessSimulation sim(container);
    sim.install_channels = solvane::install_plume_channels;
    sim.make_groups = solvane::make_plume_groups;
    if (sim.start_simulation()) {
      sim.parameters().cache.reset();
      std::fprintf(stderr, "making the plume's velocity at frame %d (%d^3), once...\n", frame, n);
      ok = true;
      for (int i = 0; i <= frame && ok; ++i) ok = sim.step_frame();
      const VelocityField* vel = sim.get_velocity().get();
      ok = ok && vel && vel->u.has_data();
      if (ok) {
        MField faces[3] = {vel->u, vel->v, vel->w};
        for (int c = 0; c < 3; ++c) copy_grid(faces[c].cpu(), c == 0 ? s.u : c == 1 ? s.v : s.w);
        s.dt = sim.parameters().step_duration;
        s.dx = sim.parameters().voxel_size;
      }
      sim.cleanup();
    }
  }
  boost::system::error_code ec;
  boost::filesystem::remove_all(dir, ec);
  purge_field_pools();
  return ok && s.dt > 0.0;
}

const PlumeVelocity* plume_velocity() {
  static std::unique_ptr<PlumeVelocity> state = [] {
    auto s = std::make_unique<PlumeVelocity>();
    const std::string path = state_path(kPlumeSize, kPlumeFrame);
    if (!read_state(path, kPlumeSize, kPlumeFrame, *s)) {
      if (!step_plume(kPlumeSize, kPlumeFrame, *s)) return std::unique_ptr<PlumeVelocity>();
      write_state(path, kPlumeSize, kPlumeFrame, *s);
    }
    s->params = plume_parameters(kPlumeSize);
    return s;
  }();
  return state.get();
}

// VelocityField::advect with this tree's kernels: u, v, w in turn from the
// velocity as it was, the forward departure caches bound and dirty before
// each component.
void advect_velocity(const PlumeVelocity& s, const MField comp[3], MField result[3]) {
  AdvectionBufferSet set;
  set.params = const_cast<SimulationParameters*>(&s.params);
  set.u = comp[0];
  set.v = comp[1];
  set.w = comp[2];
  set.dt = s.dt;
  set.dx = s.dx;
  set.tracer_parameter = s.params.tracer_parameter;
  set.interpolation = s.params.advection_interpolation;
  set.scheme = s.params.velocity_advection;
  set.tracer = s.params.advection_tracer;
  set.forward_x.allocate(FIELD_MEMORY_CPU, comp[0].dims());
  set.forward_y.allocate(FIELD_MEMORY_CPU, comp[0].dims());
  set.forward_z.allocate(FIELD_MEMORY_CPU, comp[0].dims());
  for (int c = 0; c < 3; ++c) {
    set.stagger = c;
    advect_maccormack(result[c], comp[c], set);
    set.forward_dirty = true;
    set.backward_dirty = true;
  }
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : 0.5 * (v[h - 1] + v[h]);
}

// The samples of a and b (of one shape) whose bits differ, and the largest
// difference of their values.
void compare(const FieldT<float>& a, const FieldT<float>& b, double& differing, double& largest) {
  for (int k = 0; k < a.nz(); ++k)
    for (int j = 0; j < a.ny(); ++j)
      for (int i = 0; i < a.nx(); ++i) {
        const float x = a(i, j, k), y = b(i, j, k);
        if (std::memcmp(&x, &y, 4) == 0) continue;
        differing += 1.0;
        largest = std::max(largest, double(std::fabs(x - y)));
      }
}

void BM_PlumeVelocity(benchmark::State& state) {
  const PlumeVelocity* s = plume_velocity();
  if (!s) {
    state.SkipWithError("the plume did not run");
    return;
  }
  Threads t(int(state.range(0)));
  MField comp[3];
  for (int c = 0; c < 3; ++c) {
    auto g = std::make_shared<FieldT<float>>();
    copy_grid(c == 0 ? s->u : c == 1 ? s->v : s->w, *g);
    comp[c] = MField(g);
  }
  MField mine[3], theirs[3];
  advect_velocity(*s, comp, mine);
  advection_reference::advect_velocity(comp, s->dt, s->dx, s->params, theirs);
  double differing = 0.0, largest = 0.0;
  for (int c = 0; c < 3; ++c) compare(mine[c].cpu(), theirs[c].cpu(), differing, largest);
  std::vector<double> tree, reference;
  bool tree_first = true;
  for (auto _ : state) {
    for (int pass = 0; pass < 2; ++pass) {
      const auto t0 = std::chrono::steady_clock::now();
      if ((pass == 0) == tree_first) {
        advect_velocity(*s, comp, mine);
        tree.push_back(seconds_since(t0));
      } else {
        advection_reference::advect_velocity(comp, s->dt, s->dx, s->params, theirs);
        reference.push_back(seconds_since(t0));
      }
    }
    tree_first = !tree_first;
    state.SetIterationTime(tree.back());
    benchmark::DoNotOptimize(mine[2].cpu().data());
    benchmark::DoNotOptimize(theirs[2].cpu().data());
  }
  const double a = median(tree), b = median(reference);
  state.counters["tree_ms"] = 1000.0 * a;
  state.counters["c7ba243_ms"] = 1000.0 * b;
  state.counters["ratio"] = b > 0.0 ? a / b : 0.0;
  state.counters["differing"] = differing;
  state.counters["max_diff"] = largest;
  state.SetLabel(vector_isa_name(cpu_vector_isa()));
}

}  // namespace

BENCHMARK(BM_PlumeVelocity)
    ->ArgName("threads")
    ->Arg(8)
    ->Arg(2)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->MinTime(2.0);

BENCHMARK_MAIN();
