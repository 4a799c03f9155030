// What the main job tells its user: the help's exit statuses, the head
// line, what a resume of a complete run does, the line a second Ctrl-C
// leaves, and the command that goes on naming the folder by a path that
// holds no "." or "..".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "Core/util/string_util.h"
#include "runs_job_support.h"
#include "tools/solvane/job.h"
#include "tools/solvane/job_stop.h"

namespace runstest {
namespace {

// The command on the line after `head` (without its indent), or "".
std::string command_after(const std::string& text, const std::string& head) {
  const size_t at = text.find(head + "\n  ");
  if (at == std::string::npos) return std::string();
  const size_t from = at + head.size() + 3;
  return text.substr(from, text.find('\n', from) - from);
}

TEST(MainJobLines, TheHelpNamesTheExitStatusesAndThatAStopPrintsTheCommandThatGoesOn) {
  TempDir tmp;
  const Result r = run_program({"--help"}, tmp.path());
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* said : {"prints the command that goes on (--resume)", "Exit status: 0 done, 1 failed",
                           "2 refused", "130 stopped by Ctrl-C"})
    EXPECT_NE(r.out.find(said), std::string::npos) << said << "\n" << r.out;
}

// The head line counts a thread and a frame as one each.
TEST(MainJobLines, TheHeadLineSaysOneThreadAndOneFrameInTheSingular) {
  TempDir tmp;
  const Result one = run_program({"--size", "8", "--frames", "1", "--threads", "1", "--no-render", "--cache", "c1"},
                                 tmp.path(), tmp.path());
  ASSERT_EQ(one.status, 0) << one.out << one.err;
  EXPECT_NE(one.out.find("Plume of 8^3 voxels, 1 frame at 24 fps, 1 thread; cache "), std::string::npos) << one.out;
  const Result two = run_program({"--size", "8", "--frames", "2", "--threads", "2", "--no-render", "--cache", "c2"},
                                 tmp.path(), tmp.path());
  ASSERT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_NE(two.out.find("Plume of 8^3 voxels, 2 frames at 24 fps, 2 threads; cache "), std::string::npos) << two.out;
}

// A resume of a run whose frames are all stored says what it does then:
// reading them back, and drawing the pictures that are missing.
TEST(MainJobLines, AResumeOfACompleteRunSaysItReadsTheFramesBackAndDrawsTheMissingPictures) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  ASSERT_EQ(run_program({"--size", "12", "--frames", "16", "--threads", "2", "--cache", dir}, tmp.path()).status, 0);
  const std::string stored = "All frames are stored in " + vlx::shell_quote(dir) + " (frames 0 to 16)";
  const Result all = run_program({"--threads", "2", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(all.status, 0) << all.out << all.err;
  EXPECT_NE(all.out.find(stored + " with their pictures; reading them back\n"), std::string::npos) << all.out;
  EXPECT_TRUE(lines_starting(all.out, "rendered frame ").empty()) << all.out;

  fs::remove(dir + "/render/" + solvane::picture_name(0));
  fs::remove(dir + "/render/" + solvane::picture_name(16));
  const Result two = run_program({"--threads", "2", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(two.status, 0) << two.out << two.err;
  EXPECT_NE(two.out.find(stored + "; reading them back and drawing the 2 missing pictures\n"), std::string::npos)
      << two.out;
  EXPECT_EQ(lines_starting(two.out, "rendered frame ").size(), 2u) << two.out;

  const Result none = run_program({"--threads", "2", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(none.status, 0) << none.out << none.err;
  EXPECT_NE(none.out.find(stored + "; reading them back\n"), std::string::npos) << none.out;
}

// A second Ctrl-C ends the job at once, as SIGINT ends a program, and
// leaves the one line made ready for the phase it came in on the error
// stream: what is kept and the command that goes on from the stored frames
// (for an up-resolution, that it is run again). In a child of its own, the
// two Ctrl-C raised one after the other.
TEST(MainJobLines, ASecondCtrlCEndsTheJobAtOnceWithTheLineMadeReadyForItsPhase) {
  TempDir tmp;
  solvane::JobOptions options;
  options.program = "/opt/solvane";
  options.frames = 48;
  struct Case {
    solvane::JobPhase phase;
    int upres;
    const char* said;
  };
  const Case cases[] = {
      {solvane::JobPhase::kPlan, 0, "while the stored frames were checked: nothing was changed. To go on from the stored"},
      {solvane::JobPhase::kSimulation, 0, ": the frames on disk are kept, the frame in progress is not. To go on from"},
      {solvane::JobPhase::kReadBack, 0, " during the read-back: every stored frame is kept. To go on from the stored"},
      {solvane::JobPhase::kPictures, 0, " during the pictures: every stored frame and the pictures written are kept, the "
                                        "picture in progress is not. To go on from the stored frames:"},
      {solvane::JobPhase::kSimulation, 2, ": the frames on disk are kept, the frame in progress is not; an "
                                          "up-resolution does not resume: run it again for all frames\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    const std::string err_file = tmp.file("err.txt");
    const pid_t pid = fork();
    if (pid == 0) {
      std::freopen(err_file.c_str(), "w", stderr);
      std::mutex out_mutex;
      std::ostringstream out;
      solvane::JobOptions o = options;
      o.upres = c.upres;
      solvane::JobStop stop(out, out_mutex);
      stop.prepare(o, "/tmp/stop sim/plume", true);
      stop.listen();
      stop.enter(c.phase);
      raise(SIGINT);
      if (!stop.asked()) _exit(3);
      raise(SIGINT);
      _exit(4);  // the second Ctrl-C did not end the program
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << "status " << status;
    const std::string err = file_bytes(err_file);
    EXPECT_TRUE(vlx::starts_with(err, "solvane: ended at once by a second Ctrl-C")) << err;
    EXPECT_NE(err.find(c.said), std::string::npos) << err;
    if (!c.upres) {
      EXPECT_NE(err.find("stored frames:\n  '/opt/solvane' --cache '/tmp/stop sim/plume' --frames 48 --resume\n"),
                std::string::npos)
          << err;
    }
  }
}

// The cache named by a relative path that climbs out of the folder the job
// runs in: the command that goes on names it by its absolute path without
// "." or "..", so that it still runs once that folder is moved away.
TEST(MainJobLines, TheCommandThatGoesOnNamesTheFolderWithoutDotsAndRunsOnceTheFolderItRanInIsMoved) {
  TempDir tmp;
  const std::string clone = tmp.file("clone"), moved = tmp.file("moved");
  fs::create_directories(clone + "/sub");
  Job job({"--size", "12", "--frames", "40", "--threads", "2", "--no-render", "--cache", "../../stop sim/./plume"},
          tmp.file("out.txt"), tmp.file("err.txt"), [&] {
            if (chdir((clone + "/sub").c_str()) != 0) _exit(126);
          });
  ASSERT_TRUE(job.wait_for([&] { return job.out().find("frame 3/") != std::string::npos; })) << job.out() << job.err();
  job.signal(SIGINT);
  ASSERT_EQ(job.finish(), solvane::kJobStopped) << job.out() << job.err();
  const std::string out = job.out();
  EXPECT_TRUE(boost::regex_search(out, boost::regex(R"(\nStopped after \d+:\d\d \(simulation \d+:\d\d)"))) << out;
  const std::string command = command_after(out, "To go on:");
  ASSERT_FALSE(command.empty()) << out;
  const std::string absolute = tmp.path() + "/stop sim/plume";
  EXPECT_NE(command.find(" --cache " + vlx::shell_quote(absolute) + " "), std::string::npos) << command;
  EXPECT_EQ(command.find("/."), std::string::npos) << command;
  fs::rename(clone, moved);
  const Result resumed = run_shell(command, tmp.path(), tmp.path());
  ASSERT_EQ(resumed.status, 0) << command << "\n" << resumed.out << resumed.err;
  EXPECT_EQ(frame_files(absolute).size(), 41u);
}

}  // namespace
}  // namespace runstest
