// Shifted copy of a 128^3 float grid, the pattern of the staggered-grid
// operators (a neighbour shift with a border fill); and the removal of a
// chain of nested folders 1 000 and 10 000 deep, whose time per level stays
// the same when the removal's cost grows with the depth alone.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <boost/system/error_code.hpp>

#include "Core/math/field.h"
#include "Core/util/folder_removal.h"

namespace {

void BM_FieldShiftedCopy(benchmark::State& state) {
  const int n = 128;
  vlx::Field src(n, n, n), dst(n, n, n);
  for (int z = 0; z < n; ++z)
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) src(x, y, z) = float(x + y + z);
  const vlx::Vec3i offset{{int(state.range(0)), int(state.range(1)), int(state.range(2))}};
  for (auto _ : state) {
    dst.copy(src, offset, 0.0f);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n) * n * n * 2 * int64_t(sizeof(float)));
}
BENCHMARK(BM_FieldShiftedCopy)->Args({0, 0, 0})->Args({-1, 0, 0})->Args({0, 1, 0})->Args({1, 1, 1})->UseRealTime();

// Makes the folder `top` and `depth` folders nested below it, a file in
// each (25 characters a level, a path far beyond PATH_MAX); false when a
// step failed.
bool make_chain(const std::string& top, int depth) {
  const std::string level(24, 'd');
  if (::mkdir(top.c_str(), 0755) != 0) return false;
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < depth && fd >= 0; ++i) {
    const int file = ::mkdirat(fd, level.c_str(), 0755) != 0
                         ? -1
                         : ::openat(fd, "frame.bcf", O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    const int next = file < 0 ? -1 : ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (file >= 0) ::close(file);
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The removal of a chain `range(0)` folders deep, in CPU time (what the
// removal itself does, not the disk's waits); items are levels, so that
// the two depths' rates stand beside each other.
void BM_RemoveFolderChain(benchmark::State& state) {
  const int depth = int(state.range(0));
  const std::string top = "/tmp/solvane-removal-bench-" + std::to_string(::getpid());
  for (auto _ : state) {
    state.PauseTiming();
    boost::system::error_code ec;
    vlx::remove_folder_tree(top, ec);
    if (!make_chain(top, depth)) {
      state.SkipWithError("cannot make the chain of folders");
      break;
    }
    state.ResumeTiming();
    const uintmax_t removed = vlx::remove_folder_tree(top, ec);
    if (ec || removed != uintmax_t(2 * depth + 1)) {
      state.SkipWithError("the chain was not removed whole");
      break;
    }
  }
  boost::system::error_code ec;
  vlx::remove_folder_tree(top, ec);
  state.SetItemsProcessed(int64_t(state.iterations()) * depth);
}
BENCHMARK(BM_RemoveFolderChain)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
