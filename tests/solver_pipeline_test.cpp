// The pipeline manager: the frame step's stages, hook order and substeps,
// aborts, timings and log lines, the object update, container adaptation
// and up-resolution boxes, field access and the up-resolution source check.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/curl_noise.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/vorticity_confinement.h"
#include "Core/util/exception.h"
#include "solver_support.h"

using namespace vlx;
using namespace solvertest;

namespace {

// A scalar channel that records every hook it receives.
class RecordingChannel : public ScalarFluidChannel {
 public:
  // The base class is initialised before the members, so it reads `name` while the string is still
  // whole; the move into `name_` comes after. A null `log` is allowed and turns the recording off,
  // which suits tests that look at boxes or order but not at hooks. `feeds` holds the names that
  // `is_coupled_to` answers true for.
  RecordingChannel(SimulationPipelineManager* m, std::string name, std::vector<std::string>* log,
                   std::set<std::string> feeds = {})
      : ScalarFluidChannel(m, name), name_(std::move(name)), log_(log), feeds_(std::move(feeds)) {}

  void container_changed(const VectorT<int, 3>& o) override {
    offsets.push_back(o);
    note("container_changed");
  }
  void begin_frame() override { note("begin_frame"); }
  void end_frame() override { note("end_frame"); }
  // Runs once per substep, so `steps` gets one entry for each and its size can be compared with
  // the step count in the frame timings. The duration is read from the manager's parameters at
  // this moment, before the rest of the substep runs.
  void begin_update() override {
    steps.push_back(context->parameters().step_duration);
    note("begin_update");
  }
  void end_update() override { note("end_update"); }
  void begin_advection() override { note("begin_advection"); }
  void end_advection() override { note("end_advection"); }
  void after_velocity_advection() override { note("after_velocity_advection"); }
  void after_sources() override { note("after_sources"); }
  // Overwrites the box with `content` rather than merging into it. A test that never sets
  // `content` reports an empty box, so a grid found there afterwards must come from sources or
  // divergence.
  void content_bounds(AABBoxT<int, 3>& b) override {
    note("content_bounds");
    b = content;
  }
  void set_solid(MField*) override { note("set_solid"); }
  void clear() override { note("clear"); }
  void save(SimulationCacheFrame*, const SimulationParameters&) override { note("save"); }
  void load(CacheFrameGuard&) override { note("load"); }
  // Answers with `data` for whatever name is asked, the empty one included. The field lookup test
  // relies on this: an empty answer for the empty name can then only come from the manager.
  MField field(const std::string&) override { return data; }
  const std::string& name() const override { return name_; }
  void advect(VelocityField&) override { note("advect"); }
  void dissipate() override { note("dissipate"); }
  void diffuse() override { note("diffuse"); }
  bool is_coupled_to(const std::string& other) const override { return feeds_.count(other) > 0; }
  void apply(VelocityField&) override { note("apply"); }
  // The hook is logged before the callback is looked at, so `add_divergence` shows up in the log
  // even for a channel that adds nothing and returns false. A callback must add to the cells, not
  // assign them, because several emitters share the field.
  bool add_divergence(MField& div) override {
    note("add_divergence");
    if (!divergence) return false;
    divergence(div.cpu());
    return true;
  }

  AABBoxT<int, 3> content;
  MField data;
  std::function<void(FieldT<float>&)> divergence;
  std::vector<VectorT<int, 3>> offsets;
  std::vector<double> steps;

 private:
  // Writes entries such as "a.advect". The channel name comes first so that these lines stay apart
  // from the manager's own entries, "stage", "store" and "advance 1/1", in the shared log.
  void note(const char* hook) {
    if (log_) log_->push_back(name_ + "." + hook);
  }
  std::string name_;
  std::vector<std::string>* log_;
  std::set<std::string> feeds_;
};

// The object groups' side of the object update.
class RecordingGroups : public SimObjGroupSet {
 public:
  explicit RecordingGroups(std::vector<std::string>* log) : log_(log) {}
  void build_groups() override { log_->push_back("build_groups"); }
  void prepare_update() override { log_->push_back("prepare_update"); }
  void update() override { log_->push_back("update"); }

 private:
  std::vector<std::string>* log_;
};

// A manager recording stage reports, store calls and scene steps into the
// same log as its recording channel. The run starts at frame 0 with a
// progress span of one frame, so a report's progress is stage / 9 in the
// first simulated frame.
struct RecordedRun {
  HeadlessManager m;
  // Refers to the manager's own list, so `m` has to be declared first. Channel hooks, store calls
  // and scene steps thereby land in one sequence whose order can be compared as a whole.
  std::vector<std::string>& log = m.calls;
  std::shared_ptr<RecordingChannel> channel;
  std::vector<int> stages;

