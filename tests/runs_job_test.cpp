// The main job as a program: killed while it writes frames and resumed, and
// its refusal of bad options.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <thread>

#include <boost/regex.hpp>

#include "runs_support.h"
#include "tools/render/png_io.h"
#include "tools/solvane/job.h"

namespace runstest {
namespace {

const char* const kProgram = SOLVANE_PROGRAM;

struct Result {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// Runs the program with the arguments to its end.
Result run_program(const std::vector<std::string>& args, const std::string& folder) {
  const std::string out = folder + "/out.txt", err = folder + "/err.txt";
  std::string cmd = std::string("'") + kProgram + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >'" + out + "' 2>'" + err + "'";
  const int rc = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = file_bytes(out);
  r.err = file_bytes(err);
  return r;
}

// Frame files by frame number (complete files only: temporaries have
// another name).
std::map<int, std::string> frame_files(const std::string& dir) {
  static const boost::regex pattern(".*vlx_sim_cache_(-?[0-9]+)\\.bcf");
  std::map<int, std::string> out;
  boost::system::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    boost::smatch m;
    const std::string p = it->path().string();
    if (boost::regex_match(p, m, pattern)) out[std::stoi(m[1].str())] = p;
  }
  return out;
}

TEST(MainJob, KilledRunResumesRightAfterTheNewestStoredFrame) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const std::vector<std::string> args = {"--size",      "24", "--frames", "60", "--threads", "2",
                                         "--no-render", "--cache", dir};
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::freopen((tmp.path() + "/first.txt").c_str(), "w", stdout);
    std::vector<char*> argv{const_cast<char*>(kProgram)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(kProgram, argv.data());
    _exit(127);
  }
  // Kill it once several frames are on disk.
  bool exited = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (frame_files(dir).size() < 4 && std::chrono::steady_clock::now() < give_up) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!exited) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  ASSERT_FALSE(exited) << "the run ended before it could be killed";
  const std::map<int, std::string> before = frame_files(dir);
  ASSERT_GE(before.size(), 4u);
  EXPECT_FALSE(fs::exists(dir + "/LastSimState.bcf")) << "a killed run writes no resume state";
  std::map<int, std::string> bytes;
  for (const auto& [f, path] : before) bytes[f] = file_bytes(path);
  int newest = -1;
  while (before.count(newest + 1)) ++newest;

