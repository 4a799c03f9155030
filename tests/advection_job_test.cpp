// The advection as the main job runs it: its frames the same bytes whatever
// the number of threads and whatever vector width the advection's kernels
// are capped to (VLX_VECTOR_WIDTH), on a small plume.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "Core/simulation/cpu_advection_cubic.h"
#include "runs_job_support.h"

namespace runstest {
namespace {

// VLX_VECTOR_WIDTH for the programs this test starts, while it lives (none:
// the processor's widest).
class WidthCap {
 public:
  explicit WidthCap(const char* width) {
    if (width)
      ::setenv("VLX_VECTOR_WIDTH", width, 1);
    else
      ::unsetenv("VLX_VECTOR_WIDTH");
  }
  ~WidthCap() { ::unsetenv("VLX_VECTOR_WIDTH"); }
  WidthCap(const WidthCap&) = delete;
  WidthCap& operator=(const WidthCap&) = delete;
};

}  // namespace

// A plume on a grid whose rows are wider than one 512-bit vector, run at 1,
// 2 and 8 threads at the processor's widest width and at 2 threads capped
// to every width it runs: every frame file of every run holds the bytes of
// the first run's.
TEST(AdvectionJob, FramesAreTheSameBytesAtEveryThreadCountAndVectorWidth) {
  TempDir tmp;
  struct Run {
    int threads;
    const char* width;  // null: the processor's widest
  };
  std::vector<Run> runs = {{1, nullptr}, {2, nullptr}, {8, nullptr}, {2, "sse"}};
  if (vlx::processor_vector_isa() >= vlx::VectorIsa::avx2) runs.push_back({2, "avx2"});
  if (vlx::processor_vector_isa() >= vlx::VectorIsa::avx512) runs.push_back({2, "avx512"});
  std::map<int, std::string> first;  // frame number: bytes, of the first run
  for (size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    const std::string label =
        std::to_string(run.threads) + " threads, width " + (run.width ? run.width : "of the processor");
    SCOPED_TRACE(label);
    const std::string dir = tmp.file("run" + std::to_string(r));
    {
      const WidthCap cap(run.width);
      const Result done = run_program({"--size", "24", "--frames", "10", "--threads", std::to_string(run.threads),
                                       "--no-render", "--cache", dir},
                                      tmp.path());
      ASSERT_EQ(done.status, 0) << done.out << done.err;
    }
    const std::map<int, std::string> frames = frame_files(dir);
    ASSERT_EQ(frames.size(), 11u);
    for (const auto& [f, path] : frames) {
      const std::string bytes = file_bytes(path);
      ASSERT_FALSE(bytes.empty()) << "frame " << f;
      if (r == 0)
        first[f] = bytes;
      else
        EXPECT_TRUE(bytes == first.at(f)) << "frame " << f << " differs from the run at 1 thread";
    }
  }
}

}  // namespace runstest