  // Sets up an 81^3 container around the origin, and a channel whose content is the 10^3 box 0..9.
  // An adaptive run shrinks the grid to that content, while a run built with `false` keeps the
  // whole container box, which the flow tests replace with a smaller one.
  explicit RecordedRun(bool adaptive = true) {
    m.parameters().container_bounds = box(-40, -40, -40, 40, 40, 40);
    m.parameters().adaptive_container = adaptive;
    m.parameters().pressure_cycles = 20;
    channel = std::make_shared<RecordingChannel>(&m, "a", &log);
    channel->content = box(0, 0, 0, 9, 9, 9);
    m.add_module(channel);
    m.on_progress().connect(std::make_shared<std::function<void(const std::shared_ptr<SimProgressMonitor>&)>>(
        [this](const std::shared_ptr<SimProgressMonitor>& p) {
          // Turns the progress fraction back into a stage number: 3/9 becomes 0.333 and, times 9,
          // rounds to 3. Rounding rather than truncating keeps 2.9999 from being read as stage 2.
          stages.push_back(int(std::lround(p->timer.progress().to_double() * 9.0)));
          log.push_back("stage");
          if (on_report) on_report(*p);
        }));
    // With this set, the first `step_frame` call handles and stores the initial state without
    // leaving frame 0. Tests therefore call `step_frame` once before the frame they want to
    // examine.
    m.set_store_initial_frame(true);
    m.start_run(10);
  }
  std::function<void(const SimProgressMonitor&)> on_report;
};

// A uniform flow along +x of `voxels` voxels per frame (voxel size 1, 24 fps).
void set_uniform_flow(VelocityField& vel, float voxels) {
  // Velocities are lengths per second, so ten voxels per frame at voxel size 1 and 24 frames per
  // second is 240. The fill goes straight into the face array and cannot update the velocity
  // object, so the two flags are set by hand to match the new values.
  fill(vel.u.cpu(), constant(voxels * 24.0f));
  vel.velocity_is_zero = voxels == 0.0f;
  vel.max_velocity_dirty = true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Frame step

TEST(FrameStep, InitialisesThenRunsTheHooksInOrder) {
  RecordedRun run;
  ASSERT_TRUE(run.m.step_frame());  // the initial state
  // The log has not been cleared since construction, so the list also covers what set-up told the
  // channel. The second `container_changed` follows `content_bounds`, when the grid takes its box
  // from the content. Advection, `apply` and `add_divergence` are absent, and the scene is
  // advanced by 0/1.
  const std::vector<std::string> init = {"a.container_changed", "a.clear", "a.begin_frame", "a.begin_update",
                                         "advance 0/1", "a.after_velocity_advection", "a.diffuse",
                                         "a.content_bounds", "a.container_changed", "a.dissipate", "a.after_sources",
                                         "a.end_update", "a.end_frame", "store"};
  EXPECT_EQ(run.log, init);
  EXPECT_EQ(run.m.parameters().current_frame.frame, 0);
  EXPECT_TRUE(run.stages.empty());

  run.log.clear();
  ASSERT_TRUE(run.m.step_frame());
  // The content is the same as before, so no `container_changed` follows `content_bounds` here.
  // `add_divergence` is asked twice, once before the content box is taken and once after `apply`.
  // The store comes before `end_frame`, whereas the initial pass stores after it.
  const std::vector<std::string> frame = {
      "a.begin_frame", "stage", "a.begin_update", "stage", "a.begin_advection", "stage", "a.advect",
      "a.end_advection", "stage", "stage", "advance 1/1", "a.after_velocity_advection", "stage", "a.diffuse", "stage",
      "a.dissipate", "a.after_sources", "stage", "a.add_divergence", "a.content_bounds", "stage", "a.apply",
      "a.add_divergence", "a.end_update", "store", "a.end_frame", "stage"};
  EXPECT_EQ(run.log, frame);
  // Ten reports make up a frame: stage 0 follows `begin_frame`, and stage 9 comes last, with the
  // progress at 1.
  EXPECT_EQ(run.stages, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(run.m.parameters().current_frame.frame, 1);
  EXPECT_EQ(run.m.progress_frame_number(), 1);
  EXPECT_NEAR(run.m.parameters().time, 1.0 / 24.0, 1e-12);
  // Two calls to `step_frame` have been made but there is one timing entry, because the initial
  // pass records none. The size is asserted first so that the index 0 below is valid.
  ASSERT_EQ(run.m.get_frame_timings().size(), 1u);
  EXPECT_EQ(run.m.get_frame_timings()[0]->steps, 1);
  EXPECT_EQ(run.m.get_frame_timings()[0]->frame, 1);
  EXPECT_EQ(run.m.get_frame_timings()[0]->processor, "CPUs");
}

TEST(FrameStep, ChannelsSortByCouplingThenName) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::set<std::string>>> channels;  // in registration order
    // The expected lists follow from taking, again and again, the first name whose feeders are all
    // placed. With b feeding a and d feeding b, a and b are blocked at first, so c goes, then d,
    // which frees b, which frees a: c, d, b, a. A coupling to a name with no channel, such as
    // "divergence", does not affect the order, and a cycle falls back to names.
    std::vector<std::string> sorted;
  } const cases[] = {
      {"by name", {{"temperature", {}}, {"density", {}}, {"fuel", {}}, {"burn", {}}},
       {"burn", "density", "fuel", "temperature"}},
      {"a feeder before what it feeds", {{"temperature", {}}, {"density", {}}, {"fuel", {"burn"}}, {"burn", {}}},
       {"density", "fuel", "burn", "temperature"}},
      {"the fuel's couplings",
       {{"temperature", {}}, {"density", {}}, {"fuel", {"burn", "temperature", "density", "divergence"}}, {"burn", {}}},
       {"fuel", "burn", "density", "temperature"}},
      {"feeders before what they feed", {{"c", {}}, {"b", {"a"}}, {"a", {}}, {"d", {"b"}}}, {"c", "d", "b", "a"}},
      {"mutual feeders by name", {{"fuel", {"burn"}}, {"burn", {"fuel"}}}, {"burn", "fuel"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessManager m;
    for (const auto& [name, feeds] : c.channels)
      m.add_module(std::make_shared<RecordingChannel>(&m, name, nullptr, feeds));
    // The default modules are appended behind the channels already registered, which is why the
    // indices below count from `c.channels.size()`.
    m.create_default_modules();
    std::vector<std::string> names;
    for (const auto& ch : m.get_channels()) names.push_back(ch->name());
    EXPECT_EQ(names, c.sorted);
    // The module list keeps the registration order, then velocity,
    // projection, vorticity confinement and curl noise.
    ASSERT_EQ(m.get_modules().size(), c.channels.size() + 4);
    EXPECT_EQ(m.get_modules()[c.channels.size()], m.get_velocity());
    EXPECT_EQ(m.get_modules()[c.channels.size() + 1], m.velocity_projection());
    EXPECT_NE(dynamic_cast<VorticityConfinement*>(m.get_modules()[c.channels.size() + 2].get()), nullptr);
    EXPECT_NE(dynamic_cast<CurlNoise*>(m.get_modules()[c.channels.size() + 3].get()), nullptr);
    // Emitters: the channels, then the confinement, then the curl noise.
    ASSERT_EQ(m.get_emitters().size(), c.channels.size() + 2);
    EXPECT_NE(dynamic_cast<CurlNoise*>(m.get_emitters().back().get()), nullptr);
  }
}

TEST(FrameStep, SubstepsFollowTheFlowWithinTheLimit) {
  struct Case {
    const char* what;
    int max_substeps;
    float voxels_per_frame;
    // The count is the flow in voxels per frame rounded up, at least 1 and at most `max_substeps`.
    // A flow of 2.5 gives 3 under a limit of 8, a flow of 10 is cut to 4 under a limit of 4, and
    // still fluid gives 1.
    int expect;
  } const cases[] = {
      {"one substep whatever the flow", 1, 10.0f, 1},
      {"still fluid", 4, 0.0f, 1},
      {"needs 10, gets 4 quarter frames", 4, 10.0f, 4},
      {"needs 3", 8, 2.5f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedRun run(false);
    // Boxes include both corners, so 0..11 is a grid of 12 voxels per side. The run is not
    // adaptive, so the grid stays this size while the fluid moves.
    run.m.parameters().container_bounds = box(0, 0, 0, 11, 11, 11);
    run.m.parameters().max_substeps = c.max_substeps;
    run.m.parameters().pressure_tolerance = 1e-4;
    ASSERT_TRUE(run.m.step_frame());
    set_uniform_flow(*run.m.get_velocity(), c.voxels_per_frame);
    // The initial pass also calls `begin_update` and has left an entry, which would make the count
    // one too high.
    run.channel->steps.clear();
    LogWatch watch;
    ASSERT_TRUE(run.m.step_frame());
    EXPECT_EQ(run.m.get_frame_timings().back()->steps, c.expect);
    ASSERT_EQ(run.channel->steps.size(), size_t(c.expect));
    // The substeps share the frame equally: three of them last 1/72 s each, about 0.0139.
    for (double s : run.channel->steps) EXPECT_NEAR(s, 1.0 / 24.0 / c.expect, 1e-12);
    if (c.max_substeps == 1) {
      EXPECT_NE(watch.text().find("CFL 1, frame 0.0416667, step 0.0416667"), std::string::npos);
    }
  }
}

TEST(FrameStep, NonFiniteVelocityIsAnError) {
  RecordedRun run(false);
  run.m.parameters().container_bounds = box(0, 0, 0, 7, 7, 7);
  // A limit above one makes the substep count depend on the flow, so the largest velocity matters
  // for this frame.
  run.m.parameters().max_substeps = 4;
  ASSERT_TRUE(run.m.step_frame());
  set_uniform_flow(*run.m.get_velocity(), 1.0f);
  // Written after the uniform fill, which would otherwise overwrite it. One bad face among finite
  // ones is enough for the frame to throw.
  run.m.get_velocity()->u.cpu()(3, 3, 3) = std::numeric_limits<float>::infinity();
  EXPECT_THROW(run.m.step_frame(), Exception);
}

TEST(FrameStep, AbortInTheSourceStageUnlocksAndStoresNothing) {
  RecordedRun run;
  ASSERT_TRUE(run.m.step_frame());
  int reports = 0;
  // The initial pass sends no reports, and the handler is installed after it, so the count starts
  // with stage 0 and the seventh report is stage 6. In the hook order that report lies between
  // `diffuse` and `dissipate`, which is why the dissipate count at the end stays at the one from
  // the initial pass.
  run.on_report = [&](const SimProgressMonitor&) {
    if (++reports == 7) run.m.request_abort();  // the stage-6 report
  };
  const int stores = run.m.stores;
  EXPECT_FALSE(run.m.step_frame());
  // Taking the objects' lock without waiting succeeds only if the aborted frame has released it,
  // so this shows that the early way out gives the lock back.
  EXPECT_TRUE(run.m.try_lock_objects().lock.owns_lock());
  EXPECT_EQ(run.m.stores, stores);
  // An aborted frame leaves no timing entry, so a reader of the list sees finished frames alone.
  EXPECT_TRUE(run.m.get_frame_timings().empty());
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "a.dissipate"), 1);  // only the initial pass
}

TEST(FrameStep, StopsAtTheEndFrameAndOnRequest) {
  RecordedRun run;
  run.m.parameters().end_frame.frame = 1;
  EXPECT_TRUE(run.m.step_frame());   // initial state
  EXPECT_TRUE(run.m.step_frame());   // frame 0 -> 1
  EXPECT_FALSE(run.m.step_frame());  // the end frame is reached
  run.m.set_run_mode(2);                // an interactive run has no end frame
  EXPECT_TRUE(run.m.step_frame());
  // The request is made between frames, so the very next call returns false without a further
  // frame being counted as done.
  run.m.request_stop_after_frame();
  EXPECT_FALSE(run.m.step_frame());
}

TEST(FrameStep, LogsTransfersDeviceAndThirteenTimings) {
  RecordedRun run;
  ASSERT_TRUE(run.m.step_frame());
  // Created after the initial pass, so the text searched below is that of the simulated frame.
  LogWatch watch;
  ASSERT_TRUE(run.m.step_frame());
  const std::string text = watch.text();
  EXPECT_NE(text.find("CPU->GPU 0, GPU->CPU 0"), std::string::npos);
  EXPECT_NE(text.find("Sim using CPUs"), std::string::npos);
  const size_t line = text.find("1F #1 obj(");
  ASSERT_NE(line, std::string::npos);
  // Cuts out the timing line up to its newline. If no newline follows, the length wraps to a very
  // large number and `substr` clips it to the end of the text.
  const std::string rest = text.substr(line, text.find('\n', line) - line);
  const char* keys[13] = {"obj", "src", "sol", "res", "beg", "cad", "cna", "vad", "vna", "prj", "sav", "tot", "out"};
  size_t pos = 0;
  for (const char* k : keys) {
    // Each search starts past the previous hit, so the keys must appear in the listed order and
    // not merely be present. The leading space and the bracket keep a key from matching inside
    // another word.
    const size_t at = rest.find(std::string(" ") + k + "(", pos);
    ASSERT_NE(at, std::string::npos) << k;
    pos = at + 1;
  }
  const auto& t = run.m.get_frame_timings().back()->timings;
  EXPECT_EQ(t.size(), 13u);
  EXPECT_GE(t.at("tot"), t.at("prj"));
}

TEST(FrameStep, FrameWithoutTimeOnlyAdvancesTheScene) {
  RecordedRun run;
  ASSERT_TRUE(run.m.step_frame());
  // Set after the initial pass so that only the following frame has no duration. That frame takes
  // zero substeps, yet it still moves the frame number to 1 and is stored.
  run.m.parameters().time_scale = 0.0;
  run.log.clear();
  ASSERT_TRUE(run.m.step_frame());
  EXPECT_EQ(run.m.get_frame_timings().back()->steps, 0);
  EXPECT_EQ(run.m.parameters().current_frame.frame, 1);
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "store"), 1);
  EXPECT_EQ(std::count(run.log.begin(), run.log.end(), "a.begin_update"), 0);
  // Four keys are left out because they may be nonzero even when no substep runs. The others must
  // be exactly 0.0, not merely small, since their stages were not entered.
  for (const auto& [key, seconds] : run.m.get_frame_timings().back()->timings)
    if (key != "beg" && key != "sav" && key != "tot" && key != "out") {
      EXPECT_EQ(seconds, 0.0) << key;
    }
}

