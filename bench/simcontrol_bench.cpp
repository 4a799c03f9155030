// A run through the simulation window against the same scene simulated by
// the pipeline directly.
//
// The scene: a 2 m container at 5 cm voxels (40^3), frames 0 to 12 at 24
// fps, a tagged 40 cm cube sweeping through it and filling its inside with
// density and heat. BM_RunThroughWindowAgainstPipeline starts it as the user does
// (SimulationDialog::start: the checks, the document clone, the host
// thread, the progress slots on the main thread); it ends when the window
// lets the run's thread go; the reference steps the same container's
// pipeline (the same four channels and the scene's object groups) on the
// calling thread. Both write into an empty cache folder. The times are wall
// times of whole runs, taken in turn in each iteration. On a shared
// machine run it with OMP_WAIT_POLICY=passive (and OMP_NUM_THREADS to the
// cores free).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/run/object_voxelizers.h"
#include "C4D/tag/volume_tag.h"
#include "C4D/windows/pref_dialog.h"
#include "C4D/windows/simulation_dialog.h"
#include "Core/io/cache_hive.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/util/signal.h"
#include "host_gui_stub.h"
#include "host_stub.h"
#include "tests/support/scene_run.h"
#include "tests/support/simcontrol_host.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFrames = 12;

// The host of the tests with the scene in its active document.
class Scene : public test_support::SimControlHost {
 public:
  Scene() {
    GetWorldContainerInstance()->GetContainerInstance(kPrefsId)->SetBool(kPrefAutosave, false);  // no project autosave
    container = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(container, nullptr);
    BaseContainer& bc = *container->GetDataInstance();
    bc.SetVector(kFcSize, Vector(200, 200, 200));
    bc.SetFloat(kFcVoxelSize, 5.0);
    bc.SetInt32(kFcTimeRange, 1253);
    bc.SetTime(kFcCustomRangeStart, BaseTime(0.0, 24.0));
    bc.SetTime(kFcCustomRangeEnd, BaseTime(double(kFrames), 24.0));
    bc.SetBool(kFcAdaptiveContainer, false);
    bc.SetBool(kFcSimulateDensity, true);
    bc.SetBool(kFcCacheDensity, true);
    PolygonObject* cube = add_emitting_cube(40.0, 1.0, 1.0);
    cube->SetAnimation([](BaseObject& o, BaseDocument& d) {
      o.SetMl(test_support::moved(Vector(-60.0 + 240.0 * d.GetTime().Get(), -40, 0)));
    });
    doc->SetActiveObject(container);
  }

  C4DFluidContainer& fluid() { return *container->GetNodeData<C4DFluidContainer>(); }

  BaseObject* container = nullptr;
};

// One run of the scene by the pipeline on the calling thread; seconds.
double run_through_pipeline(benchmark::State& state) {
  Scene scene;
  const auto t0 = Clock::now();
  {
    test_support::SceneRun run(scene.doc, &scene.fluid());
    for (const std::string* name : {&vlx::kTemperatureChannel, &vlx::kDensityChannel, &vlx::kFuelChannel,
                                    &vlx::kBurnChannel})
      run.add_module(std::make_shared<vlx::ScalarFluidChannel>(&run, *name));
    run.lock_objects().groups = std::make_shared<C4DSimObjGroupSet>(&run, scene.doc);
    if (!run.start_simulation()) state.SkipWithError("the pipeline did not start");
    while (run.step_frame()) {
    }
    run.cleanup();
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// One run of the scene started from the simulation window; seconds until
// the window lets the run's thread go.
double run_through_window(benchmark::State& state) {
  Scene scene;
  SimulationDialog& window = SimulationDialog::instance();
  window.open_window();
  const auto t0 = Clock::now();
  if (!window.start(scene.doc, false, kSimulate)) state.SkipWithError("the window did not start the run");
  if (!host_stub::run_loop_until([&] { return !window.thread(); }, std::chrono::minutes(5)))
    state.SkipWithError("the run did not end");
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Each iteration runs the scene both ways, in turn, so both see the same
// machine; the time is the window's. The counters: the mean times, the
// median of the iterations' ratios (robust against a busy machine) and the
// mean cost the window adds per simulated frame.
void BM_RunThroughWindowAgainstPipeline(benchmark::State& state) {
  std::vector<double> ratios;
  double window = 0.0, pipeline = 0.0;
  for (auto _ : state) {
    const double p = run_through_pipeline(state);
    const double w = run_through_window(state);
    pipeline += p;
    window += w;
    ratios.push_back(w / p);
    state.SetIterationTime(w);
  }
  const double n = double(std::max<int64_t>(1, state.iterations()));
  std::sort(ratios.begin(), ratios.end());
  state.counters["window_ms"] = 1e3 * window / n;
  state.counters["pipeline_ms"] = 1e3 * pipeline / n;
  state.counters["median_ratio"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
  state.counters["added_ms_per_frame"] = 1e3 * (window - pipeline) / n / kFrames;
}

BENCHMARK(BM_RunThroughWindowAgainstPipeline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

BENCHMARK_MAIN();
