// The main job as a program: killed or stopped with Ctrl-C in any phase and
// resumed (by the command it prints, run by a shell), the run's stored
// length, failing writes and a cache folder replaced during the run, two
// jobs on one cache, locked caches, refused resumes and up-resolutions,
// damaged frames, a fresh run over an older one, errors that name their
// cause, the estimate of the job's end, the pictures, and the refusal of bad
// options.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "runs_job_support.h"
#include "support/link_swap_race.h"
#include "Core/util/parallel.h"
#include "tools/render/png_io.h"
#include "tools/render/render_scene.h"
#include "Core/util/string_util.h"
#include "tools/solvane/end_estimate.h"
#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job.h"
#include "tools/solvane/job_folders.h"
#include "tools/solvane/plume_scene.h"
#include "tools/solvane/run_progress.h"

namespace runstest {
namespace {

// Every frame file of the folder reads and decodes whole.
void expect_whole_frames(const std::string& dir) {
  for (const auto& [f, path] : frame_files(dir)) {
    std::string problem;
    EXPECT_TRUE(solvane::frame_is_whole(path, problem)) << "frame " << f << ": " << problem;
  }
}

TEST(MainJob, KilledRunResumesRightAfterTheNewestStoredFrameAndACompleteRunOnlyReports) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const std::vector<std::string> args = {"--size", "24", "--frames", "60", "--threads", "2", "--no-render", "--cache",
                                         dir};
  std::map<int, std::string> before;
  {
    Job job(args, tmp.file("first.txt"), tmp.file("first_err.txt"));
    ASSERT_TRUE(job.started());
    // Kill it once several frames are on disk.
    ASSERT_TRUE(job.wait_for([&] { return frame_files(dir).size() >= 4; })) << "the run ended before it was killed";
    job.signal(SIGKILL);
    job.finish();
    before = frame_files(dir);
  }
  ASSERT_GE(before.size(), 4u);
  EXPECT_FALSE(fs::exists(dir + "/LastSimState.bcf")) << "a killed run writes no resume state";
  std::map<int, std::string> bytes;
  for (const auto& [f, path] : before) bytes[f] = file_bytes(path);
  int newest = -1;
  while (before.count(newest + 1)) ++newest;