TEST(FrameStep, ObjectUpdateOrder) {
  HeadlessManager m;
  m.lock_objects().groups = std::make_shared<RecordingGroups>(&m.calls);
  // Puts the manager in the middle of a frame, with three quarters of it and three substeps left,
  // without stepping it there. The scene is then told 1/4.
  vlx::PipelineStateAccess::set_remaining(m, Rational(3, 4), 3);
  m.update_objects();
  // The scene advance has to fall between `prepare_update` and `update`, so the groups are called
  // once before the objects move and once after. The box container is filled once in the same
  // call.
  EXPECT_EQ(m.calls, (std::vector<std::string>{"build_groups", "prepare_update", "advance 1/4", "update"}));
  EXPECT_EQ(m.box_container.fills, 1);
}

// ---------------------------------------------------------------------------
// Container adaptation

TEST(ContainerAdaptation, SourcesGrowTheGrid) {
  HeadlessManager m;
  m.parameters().container_bounds = box(0, 0, 0, 30, 30, 30);
  m.create_default_modules();
  // A 2^3 source in an empty grid: 4^3, grown by one voxel per side.
  m.add_source_bounds(box(10, 10, 10, 11, 11, 11));
  EXPECT_EQ(m.parameters().voxel_bounds, box(9, 9, 9, 12, 12, 12));
  // The source box is kept as it was given. The extra voxel per side belongs to the grid alone, so
  // it is not added again when later sources arrive.
  EXPECT_EQ(m.get_source_bounds(), box(10, 10, 10, 11, 11, 11));
  // Later sources only grow it, clipped to the container.
  m.add_source_bounds(box(25, 10, 10, 40, 11, 11));
  // In x the new source grows to 24..41, is clipped to 30 and joins 9..12 to give 9..30. In y and
  // z it grows to 9..12, which the grid already covers.
  EXPECT_EQ(m.parameters().voxel_bounds, box(9, 9, 9, 30, 12, 12));
  // A closed floor keeps a source's grid against it.
  HeadlessManager floor;
  floor.parameters().container_bounds = box(0, 0, 0, 30, 30, 30);
  // Side flags run -x, +x, -y, +y, -z, +z, so index 2 is the low y side. The source at y 20..21
  // would give 19..22, and the closed side pulls the low end down to the container's 0.
  floor.parameters().open_sides[2] = 0;
  floor.create_default_modules();
  floor.add_source_bounds(box(10, 20, 10, 11, 21, 11));
  EXPECT_EQ(floor.parameters().voxel_bounds, box(9, 0, 9, 12, 22, 12));
  // A box at most one voxel thick is no grid.
  HeadlessManager thin;
  // The container is a single voxel deep in z. The source grows to -1..1 there and is clipped back
  // to 0..0, so the result is left empty although x and y are wide enough.
  thin.parameters().container_bounds = box(0, 0, 0, 30, 30, 0);
  thin.create_default_modules();
  thin.add_source_bounds(box(10, 10, 0, 11, 11, 0));
  EXPECT_TRUE(thin.parameters().voxel_bounds.empty());
}

