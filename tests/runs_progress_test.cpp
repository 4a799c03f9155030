// The simulation's time left, replayed from the frame records of real runs
// of the main job: after each frame the estimate against the seconds the
// run's later frames really took. The records (tests/data/frame_timings.csv:
// the default job, 32^3 x 24, 48^3 x 16 and 64^3 x 24 at all 8 cores, and
// the default job at 2 threads with the narrowest vectors, made once with
// bench/time_left.py --fixture and --no-render on an idle machine) hold
// each frame's substeps, seconds, CFL demand and the seconds of its
// velocity advection.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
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

// A recorded run: its size, frames, threads ("all" for the default) and
// vector width ("widest" for the default).
using RunKey = std::tuple<int, int, std::string, std::string>;

// The recorded runs, their frames in order.
std::map<RunKey, std::vector<Frame>> recorded_runs() {
  std::map<RunKey, std::vector<Frame>> runs;
  std::ifstream in(VLX_PROGRESS_TEST_DATA);
  std::string line;
  std::getline(in, line);  // the column names
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string cell[9];
    for (std::string& c : cell) std::getline(row, c, ',');
    Frame f;
    f.frame = std::stoi(cell[4]);
    f.substeps = std::stoi(cell[5]);
    f.seconds = std::stod(cell[6]);
    f.demand = std::stod(cell[7]);
    f.velocity_advection = std::stod(cell[8]);
    runs[{std::stoi(cell[0]), std::stoi(cell[1]), cell[2], cell[3]}].push_back(f);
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
// climbs from its first frame that moves on (the frame from rest before it
// moves nothing and tells nothing of what moving costs): as recorded; and
// with its velocity advection at half its cost (the part of a substep that
// does not grow with the plume smaller, as a faster advection makes it).
// With every frame's cost growing to twice its recorded cost by the last
// frame, as where a substep's cost grows with the cells the plume fills, it
// holds from the third of its frames (a growth of a few hundredths a frame
// hides in the first frames' spread until then); the climb is held only
// where the machine is steady.
TEST(RunProgress, TheRecordedRunsReplayWithinAQuarterOfTheirRemainder) {
  const auto runs = recorded_runs();
  const struct {
    int size, frames;
    const char *threads, *width;
    int from;
  } jobs[] = {{96, 48, "all", "widest", 10}, {32, 24, "all", "widest", 6}, {48, 16, "all", "widest", 4},
              {64, 24, "all", "widest", 6},  {96, 48, "2", "sse", 10}};
  const struct {
    const char* name;
    double advection, growth;
    bool from_a_third;
  } variants[] = {{"as recorded", 1.0, 1.0, false},
                  {"velocity advection at half its cost", 0.5, 1.0, false},
                  {"cost growing to twice", 1.0, 2.0, true}};
  constexpr int kFirstFrameThatMoves = 2;
  for (const auto& job : jobs) {
    SCOPED_TRACE(std::to_string(job.size) + "^3 x " + std::to_string(job.frames) + ", " + job.threads +
                 " threads, " + job.width + " vectors");
    const auto it = runs.find({job.size, job.frames, job.threads, job.width});
    ASSERT_NE(it, runs.end());
    ASSERT_EQ(int(it->second.size()), job.frames);
    ASSERT_EQ(it->second.front().demand, 0.0) << "the run starts from rest";
    for (const auto& v : variants) {
      SCOPED_TRACE(v.name);
      const int third = job.frames / 3;
      expect_holds(replay(it->second, job.frames, v.advection, v.growth), v.from_a_third ? third : job.from,
                   v.from_a_third ? job.frames + 1 : kFirstFrameThatMoves);
    }
  }
}

}  // namespace
}  // namespace runstest