  // The size and the run's length come from the cache.
  const Result resumed = run_program({"--threads", "2", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("Resuming from the stored frame " + std::to_string(newest) + "\n"), std::string::npos)
      << resumed.out;
  // The first frame it makes is the one after the newest stored frame.
  const std::vector<int> made = reported_frames(resumed.out);
  ASSERT_FALSE(made.empty()) << resumed.out;
  EXPECT_EQ(made.front(), newest + 1) << resumed.out;
  EXPECT_EQ(made.back(), 60);

  for (int f = 0; f <= 60; ++f) ASSERT_TRUE(frame_files(dir).count(f)) << "frame " << f;
  for (int f = 0; f <= newest; ++f) EXPECT_EQ(file_bytes(before.at(f)), bytes.at(f)) << "frame " << f;
  for (fs::directory_iterator it(dir), end; it != end; ++it)
    EXPECT_NE(it->path().extension().string(), ".tmp") << it->path();

  // The run is complete: a resume only reports (no frames, and no pictures
  // with --no-render).
  const std::map<std::string, std::string> complete = folder_contents(dir);
  const Result again = run_program({"--no-render", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("All frames are stored in "), std::string::npos) << again.out;
  EXPECT_NE(again.out.find("61 frames (0 to 60)"), std::string::npos) << again.out;
  EXPECT_TRUE(reported_frames(again.out).empty()) << again.out;
  EXPECT_EQ(again.out.find("rendered"), std::string::npos) << again.out;
  EXPECT_FALSE(fs::exists(dir + "/render"));
  std::map<std::string, std::string> after = folder_contents(dir);
  after.erase(dir + "/solvane.log");
  std::map<std::string, std::string> expected = complete;
  expected.erase(dir + "/solvane.log");
  EXPECT_TRUE(after == expected) << "a report changes no file of the cache";
}

TEST(MainJob, CtrlCStoresEveryReportedFrameAndTheResumeStateAndResumeCompletesTheRun) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  std::vector<int> reported;
  {
    Job job({"--size", "24", "--frames", "80", "--threads", "2", "--no-render", "--cache", dir}, tmp.file("out.txt"),
            tmp.file("err.txt"));
    ASSERT_TRUE(job.wait_for([&] { return reported_frames(job.out()).size() >= 3; }));
    job.signal(SIGINT);
    EXPECT_EQ(job.finish(), solvane::kJobStopped) << job.out() << job.err();
    const std::string out = job.out();
    reported = reported_frames(out);
    EXPECT_NE(out.find("Stopping after the frame in progress"), std::string::npos) << out;
    EXPECT_NE(out.find("--resume"), std::string::npos) << out;
    EXPECT_EQ(out.find("rendered"), std::string::npos) << "a stopped job renders nothing";
    // The progress lines: frame of the run's last, substeps, seconds, the
    // elapsed time and the time left.
    const boost::regex line(R"(frame \d+/80: \d+ substeps? in \d+\.\d\d s; \d+:\d\d elapsed, about \d+:\d\d left)");
    for (const std::string& l : lines_starting(out, "frame ")) EXPECT_TRUE(boost::regex_match(l, line)) << l;
  }
  ASSERT_FALSE(reported.empty());
  const std::map<int, std::string> stored = frame_files(dir);
  for (int f = 0; f <= reported.back(); ++f) EXPECT_TRUE(stored.count(f)) << "reported frame " << f << " is not on disk";
  expect_whole_frames(dir);
  ASSERT_TRUE(fs::exists(dir + "/LastSimState.bcf"));
  const int newest = stored.rbegin()->first;
  EXPECT_EQ(solvane::read_frame_index(dir + "/LastSimState.bcf")->scene_frame.frame, newest);

  const Result resumed = run_program({"--frames", "80", "--threads", "2", "--no-render", "--cache", dir, "--resume"},
                                     tmp.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("Continuing from LastSimState.bcf after frame " + std::to_string(newest)),
            std::string::npos)
      << resumed.out;
  for (int f = 0; f <= 80; ++f) EXPECT_TRUE(frame_files(dir).count(f)) << "frame " << f;
}

// The text of the line after "To go on:" (the command, without its indent).
std::string command_to_go_on(const std::string& out) {
  const size_t at = out.find("To go on:\n  ");
  if (at == std::string::npos) return std::string();
  const size_t begin = at + 12;
  return out.substr(begin, out.find('\n', begin) - begin);
}

// A Ctrl-C in any phase of the job (the simulation, the read-back at the end
// of the run, the pictures) stops it with one notice, texts that agree on
// where it stopped, and a command to go on. That command, pasted into a
// shell in another folder than the one the job was started in (with the
// cache named relative to that one), finishes that cache (with its
// pictures when the job makes pictures) and runs nothing else, whatever
// the folder's name holds. Small, for it runs under ThreadSanitizer too.
TEST(MainJob, CtrlCInEveryPhaseStopsCleanlyAndThePrintedCommandFinishesTheJob) {
  struct Case {
    const char* phase;
    const char* trigger;  // the output line that marks the phase
    size_t count;         // the lines seen before the Ctrl-C
    const char* stopped;  // what the end says (one of them)
    const char* or_else;
    int frames;  // of the run (a long one to stop it while it simulates)
    bool pictures;
  };
  const Case cases[] = {
      {"the simulation", "frame ", 3, "Stopped after frame ", "Stopped after frame ", 60, false},
      // The read-back is short: the Ctrl-C may find the pictures begun.
      // Five pictures (frames 0, 8, ..., 32), so that four are still to
      // come when the first one's line is seen: one small picture alone
      // can be done before a loaded machine delivers the Ctrl-C.
      {"the end of the run", "Run ended after", 1, "Stopped during the read-back", "Stopped during the pictures", 32,
       true},
      {"the pictures", "rendered frame", 1, "Stopped during the pictures", "Stopped during the pictures", 32, true},
  };
  // A name that a shell would expand, run or split unquoted.
  const std::string name = "plume $(touch by_dollar) `touch by_backquote` \"q\" 'a' ; touch by_semicolon";
  const std::vector<std::string> markers = {"by_dollar", "by_backquote", "by_semicolon", "touch"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    const int frames = c.frames;
    TempDir tmp;
    const std::string dir = tmp.file(name);
    std::string out;
    {
      std::vector<std::string> args = {"--size", "12", "--frames", std::to_string(frames), "--threads", "2", "--cache", name};
      if (!c.pictures) args.push_back("--no-render");
      Job job(args, tmp.file("out.txt"), tmp.file("err.txt"), [&] {
                if (chdir(tmp.path().c_str()) != 0) _exit(126);
              });
      ASSERT_TRUE(job.wait_for([&] { return lines_starting(job.out(), c.trigger).size() >= c.count; }))
          << job.out() << job.err();
      job.signal(SIGINT);
      ASSERT_EQ(job.finish(), solvane::kJobStopped) << job.out() << job.err();
      out = job.out();
    }
    // One notice, which says what the stop waits for in the phase it came
    // in: the frame in progress, or (in the pictures) nothing, the picture
    // in progress being given up.
    const std::vector<std::string> notices = lines_starting(out, "Stopping");
    ASSERT_EQ(notices.size(), 1u) << out;
    const char* notice = out.find("Stopped during the pictures") != std::string::npos
                             ? "Stopping: the picture in progress is given up, those written are kept"
                         : out.find("Stopped during the read-back") != std::string::npos
                             ? "Stopping the read-back after the frame in progress"
                             : "Stopping after the frame in progress";
    EXPECT_EQ(notices[0], std::string(notice) + " (Ctrl-C again ends at once)") << out;
    EXPECT_TRUE(boost::regex_search(out, boost::regex(R"(\nStopped after \d+:\d\d \()"))) << out;
    EXPECT_EQ(out.find("Done in"), std::string::npos) << out;
    EXPECT_TRUE(out.find(c.stopped) != std::string::npos || out.find(c.or_else) != std::string::npos) << out;
    const std::vector<int> reported = reported_frames(out);
    ASSERT_FALSE(reported.empty()) << out;
    const int newest = reported.back();
    const std::string stored = "frames 0 to " + std::to_string(newest) + " stored";
    EXPECT_NE(out.find("Run ended after"), std::string::npos) << out;
    EXPECT_NE(out.find("(" + stored + ")"), std::string::npos) << out;
    if (newest < frames) {
      EXPECT_NE(out.find("Stopped after frame " + std::to_string(newest) + ";"), std::string::npos) << out;
    }
    std::map<std::string, std::string> pictures_before;
    for (const std::string& p : lines_starting(out, "rendered frame ")) {
      const int f = std::stoi(p.substr(15));
      const std::string path = dir + "/render/" + solvane::picture_name(f);
      EXPECT_NE(p.find(" to " + vlx::shell_quote(name + "/render/" + solvane::picture_name(f))), std::string::npos) << p;
      pictures_before[path] = file_bytes(path);
    }

    const std::string command = command_to_go_on(out);
    ASSERT_FALSE(command.empty()) << out;
    const std::string elsewhere = tmp.file("elsewhere");
    fs::create_directory(elsewhere);
    const Result resumed = run_shell(command, elsewhere, tmp.path());
    for (const std::string& m : markers) {
      EXPECT_FALSE(fs::exists(tmp.file(m))) << "the command ran " << m;
      EXPECT_FALSE(fs::exists(elsewhere + "/" + m)) << "the command ran " << m;
    }
    EXPECT_FALSE(fs::exists(elsewhere + "/" + name)) << "the command made the cache in the folder it ran in";
    ASSERT_EQ(resumed.status, 0) << command << "\n" << resumed.out << resumed.err;
    if (newest < frames) {
      EXPECT_NE(resumed.out.find("Continuing from LastSimState.bcf after frame " + std::to_string(newest)),
                std::string::npos)
          << resumed.out;
    } else {
      EXPECT_NE(resumed.out.find("All frames are stored in "), std::string::npos) << resumed.out;
    }
    for (int f = 0; f <= frames; ++f) EXPECT_TRUE(frame_files(dir).count(f)) << "frame " << f;
    expect_whole_frames(dir);
    for (const int f : solvane::picture_frames(0, frames)) {
      if (!c.pictures) break;
      vlx::RGBA8Image image;
      std::string error;
      EXPECT_TRUE(vlx::read_png(dir + "/render/" + solvane::picture_name(f), image, error)) << f << ": " << error;
    }
    EXPECT_EQ(fs::exists(dir + "/render"), c.pictures);
    // The pictures made before the stop are kept as they were.
    for (const auto& [path, bytes] : pictures_before) EXPECT_EQ(file_bytes(path), bytes) << path;
  }
}

// Frames 0 to 5 of an 8^3 grid written into `dir`, held (shared) by
// `folder` for a read-back.
void hold_six_frames(const std::string& dir, solvane::FolderLock& folder) {
  const auto cache = cache_of(dir);
  auto one = [](int, int, int) { return 1.0f; };
  for (int f = 0; f <= 5; ++f) write_velocity_frame(cache->frame_path(f), cube(0, 7), 0.1, f, {one, one, one}, {});
  ASSERT_TRUE(folder.acquire(dir, solvane::FolderLock::kShared)) << folder.error();
}

TEST(MainJob, AFailingWriteEndsTheJobWithItsCauseAndKeepsTheStoredFrames) {
  // What happens to the cache folder once frames are stored.
  enum Change { kKept, kRemoved, kSwapped };
  struct Case {
    const char* what;
    rlim_t file_limit;  // bytes a file may have (RLIM_INFINITY: no limit)
    Change change;
    std::string cause;  // what the error says
  };
  TempDir tmp;
  const std::string dir = tmp.file("plume"), moved = tmp.file("plume.moved");
  const Case cases[] = {
      {"frames larger than the disk allows", 300 * 1024, kKept, "File too large"},
      {"the cache folder removed during the run", RLIM_INFINITY, kRemoved, "No such file or directory"},
      // Moved away and an empty folder put under its name: the job does not
      // write the rest of its frames there.
      {"the cache folder replaced during the run", RLIM_INFINITY, kSwapped, "Cache directory \"" + dir + "\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(moved, ec);
    Job job({"--size", "24", "--frames", "200", "--threads", "2", "--no-render", "--cache", dir}, tmp.file("out.txt"),
            tmp.file("err.txt"), [&] {
              ::signal(SIGXFSZ, SIG_IGN);
              const rlimit limit{c.file_limit, c.file_limit};
              setrlimit(RLIMIT_FSIZE, &limit);
            });
    if (c.change != kKept) {
      ASSERT_TRUE(job.wait_for([&] { return frame_files(dir).size() >= 3; }));
    }
    if (c.change == kRemoved) {
      // The job may add a file while the folder is emptied: until it is gone.
      for (int tries = 0; tries < 100 && fs::exists(dir); ++tries) fs::remove_all(dir, ec);
      ASSERT_FALSE(fs::exists(dir));
    } else if (c.change == kSwapped) {
      // In one step, so that the job never finds the name without a folder.
      fs::create_directory(moved);
      ASSERT_EQ(renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, moved.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
    }
    const int status = job.finish(90.0);
    ASSERT_NE(status, -2) << "the job did not end";
    EXPECT_EQ(status, solvane::kJobFailed) << job.out() << job.err();
    const std::string err = job.err();
    EXPECT_NE(err.find("solvane: the run failed: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.cause), std::string::npos) << err;
    EXPECT_EQ(err.find(".cpp"), std::string::npos) << "no source location on screen: " << err;
    const std::string kept = c.change == kSwapped ? moved : dir;
    if (c.change != kRemoved) {
      const std::map<int, std::string> stored = frame_files(kept);
      EXPECT_GE(stored.size(), 2u);
      expect_whole_frames(kept);
      for (int f : reported_frames(job.out())) EXPECT_TRUE(stored.count(f)) << "reported frame " << f;
    }
    if (c.change == kSwapped) {
      EXPECT_NE(err.find("kept in the folder that was moved away from '" + dir + "'"), std::string::npos) << err;
      // The job writes only into the folder it holds: not a frame, a
      // temporary, a resume state, a timing table or a log reaches the
      // folder put under its name.
      for (fs::directory_iterator it(dir), end; it != end; ++it) ADD_FAILURE() << "written outside: " << it->path();
    }
  }
}

// The held folder exchanged with an empty sibling every half millisecond
// from the third frame to the end of the job: the swap is noticed and ends
// the run with its cause after the frame in hand, every frame and every
// file of the job stays in the held folder, which holds an unbroken run of
// frames from the first to the newest (none let go as the name led
// elsewhere), nothing reaches the other, and what is read back is the held
// folder's frames, none of them taken for damaged. A frame let go as the
// name led elsewhere showed in about one trial of five: hence twenty.
TEST(MainJob, AFolderExchangedOverAndOverDuringTheJobGetsNothingOfItAndNothingIsTakenForDamaged) {
  TempDir tmp;
  const std::string dir = tmp.file("plume"), sibling = tmp.file("sibling");
  for (int trial = 0; trial < 20; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
    fs::remove_all(sibling, ec);
    fs::create_directory(sibling);
    Job job({"--size", "24", "--frames", "200", "--threads", "2", "--no-render", "--cache", dir},
            tmp.file("out.txt"), tmp.file("err.txt"));
    ASSERT_TRUE(job.wait_for([&] { return frame_files(dir).size() >= 3; }));
    FolderExchange exchange(dir, sibling);
    const int status = job.finish(90.0);
    ASSERT_GT(exchange.stop(), 0) << "the file system cannot exchange two names";
    ASSERT_NE(status, -2) << "the job did not end";
    EXPECT_EQ(status, solvane::kJobFailed) << job.out() << job.err();
    const std::string err = job.err();
    EXPECT_NE(err.find("solvane: the run failed: "), std::string::npos) << err;
    EXPECT_NE(err.find("was replaced by another folder during the run"), std::string::npos) << err;
    EXPECT_EQ(err.find("did not reach the disk"), std::string::npos) << err;
    EXPECT_EQ(err.find("damaged"), std::string::npos) << err;
    EXPECT_EQ(job.out().find("damaged"), std::string::npos) << job.out();
    // A read-back (when the job ended with the folder under its name) names
    // as missing only frames the run did not make.
    const std::vector<int> reported = reported_frames(job.out());
    ASSERT_FALSE(reported.empty());
    for (const std::string& l : lines_starting(job.out(), "  missing    frame")) {
      const size_t digit = l.find_first_of("0123456789");
      ASSERT_NE(digit, std::string::npos) << l;
      EXPECT_GT(std::stoi(l.substr(digit)), *std::max_element(reported.begin(), reported.end())) << l;
    }
    // The held folder is the one with the job's log; the other has nothing.
    const bool held_here = fs::exists(dir + "/solvane.log");
    const std::string held = held_here ? dir : sibling, other = held_here ? sibling : dir;
    for (fs::directory_iterator it(other), end; it != end; ++it) ADD_FAILURE() << "written outside: " << it->path();
    const std::map<int, std::string> stored = frame_files(held);
    EXPECT_GE(stored.size(), 3u);
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.begin()->first, 0);
    EXPECT_EQ(stored.rbegin()->first, int(stored.size()) - 1)
        << "the held folder has holes: frames " << solvane::frame_list_text(stored);
    expect_whole_frames(held);
    for (int f : reported_frames(job.out())) EXPECT_TRUE(stored.count(f)) << "reported frame " << f;
    for (fs::directory_iterator it(held), end; it != end; ++it)
      EXPECT_NE(it->path().extension().string(), ".tmp") << it->path();
  }
}

// The read-back reads the frames of the folder it holds: the folder
// exchanged with an empty sibling as the read-back begins changes nothing
// it reads.
TEST(MainJob, TheReadBackReadsTheHeldFolderWhateverIsPutUnderItsName) {
  TempDir tmp;
  const std::string dir = tmp.file("cache"), sibling = tmp.file("sibling");
  fs::create_directories(dir);
  fs::create_directories(sibling);
  solvane::FolderLock folder;
  ASSERT_NO_FATAL_FAILURE(hold_six_frames(dir, folder));
  std::ostringstream out, err;
  std::atomic<bool> exchanged{false};
  const solvane::ReadBack read = solvane::report_cache(folder, dir, 0, 5, out, err, [&] {
    if (!exchanged.exchange(true)) {
      EXPECT_EQ(renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, sibling.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
    }
    return false;
  });
  EXPECT_TRUE(exchanged);
  EXPECT_TRUE(read.complete && !read.stopped) << out.str() << err.str();
  EXPECT_NE(out.str().find("Read back '" + dir + "': 6 frames (0 to 5)"), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("missing"), std::string::npos) << out.str();
  EXPECT_EQ(err.str(), "");
}

// The check that a held folder takes a frame's file makes its file
// relative to the folder held: with another folder under the held one's
// name, nothing is made in that other folder, not even for a moment, and
// nothing is left in the held one.
TEST(MainJob, TheWriteCheckOfAHeldFolderMakesNothingInAFolderPutUnderItsName) {
  TempDir tmp;
  const std::string dir = tmp.file("cache"), sibling = tmp.file("sibling");
  fs::create_directories(dir);
  fs::create_directories(sibling);
  solvane::FolderLock folder;
  ASSERT_TRUE(folder.acquire(dir, solvane::FolderLock::kExclusive)) << folder.error();
  ASSERT_EQ(renameat2(AT_FDCWD, dir.c_str(), AT_FDCWD, sibling.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
  // Every entry made in the folder now under the name, seen as it is made.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0) << std::strerror(errno);
  ASSERT_GE(inotify_add_watch(watch, dir.c_str(), IN_CREATE | IN_MOVED_TO), 0) << std::strerror(errno);
  EXPECT_EQ(solvane::frame_write_trouble(folder, dir), "");
  EXPECT_EQ(solvane::frame_write_trouble(folder), "");
  alignas(inotify_event) char events[4096];
  const ssize_t got = ::read(watch, events, sizeof events);
  EXPECT_TRUE(got < 0 && errno == EAGAIN) << "an entry was made in the folder under the held folder's name";
  ::close(watch);
  EXPECT_TRUE(fs::is_empty(dir));
  EXPECT_TRUE(fs::is_empty(sibling)) << "the check left its file in the held folder";
}

// The temporary files of writers that were killed (a picture's under
// "render", the run length's, in the form of this version and of earlier
// ones) are gone after the next run, fresh or resumed; those of a process
// that still runs are left.
TEST(MainJob, TheTemporariesOfAKilledJobAreGoneAfterTheNextRunFreshOrResumed) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  // A process that has ended: its temporaries are stale.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  const std::string pid = std::to_string(dead), live = std::to_string(::getpid());
  struct Case {
    const char* what;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"a fresh run", {"--size", "16", "--frames", "2", "--threads", "2", "--cache", dir}},
      {"a resume", {"--frames", "10", "--threads", "2", "--cache", dir, "--resume"}},
      {"a resume of a complete run", {"--threads", "2", "--cache", dir, "--resume"}},
  };
  ASSERT_EQ(run_program({"--size", "16", "--frames", "2", "--threads", "2", "--cache", dir}, tmp.path()).status, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> stale = {dir + "/render/frame_0000.png." + pid + ".0.tmp",
                                            dir + "/render/frame_0008.png." + pid + ".tmp",
                                            dir + "/RunLength.txt." + pid + ".0.tmp",
                                            dir + "/RunLength.txt." + pid + ".tmp"};
    const std::string kept = dir + "/render/frame_0002.png." + live + ".7.tmp";
    for (const std::string& f : stale) write_bytes(f, "half a file");
    write_bytes(kept, "a write under way");
    const Result r = run_program(c.args, tmp.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    for (const std::string& f : stale) EXPECT_FALSE(fs::exists(fs::symlink_status(f))) << f;
    EXPECT_TRUE(fs::exists(kept)) << "the temporary of a process that runs is left";
    fs::remove(kept);
  }
}

// A link planted in the place of the resume state is no state of the run:
// a resume does not read through it (it goes on from the newest frame),
// and what it leads to is left as it was.
TEST(MainJob, AResumeDoesNotFollowALinkInThePlaceOfTheResumeState) {
  TempDir tmp;
  const std::string dir = tmp.file("plume"), outside = tmp.file("state.bcf");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "4", "--threads", "2", "--no-render", "--cache", dir}, tmp.path()).status,
            0);
  // The run's own state at its newest frame, moved out and linked back: a
  // state that would be taken if the link were followed.
  fs::rename(dir + "/LastSimState.bcf", outside);
  fs::create_symlink(outside, dir + "/LastSimState.bcf");
  const std::string before = file_bytes(outside);
  const Result r = run_program({"--frames", "6", "--threads", "2", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Resuming from the stored frame 4"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Continuing from"), std::string::npos) << r.out;
  EXPECT_EQ(file_bytes(outside), before) << "the link's target was changed";
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/LastSimState.bcf"))) << "the run's state replaces the link";
  expect_whole_frames(dir);
  EXPECT_EQ(frame_files(dir).size(), 7u);
}

TEST(MainJob, ABusyCacheIsRefusedUntilItsRunEndsAndALockedOneRefusesNewRuns) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  {
    Job first({"--size", "24", "--frames", "2000", "--threads", "1", "--no-render", "--cache", dir},
              tmp.file("first.txt"), tmp.file("first_err.txt"));
    ASSERT_TRUE(first.wait_for([&] { return frame_files(dir).size() >= 2; }));
    const Result second = run_program({"--size", "32", "--frames", "4", "--no-render", "--cache", dir}, tmp.path());
    EXPECT_EQ(second.status, solvane::kJobRefused);
    EXPECT_NE(second.err.find("solvane: the cache folder '" + dir + "' is in use by another run"), std::string::npos)
        << second.err;
    // The refused job wrote nothing: every frame is the first job's grid.
    for (const auto& [f, path] : frame_files(dir)) {
      const auto frame = solvane::read_frame_index(path);
      if (frame) {
        EXPECT_EQ(vlx::box_dims(frame->voxel_bounds())[0], 24) << "frame " << f;
      }
    }
    first.signal(SIGKILL);
    first.finish();
  }
  // The killed run left no lock behind.
  const Result next = run_program({"--size", "16", "--frames", "3", "--no-render", "--cache", dir}, tmp.path());
  EXPECT_EQ(next.status, 0) << next.err;

  // The user's lock keeps the frames from a new run.
  write_bytes(dir + "/CacheLock.lck", "");
  const std::map<std::string, std::string> locked = folder_contents(dir);
  const Result refused = run_program({"--size", "16", "--frames", "3", "--no-render", "--cache", dir}, tmp.path());
  EXPECT_EQ(refused.status, solvane::kJobRefused);
  EXPECT_NE(refused.err.find("is locked against runs that write into it (CacheLock.lck)"), std::string::npos)
      << refused.err;
  EXPECT_TRUE(folder_contents(dir) == locked) << "a refused run changes nothing";
}

TEST(MainJob, RefusedResumeAndUpResolutionLeaveTheCacheAsItWas) {
  TempDir tmp;
  const std::string made = tmp.file("made"), empty = tmp.file("empty"), damaged = tmp.file("damaged");
  const std::string mistyped = tmp.file("mdae");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "4", "--no-render", "--cache", made}, tmp.path()).status, 0);
  ASSERT_EQ(run_program({"--size", "16", "--frames", "4", "--no-render", "--cache", damaged}, tmp.path()).status, 0);
  ASSERT_TRUE(damage_frame_data(frame_files(damaged).at(2)));
  fs::create_directories(empty);
  struct Case {
    std::vector<std::string> args;
    std::string dir;
    std::string says;
  };
  const Case cases[] = {
      {{"--resume", "--size", "24", "--frames", "8"}, made,
       "holds frames of 16 x 16 x 16 voxels, not the 24 of --size 24: give --size 16"},
      {{"--upres", "2"}, empty, "nothing to up-resolve in '" + empty + "': frame 0 is missing"},
      {{"--upres", "2", "--size", "24"}, made, "holds frames of 16 x 16 x 16 voxels"},
      {{"--upres", "2"}, damaged, "cannot up-resolve '" + damaged + "': frame 2 is damaged"},
      // A resume never starts a new bake in a folder without stored frames.
      {{"--resume"}, empty, "nothing to resume in '" + empty + "': it holds no stored frames"},
      {{"--resume", "--size", "16"}, mistyped, "nothing to resume: there is no cache folder '" + mistyped + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const bool existed = fs::exists(c.dir);
    const std::map<std::string, std::string> before = folder_contents(c.dir);
    std::vector<std::string> args = {"--no-render", "--cache", c.dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_program(args, tmp.path());
    EXPECT_EQ(r.status, solvane::kJobRefused) << r.out << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_TRUE(folder_contents(c.dir) == before) << "the cache changed";
    EXPECT_EQ(fs::exists(c.dir), existed);
    EXPECT_TRUE(frame_files(c.dir + "_upres").empty()) << "an up-resolution was written";
  }
}

// The run's length is stored with its frames: a resume goes on to it, or to
// --frames, which then becomes the run's length; a complete run only
// reports. A cache without a stored length (of an older version) goes on to
// the default end and says so.
TEST(MainJob, AResumeKeepsTheRunsLengthUnlessFramesIsGiven) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "6", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  struct Case {
    const char* what;
    std::vector<std::string> args;
    bool drop_length;  // the cache loses its stored length first
    int last;          // the newest frame after the resume
    std::string says;
  };
  const Case cases[] = {
      {"a complete run", {}, false, 6, "(frames 0 to 6); reading them back"},
      {"a longer run asked for", {"--frames", "9"}, false, 9, "Continuing from LastSimState.bcf after frame 6"},
      {"the longer length kept", {}, false, 9, "(frames 0 to 9); reading them back"},
      {"a cache of an older version", {}, true, 48, "No run length is stored in '" + dir + "'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.drop_length) fs::remove(dir + "/RunLength.txt");
    std::vector<std::string> args = {"--no-render", "--threads", "2", "--cache", dir, "--resume"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_program(args, tmp.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.says), std::string::npos) << r.out << r.err;
    const std::map<int, std::string> frames = frame_files(dir);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.rbegin()->first, c.last) << r.out;
    EXPECT_EQ(frames.size(), size_t(c.last + 1));
  }
}

// A folder the user locked ("CacheLock.lck") takes frames from no run: a new
// run, a resume and an up-resolution into it are refused and change
// nothing. An up-resolution only reads its source, which may stay locked.
TEST(MainJob, ALockedCacheIsRefusedForEveryRunThatWritesIntoIt) {
  TempDir tmp;
  const std::string dir = tmp.file("plume"), upres = dir + "_upres";
  ASSERT_EQ(run_program({"--size", "16", "--frames", "3", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  fs::create_directories(upres);
  write_bytes(upres + "/CacheLock.lck", "");
  write_bytes(dir + "/CacheLock.lck", "");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string locked;
  };
  const Case cases[] = {
      {"a new run", {"--size", "16", "--frames", "3"}, dir},
      {"a resume", {"--frames", "5", "--resume"}, dir},
      {"an up-resolution", {"--upres", "2"}, upres},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, std::string> source = folder_contents(dir), target = folder_contents(upres);
    std::vector<std::string> args = {"--no-render", "--cache", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_program(args, tmp.path());
    EXPECT_EQ(r.status, solvane::kJobRefused) << r.out << r.err;
    EXPECT_NE(r.err.find("solvane: the cache folder '" + c.locked +
                         "' is locked against runs that write into it (CacheLock.lck)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(folder_contents(dir) == source) << "the cache changed";
    EXPECT_TRUE(folder_contents(upres) == target) << "the up-resolution's folder changed";
  }

  // The source locked, its up-resolution's folder free: the up-resolution
  // runs, its header naming the grid and the frames it makes.
  fs::remove(upres + "/CacheLock.lck");
  const Result r = run_program({"--no-render", "--threads", "2", "--cache", dir, "--upres", "2"}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::map<int, std::string> frames = frame_files(upres);
  ASSERT_EQ(frames.size(), 4u);
  const auto frame = solvane::read_frame_index(frames.at(3));
  ASSERT_TRUE(frame);
  const int side = vlx::box_dims(frame->voxel_bounds())[0];
  EXPECT_GT(side, 16);
  EXPECT_NE(r.out.find("Plume of " + std::to_string(side) + "^3 voxels, 3 frames at 24 fps"), std::string::npos)
      << r.out;
  // What the grid is made of: the source's box refined, less factor - 1
  // fine voxels on every side.
  EXPECT_NE(r.out.find("Up-resolution of the frames 0 to 3 of '" + dir + "' (16^3 voxels) by 2 into '" + upres +
                       "': 30^3 voxels, the source's box [0,0,0]->[15,15,15] refined by 2 less 1 fine voxel on every "
                       "side, [1,1,1]->[30,30,30]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(side, 30);
}

TEST(MainJob, ADamagedNewestFrameIsPassedOverByResumeAndNamedByTheReport) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  {
    Job job({"--size", "16", "--frames", "60", "--threads", "2", "--no-render", "--cache", dir}, tmp.file("out.txt"),
            tmp.file("err.txt"));
    ASSERT_TRUE(job.wait_for([&] { return frame_files(dir).size() >= 5; }));
    job.signal(SIGKILL);
    job.finish();
  }
  std::map<int, std::string> stored = frame_files(dir);
  int newest = -1;
  while (stored.count(newest + 1)) ++newest;
  for (const auto& [f, path] : stored)
    if (f > newest) fs::remove(path);
  ASSERT_TRUE(damage_frame_data(stored.at(newest)));

  const Result resumed = run_program({"--frames", "12", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(resumed.status, 0) << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("Passing over the damaged frame " + std::to_string(newest)), std::string::npos)
      << resumed.out;
  EXPECT_NE(resumed.out.find("Resuming from the stored frame " + std::to_string(newest - 1)), std::string::npos)
      << resumed.out;
  expect_whole_frames(dir);

  // A damaged frame inside a complete run: the report names it and goes on.
  ASSERT_TRUE(damage_frame_data(frame_files(dir).at(3)));
  const Result report = run_program({"--frames", "12", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(report.status, solvane::kJobFailed);
  EXPECT_NE(report.out.find("  damaged    frame 3: the channel"), std::string::npos) << report.out;
  // The failure is the job's: on the error stream, naming the folder.
  EXPECT_NE(report.err.find("solvane: frame 3 in '" + dir + "' is damaged: the channel"), std::string::npos)
      << report.err;
  EXPECT_NE(report.out.find("13 frames (0 to 12)"), std::string::npos) << report.out;
  // A job that failed is not said to be done.
  EXPECT_NE(report.out.find("\nEnded after "), std::string::npos) << report.out;
  EXPECT_EQ(report.out.find("Done in"), std::string::npos) << report.out;

  // A newest frame cut short (its index no longer reads) is named too.
  const std::string cut = frame_files(dir).at(12);
  write_bytes(cut, file_bytes(cut).substr(0, 1000));
  const Result past_cut = run_program({"--frames", "14", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(past_cut.status, solvane::kJobFailed) << past_cut.out << past_cut.err;  // frame 3 is still damaged
  EXPECT_NE(past_cut.out.find("Passing over the damaged frame 12 (damaged: "), std::string::npos) << past_cut.out;
  EXPECT_NE(past_cut.out.find("Resuming from the stored frame 11"), std::string::npos) << past_cut.out;
  std::string problem;
  EXPECT_TRUE(solvane::frame_is_whole(frame_files(dir).at(12), problem)) << problem;
}

TEST(MainJob, AFreshRunReplacesEveryFrameAndPictureOfAnOlderLongerRun) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "17", "--cache", dir}, tmp.path()).status, 0);
  ASSERT_TRUE(fs::exists(dir + "/render/frame_0016.png"));
  const Result fresh = run_program({"--size", "16", "--frames", "5", "--cache", dir}, tmp.path());
  ASSERT_EQ(fresh.status, 0) << fresh.err;
  std::set<int> frames;
  for (const auto& [f, path] : frame_files(dir)) frames.insert(f);
  EXPECT_EQ(frames, (std::set<int>{0, 1, 2, 3, 4, 5}));
  std::set<std::string> pictures;
  for (fs::directory_iterator it(dir + "/render"), end; it != end; ++it) pictures.insert(it->path().filename().string());
  EXPECT_EQ(pictures, (std::set<std::string>{"frame_0000.png", "frame_0005.png"}));
  const Result again = run_program({"--frames", "5", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_NE(again.out.find("All frames are stored in "), std::string::npos) << again.out;
}

TEST(MainJob, ErrorsNameTheirCauseAndTheRunsLog) {
  TempDir tmp;
  write_bytes(tmp.file("file"), "not a folder");
  const Result blocked = run_program({"--frames", "2", "--cache", tmp.file("file") + "/cache"}, tmp.path());
  EXPECT_EQ(blocked.status, solvane::kJobRefused);
  EXPECT_NE(blocked.err.find("solvane: cannot make the cache folder '" + tmp.file("file") + "/cache': Not a directory"),
            std::string::npos)
      << blocked.err;

  // A file where the folder goes is named as a file.
  write_bytes(tmp.file("afile"), "a file");
  const Result on_file = run_program({"--frames", "2", "--cache", tmp.file("afile")}, tmp.path());
  EXPECT_EQ(on_file.status, solvane::kJobRefused);
  EXPECT_NE(on_file.err.find("solvane: the cache folder '" + tmp.file("afile") +
                             "' is a file, not a folder: give another --cache"),
            std::string::npos)
      << on_file.err;
  EXPECT_EQ(file_bytes(tmp.file("afile")), "a file");

  // Folders that take no frame file: the job is refused before it writes,
  // naming the folder and the cause the system gives for a frame's file
  // there (found here by making one).
  std::string deep = tmp.path();
  while (deep.size() < 4030) deep += "/" + std::string(std::min<size_t>(200, 4030 - deep.size()), 'd');
  fs::create_directories(deep);
  for (const std::string& folder : {std::string("/proc/self"), deep}) {
    SCOPED_TRACE(folder.substr(0, 40));
    if (!fs::is_directory(folder)) continue;
    const std::string probe = folder + "/" + std::string(32, '0') + "vlx_sim_cache_0000000000.bcf.1.1.tmp";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0) {  // not such a folder on this machine
      ::close(fd);
      ::unlink(probe.c_str());
      continue;
    }
    const std::string cause = std::strerror(errno);
    const Result r = run_program({"--size", "8", "--frames", "2", "--no-render", "--cache", folder}, tmp.path());
    EXPECT_EQ(r.status, solvane::kJobRefused) << r.out << r.err;
    EXPECT_NE(r.err.find("solvane: cannot write into the cache folder '" + folder + "': " + cause), std::string::npos)
        << r.err;
  }
  // The folder the job starts in is a cache folder like any other.
  const std::string here = tmp.file("here");
  fs::create_directories(here);
  const Result dot = run_program({"--size", "8", "--frames", "2", "--no-render", "--cache", "."}, tmp.path(), here);
  EXPECT_EQ(dot.status, 0) << dot.out << dot.err;
  EXPECT_EQ(frame_files(here).size(), 3u);

  const std::string dir = tmp.file("plume");
  const Result ok = run_program({"--size", "16", "--frames", "3", "--no-render", "--cache", dir}, tmp.path());
  ASSERT_EQ(ok.status, 0) << ok.err;
  // The run's log lies in its folder, and the end says where everything is.
  EXPECT_NE(ok.out.find("log '" + dir + "/solvane.log'"), std::string::npos) << ok.out;
  EXPECT_NE(file_bytes(dir + "/solvane.log").find("a new run in '" + dir + "'"), std::string::npos);
  EXPECT_NE(ok.out.find("Cache '" + dir + "': "), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("B on disk"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("Done in "), std::string::npos) << ok.out;
  // The read-back is a summary, not a line per frame.
  EXPECT_NE(ok.out.find("Read back '" + dir + "': 4 frames (0 to 3)"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("  grid       16 x 16 x 16 voxels"), std::string::npos) << ok.out;
  EXPECT_NE(ok.out.find("  density    0 to "), std::string::npos) << ok.out;
  EXPECT_EQ(ok.out.find("  frame 1:"), std::string::npos) << ok.out;
}

TEST(MainJob, EndsByRenderingEveryEighthFrameAndTheLast) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const Result r = run_program({"--size", "16", "--frames", "9", "--threads", "2", "--cache", dir}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  // The time left of the last frame's line is that of the read-back and the
  // pictures still to come.
  const std::vector<std::string> last = lines_starting(r.out, "frame 9/9: ");
  ASSERT_EQ(last.size(), 1u) << r.out;
  EXPECT_TRUE(boost::regex_search(last[0], boost::regex(R"(elapsed, about \d+:\d\d left$)"))) << last[0];
  std::set<std::string> made;
  for (fs::directory_iterator it(dir + "/render"), end; it != end; ++it) made.insert(it->path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"frame_0000.png", "frame_0008.png", "frame_0009.png"}));
  for (const std::string& name : made) {
    vlx::RGBA8Image image;
    std::string error;
    ASSERT_TRUE(vlx::read_png(dir + "/render/" + name, image, error)) << error;
    EXPECT_NE(r.out.find("to '" + dir + "/render/" + name + "'"), std::string::npos) << r.out;
  }

  const std::string quiet = tmp.file("quiet");
  const Result q = run_program({"--size", "16", "--frames", "2", "--no-render", "--cache", quiet}, tmp.path());
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_FALSE(fs::exists(quiet + "/render"));
}

// A stop that comes while a picture is drawn cuts that picture's rays
// short, in any picture, the last included: the picture is not written,
// the stop is taken at once (asked once more), and no later picture is
// made. The flag is up before the picture's rays start, so a picture that
// did not watch it would be drawn whole and written.
TEST(MainJob, AStopWhileAPictureIsDrawnCutsItShortInAnyPictureTheLastIncluded) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_NO_FATAL_FAILURE(make_stored_run(dir, tmp.path(), 16, 16));
  const std::vector<int> pictures = solvane::picture_frames(0, 16);
  ASSERT_EQ(pictures, (std::vector<int>{0, 8, 16}));
  for (size_t cut_at = 0; cut_at < pictures.size(); ++cut_at) {
    SCOPED_TRACE("a stop in the picture of frame " + std::to_string(pictures[cut_at]));
    boost::system::error_code ec;
    fs::remove_all(dir + "/render", ec);
    solvane::FolderLock folder;
    ASSERT_TRUE(folder.acquire(dir, solvane::FolderLock::kExclusive)) << folder.error();
    std::atomic<bool> cut{false};
    size_t asked = 0;
    bool taken = false;
    // Asked before each picture: before the one to cut, the flag goes up
    // and the picture still starts; once it is up, the stop is taken.
    auto stop = [&] {
      if (cut.load()) return taken = true;
      if (asked++ == cut_at) cut = true;
      return false;
    };
    std::ostringstream out, err;
    EXPECT_TRUE(solvane::render_cache_frames(folder, dir, 0, 16, out, err, false, stop, &cut)) << err.str();
    EXPECT_TRUE(taken) << "the stop that cut the picture was not taken";
    for (size_t i = 0; i < pictures.size(); ++i) {
      const std::string name = solvane::picture_name(pictures[i]);
      EXPECT_EQ(fs::exists(dir + "/render/" + name), i < cut_at) << name << "\n" << out.str();
      EXPECT_EQ(out.str().find("rendered frame " + std::to_string(pictures[i]) + " ") != std::string::npos, i < cut_at)
          << out.str();
    }
    for (fs::directory_iterator it(dir + "/render"), end; it != end; ++it)
      EXPECT_NE(it->path().extension().string(), ".tmp") << it->path();
  }
}

// Every picture of a job is taken by one camera, framed on the density of
// all the frames pictured: a blob that stays put shows on the same pixels
// in each picture while another blob joins it, inside the picture.
TEST(MainJob, ThePicturesOfAJobShareOneCameraFramingTheDensityOfEveryFramePictured) {
  TempDir tmp;
  const std::string dir = tmp.file("blobs");
  const int n = 24;
  const double h = 4.0 / n;
  auto blobs = [&](bool second) {
    auto density = std::make_shared<vlx::FieldT<float>>(n, n, n);
    for (int z = 0; z < n; ++z)
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
          auto ball = [&](int cx, int cy) {
            const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy) + (z - 12) * (z - 12);
            return float(std::max(0.0, 1.0 - r2 / 6.0));
          };
          // The second blob lies away from the light, off the first one's
          // shadow rays.
          (*density)(x, y, z) = ball(17, 6) + (second ? ball(5, 6) : 0.0f);
        }
    return density;
  };
  {
    fs::create_directories(dir);
    vlx::SimulationCache cache;
    ASSERT_TRUE(cache.open(dir));
    const double voxel_to_world[12] = {h, 0, 0, 0, h, 0, 0, 0, h, 0, 0, 0};
    for (const int f : {0, 8}) {
      vlx::SimulationCacheFrame frame(cache.frame_path(f), uint32_t(cache.get_codec()));
      frame.add_channel(vlx::MField(blobs(f == 8)), "density", vlx::Vec3i{{0, 0, 0}}, voxel_to_world);
      ASSERT_GT(frame.write(), 0);
    }
  }
  std::ostringstream out, err;
  solvane::FolderLock folder;
  ASSERT_TRUE(folder.acquire(dir, solvane::FolderLock::kExclusive)) << folder.error();
  ASSERT_TRUE(solvane::render_cache_frames(folder, dir, 0, 8, out, err)) << err.str();
  vlx::RGBA8Image first, last;
  std::string error;
  ASSERT_TRUE(vlx::read_png(dir + "/render/frame_0000.png", first, error)) << error;
  ASSERT_TRUE(vlx::read_png(dir + "/render/frame_0008.png", last, error)) << error;
  ASSERT_EQ(first.pixels.size(), last.pixels.size());
  int lone = 0, moved = 0, joined = 0;
  for (size_t i = 0; i < first.pixels.size(); i += 4) {
    const uint8_t* a = &first.pixels[i];
    const uint8_t* b = &last.pixels[i];
    const bool shown_a = std::max({a[0], a[1], a[2]}) > 20, shown_b = std::max({b[0], b[1], b[2]}) > 20;
    if (shown_a) {
      ++lone;
      for (int c = 0; c < 3; ++c) moved += std::abs(int(a[c]) - int(b[c])) > 3;
    } else if (shown_b) {
      ++joined;
    }
  }
  ASSERT_GT(lone, 1000);
  EXPECT_EQ(moved, 0) << "the first blob moved between the pictures";
  EXPECT_GT(joined, lone / 2) << "the second blob is not in the last picture";
  // Framed on the two blobs, not on the whole box, they fill a good part of
  // the picture.
  EXPECT_GT(double(lone + joined) / double(first.width * first.height), 0.12);
}

// The job's last picture shows what the container's default shading does to
// the plume: framed so that it fills a good part of the picture, its smoke
// lit from the light's side (the right, +x) and darker on the other, fire
// brighter and warmer than the smoke, the fire's core graded instead of
// clipped flat, and the turbulence's curls breaking the left-right symmetry
// that a symmetric emitter in a symmetric box would otherwise keep.
TEST(MainJob, TheLastPictureFramesACurlingPlumeWithGradedFireUnderSmokeLitFromOneSide) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const Result r = run_program({"--size", "40", "--frames", "32", "--threads", "2", "--cache", dir}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  vlx::RGBA8Image image;
  std::string error;
  ASSERT_TRUE(vlx::read_png(dir + "/render/frame_0032.png", image, error)) << error;
  // Pixels that show something, smoke (grey: its channels within a quarter
  // of the brightest) and fire (red well above blue).
  struct Sums {
    double brightness = 0.0, warmth = 0.0;
    int n = 0;
    void add(double l, double w) { brightness += l, warmth += w, ++n; }
    double mean_brightness() const { return brightness / std::max(n, 1); }
    double mean_warmth() const { return warmth / std::max(n, 1); }
  };
  const int w = image.width, h = image.height;
  auto pixel = [&](int x, int y) { return &image.pixels[(size_t(y) * size_t(w) + size_t(x)) * 4]; };
  std::vector<double> luminances(size_t(w) * size_t(h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, y);
      luminances[size_t(y) * size_t(w) + size_t(x)] = 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
    }
  auto luminance = [&](int x, int y) { return luminances[size_t(y) * size_t(w) + size_t(x)]; };
  int shown = 0, x_lo = w, x_hi = -1, at_white = 0;
  double top = 0.0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, y);
      at_white += p[0] == 255 || p[1] == 255 || p[2] == 255;
      top = std::max(top, luminance(x, y));
      if (std::max({p[0], p[1], p[2]}) <= 20) continue;
      ++shown;
      x_lo = std::min(x_lo, x);
      x_hi = std::max(x_hi, x);
    }
  // The camera frames the part of the box that the density reaches, not the
  // whole box (which left the plume a few per cent of the picture).
  const double cover = double(shown) / (double(w) * h);
  EXPECT_GT(cover, 0.12);
  EXPECT_LT(cover, 0.6);
  // No channel of any pixel reaches white: the brightest fire stays below
  // clipping.
  EXPECT_EQ(at_white, 0);

  const double middle = 0.5 * (x_lo + x_hi);
  Sums smoke, fire, lit_side, far_side;
  std::vector<double> fire_luminance;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, y);
      const double hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
      if (hi <= 20) continue;
      const double l = (double(p[0]) + p[1] + p[2]) / 3.0, warm = double(p[0]) - p[2];
      if (hi - lo < 0.25 * hi) {
        smoke.add(l, warm);
        (x >= middle ? lit_side : far_side).add(l, warm);
      } else if (warm > 0.5 * hi) {
        fire.add(l, warm);
        fire_luminance.push_back(luminance(x, y));
      }
    }
  ASSERT_GT(smoke.n, 500);
  ASSERT_GT(fire.n, 500);
  ASSERT_GT(far_side.n, 100);
  EXPECT_GT(lit_side.mean_brightness(), 1.05 * far_side.mean_brightness());
  EXPECT_GT(fire.mean_brightness(), 1.2 * smoke.mean_brightness());
  EXPECT_GT(fire.mean_warmth(), 3.0 * smoke.mean_warmth());

  // The fire's core, its brightest tenth, keeps a spread of values (clipped,
  // it was one flat colour: a deviation well under one step).
  std::sort(fire_luminance.begin(), fire_luminance.end());
  const std::vector<double> core(fire_luminance.begin() + ptrdiff_t(0.9 * double(fire_luminance.size())),
                                 fire_luminance.end());
  double mean = 0.0, square = 0.0;
  for (const double l : core) mean += l / double(core.size());
  for (const double l : core) square += (l - mean) * (l - mean) / double(core.size());
  EXPECT_GT(std::sqrt(square), 1.5) << "the fire's core is flat around " << mean;

  // Left against right about the vertical line that matches them best (near
  // the middle, within a fifth of the width): the mean luminance difference
  // over the bright part of the picture or of its mirror image, where the
  // fire outshines the one-sided light on the smoke. A plume without
  // turbulence stays near 3 about its plane of symmetry.
  double least = 1e9;
  for (int twice_axis = int(0.6 * w); twice_axis <= int(1.4 * w); ++twice_axis) {
    double difference = 0.0;
    int bright = 0;
    for (int y = 0; y < h; ++y)
      for (int x = std::max(0, twice_axis - (w - 1)); x < std::min(w, twice_axis + 1); ++x) {
        const double l = luminance(x, y), m = luminance(twice_axis - x, y);
        if (std::max(l, m) < 0.8 * top) continue;
        difference += std::fabs(l - m);
        ++bright;
      }
    if (bright > 1000) least = std::min(least, difference / bright);
  }
  EXPECT_GT(least, 7.0) << "the plume is nearly mirror-symmetric";
}

TEST(MainJob, ResumePlanFollowsTheUnbrokenWholeStoredFrames) {
  TempDir tmp;
  auto one = [](int, int, int) { return 1.0f; };
  struct Case {
    const char* what;
    std::vector<int> frames;
    int state;            // scene frame of "LastSimState.bcf", -1 for none
    int damaged;          // a frame whose data is damaged, -1 for none (-2: the state; -3: frame 2 cut short)
    solvane::ResumePlan::Kind kind;
    int newest;
  };
  using P = solvane::ResumePlan;
  const Case cases[] = {
      {"no frames", {}, -1, -1, P::kFresh, -1},
      {"killed run", {0, 1, 2, 3}, -1, -1, P::kFromFrame, 3},
      {"stopped run", {0, 1, 2, 3}, 3, -1, P::kContinue, 3},
      {"state of an older run", {0, 1, 2, 3}, 1, -1, P::kFromFrame, 3},
      {"frames lost after the state", {0, 1, 2, 3}, 5, -1, P::kFromFrame, 3},
      {"a gap", {0, 1, 3, 4}, 4, -1, P::kFromFrame, 1},
      {"complete", {0, 1, 2, 3, 4, 5, 6}, 6, -1, P::kDone, 6},
      {"damaged newest frame", {0, 1, 2, 3}, 3, 3, P::kFromFrame, 2},
      {"damaged last frame of a complete run", {0, 1, 2, 3, 4, 5, 6}, -1, 6, P::kFromFrame, 5},
      {"damaged only frame", {0}, -1, 0, P::kFresh, -1},
      {"damaged state", {0, 1, 2, 3}, 3, -2, P::kFromFrame, 3},
      {"a frame cut inside its last record", {0, 1, 2, 3}, -1, -3, P::kFromFrame, 1},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = tmp.file("c" + std::to_string(n++));
    fs::create_directories(dir);
    const auto cache = cache_of(dir);
    // Run-length coded frames, whose data a damage can break.
    auto wave = [](int i, int j, int k) { return float((i * 7 + j * 3 + k) % 11) * 0.1f; };
    for (int f : c.frames)
      write_velocity_frame(cache->frame_path(f), cube(0, 15), 0.1, f, {one, one, one}, {{"density", wave}},
                           vlx::kCodecRle);
    if (c.state >= 0)
      write_velocity_frame(dir + "/LastSimState.bcf", cube(0, 15), 0.1, c.state, {one, one, one}, {{"density", wave}},
                           vlx::kCodecRle);
    if (c.damaged >= 0) {
      ASSERT_TRUE(damage_frame_data(cache->frame_path(c.damaged)));
    } else if (c.damaged == -2) {
      ASSERT_TRUE(damage_frame_data(dir + "/LastSimState.bcf"));
    } else if (c.damaged == -3) {
      const std::string bytes = file_bytes(cache->frame_path(2));
      write_bytes(cache->frame_path(2), bytes.substr(0, bytes.size() - 9));
    }
    const P plan = solvane::plan_resume(dir, 0, 6);
    EXPECT_EQ(plan.kind, c.kind);
    EXPECT_EQ(plan.newest, c.newest);
    if (c.damaged >= 0) {
      EXPECT_NE(plan.damaged.find("frame " + std::to_string(c.damaged)), std::string::npos) << plan.damaged;
    }
  }
}

// A stop ends the read-back between frames: what it read is no report of
// the cache, and the cache does not count as complete.
TEST(MainJob, AStopEndsTheReadBackBetweenFrames) {
  TempDir tmp;
  const std::string dir = tmp.file("cache");
  fs::create_directories(dir);
  solvane::FolderLock folder;
  ASSERT_NO_FATAL_FAILURE(hold_six_frames(dir, folder));
  std::ostringstream out, err;
  std::atomic<int> asked{0};
  const solvane::ReadBack stopped =
      solvane::report_cache(folder, dir, 0, 5, out, err, [&] { return asked.fetch_add(1) >= 2; });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_FALSE(stopped.complete);
  EXPECT_NE(out.str().find("Read back '" + dir + "': stopped after "), std::string::npos) << out.str();
  EXPECT_EQ(out.str().find("  grid"), std::string::npos) << out.str();
  std::ostringstream all, none;
  const solvane::ReadBack whole = solvane::report_cache(folder, dir, 0, 5, all, none, [] { return false; });
  EXPECT_TRUE(whole.complete && !whole.stopped) << all.str();
}

// The estimate of the time left follows the cost of a substep and the
// growth of what the flow asks for: frames whose CFL demand grows by 0.06 a
// frame take 1 substep up to frame 16 and 4 from frame 49 on, each substep
// 0.2 s over 0.05 s a frame. The demand shows the growth from the first
// frames on, while the count still stands.
TEST(RunProgress, TheTimeLeftFollowsTheGrowingSubstepCount) {
  const int last = 60;
  auto demand = [](int f) { return 0.05 + 0.06 * f; };
  auto substeps = [&](int f) { return std::min(4, int(std::ceil(demand(f)))); };
  auto seconds = [&](int f) { return 0.05 + 0.2 * substeps(f); };
  for (int at : {4, 8, 12, 30, 50}) {
    SCOPED_TRACE("after frame " + std::to_string(at));
    solvane::RunProgress p(0, last, 4);
    double so_far = 0.0, truth = 0.0;
    for (int f = 1; f <= at; ++f) {
      p.frame_done(f, substeps(f), seconds(f), demand(f));
      so_far += seconds(f);
    }
    for (int f = at + 1; f <= last; ++f) truth += seconds(f);
    EXPECT_NEAR(p.seconds_left(), truth, 0.2 * truth);
    // The mean time per frame so far falls far short while frames still grow.
    if (at <= 12) {
      EXPECT_LT(so_far / at * (last - at), 0.5 * truth);
    }
  }
  // Steady frames: the estimate is the time per frame times the frames left.
  solvane::RunProgress steady(10, 20, 4);
  for (int f = 11; f <= 15; ++f) steady.frame_done(f, 2, 0.5, 1.7);
  EXPECT_NEAR(steady.seconds_left(), 2.5, 1e-9);
  EXPECT_EQ(steady.line(15, 12.4), "frame 15/20: 2 substeps in 0.50 s; 0:12 elapsed, about 0:03 left");
  steady.frame_done(20, 1, 0.25);
  EXPECT_EQ(steady.line(20, 3725.0), "frame 20/20: 1 substep in 0.25 s; 1:02:05 elapsed");
  // What the job does after its last frame counts in the time left, the
  // last frame's included.
  steady.set_after_run(40.0);
  EXPECT_EQ(steady.line(15, 12.4), "frame 15/20: 2 substeps in 0.50 s; 0:12 elapsed, about 0:40 left");
  EXPECT_EQ(steady.line(20, 3725.0), "frame 20/20: 1 substep in 0.25 s; 1:02:05 elapsed, about 0:40 left");
}

// A sample of a stored frame foretells the work of its picture: a picture
// of a ninth of the pixels, its rays scaled up, against this thread's
// processor time of the whole picture through the same camera, both with
// serial loops so that whatever else runs on the machine does not count.
TEST(EndEstimate, ASampleForetellsTheWorkOfTheFramesPicture) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_EQ(run_program({"--size", "24", "--frames", "12", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  const std::map<int, std::string> frames = frame_files(dir);
  solvane::EndEstimate estimate(1.0, 12);
  {
    solvane::EndSampler sampler(estimate);
    auto sample = [&](int f, solvane::EndSampler::Kind kind) {
      ASSERT_TRUE(sampler.offer(f, frames.at(f), kind));
      for (int i = 0; i < 60000 && !sampler.idle(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(sampler.idle());
    };
    // The boxes of a few frames first, as the job gives them, so that the
    // sample's camera is the pictures' camera.
    for (const int f : {4, 8, 10}) sample(f, solvane::EndSampler::kBox);
    sample(12, solvane::EndSampler::kPicture);
  }
  auto thread_seconds = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
  };
  const int threads = vlx::parallel_max_threads();
  vlx::set_parallel_max_threads(1);
  vlx::SceneSettings settings;
  vlx::AABBox3d framed = estimate.framed_box();
  framed.expand(estimate.box_at(12));
  settings.framed = framed;
  const double t0 = thread_seconds();
  {
    vlx::RenderScene scene(frames.at(12), settings);
    scene.illuminate();
    scene.render();
  }
  const double picture = thread_seconds() - t0;
  vlx::set_parallel_max_threads(threads);
  const double foretold = estimate.picture_seconds(12);
  EXPECT_GT(foretold, picture / 2.0);
  EXPECT_LT(foretold, picture * 2.0);
}

// The model of the job's end, from recorded samples: the read-back follows
// the line through its samples (beyond the newest along the newest two,
// never falling), a picture its sample's light by the volume of the box
// and its rays by the part of the picture the box covers times its depth,
// through the pictures' camera; the boxes grow as the newest ones grew,
// within the grid; a frame beyond the newest sample costs no less than its
// share of the prior and no more than it; the parallel speed divides it all
// but a picture's set-up.
TEST(EndEstimate, TheWorkOfFramesFollowsTheirSamplesAndTheBoxesTheirDensityFills) {
  using Box = vlx::AABBox3d;
  auto box = [](double x0, double y0, double z0, double x1, double y1, double z1) {
    return Box(vlx::Vec3d{{x0, y0, z0}}, vlx::Vec3d{{x1, y1, z1}});
  };
  solvane::EndEstimate estimate(2.0, 16);
  estimate.set_bounds(box(0, 0, 0, 4, 4, 4));
  estimate.record_read(4, 1.0);
  estimate.record_read(12, 3.0);
  // The density fills 1 x 1 x 1 at frame 0 and grows by 0.125 a frame on
  // every side but the floor: 3 x 3 x 3 at frame 8.
  for (int f = 0; f <= 8; f += 4) {
    const double g = 0.125 * f;
    estimate.record_box(f, box(1.5 - g, 0, 1.5 - g, 2.5 + g, 1 + 2 * g, 2.5 + g));
  }
  EXPECT_TRUE(estimate.knows_growth());
  // Frame 16 (grown on from frame 4's box to frame 8's) fills the grid.
  const Box at16 = estimate.box_at(16);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(at16.min[a], 0.0, 1e-9) << a;
    EXPECT_NEAR(at16.max[a], 4.0, 1e-9) << a;
  }
  const Box at12 = estimate.box_at(12);
  EXPECT_NEAR(at12.min[0], 0.0, 1e-9);
  EXPECT_NEAR(at12.max[0], 4.0, 1e-9);
  EXPECT_NEAR(at12.max[1], 4.0, 1e-9);
  // The pictures' camera frames the boxes so far and the last frame's.
  const Box framed = estimate.framed_box();
  EXPECT_NEAR(framed.min[0], 0.0, 1e-9);
  EXPECT_NEAR(framed.max[1], 4.0, 1e-9);

  // A sample of frame 8 taken through a camera framing its own box.
  solvane::PictureSample sample;
  sample.set_up = 0.5;
  sample.light = 1.0;
  sample.rays = 2.0;
  sample.density = box(0.5, 0, 0.5, 3.5, 3, 3.5);
  sample.framed = sample.density;
  estimate.record_picture(8, sample);
  // Its own picture through the pictures' camera, which frames 4 x 4: the
  // same light, the rays by the part covered, 3/4 * 3/4 against all.
  EXPECT_NEAR(estimate.picture_seconds(8), 0.5 + 1.0 + 2.0 * (0.75 * 0.75), 1e-9);
  // Frame 16's box (4 x 4 x 4): the light by the volume, the rays by the
  // part covered (all of it) times the depth.
  EXPECT_NEAR(estimate.picture_seconds(16), 0.5 + 1.0 * 64.0 / 27.0 + 2.0 * 4.0 / 3.0, 1e-9);

  auto read = [](int f) { return f <= 4 ? 1.0 : 1.0 + 0.25 * (f - 4); };
  double reads = 0.0;
  for (int f = 0; f <= 16; ++f) reads += read(f);
  // The set-up of each picture (0.5) runs on one thread: taken whole.
  const double pictures = estimate.picture_seconds(8) + estimate.picture_seconds(16);
  EXPECT_NEAR(estimate.seconds(0, 16, {8, 16}), reads / 2.0 + 2 * 0.5 + (pictures - 2 * 0.5) / 2.0, 1e-9);

  // Before any sample a picture costs the prior; a frame beyond the newest
  // sample that would cost less costs its share of it (its frame over the
  // last).
  solvane::EndEstimate fresh(1.0, 48);
  fresh.set_prior(96, 640 * 480);
  const double prior = fresh.picture_seconds(48);
  EXPECT_GT(prior, 0.0);
  fresh.set_bounds(box(0, 0, 0, 4, 4, 4));
  solvane::PictureSample thin;
  thin.set_up = 0.01;
  thin.density = box(1, 0, 1, 2, 1, 2);
  thin.framed = thin.density;
  fresh.record_picture(0, thin);
  EXPECT_NEAR(fresh.picture_seconds(0), 0.01, 1e-9);
  EXPECT_NEAR(fresh.picture_seconds(48), prior, 1e-9);
  EXPECT_NEAR(fresh.picture_seconds(24), prior / 2.0, 1e-9);

  // Nor more than the grown plume's picture: a thin plume's sample, its box
  // grown to the grid's by frame 48, is not scaled past the prior.
  solvane::EndEstimate growing(1.0, 48);
  growing.set_prior(96, 640 * 480);
  growing.set_bounds(box(0, 0, 0, 4, 4, 4));
  growing.record_box(0, box(1.9, 0, 1.9, 2.1, 0.2, 2.1));
  solvane::PictureSample early;
  early.set_up = 0.01;
  early.light = 0.1;
  early.rays = 1.0;
  early.density = box(1.8, 0, 1.8, 2.2, 0.4, 2.2);
  early.framed = early.density;
  growing.record_picture(4, early);
  ASSERT_TRUE(growing.knows_growth());
  EXPECT_NEAR(growing.picture_seconds(48), prior, 1e-9);

  // On cores that other programs hold (a speed below 1) a serial second of
  // work takes longer than a second, a picture's set-up too.
  solvane::EndEstimate slow(0.5, 16);
  slow.record_read(0, 1.0);
  slow.record_picture(0, sample);
  EXPECT_NEAR(slow.seconds(0, 0, {0}), (1.0 + 0.5 + 1.0 + 2.0) / 0.5, 1e-9);
}

// The plume's channels follow the contract of the container's record:
// temperature and density lose a fraction, fuel an amount; fuel raises
// "burn" and "temperature" to a level and adds to "density" and
// "divergence".
TEST(PlumeScene, ChannelsFollowTheContainersChannelContract) {
  vlx::headless::HeadlessContainer c;
  solvane::configure_plume(c, solvane::PlumeSettings{16, 4});
  const auto& channels = c.settings.channel_parameters;
  struct Case {
    std::string channel;
    int dissipation_mode;  // 1 exponential, 0 linear
  };
  for (const Case& k : {Case{vlx::kTemperatureChannel, 1}, Case{vlx::kDensityChannel, 1}, Case{vlx::kFuelChannel, 0}}) {
    SCOPED_TRACE(k.channel);
    ASSERT_TRUE(channels.count(k.channel));
    EXPECT_EQ(channels.at(k.channel).dissipation_mode, k.dissipation_mode);
  }
  const auto& fuel = channels.at(vlx::kFuelChannel).couplings;
  struct Coupling {
    std::string target;
    bool additive;
  };
  for (const Coupling& k : {Coupling{vlx::kBurnChannel, false}, Coupling{vlx::kTemperatureChannel, false},
                            Coupling{vlx::kDensityChannel, true}, Coupling{vlx::kDivergenceChannel, true}}) {
    SCOPED_TRACE(k.target);
    ASSERT_TRUE(fuel.count(k.target));
    EXPECT_EQ(fuel.at(k.target).additive, k.additive);
    EXPECT_GE(fuel.at(k.target).amount, 0.0);
  }
  EXPECT_EQ(fuel.at(vlx::kBurnChannel).amount, 1.0);
}

// A stop in any phase ends the program once the frame in progress is done:
// nothing that only feeds the estimate of the time left (a sample of a
// grown frame's picture, still under way as the stop comes or the run
// ends) holds the exit back. A large grid makes such a sample long; the
// bound leaves room for the frame in progress (a frame of the run, a
// frame's read-back, a picture) on a loaded machine. One folder: stopped
// in the simulation, then its resume in the read-back, then the pictures
// of the complete run.
TEST(MainJob, AStopInAnyPhaseEndsTheProgramWithTheFrameInProgress) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  struct Case {
    const char* phase;
    std::vector<std::string> args;
    const char* trigger;  // the line after which Ctrl-C comes
    const char* stopped;
    const char* unwritten = nullptr;  // the picture cut short, not written
  };
  const Case cases[] = {
      {"the simulation", {"--size", "96", "--frames", "32"}, "frame 25/", "Stopped after frame "},
      {"the read-back of its resume", {"--resume"}, "Run ended after", "Stopped during the read-back"},
      {"the pictures of the complete run", {"--resume"}, "rendered frame 0 ", "Stopped during the pictures"},
      // The pictures still missing are 8 to 32: the stop comes in the last.
      {"the last picture", {"--resume"}, "rendered frame 24 ", "Stopped during the pictures", "frame_0032.png"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    std::vector<std::string> args = {"--threads", "2", "--cache", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ++n;
    Job job(args, tmp.file("out" + std::to_string(n) + ".txt"), tmp.file("err" + std::to_string(n) + ".txt"));
    // The time of a frame in progress: at most a few times what the one
    // before the Ctrl-C took, from the line before it.
    double asked = -1.0, before = -1.0, last = -1.0;
    const WatchedRun run = watch(job, [&](const TimedLine& l) {
      if (asked >= 0.0) return;
      before = last;
      last = l.at;
      if (vlx::starts_with(l.text, c.trigger)) {
        asked = l.at;
        job.signal(SIGINT);
      }
    }, 240.0);
    ASSERT_GE(run.ended, 0.0) << "the job did not end";
    ASSERT_GE(asked, 0.0) << job.out();
    EXPECT_EQ(run.status, solvane::kJobStopped) << job.out() << job.err();
    EXPECT_NE(job.out().find(c.stopped), std::string::npos) << job.out();
    EXPECT_NE(job.out().find("To go on:\n  "), std::string::npos) << job.out();
    if (c.unwritten) {
      EXPECT_FALSE(fs::exists(dir + "/render/" + c.unwritten)) << job.out();
    }
    const double frame_in_progress = before >= 0.0 ? 3.0 * (asked - before) : 0.0;
    EXPECT_LT(run.ended - asked, 2.0 + frame_in_progress) << job.out();
  }
}

// A picture of a frame is the same bytes whatever made it: a second run of
// the same job, the render phase alone (a resume of the folder without its
// pictures), and the render tool given the job's camera.
TEST(MainJob, APictureIsTheSameBytesFromEveryRunTheRenderPhaseAloneAndTheRenderTool) {
  TempDir tmp;
  const std::vector<std::string> job = {"--size", "16", "--frames", "8", "--threads", "2"};
  auto run_job = [&](const std::string& dir, std::vector<std::string> more) {
    std::vector<std::string> args = job;
    args.insert(args.end(), {"--cache", dir});
    args.insert(args.end(), more.begin(), more.end());
    return run_program(args, tmp.path());
  };
  const std::string first = tmp.file("first"), second = tmp.file("second"), alone = tmp.file("alone");
  ASSERT_EQ(run_job(first, {}).status, 0);
  ASSERT_EQ(run_job(second, {}).status, 0);
  // The render phase alone, on the frames of the first run.
  ASSERT_EQ(run_job(alone, {"--no-render"}).status, 0);
  for (const auto& [f, path] : frame_files(first)) fs::copy_file(path, frame_files(alone).at(f), fs::copy_options::overwrite_existing);
  ASSERT_EQ(run_program({"--threads", "3", "--cache", alone, "--resume"}, tmp.path()).status, 0);
  for (const int f : solvane::picture_frames(0, 8)) {
    SCOPED_TRACE("frame " + std::to_string(f));
    const std::string name = "/render/" + solvane::picture_name(f);
    const std::string bytes = file_bytes(first + name);
    ASSERT_FALSE(bytes.empty());
    EXPECT_TRUE(file_bytes(second + name) == bytes) << "a second run";
    EXPECT_TRUE(file_bytes(alone + name) == bytes) << "the render phase alone";
  }
  // The render tool with the job's camera: where it stands and the centre
  // of the box it frames, as the job takes them.
  const vlx::SceneSettings settings = solvane::picture_settings(frame_files(first), 0, 8);
  ASSERT_TRUE(settings.framed);
  const vlx::Vec3d target = (settings.framed->min + settings.framed->max) * 0.5;
  const vlx::RenderScene scene(frame_files(first).at(8), settings);
  auto text = [](const vlx::Vec3d& v) {
    char s[128];
    std::snprintf(s, sizeof s, "%.17g,%.17g,%.17g", v[0], v[1], v[2]);
    return std::string(s);
  };
  const std::string png = tmp.file("tool.png");
  const std::string cmd = std::string("'") + RENDER_TOOL_PROGRAM + "' --threads 1 --cache '" + first +
                          "' --frame 8 --camera " + text(scene.renderer.camera_position) + " --target " + text(target) +
                          " --out '" + png + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  EXPECT_TRUE(file_bytes(png) == file_bytes(first + "/render/frame_0008.png")) << "the render tool";
}

// A folder name with a carriage return and an escape sequence is shown in
// the one shell-safe form everywhere ($'...' for its control characters),
// so that no line holds a control character a terminal would act on, and
// the command that goes on, run by a shell that reads that form, finishes
// the job.
TEST(MainJob, AFolderNameWithControlCharactersIsShownAsTheShellReadsIt) {
  if (::access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no /bin/bash to run the command in";
  TempDir tmp;
  const std::string name = "plume\r# touch shown\033[2K";
  const std::string dir = tmp.file(name);
  std::string out;
  {
    Job job({"--size", "16", "--frames", "40", "--threads", "2", "--no-render", "--cache", name}, tmp.file("out.txt"),
            tmp.file("err.txt"), [&] {
              if (chdir(tmp.path().c_str()) != 0) _exit(126);
            });
    ASSERT_TRUE(job.wait_for([&] { return reported_frames(job.out()).size() >= 3; })) << job.out() << job.err();
    job.signal(SIGINT);
    ASSERT_EQ(job.finish(), solvane::kJobStopped) << job.out() << job.err();
    out = job.out() + job.err();
  }
  for (const char c : out) EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) << out;
  const std::string shown = vlx::shell_quote(name);
  EXPECT_EQ(shown, "$'plume\\r# touch shown\\033[2K'");
  // The command names the folder by its absolute path.
  const std::string absolute = vlx::shell_quote(fs::canonical(tmp.path()).string() + "/" + name);
  for (const std::string& head : {"cache " + shown + ", log ", "Cache " + shown + ": ", "--cache " + absolute + " "})
    EXPECT_NE(out.find(head), std::string::npos) << head << "\n" << out;
  const std::string command = command_to_go_on(out);
  ASSERT_FALSE(command.empty()) << out;
  const Result resumed = run_shell("exec /bin/bash -c " + vlx::shell_quote(command), tmp.path(), tmp.path());
  ASSERT_EQ(resumed.status, 0) << command << "\n" << resumed.out << resumed.err;
  EXPECT_NE(resumed.out.find("Continuing from LastSimState.bcf"), std::string::npos) << resumed.out;
  // The read-back's line shows the folder as every line does.
  EXPECT_NE(resumed.out.find("Read back " + absolute + ": 41 frames (0 to 40)"), std::string::npos) << resumed.out;
  for (const char c : resumed.out + resumed.err)
    EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) << resumed.out << resumed.err;
  EXPECT_EQ(frame_files(dir).size(), 41u);
  EXPECT_FALSE(fs::exists(tmp.file("shown")));
}

// A damaged or hostile run-length file is no run length: the resume says
// so on the error stream and takes the stored frames for the run, so a
// complete run of 10 frames stays one (no frame of the default length is
// added), after reading at most a few bytes of a regular file; a link
// (even to a device that never ends), a pipe (which would block the open)
// or a folder is not opened as one.
TEST(MainJob, ADamagedOrHostileRunLengthIsSaidToBeDamagedAndTheRunEndsAtItsStoredFrames) {
  TempDir tmp;
  const std::string dir = tmp.file("plume"), length = dir + "/RunLength.txt";
  ASSERT_EQ(run_program({"--size", "16", "--frames", "10", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  struct Case {
    const char* what;
    std::function<void()> plant;
  };
  auto replace = [&](const std::function<void()>& make) {
    boost::system::error_code ec;
    fs::remove_all(length, ec);
    make();
  };
  const std::string outside = tmp.file("outside.txt");
  write_bytes(outside, "frames=4\n");
  const Case cases[] = {
      {"a billion frames", [&] { replace([&] { write_bytes(length, "frames=1000000000\n"); }); }},
      {"the largest int", [&] { replace([&] { write_bytes(length, "frames=2147483647\n"); }); }},
      {"frames above the bound", [&] { replace([&] { write_bytes(length, "frames=100001\n"); }); }},
      {"no frames", [&] { replace([&] { write_bytes(length, "frames=0\n"); }); }},
      {"a negative length", [&] { replace([&] { write_bytes(length, "frames=-5\n"); }); }},
      {"junk after the number", [&] { replace([&] { write_bytes(length, "frames=12x\n"); }); }},
      {"junk", [&] { replace([&] { write_bytes(length, std::string("\x01\xff garbage", 10)); }); }},
      {"an empty file", [&] { replace([&] { write_bytes(length, ""); }); }},
      {"a file of 200 MB", [&] {
         replace([&] {
           write_bytes(length, "frames=4\n");
           ASSERT_EQ(::truncate(length.c_str(), 200L << 20), 0);
         });
       }},
      {"a link to a readable run length", [&] { replace([&] { fs::create_symlink(outside, length); }); }},
      {"a link to a device", [&] { replace([&] { fs::create_symlink("/dev/zero", length); }); }},
      {"a pipe", [&] { replace([&] { ASSERT_EQ(::mkfifo(length.c_str(), 0600), 0); }); }},
      {"a folder", [&] { replace([&] { fs::create_directory(length); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.plant();
    const Result r = run_program({"--no-render", "--threads", "2", "--cache", dir, "--resume"}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.err.find("solvane: The stored run length in '" + dir +
                         "' is damaged: the run ends at its newest stored frame, 10; --frames gives another end\n"),
              std::string::npos)
        << r.out << r.err;
    EXPECT_EQ(r.out.find("damaged"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(frames 0 to 10); reading them back"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Read back '" + dir + "': 11 frames (0 to 10)"), std::string::npos) << r.out;
    const std::map<int, std::string> frames = frame_files(dir);
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.rbegin()->first, 10);
    EXPECT_EQ(frames.size(), 11u);
  }
  EXPECT_EQ(file_bytes(outside), "frames=4\n");
}

// Only files of the run's own name form are its frames: a copy, a backup,
// a name without the prefix or with the number written otherwise is left
// alone and counts for nothing (a complete run stays complete, and is read
// back as it is). A frame number that two files of that form stand for is
// the job's to refuse, naming both: nothing is recomputed or removed.
TEST(MainJob, OnlyTheRunsOwnFrameFilesCountAndAFrameStoredTwiceIsNamedAndRefused) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "6", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  const std::map<int, std::string> stored = frame_files(dir);
  ASSERT_EQ(stored.size(), 7u);
  const std::string six = fs::path(stored.at(6)).filename().string();
  const std::string prefix = six.substr(0, 32);
  const std::string bytes = file_bytes(stored.at(6));
  for (const std::string& stray :
       {std::string("vlx_sim_cache_0000000007.bcf"), prefix + "vlx_sim_cache_07.bcf",
        prefix + "vlx_sim_cache_00000000007.bcf", "Copy of " + prefix + "vlx_sim_cache_0000000007.bcf",
        prefix + "vlx_sim_cache_0000000007.bcf.bak", prefix + "vlx_sim_cache_0000000007.bcf~"})
    write_bytes(dir + "/" + stray, bytes);
  const std::map<std::string, std::string> before = folder_contents(dir);
  const Result complete = run_program({"--no-render", "--threads", "2", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(complete.status, 0) << complete.out << complete.err;
  EXPECT_NE(complete.out.find("(frames 0 to 6); reading them back"), std::string::npos) << complete.out;
  EXPECT_NE(complete.out.find("Read back '" + dir + "': 7 frames (0 to 6)"), std::string::npos) << complete.out;
  for (const auto& [path, content] : before) {
    if (path.find("vlx_sim_cache_") != std::string::npos) {
      EXPECT_TRUE(file_bytes(path) == content) << path << " changed";
    }
  }

  // A second file for frame 3, of another prefix.
  const std::string twin = std::string(32, 'f') + "vlx_sim_cache_0000000003.bcf";
  write_bytes(dir + "/" + twin, file_bytes(stored.at(3)));
  const std::map<std::string, std::string> with_twin = folder_contents(dir);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--no-render", "--cache", dir, "--resume"},
        std::vector<std::string>{"--no-render", "--cache", dir, "--resume", "--frames", "9"},
        std::vector<std::string>{"--no-render", "--cache", dir, "--upres", "2"}}) {
    SCOPED_TRACE(args.back());
    const Result r = run_program(args, tmp.path());
    EXPECT_EQ(r.status, solvane::kJobRefused) << r.out << r.err;
    EXPECT_NE(r.err.find("frame 3 is stored in 2 files in '" + dir + "', '" + fs::path(stored.at(3)).filename().string() +
                         "' and '" + twin + "'"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(folder_contents(dir) == with_twin) << "the refused job changed the folder";
    EXPECT_FALSE(fs::exists(dir + "_upres"));
  }
}

// Text that the job reads from its frames (channel names, and the reasons
// a frame is damaged, which quote them) is shown with its control
// characters escaped, like every name: the read-back's channel list, the
// damaged frame it names, and the damaged frame a resume passes over. And
// the read-back's line shows a folder name in the shell's quoting.
TEST(MainJob, TextReadFromTheFramesIsShownWithItsControlCharactersEscaped) {
  TempDir tmp;
  const std::string name = "plume\033[2K";
  const std::string dir = tmp.file(name);
  ASSERT_EQ(run_program({"--size", "16", "--frames", "4", "--threads", "2", "--no-render", "--cache", dir}, tmp.path())
                .status,
            0);
  const std::map<int, std::string> stored = frame_files(dir);
  ASSERT_EQ(stored.size(), 5u);
  const std::string added = "smoke\033[2K\r", damaged = "fuel\033]0;owned\a";
  auto one = [](int, int, int) { return 1.0f; };
  // Frame 2 gains a channel; frames 1 and 4 are only that channel, damaged.
  write_velocity_frame(stored.at(2), cube(0, 15), 0.25, 2, {one, one, one}, {{"density", one}, {added, one}});
  for (const int f : {1, 4}) {
    vlx::SimulationCacheFrame frame(stored.at(f), vlx::kCodecRle);
    const double transform[12] = {0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25, 0, 0, 0};
    frame.add_channel(field_of(vlx::box_dims(cube(0, 15)), [](int i, int j, int k) { return float(i + j + k); }),
                      damaged, cube(0, 15).min, transform);
    frame.sim_time = frame_at(f);
    frame.scene_frame = frame_at(f);
    ASSERT_GT(frame.write(), 0);
    ASSERT_TRUE(damage_frame_data(stored.at(f))) << "frame " << f;
  }
  const Result r = run_program({"--no-render", "--threads", "2", "--cache", dir, "--resume"}, tmp.path());
  const std::string text = r.out + r.err;
  for (const char c : text) EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7f) << text;
  const std::string channel = "the channel \"" + vlx::escape_controls(damaged) + "\"";
  EXPECT_NE(r.out.find("Passing over the damaged frame 4 (damaged: " + channel), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Read back " + vlx::shell_quote(dir) + ": 5 frames (0 to 4)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" " + vlx::shell_quote(added) + " "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  damaged    frame 1: " + channel + " does not decode"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("solvane: frame 1 in " + vlx::shell_quote(dir) + " is damaged: " + channel), std::string::npos)
      << r.err;
}

// The up-resolution writes only into a folder beside its source: a link in
// the place of "<cache>_upres" is refused with the cause, and the folder it
// leads to is left as it was.
// An up-resolution reads its source's frames from the source folder it
// holds: the source exchanged with an empty sibling over and over during
// the run changes nothing it reads, and nothing reaches the sibling.
TEST(MainJob, AnUpResolutionReadsItsSourceFromTheFolderItHolds) {
  TempDir tmp;
  const std::string src = tmp.file("src"), sibling = tmp.file("sibling");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "12", "--threads", "2", "--no-render", "--cache", src}, tmp.path()).status,
            0);
  fs::create_directory(sibling);
  Job job({"--cache", src, "--upres", "2", "--threads", "2", "--no-render"}, tmp.file("upres_out.txt"),
          tmp.file("upres_err.txt"));
  ASSERT_TRUE(job.wait_for([&] { return job.out().find("frame 1/12") != std::string::npos; }));
  FolderExchange exchange(src, sibling);
  const int status = job.finish(90.0);
  ASSERT_GT(exchange.stop(), 0) << "the file system cannot exchange two names";
  // Put the source back under its name.
  if (!fs::exists(src + "/RunLength.txt")) {
    ASSERT_EQ(renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, sibling.c_str(), RENAME_EXCHANGE), 0);
  }
  EXPECT_EQ(status, 0) << job.out() << job.err();
  const std::map<int, std::string> refined = frame_files(src + "_upres");
  EXPECT_EQ(refined.size(), 13u) << job.out();
  expect_whole_frames(src + "_upres");
  for (fs::directory_iterator it(sibling), end; it != end; ++it) ADD_FAILURE() << "written outside: " << it->path();
}

TEST(MainJob, AnUpResolutionRefusesALinkInThePlaceOfItsFolder) {
  TempDir tmp;
  const std::string dir = tmp.file("src"), other = tmp.file("other");
  ASSERT_EQ(run_program({"--size", "16", "--frames", "2", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  ASSERT_EQ(run_program({"--size", "16", "--frames", "2", "--no-render", "--cache", other}, tmp.path()).status, 0);
  fs::create_symlink(other, dir + "_upres");
  const std::map<std::string, std::string> before = folder_contents(other);
  const Result r = run_program({"--no-render", "--cache", dir, "--upres", "2"}, tmp.path());
  EXPECT_EQ(r.status, solvane::kJobRefused) << r.out << r.err;
  EXPECT_NE(r.err.find("solvane: the up-resolution's folder '" + dir + "_upres' is a link, not a folder"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(folder_contents(other) == before) << "the folder behind the link changed";
  EXPECT_TRUE(fs::is_symlink(dir + "_upres"));
}

// An up-resolution only reads its source: a cache the job may only read
// (a file system mounted read-only under it, or a folder without write
// permission for a user other than root) is refined into the folder beside
// it, which is the one checked for writing, and is left as it was. Where
// that folder cannot be made either, the job says so in one line.
TEST(MainJob, AnUpResolutionOfACacheThatMayOnlyBeReadWritesOnlyTheFolderBesideIt) {
  TempDir tmp;
  const std::string parent = tmp.file("project"), dir = parent + "/src";
  fs::create_directories(parent);
  ASSERT_EQ(run_program({"--size", "8", "--frames", "2", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  const std::map<std::string, std::string> before = folder_contents(dir);
  const std::vector<std::string> upres = {"--no-render", "--threads", "2", "--cache", dir, "--upres", "2"};
  auto run_read_only = [&](const std::string& folder, const std::string& name) {
    return run_with_folder_read_only(upres, folder, tmp.path(), name);
  };
  const Result refined = run_read_only(dir, "source");
  if (refined.status == kNoReadOnlyFolder) GTEST_SKIP() << "no folder can be made read-only for the job here";
  EXPECT_EQ(refined.status, 0) << refined.out << refined.err;
  EXPECT_EQ(refined.err, "");
  EXPECT_EQ(frame_files(dir + "_upres").size(), 3u) << refined.out;
  EXPECT_TRUE(folder_contents(dir) == before) << "the source changed";

  fs::remove_all(dir + "_upres");
  const Result refused = run_read_only(parent, "parent");
  ASSERT_NE(refused.status, kNoReadOnlyFolder);
  EXPECT_EQ(refused.status, solvane::kJobRefused) << refused.out << refused.err;
  EXPECT_TRUE(vlx::starts_with(refused.err, "solvane: cannot make the cache folder '" + dir + "_upres': "))
      << refused.err;
  EXPECT_EQ(std::count(refused.err.begin(), refused.err.end(), '\n'), 1) << refused.err;
  EXPECT_FALSE(fs::exists(dir + "_upres"));
  EXPECT_TRUE(folder_contents(dir) == before) << "the source changed";
}

// A new run clears the pictures of an earlier one through the picture
// folder opened once from the held folder: a thread exchanging "render"
// with a link to an outside folder of pictures while the job clears them
// never makes it remove an outside file.
TEST(MainJob, ThePicturesOfAnEarlierRunAreClearedWithoutReachingThroughALinkSwappedIn) {
  TempDir tmp;
  const std::string dir = tmp.file("plume"), outside = tmp.file("outside");
  test_support::LinkSwapRace race(outside);
  auto fill = [](const std::string& folder) {
    for (int f = 0; f < 40; ++f) write_bytes(folder + "/" + solvane::picture_name(f), "picture");
  };
  fill(outside);
  const std::map<std::string, std::string> kept = folder_contents(outside);
  for (int trial = 0; trial < 24; ++trial) {
    SCOPED_TRACE("trial " + std::to_string(trial));
    boost::system::error_code ec;
    fs::remove_all(dir, ec);
    race.plant(dir + "/render", dir + "/render_link");
    fill(dir + "/render");
    race.start(dir + "/render", dir + "/render_link");
    const Result r = run_program({"--size", "8", "--frames", "1", "--no-render", "--cache", dir}, tmp.path());
    race.stop();
    // The run goes on, or fails naming the picture folder that kept
    // changing under it.
    EXPECT_TRUE(r.status == 0 || (r.status == solvane::kJobFailed && r.err.find("/render'") != std::string::npos))
        << r.out << r.err;
    ASSERT_TRUE(folder_contents(outside) == kept) << "an outside picture was removed";
  }
}

// What stands in the place of a picture the job makes is not its file: a
// link that leads nowhere (its target is not made), a link to an outside
// file (left as it was), a pipe (the job does not wait in its open) are
// replaced by the picture; a folder is refused with the cause, the other
// pictures made.
TEST(MainJob, WhatStandsInAPicturesPlaceIsReplacedOrRefusedAndNothingOutsideIsWritten) {
  TempDir tmp;
  const std::string dir = tmp.file("plume"), pictures = dir + "/render";
  ASSERT_EQ(run_program({"--size", "16", "--frames", "24", "--no-render", "--cache", dir}, tmp.path()).status, 0);
  fs::create_directories(pictures);
  const std::string missing = tmp.file("nowhere.png"), kept = tmp.file("kept.png");
  write_bytes(kept, "an outside file");
  auto at = [&](int f) { return pictures + "/" + solvane::picture_name(f); };
  fs::create_symlink(missing, at(0));
  fs::create_symlink(kept, at(8));
  ASSERT_EQ(::mkfifo(at(16).c_str(), 0600), 0);
  fs::create_directory(at(24));
  Job job({"--threads", "2", "--cache", dir, "--resume"}, tmp.file("out.txt"), tmp.file("err.txt"));
  const int status = job.finish(120.0);
  ASSERT_NE(status, -2) << "the job did not end: " << job.out();
  EXPECT_EQ(status, solvane::kJobFailed) << job.out() << job.err();
  EXPECT_NE(job.err().find("solvane: frame 24 not rendered: cannot write '" + at(24) + "': a folder stands in its place"),
            std::string::npos)
      << job.err();
  EXPECT_FALSE(fs::exists(fs::symlink_status(missing))) << "a link's target was made";
  EXPECT_EQ(file_bytes(kept), "an outside file");
  for (const int f : {0, 8, 16}) {
    SCOPED_TRACE(f);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(at(f))));
    vlx::RGBA8Image image;
    std::string error;
    EXPECT_TRUE(vlx::read_png(at(f), image, error)) << error;
  }
  for (fs::directory_iterator it(pictures), end; it != end; ++it)
    EXPECT_NE(it->path().extension().string(), ".tmp") << it->path();
}

TEST(MainJob, BadOptionsAreRefusedAndTouchNoCache) {
  TempDir tmp;
  const std::string dir = tmp.file("untouched");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--size", "12x"}, "--size expects a whole number from 8 to 512, not '12x'"},
      {{"--size", "4"}, "--size expects a whole number from 8 to 512"},
      {{"--frames", "0"}, "--frames expects a whole number"},
      {{"--threads", "-1"}, "--threads expects a whole number"},
      {{"--upres", "1"}, "--upres expects a whole number from 2 to 8"},
      {{"--resume", "--upres", "2"}, "--resume and --upres do not go together"},
      {{"--cache"}, "--cache expects a value"},
      {{"--colour", "red"}, "unknown option '--colour'"},
      {{"--size", "16", "--size", "24"}, "--size is given more than once"},
      {{"leftover"}, "unexpected argument 'leftover'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> args = {"--cache", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_program(args, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("solvane: " + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir));
  }
  const Result help = run_program({"--help"}, tmp.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--resume"), std::string::npos);
  EXPECT_NE(help.out.find("4 world units"), std::string::npos);
}

}  // namespace
}  // namespace runstest