TEST(ContainerAdaptation, ModulesMoveWithTheGrid) {
  HeadlessManager m;
  m.parameters().container_bounds = box(-10, -10, -10, 30, 30, 30);
  auto ch = std::make_shared<RecordingChannel>(&m, "a", nullptr);
  m.add_module(ch);
  m.create_default_modules();
  m.adapt_container(box(0, 0, 0, 9, 9, 9));
  m.adapt_container(box(2, 0, 0, 11, 9, 9));
  m.adapt_container(box(2, 0, 0, 11, 9, 9));  // unchanged: nobody is told
  ASSERT_EQ(ch->offsets.size(), 3u);         // creation, first box, move
  EXPECT_EQ(ch->offsets[1], (VectorT<int, 3>{{0, 0, 0}}));
  // The offset is the new low corner minus the old one: 2 - 0 in x and nothing in y and z. Modules
  // get it so that they can shift their data along with the grid.
  EXPECT_EQ(ch->offsets[2], (VectorT<int, 3>{{2, 0, 0}}));
  // With no sources and no content an adaptive grid vanishes.
  m.update_container_bounds(AABBoxT<int, 3>(), 0.0);
  EXPECT_TRUE(m.parameters().voxel_bounds.empty());
  // A non-adaptive container takes its whole box once.
  m.parameters().adaptive_container = false;
  LogWatch watch;
  // The small content box is ignored, since a container that does not adapt goes to its full
  // bounds. The second call finds the grid already there and logs nothing.
  m.update_container_bounds(box(1, 1, 1, 2, 2, 2), 0.0);
  m.update_container_bounds(AABBoxT<int, 3>(), 0.0);
  EXPECT_EQ(m.parameters().voxel_bounds, m.parameters().container_bounds);
  const std::string text = watch.text();
  // First and last match being equal rules out a second message, and the check below rules out
  // none at all. The size is inclusive: 30 - (-10) + 1 = 41.
  EXPECT_EQ(text.find("Adapting container: "), text.rfind("Adapting container: "));
  EXPECT_NE(text.find("Adapting container: [-10,-10,-10]->[30,30,30] = [41,41,41]"), std::string::npos);
}

