// The simulation's time left, replayed from the frame records of real runs
// of the main job: after each frame the estimate against the seconds the
// run's later frames really took. The records (tests/data/frame_timings.csv:
// the default job, 32^3 x 24, 48^3 x 16 and 64^3 x 24, made once with
// bench/time_left.py --fixture and --no-render on an idle machine of 8
// cores) hold each frame's substeps, seconds, CFL demand and the seconds of
// its velocity advection.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/solvane/run_progress.h"

namespace runstest {
namespace {

struct Frame {
  int frame = 0;
  int substeps = 0;
  double seconds = 0.0;
  double demand = 0.0;
  double velocity_advection = 0.0;
};

// The recorded runs by (size, frames), their frames in order.
std::map<std::pair<int, int>, std::vector<Frame>> recorded_runs() {
  std::map<std::pair<int, int>, std::vector<Frame>> runs;
  std::ifstream in(VLX_PROGRESS_TEST_DATA);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string cell[7];
    for (std::string& c : cell) std::getline(row, c, ',');
    Frame f;
    f.frame = std::stoi(cell[2]);
    f.substeps = std::stoi(cell[3]);
    f.seconds = std::stod(cell[4]);
    f.demand = std::stod(cell[5]);
    f.velocity_advection = std::stod(cell[6]);
    runs[{std::stoi(cell[0]), std::stoi(cell[1])}].push_back(f);
  }
  return runs;
}

// The job's most substeps per frame.
constexpr int kMostSubsteps = 4;

// After each frame of a run from frame 0: the estimate and the seconds its
// later frames took.
struct Replayed {
  int frame;
  double said;
  double real;
};
// A frame's seconds are taken with its velocity advection at `advection`
// times its recorded cost, and all of it `growth` times as costly at the
// last frame as at the first (growing in proportion to the frame between).
std::vector<Replayed> replay(const std::vector<Frame>& frames, int last, double advection, double growth) {
  auto seconds = [&](const Frame& f) {
    const double scale = 1.0 + (growth - 1.0) * double(f.frame - 1) / double(last - 1);
    return scale * (f.seconds - (1.0 - advection) * f.velocity_advection);
  };
  solvane::RunProgress progress(0, last, kMostSubsteps);
  std::vector<Replayed> out;
  for (size_t i = 0; i < frames.size(); ++i) {
    const Frame& f = frames[i];
    progress.frame_done(f.frame, f.substeps, seconds(f), f.demand);
    double real = 0.0;
    for (size_t j = i + 1; j < frames.size(); ++j) real += seconds(frames[j]);
    out.push_back({f.frame, progress.seconds_left(), real});
  }
  return out;
}

// The time left holds within a quarter of the truth from frame `from` on,
// and from frame `steady` on the figure never climbs by more than a quarter
// over ten frames. The printed figure is whole seconds, so each side has
// half a second more.
void expect_holds(const std::vector<Replayed>& run, int from, int steady) {
  constexpr double kRounding = 0.5;
  for (const Replayed& r : run) {
    if (r.frame < from || r.real <= 0.0) continue;
    EXPECT_GE(r.said, 0.75 * r.real - kRounding) << "after frame " << r.frame << " (" << r.real << " s followed)";
    EXPECT_LE(r.said, 1.25 * r.real + kRounding) << "after frame " << r.frame << " (" << r.real << " s followed)";
  }
  for (size_t i = 0; i < run.size(); ++i) {
    if (run[i].frame < steady) continue;
    size_t highest = i;
    for (size_t j = i + 1; j < run.size() && run[j].frame <= run[i].frame + 10; ++j)
      if (run[j].said > run[highest].said) highest = j;
    EXPECT_LE(run[highest].said, 1.25 * run[i].said + kRounding)
        << "after frame " << run[i].frame << ", after frame " << run[highest].frame;
  }
}

// Each recorded run holds from the tenth frame of the default job and from
// the first quarter of the frames of the smaller ones, and its figure never
// climbs from the first frame on: as recorded; with its velocity advection
// at half its cost (the part of a substep that does not grow with the
// plume smaller, as a faster advection makes it); and with every frame's
// cost growing to twice its recorded cost by the last frame, as where a
// substep's cost grows with the cells the plume fills. A growth of a few
// hundredths a frame hides in the first frames' spread, so that run's
// figure is held to its climb only from the frame on which it holds.
TEST(RunProgress, TheRecordedRunsReplayWithinAQuarterOfTheirRemainder) {
  const auto runs = recorded_runs();
  const struct {
    int size, frames, from;
  } jobs[] = {{96, 48, 10}, {32, 24, 6}, {48, 16, 4}, {64, 24, 6}};
  const struct {
    const char* name;
    double advection, growth;
    bool steady_from_start;
  } variants[] = {{"as recorded", 1.0, 1.0, true},
                  {"velocity advection at half its cost", 0.5, 1.0, true},
                  {"cost growing to twice", 1.0, 2.0, false}};
  for (const auto& job : jobs) {
    SCOPED_TRACE(std::to_string(job.size) + "^3 x " + std::to_string(job.frames));
    const auto it = runs.find({job.size, job.frames});
    ASSERT_NE(it, runs.end());
    ASSERT_EQ(int(it->second.size()), job.frames);
    for (const auto& v : variants) {
      SCOPED_TRACE(v.name);
      expect_holds(replay(it->second, job.frames, v.advection, v.growth), job.from,
                   v.steady_from_start ? 1 : job.from);
    }
  }
}

}  // namespace
}  // namespace runstest
