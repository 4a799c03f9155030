// The main job resumed, lengthened and refined: the same bytes as the run
// made whole at once, each frame stored at its own time; a damaged run
// length with a frame missing, a frame's name exchanged with a pipe while
// the plan reads the frames, a Ctrl-C while the stored frames are checked,
// an up-resolution's source left as it was, and the up-resolution's cache
// opened on the folder it holds while a link is exchanged in.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "Core/io/simulation_cache_frame.h"
#include "runs_job_support.h"
#include "tools/solvane/job.h"

namespace runstest {
namespace {

// The bytes of each frame file of a folder, by frame number.
std::map<int, std::string> frame_bytes(const std::string& dir) {
  std::map<int, std::string> out;
  for (const auto& [f, path] : frame_files(dir)) out[f] = file_bytes(path);
  return out;
}

// Every frame of the folder is stored at its own moment: frame n, no
// fraction, at 24 frames per second (n / 24 s), in its time and its scene
// frame alike.
void expect_frames_at_their_times(const std::string& dir) {
  for (const auto& [f, path] : frame_files(dir)) {
    vlx::SimulationCacheFrame frame(path, 3u);
    ASSERT_TRUE(frame.read_index()) << path;
    for (const vlx::FrameTime& t : {frame.sim_time, frame.scene_frame}) {
      EXPECT_EQ(t.frame, f) << "frame " << f;
      EXPECT_EQ(t.fraction, vlx::Rational(0, 1)) << "frame " << f << ": " << t.fraction.num << "/" << t.fraction.den;
      EXPECT_EQ(t.rate, vlx::Rational(24, 1)) << "frame " << f;
    }
  }
}

std::vector<std::string> job_args(const std::string& dir, int frames) {
  return {"--size", "12", "--frames", std::to_string(frames), "--threads", "2", "--no-render", "--cache", dir};
}

// A run stopped by Ctrl-C and resumed from its state, a run killed and
// resumed from its newest frame, and a shorter run lengthened with
// --resume --frames give the frame files of the run made whole at once,
// byte for byte; each frame of every one of them is stored at its own
// time (the frame duration added up exactly, which a sum of doubles cut to
// a fraction is not: frame 27 of such a sum was stored a hair before
// frame 27).
TEST(MainJobResume, AResumedOrLengthenedRunStoresTheBytesOfTheRunMadeWholeAtTheFramesOwnTimes) {
  TempDir tmp;
  constexpr int kFrames = 30;
  const std::string whole = tmp.file("whole");
  const Result made = run_program(job_args(whole, kFrames), tmp.path());
  ASSERT_EQ(made.status, 0) << made.out << made.err;
  const std::map<int, std::string> expected = frame_bytes(whole);
  ASSERT_EQ(expected.size(), size_t(kFrames + 1));
  expect_frames_at_their_times(whole);

  struct Case {
    const char* name;
    int signal;  // sent after frame 12's line, or 0 for a shorter run
  };
  for (const Case& c : {Case{"stopped by Ctrl-C and resumed", SIGINT}, Case{"killed and resumed", SIGKILL},
                        Case{"lengthened", 0}}) {
    SCOPED_TRACE(c.name);
    const std::string dir = tmp.file(std::string("run ") + c.name);
    if (c.signal) {
      Job job(job_args(dir, kFrames), dir + ".out", dir + ".err");
      ASSERT_TRUE(job.wait_for([&] { return job.out().find("frame 12/") != std::string::npos; })) << job.out();
      job.signal(c.signal);
      job.finish();
      ASSERT_LT(frame_files(dir).size(), size_t(kFrames + 1)) << "the run ended before the signal";
    } else {
      ASSERT_EQ(run_program(job_args(dir, 12), tmp.path()).status, 0);
    }
    std::vector<std::string> resume = job_args(dir, kFrames);
    resume.push_back("--resume");
    const Result resumed = run_program(resume, tmp.path());
    ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
    const std::map<int, std::string> got = frame_bytes(dir);
    ASSERT_EQ(got.size(), expected.size()) << resumed.out;
    for (const auto& [f, bytes] : expected) EXPECT_TRUE(got.at(f) == bytes) << "frame " << f << " differs";
    expect_frames_at_their_times(dir);
  }
}

// A run length that is damaged in a folder whose frames 0 to 10 miss frame
// 6: the run ends at its newest frame file, 10, and the resume goes on from
// frame 5, before the gap, making frames 6 to 10 as the run made whole
// makes them.
TEST(MainJobResume, ADamagedRunLengthWithAFrameMissingEndsAtTheNewestFrameAndMakesTheMissingOnes) {
  TempDir tmp;
  const std::string whole = tmp.file("whole"), dir = tmp.file("holed");
  ASSERT_EQ(run_program(job_args(whole, 10), tmp.path()).status, 0);
  ASSERT_EQ(run_program(job_args(dir, 10), tmp.path()).status, 0);
  write_bytes(dir + "/" + solvane::kRunLengthFileName, "frames=ten\n");
  ASSERT_TRUE(fs::remove(frame_files(dir).at(6)));
  const Result r = run_program({"--no-render", "--threads", "2", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("is damaged: the run ends at its newest stored frame, 10"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Resuming from the stored frame 5"), std::string::npos) << r.out;
  EXPECT_EQ(reported_frames(r.out), (std::vector<int>{6, 7, 8, 9, 10})) << r.out;
  EXPECT_NE(r.out.find("Read back"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(": 11 frames (0 to 10)"), std::string::npos) << r.out;
  const std::map<int, std::string> expected = frame_bytes(whole), got = frame_bytes(dir);
  ASSERT_EQ(got.size(), 11u);
  for (const auto& [f, bytes] : expected) EXPECT_TRUE(got.at(f) == bytes) << "frame " << f << " differs";
}

// A pipe exchanged with a frame's file over and over while a resume of a
// complete run plans and reads the frames back: the job never waits on the
// pipe (each frame file is opened without waiting and taken only as a
// regular file, relative to the folder opened once), and it ends every
// time, a pipe taken for a frame counting as a missing one (done, or the
// frame named as missing).
TEST(MainJobResume, APipeExchangedWithAFrameWhileTheResumeReadsTheFramesIsNeverWaitedOn) {
  TempDir tmp;
  const std::string pristine = tmp.file("pristine");
  ASSERT_EQ(run_program(job_args(pristine, 4), tmp.path()).status, 0);
  constexpr int kTrials = 30;
  for (int trial = 0; trial < kTrials; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    const std::string dir = tmp.file("plume" + std::to_string(trial)), pipe = tmp.file("pipe" + std::to_string(trial));
    ASSERT_EQ(std::system(("cp -a '" + pristine + "' '" + dir + "'").c_str()), 0);
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    FolderExchange exchange(frame_files(dir).at(2), pipe, std::chrono::microseconds(0));
    Job job({"--no-render", "--threads", "2", "--cache", dir, "--resume"}, dir + ".out", dir + ".err");
    const int status = job.finish(60.0);
    exchange.stop();
    ASSERT_NE(status, -2) << "the job did not end: " << job.out() << job.err();
    EXPECT_TRUE(status == 0 || status == 1) << status << "\n" << job.out() << job.err();
    if (status == 1) {
      EXPECT_NE(job.err().find("frame 2"), std::string::npos) << job.err();
    }
  }
}

// Frames of a 48^3 plume: the first two of a run, the second copied under
// the names of frames 2 to `last`, so that checking all of them whole takes
// a while.
void many_frames(const TempDir& tmp, const std::string& dir, int last) {
  ASSERT_EQ(run_program({"--size", "48", "--frames", "1", "--threads", "2", "--no-render", "--cache", dir}, tmp.path())
                .status,
            0);
  const std::map<int, std::string> files = frame_files(dir);
  const std::string bytes = file_bytes(files.at(1));
  const std::string prefix = fs::path(files.at(1)).filename().string().substr(0, 32);
  for (int f = 2; f <= last; ++f) write_bytes(dir + "/" + prefix + vlx::SimulationCache::frame_file_name(f), bytes);
}

// A Ctrl-C while the frames of a cache are checked before an up-resolution
// stops the check with a line of its own, changes nothing and ends the job
// as a stop.
TEST(MainJobResume, ACtrlCWhileTheStoredFramesAreCheckedStopsTheCheckWithALineAndChangesNothing) {
  TempDir tmp;
  const std::string dir = tmp.file("src");
  many_frames(tmp, dir, 240);
  const std::map<std::string, std::string> before = folder_contents(dir);
  Job job({"--threads", "2", "--no-render", "--frames", "240", "--cache", dir, "--upres", "2"}, tmp.file("upres.out"),
          tmp.file("upres.err"));
  ASSERT_TRUE(job.wait_for([&] { return job.out().find("Checking the frames") != std::string::npos; })) << job.out();
  job.signal(SIGINT);
  EXPECT_EQ(job.finish(), solvane::kJobStopped) << job.out() << job.err();
  EXPECT_NE(job.out().find("Stopping the check of the stored frames; nothing is changed"), std::string::npos)
      << job.out();
  EXPECT_NE(job.out().find("Stopped while the stored frames were checked; nothing was changed; an up-resolution does "
                           "not resume: run it again for all frames"),
            std::string::npos)
      << job.out();
  EXPECT_FALSE(fs::exists(dir + "_upres"));
  EXPECT_TRUE(folder_contents(dir) == before) << "the source changed";
}

// An up-resolution only reads its source: the source folder keeps its
// entries, their bytes and its own time stamps (nothing is made or removed
// in it, not even for a moment to check it for writing).
TEST(MainJobResume, AnUpResolutionLeavesItsSourceAsItWasToItsTimeStamps) {
  TempDir tmp;
  const std::string dir = tmp.file("src");
  ASSERT_EQ(run_program(job_args(dir, 3), tmp.path()).status, 0);
  const std::map<std::string, std::string> before = folder_contents(dir);
  struct stat st_before {};
  ASSERT_EQ(::stat(dir.c_str(), &st_before), 0);
  const Result r = run_program({"--threads", "2", "--no-render", "--cache", dir, "--upres", "2"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(frame_files(dir + "_upres").size(), 4u);
  struct stat st_after {};
  ASSERT_EQ(::stat(dir.c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
  EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec) << "an entry was made or removed in the source";
  EXPECT_EQ(st_after.st_ctim.tv_nsec, st_before.st_ctim.tv_nsec);
  EXPECT_TRUE(folder_contents(dir) == before) << "the source changed";
}

// The up-resolution's folder exchanged over and over with a link to an
// outside folder while the job starts: the job opens its cache on the
// folder it holds, so the open's checks and clean-up never reach the
// outside folder (its stale temporary stays, nothing is made in it), and
// whatever the job refines goes into the folder it held.
TEST(MainJobResume, TheCacheOfAnUpResolutionIsOpenedOnTheFolderItHoldsWhileALinkIsExchangedInAtStartUp) {
  TempDir tmp;
  const std::string dir = tmp.file("src"), upres = dir + "_upres", link = tmp.file("link"),
                    outside = tmp.file("outside");
  ASSERT_EQ(run_program({"--size", "8", "--frames", "1", "--threads", "2", "--no-render", "--cache", dir}, tmp.path())
                .status,
            0);
  fs::create_directories(outside);
  const pid_t ended = fork();
  if (ended == 0) _exit(0);
  waitpid(ended, nullptr, 0);
  const std::string stale = outside + "/" + std::string(32, 'e') + vlx::SimulationCache::frame_file_name(0) + "." +
                            std::to_string(ended) + ".0.tmp";
  write_bytes(stale, "stale");
  fs::create_directory_symlink(outside, link);
  fs::create_directories(upres);
  constexpr int kTrials = 30;
  int started = 0;
  // A loaded machine may see the link at every check of a round: rounds
  // with longer pauses between exchanges follow until one gets through.
  for (int trial = 0; trial < kTrials || (started == 0 && trial < 4 * kTrials); ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    FolderExchange exchange(upres, link, std::chrono::microseconds(500 << (trial / kTrials)));
    const Result r = run_program({"--threads", "2", "--no-render", "--cache", dir, "--upres", "2"}, tmp.path());
    exchange.stop();
    // The folder back under its name for the next trial.
    if (fs::is_symlink(upres)) {
      ASSERT_EQ(renameat2(AT_FDCWD, upres.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE), 0);
    }
    ASSERT_TRUE(fs::exists(stale)) << "the stale temporary of the outside folder was removed\n" << r.out << r.err;
    for (fs::directory_iterator it(outside), end; it != end; ++it)
      ASSERT_EQ(it->path().string(), stale) << "made outside: " << it->path();
    // Past the check when the run made its frame (whether or not an
    // exchange seen later ended the job).
    if (r.out.find("frame 1/1:") != std::string::npos) ++started;
  }
  EXPECT_GT(started, 0) << "no trial got past the folder's check to make its frame";
}

}  // namespace
}  // namespace runstest
