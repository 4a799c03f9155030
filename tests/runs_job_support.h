#pragma once
// Helpers of the main-job tests: the program run to its end or started in
// the background (with a bound on its time, so a hang fails the test
// instead of stalling the suite), frame files by number, a frame damaged
// in its data while its index still reads, and a folder's contents.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/regex.hpp>

#include "runs_support.h"
#include "tools/solvane/stored_frames.h"

namespace runstest {

const char* const kProgram = SOLVANE_PROGRAM;

struct Result {
  int status = -1;  // exit status, -1 when the program did not exit normally
  std::string out, err;
};

// Runs the program with the arguments to its end (at most two minutes), in
// the folder `cwd` when one is given.
inline Result run_program(const std::vector<std::string>& args, const std::string& folder,
                          const std::string& cwd = "") {
  const std::string out = folder + "/out.txt", err = folder + "/err.txt";
  std::string cmd = (cwd.empty() ? std::string() : "cd '" + cwd + "' && ") + "timeout -k 5 120 '" + kProgram + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >'" + out + "' 2>'" + err + "'";
  const int rc = std::system(cmd.c_str());
  Result r;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  r.out = file_bytes(out);
  r.err = file_bytes(err);
  return r;
}

// A finished run of the job in `dir` to stop or resume in a test: a grid of
// `size` cells a side, `frames` frames, 2 threads, no pictures; the program
// run from `folder`. (Call it through ASSERT_NO_FATAL_FAILURE.)
inline void make_stored_run(const std::string& dir, const std::string& folder, int size, int frames) {
  const Result r = run_program({"--size", std::to_string(size), "--frames", std::to_string(frames), "--threads", "2",
                                "--no-render", "--cache", dir},
                               folder);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
}

// Runs a command line as a POSIX shell reads it (sh -c), in the folder
// `cwd`, to its end (at most two minutes); its output goes to files in
// `folder`.
inline Result run_shell(const std::string& command, const std::string& cwd, const std::string& folder) {
  const std::string out = folder + "/shell_out.txt", err = folder + "/shell_err.txt";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::freopen(out.c_str(), "w", stdout);
    std::freopen(err.c_str(), "w", stderr);
    execl("/usr/bin/timeout", "timeout", "-k", "5", "120", "/bin/sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = file_bytes(out);
  r.err = file_bytes(err);
  return r;
}

// The program started in the background, its output going to files.
class Job {
 public:
  // `prepare` runs in the child before the program starts (limits, signal
  // dispositions).
  Job(const std::vector<std::string>& args, const std::string& out_file, const std::string& err_file,
      const std::function<void()>& prepare = {})
      : out_(out_file), err_(err_file) {
    pid_ = fork();
    if (pid_ == 0) {
      if (prepare) prepare();
      std::freopen(out_file.c_str(), "w", stdout);
      std::freopen(err_file.c_str(), "w", stderr);
      std::vector<char*> argv{const_cast<char*>(kProgram)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(kProgram, argv.data());
      _exit(127);
    }
  }
  ~Job() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  std::string out() const { return file_bytes(out_); }
  std::string err() const { return file_bytes(err_); }

  // Waits until `ready` answers true, polling; false when the program
  // ended first or the wait took longer than `seconds`.
  bool wait_for(const std::function<bool()>& ready, double seconds = 60.0) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < give_up) {
      if (ready()) return true;
      if (poll_exit()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // The exit status once the program ended (within `seconds`, else it is
  // killed): -1 for a program that did not exit normally.
  int finish(double seconds = 60.0) {
    wait_for([] { return false; }, seconds);
    if (!ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
      return -2;
    }
    return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1;
  }
  void signal(int sig) { kill(pid_, sig); }

 private:
  bool poll_exit() {
    if (ended_) return true;
    if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
    return ended_;
  }

  pid_t pid_ = -1;
  int status_ = 0;
  bool ended_ = false;
  std::string out_, err_;
};

// The exit status of run_with_folder_read_only where no folder can be made
// read-only for the program here.
constexpr int kNoReadOnlyFolder = 77;

// Runs the program with the arguments to its end (at most two minutes) with
// `folder` read-only for it: in a mount namespace of its own where the
// folder is mounted read-only on itself (as root, whom permissions do not
// stop), or without write permission (given back afterwards). Its output
// goes to `<name>.out` and `<name>.err` in `output_folder`.
inline Result run_with_folder_read_only(const std::vector<std::string>& args, const std::string& folder,
                                        const std::string& output_folder, const std::string& name) {
  const bool root = ::geteuid() == 0;
  if (!root) ::chmod(folder.c_str(), 0555);
  Result r;
  {
    Job job(args, output_folder + "/" + name + ".out", output_folder + "/" + name + ".err", [&] {
      if (!root) return;
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0 ||
          mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        _exit(kNoReadOnlyFolder);
    });
    r.status = job.finish(120.0);
    r.out = job.out();
    r.err = job.err();
  }
  if (!root) ::chmod(folder.c_str(), 0755);
  return r;
}

// The lines of a program's output with the time each was first seen
// (seconds since the watch began), polled every two milliseconds until the
// program ends; `on_line` may act on each new line (send a signal). The
// time of the program's end is `ended` (negative when it did not end
// within `seconds`). The program writes an output file of its own (one no
// earlier program wrote).
struct TimedLine {
  double at;
  std::string text;
};
struct WatchedRun {
  std::vector<TimedLine> lines;
  double ended = -1.0;
  int status = -2;
};
inline WatchedRun watch(Job& job, const std::function<void(const TimedLine&)>& on_line = {}, double seconds = 120.0) {
  WatchedRun run;
  const auto start = std::chrono::steady_clock::now();
  auto now = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
  size_t seen = 0;
  auto take = [&] {
    const std::string out = job.out();
    size_t at = 0;
    for (size_t n = 0; at < out.size(); ++n) {
      const size_t end = out.find('\n', at);
      if (end == std::string::npos) break;  // a line not yet whole
      if (n >= seen) {
        run.lines.push_back({now(), out.substr(at, end - at)});
        ++seen;
        if (on_line) on_line(run.lines.back());
      }
      at = end + 1;
    }
  };
  job.wait_for([&] {
    take();
    return false;
  }, seconds);
  take();
  run.ended = now();
  run.status = job.finish(1.0);
  if (run.status == -2) run.ended = -1.0;
  return run;
}

// Two entries (folders, or a file and a pipe) exchanging their names every
// `pause` (half a millisecond unless given; none: as fast as they can), one
// atomic rename each time, so either name leads to either entry at any
// moment, until stop(), which answers how many exchanges there were.
class FolderExchange {
 public:
  FolderExchange(std::string a, std::string b, std::chrono::microseconds pause = std::chrono::microseconds(500))
      : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this, pause] {
      while (running_) {
        if (renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) ++exchanges_;
        if (pause.count() > 0)
          std::this_thread::sleep_for(pause);
        else
          std::this_thread::yield();
      }
    });
  }
  ~FolderExchange() { stop(); }
  int stop() {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    return exchanges_;
  }

 private:
  const std::string a_, b_;
  std::atomic<bool> running_{true};
  std::atomic<int> exchanges_{0};
  std::thread thread_;
};

// Frame files by frame number (complete files only: temporaries have
// another name).
inline std::map<int, std::string> frame_files(const std::string& dir) { return solvane::stored_frame_files(dir); }

// Every regular file below a folder with its bytes.
inline std::map<std::string, std::string> folder_contents(const std::string& dir) {
  std::map<std::string, std::string> out;
  boost::system::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    if (fs::is_regular_file(it->path())) out[it->path().string()] = file_bytes(it->path().string());
  return out;
}

inline void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

// Overwrites a stretch of a frame file's data so that its index still reads
// but a channel no longer decodes (a run-length word that the stretch hits
// then counts more values than the grid holds); false when no such stretch
// was found.
inline bool damage_frame_data(const std::string& path) {
  const std::string original = file_bytes(path);
  for (size_t at = original.size() / 2; at + 256 < original.size(); at += 997) {
    std::string damaged = original;
    for (size_t i = 0; i < 256; ++i) damaged[at + i] = char(0x7F);
    write_bytes(path, damaged);
    std::string problem;
    if (solvane::read_frame_index(path) && !solvane::frame_is_whole(path, problem)) return true;
  }
  write_bytes(path, original);
  return false;
}

// The lines of a text that begin with `head`.
inline std::vector<std::string> lines_starting(const std::string& text, const std::string& head) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    if (line.rfind(head, 0) == 0) out.push_back(line);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return out;
}

// The frame numbers of the progress lines "frame N/M: ..." of an output.
inline std::vector<int> reported_frames(const std::string& text) {
  std::vector<int> out;
  for (const std::string& l : lines_starting(text, "frame ")) out.push_back(std::stoi(l.substr(6)));
  return out;
}

}  // namespace runstest