TEST(ContainerAdaptation, DivergenceSourcesWidenTheGridSymmetrically) {
  struct Case {
    const char* what;
    float inner, outer;  // divergence in cells 8..11 and in the cells 7 (a ring)
    // The channel has no content, so the box comes from divergence alone. The inner cells 8..11
    // are widened by three voxels on each side to 5..14. When the divergence sums to zero, nothing
    // is left to hold a grid.
    AABBoxT<int, 3> expect;
  } const cases[] = {
      {"expansion", 1.0f, 0.0f, box(5, 5, 5, 14, 14, 14)},
      {"no net expansion", 1.0f, -64.0f / 26.0f, AABBoxT<int, 3>()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessManager m;
    m.parameters().container_bounds = box(-50, -50, -50, 50, 50, 50);
    // No frame is stepped in this test, so the substep length has to be given by hand before the
    // adaptation is called directly.
    m.parameters().step_duration = 1.0 / 24.0;
    auto ch = std::make_shared<RecordingChannel>(&m, "a", nullptr);
    ch->divergence = [&](FieldT<float>& d) {
      for (int k = 7; k <= 12; ++k)
        for (int j = 7; j <= 12; ++j)
          for (int i = 7; i <= 12; ++i) {
            const bool inner = i >= 8 && i <= 11 && j >= 8 && j <= 11 && k >= 8 && k <= 11;
            d(i, j, k) += inner ? c.inner : 0.0f;
          }
      // The whole counterweight goes into the one cell (7,7,7). In the second case it is -64/26
      // times 26, or -64, which cancels the 4^3 = 64 inner cells that hold 1 each.
      d(7, 7, 7) += c.outer * 26.0f;
    };
    m.add_module(ch);
    m.create_default_modules();
    m.adapt_container(box(0, 0, 0, 19, 19, 19));
    m.adapt_to_content();
    EXPECT_EQ(m.parameters().voxel_bounds, c.expect);
  }
}

TEST(ContainerAdaptation, UpresTakesTheScaledSourceBox) {
  const std::string dir = scratch_dir("upres-box");
  auto source = std::make_shared<SimulationCache>();
  ASSERT_TRUE(source->open(dir));
  SimulationCacheFrame frame(source->frame_path(1), 4);
  // A 3x4 transform by columns, the scale on the diagonal and the offset last: voxel size 0.04
  // with the grid at the origin.
  const double t12[12] = {0.04, 0, 0, 0, 0.04, 0, 0, 0, 0.04, 0, 0, 0};
  frame.add_channel(MField(grid(10, 10, 10, constant(1.0f))), kDensityChannel, VectorT<int, 3>{{0, 0, 0}}, t12);
  ASSERT_GT(frame.write(), 0);

  HeadlessManager m;
  m.parameters().upres = true;
  m.parameters().upres_factor = 2;
  m.parameters().upres_source = source;
  m.create_default_modules();
  LogWatch watch;
  m.update_container_bounds(AABBoxT<int, 3>(), 0.1);
  // The ten source voxels 0..9 become twenty, 0..19, at factor 2, and one voxel is taken off each
  // side to give 1..18. The manager stands at frame 0 but uses source frame 1, the frame being
  // computed, just as the message for frame 5 below speaks of frame 6.
  EXPECT_EQ(m.parameters().voxel_bounds, box(1, 1, 1, 18, 18, 18));
  EXPECT_NE(watch.text().find("upres [0,0,0]->[9,9,9] => [1,1,1]->[18,18,18]"), std::string::npos);
  // A frame the source does not hold keeps the present box.
  m.parameters().current_frame.frame = 5;
  m.update_container_bounds(AABBoxT<int, 3>(), 0.1);
  EXPECT_EQ(m.parameters().voxel_bounds, box(1, 1, 1, 18, 18, 18));
  EXPECT_NE(watch.text().find("upres: no source box for frame 6"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Manager

TEST(PipelineManager, FieldsModulesAndTransforms) {
  HeadlessManager m;
  auto ch = std::make_shared<RecordingChannel>(&m, "a", nullptr);
  ch->data = MField(grid(2, 2, 2, constant(1.0f)));
  // These values are given before the channel is registered, so that the checks below can tell a
  // reset from settings that were never touched.
  m.parameters().channel_parameters["a"].diffusion = 3.0;
  m.parameters().channel_parameters["a"].couplings["burn"] = ChannelCoupling{1.0, true};
  m.add_module(ch);
  // Registration resets the channel's settings to the defaults.
  const ChannelParameters& cp = m.parameters().channel_parameters.at("a");
  EXPECT_EQ(cp.dissipation_mode, 1);
  EXPECT_EQ(cp.dissipation, 0.0);
  EXPECT_EQ(cp.diffusion, 0.0);
  EXPECT_EQ(cp.threshold, 0.001);
  EXPECT_EQ(cp.curve_blur_radius, 1.0);
  EXPECT_EQ(cp.buoyancy_direction, (VectorT<double, 3>{{0, 1, 0}}));
  EXPECT_TRUE(cp.couplings.empty());
  // field(): the empty name answers nothing even when a set would.
  EXPECT_FALSE(m.field("").has_data());
  EXPECT_TRUE(m.field("a").has_data());

  // World to voxels: the inverse of p -> (s L) p + t.
  m.box_container.transform = {0, 2, 0, -2, 0, 0, 0, 0, 2, 1, 2, 3};
  m.parameters().voxel_size = 0.5;
  const Affine3d w2v = m.get_world2vox_transform();
  const VectorT<double, 3> p{{1 + 0.5 * -2 * 4, 2 + 0.5 * 2 * 3, 3 + 0.5 * 2 * 5}};  // voxel (3, 4, 5)
  const double expect[3] = {3, 4, 5};
  for (int r = 0; r < 3; ++r)
    EXPECT_NEAR(w2v(r, 0) * p[0] + w2v(r, 1) * p[1] + w2v(r, 2) * p[2] + w2v(r, 3), expect[r], 1e-12);
  EXPECT_EQ(m.get_world2grid_transform(), w2v);  // empty bounds
  m.parameters().voxel_bounds = box(1, 2, 3, 9, 9, 9);
  // Grid coordinates start at the low corner of the voxel bounds, which is 1 in x, so the
  // translation is one less than for voxels.
  EXPECT_EQ(m.get_world2grid_transform()(0, 3), w2v(0, 3) - 1.0);
}

TEST(PipelineManager, SourceVelocitiesAccumulateAndUpresLeavesThem) {
  ContainerRun run(6);
  MField& su = run.m.get_source_velocity_u(FIELD_MEMORY_CPU);
  // Face fields have one layer more than cells along their own axis, so 6^3 cells give 7x6x6 faces
  // for u.
  EXPECT_EQ(su.dims(), (VectorT<int, 3>{{7, 6, 6}}));
  su.cpu()(3, 3, 3) = 2.0f;
  EXPECT_EQ(run.m.get_source_velocity_u(FIELD_MEMORY_CPU).cpu()(3, 3, 3), 2.0f);  // kept
  run.m.parameters().upres = true;
  // Under up-resolution the call leaves both sides alone: the velocity stays 0 and the gathered
  // source remains. The same call without it moves the 2 into the velocity and releases the
  // source, so it cannot be applied twice.
  run.m.apply(*run.m.get_velocity());
  EXPECT_TRUE(run.m.source_face_velocity(0).has_data());
  EXPECT_EQ(run.m.get_velocity()->u.cpu()(3, 3, 3), 0.0f);
  run.m.parameters().upres = false;
  run.m.apply(*run.m.get_velocity());
  EXPECT_FALSE(run.m.source_face_velocity(0).has_data());
  EXPECT_EQ(run.m.get_velocity()->u.cpu()(3, 3, 3), 2.0f);
  HeadlessManager empty;
  // Without a grid there are no cells, but the rule of one extra layer still holds along z, giving
  // 0x0x1 and not an error.
  EXPECT_EQ(empty.get_source_velocity_w(FIELD_MEMORY_CPU).dims(), (VectorT<int, 3>{{0, 0, 1}}));
}

TEST(PipelineManager, DivergenceSourcesOfEveryEmitterAdd) {
  HeadlessManager m;
  auto a = std::make_shared<RecordingChannel>(&m, "a", nullptr);
  auto b = std::make_shared<RecordingChannel>(&m, "b", nullptr);
  a->divergence = [](FieldT<float>& d) { d(1, 1, 1) += 1.0f; };
  b->divergence = [](FieldT<float>& d) { d(1, 1, 1) += 2.0f; };
  m.add_module(a);
  m.add_module(b);
  MField div(grid(3, 3, 3, constant(0.0f)));
  // The manager's own source joins those of the channels: 0.5 + 1 + 2 = 3.5 in the centre cell,
  // and 0.5 alone in a cell that no channel touches.
  m.get_divergence_source() = MField(grid(3, 3, 3, constant(0.5f)));
  EXPECT_TRUE(m.add_divergence(div));
  EXPECT_EQ(div.cpu()(1, 1, 1), 3.5f);
  EXPECT_EQ(div.cpu()(0, 0, 0), 0.5f);
}

TEST(PipelineManager, BoxText) {
  std::ostringstream os;
  print_box(os, box(-1, 2, 3, 40, 50, 60));
  EXPECT_EQ(os.str(), "[-1,2,3]->[40,50,60]");
}

// ---------------------------------------------------------------------------
// Up-resolution source

namespace {

// Frames first..last of a source cache, 10^3 voxels at voxel size `h`.
std::shared_ptr<SimulationCache> source_cache(const std::string& dir, int first, int last, double h) {
  auto cache = std::make_shared<SimulationCache>();
  EXPECT_TRUE(cache->open(dir));
  const double t12[12] = {h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0};
  // Writes two frames, the first and the last, with 4^3 grids and nothing in between. The two end
  // frames are enough to give the cache its range.
  for (int f : {first, last}) {
    SimulationCacheFrame frame(cache->frame_path(f), 4);
    frame.scene_frame.frame = f;
    frame.scene_frame.rate = Rational(24, 1);
    // Copied after the frame number and rate are set, so both times agree in the written frame.
    frame.sim_time = frame.scene_frame;
    frame.add_channel(MField(grid(4, 4, 4, constant(1.0f))), kDensityChannel, VectorT<int, 3>{{0, 0, 0}}, t12);
    EXPECT_GT(frame.write(), 0);
  }
  return cache;
}

}  // namespace

TEST(UpresSource, CheckTakesVoxelSizeAndFrameRange) {
  SimulationParameters plain;
  // With up-resolution off there is nothing to check, so the answer is true and no source frame is
  // given. With it on, a missing source and an opened cache without frames both fail.
  EXPECT_TRUE(plain.check_upres_source());
  EXPECT_FALSE(plain.get_upres_source_frame());

  SimulationParameters no_source;
  no_source.upres = true;
  EXPECT_FALSE(no_source.check_upres_source());

  SimulationParameters empty;
  empty.upres = true;
  empty.upres_source = std::make_shared<SimulationCache>();
  ASSERT_TRUE(empty.upres_source->open(scratch_dir("upres-empty")));
  EXPECT_FALSE(empty.check_upres_source());

  const auto cache = source_cache(scratch_dir("upres-range"), 10, 40, 0.04);
  for (int end : {100, 30}) {
    SCOPED_TRACE(end);
    // A fresh record for each pass, because the check writes the resume frame, end frame and voxel
    // size into it.
    SimulationParameters p;
    p.upres = true;
    p.upres_source = cache;
    p.end_frame.frame = end;
    LogWatch watch;
    EXPECT_TRUE(p.check_upres_source());
    EXPECT_EQ(p.resume_frame.frame, 10);
    // The end is cut to what the source holds but is never raised to it: 100 becomes 40, while 30
    // stays. The run starts at the source's first frame, 10, and the voxel size is halved from
    // 0.04 to 0.02.
    EXPECT_EQ(p.end_frame.frame, std::min(end, 40));
    EXPECT_NEAR(p.voxel_size, 0.02, 1e-12);
    EXPECT_NE(watch.text().find("upres from 0.04 to 0.02"), std::string::npos);
  }
}
