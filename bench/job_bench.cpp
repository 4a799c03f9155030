// The main job as a user runs it, by its wait policy and thread count, on
// the machine as it is and beside a competing load that the benchmark
// makes itself (busy threads, one per core asked for). Each case runs the
// program "solvane" to its end, without pictures, into a folder of its own.
//
// The reference of the same run is the previous policy: the OpenMP
// runtime's default, whose idle workers spin before they sleep
// (GOMP_SPINCOUNT=300000, what the runtime takes without a policy); the
// program's own policy now is passive waiting. Counters: wall seconds, the
// machine's one-minute load before the case, and the competing load.
//
//   job_bench                                    (the default job: 96^3, 48 frames)
//   VLX_JOB_SIZE=64 VLX_JOB_FRAMES=24 job_bench   (a shorter job)
//   job_bench --benchmark_filter='Job/threads:2/.*'
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem.hpp>

namespace {

const char* const kProgram = SOLVANE_PROGRAM;

std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v && *v ? v : fallback;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0.0;
  in >> one;
  return one;
}

// Threads that keep `n` cores busy until destroyed.
class Load {
 public:
  explicit Load(int n) {
    for (int i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile double x = 1.0;
        while (!stop_.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
      });
  }
  ~Load() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Runs the job to its end; seconds, or a negative value when it failed.
double run_job(int threads, bool passive, const std::string& folder) {
  const std::string size = env_or("VLX_JOB_SIZE", "96"), frames = env_or("VLX_JOB_FRAMES", "48");
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    unsetenv("OMP_WAIT_POLICY");
    unsetenv("GOMP_SPINCOUNT");
    if (passive)
      setenv("OMP_WAIT_POLICY", "PASSIVE", 1);
    else
      setenv("GOMP_SPINCOUNT", "300000", 1);
    if (!std::freopen("/dev/null", "w", stdout)) _exit(126);
    const std::string t = std::to_string(threads);
    execl(kProgram, kProgram, "--size", size.c_str(), "--frames", frames.c_str(), "--threads", t.c_str(),
          "--no-render", "--cache", folder.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

void BM_Job(benchmark::State& state) {
  const int threads = int(state.range(0));
  const bool passive = state.range(1) != 0;
  const int load = int(state.range(2));
  const std::string folder = "/tmp/job_bench_" + std::to_string(::getpid());
  const double before = load_average();
  Load competing(load);
  double seconds = 0.0;
  for (auto _ : state) {
    seconds = run_job(threads, passive, folder);
    if (seconds < 0.0) {
      state.SkipWithError("the job failed");
      break;
    }
    state.SetIterationTime(seconds);
  }
  boost::system::error_code ec;
  boost::filesystem::remove_all(folder, ec);
  state.counters["seconds"] = seconds;
  state.counters["load_before"] = before;
  state.counters["competing_threads"] = load;
  state.SetLabel(passive ? "passive (now)" : "runtime default (before)");
}

}  // namespace

BENCHMARK(BM_Job)
    ->Name("Job")
    ->ArgsProduct({{8, 2}, {0, 1}, {0, 8}})
    ->ArgNames({"threads", "passive", "load"})
    ->Unit(benchmark::kSecond)
    ->UseManualTime()
    ->Iterations(1);

BENCHMARK_MAIN();