  const Result resumed = run_program(
      {"--size", "24", "--frames", "60", "--threads", "2", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  EXPECT_NE(resumed.out.find("Resuming from the stored frame " + std::to_string(newest) + "\n"), std::string::npos)
      << resumed.out;
  // The first frame it makes is the one after the newest stored frame.
  const size_t first_line = resumed.out.find("\nframe ");
  ASSERT_NE(first_line, std::string::npos);
  const std::string next = "frame " + std::to_string(newest + 1) + ":";
  EXPECT_EQ(resumed.out.substr(first_line + 1, next.size()), next) << resumed.out;

  const auto cache = cache_of(dir);
  for (int f = 0; f <= 60; ++f) ASSERT_TRUE(read_frame(cache->frame_path(f))) << "frame " << f;
  for (const auto& [f, content] : bytes) EXPECT_EQ(file_bytes(before.at(f)), content) << "frame " << f;
  for (fs::directory_iterator it(dir), end; it != end; ++it)
    EXPECT_EQ(it->path().extension().string() == ".tmp", false) << it->path();

  const Result again =
      run_program({"--frames", "60", "--size", "24", "--no-render", "--cache", dir, "--resume"}, tmp.path());
  EXPECT_EQ(again.status, 0);
  EXPECT_NE(again.out.find("Nothing left to do"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("\nframe "), std::string::npos);
}

TEST(MainJob, EndsByRenderingEveryEighthFrameAndTheLast) {
  TempDir tmp;
  const std::string dir = tmp.file("plume");
  const Result r = run_program({"--size", "16", "--frames", "9", "--threads", "2", "--cache", dir}, tmp.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  std::set<std::string> made;
  for (fs::directory_iterator it(dir + "/render"), end; it != end; ++it) made.insert(it->path().filename().string());
  EXPECT_EQ(made, (std::set<std::string>{"frame_0000.png", "frame_0008.png", "frame_0009.png"}));
  for (const std::string& name : made) {
    vlx::RGBA8Image image;
    std::string error;
    ASSERT_TRUE(vlx::read_png(dir + "/render/" + name, image, error)) << error;
    EXPECT_NE(r.out.find("to \"" + dir + "/render/" + name + "\""), std::string::npos) << r.out;
  }
  // The plume has left the sphere: its last image is not black.
  vlx::RGBA8Image last;
  std::string error;
  ASSERT_TRUE(vlx::read_png(dir + "/render/frame_0009.png", last, error));
  int lit = 0;
  for (size_t i = 0; i < last.pixels.size(); i += 4) lit += last.pixels[i] > 16;
  EXPECT_GT(lit, 100);

  const std::string quiet = tmp.file("quiet");
  const Result q = run_program({"--size", "16", "--frames", "2", "--no-render", "--cache", quiet}, tmp.path());
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_FALSE(fs::exists(quiet + "/render"));
}

TEST(MainJob, ResumePlanFollowsTheUnbrokenStoredFrames) {
  TempDir tmp;
  auto one = [](int, int, int) { return 1.0f; };
  struct Case {
    const char* what;
    std::vector<int> frames;
    int state;  // scene frame of "LastSimState.bcf", -1 for none
    solvane::ResumePlan::Kind kind;
    int newest;
    int cut = -1;  // a frame whose file ends inside its last record
  };
  using P = solvane::ResumePlan;
  const Case cases[] = {
      {"no frames", {}, -1, P::kFresh, -1},
      {"killed run", {0, 1, 2, 3}, -1, P::kFromFrame, 3},
      {"stopped run", {0, 1, 2, 3}, 3, P::kContinue, 3},
      {"state of an older run", {0, 1, 2, 3}, 1, P::kFromFrame, 3},
      {"frames lost after the state", {0, 1, 2, 3}, 5, P::kFromFrame, 3},
      {"a gap", {0, 1, 3, 4}, 4, P::kFromFrame, 1},
      {"complete", {0, 1, 2, 3, 4, 5, 6}, 6, P::kDone, 6},
      {"a damaged frame is simulated again", {0, 1, 2, 3}, -1, P::kFromFrame, 1, 2},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string dir = tmp.file("c" + std::to_string(n++));
    fs::create_directories(dir);
    const auto cache = cache_of(dir);
    for (int f : c.frames) write_velocity_frame(cache->frame_path(f), cube(0, 3), 0.1, f, {one, one, one});
    if (c.state >= 0) write_velocity_frame(dir + "/LastSimState.bcf", cube(0, 3), 0.1, c.state, {one, one, one});
    if (c.cut >= 0) {
      const std::string path = cache->frame_path(c.cut);
      const std::string bytes = file_bytes(path);
      std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size() - 9));
    }
    const P plan = solvane::plan_resume(dir, 0, 6);
    EXPECT_EQ(plan.kind, c.kind) << c.what;
    EXPECT_EQ(plan.newest, c.newest) << c.what;
  }
}

TEST(MainJob, BadOptionsAreRefusedAndTouchNoCache) {
  TempDir tmp;
  const std::string dir = tmp.file("untouched");
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {{"--size", "12x"}, "--size expects a whole number from 8 to 512"},
      {{"--size", "4"}, "--size expects a whole number from 8 to 512"},
      {{"--frames", "0"}, "--frames expects a whole number"},
      {{"--threads", "-1"}, "--threads expects a whole number"},
      {{"--upres", "1"}, "--upres expects a whole number from 2 to 8"},
      {{"--resume", "--upres", "2"}, "--resume and --upres do not go together"},
      {{"--cache"}, "--cache expects a value"},
      {{"--colour", "red"}, "unknown option '--colour'"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--cache", dir};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run_program(args, tmp.path());
    EXPECT_EQ(r.status, 2) << c.says;
    EXPECT_NE(r.err.find("solvane: " + c.says), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir)) << c.says;
  }
  const Result help = run_program({"--help"}, tmp.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--resume"), std::string::npos);
}

}  // namespace
}  // namespace runstest
