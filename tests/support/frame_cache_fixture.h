#pragma once
// A frame cache of in-memory frames for tests of code that reads cached
// channels: a SimulationCache on a fresh folder whose sequence cache holds
// frames made from grids, without a simulation or a file to read.
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache.h"
#include "Core/math/mfield.h"

namespace test_support {

// A CPU field of the given size with value fn(x, y, z).
inline vlx::MField field_of(int nx, int ny, int nz, const std::function<float(int, int, int)>& fn) {
  auto grid = std::make_shared<vlx::FieldT<float>>(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) (*grid)(x, y, z) = fn(x, y, z);
  return vlx::MField(grid);
}

class FrameCacheFixture {
 public:
  FrameCacheFixture() {
    static int counter = 0;
    const char* base = std::getenv("XDG_CONFIG_HOME");
    dir_ = std::string(base ? base : "/tmp") + "/frames-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    boost::filesystem::create_directories(dir_);
    cache_ = std::make_shared<vlx::SimulationCache>();
    cache_->open(dir_);
  }
  ~FrameCacheFixture() {
    cache_.reset();
    boost::system::error_code ec;
    boost::filesystem::remove_all(dir_, ec);
  }
  FrameCacheFixture(const FrameCacheFixture&) = delete;
  FrameCacheFixture& operator=(const FrameCacheFixture&) = delete;

  const std::shared_ptr<vlx::SimulationCache>& cache() const { return cache_; }
  const std::string& dir() const { return dir_; }

  // Adds a channel to frame n (made when the cache does not hold it yet).
  void put_channel(int n, const std::string& name, const vlx::MField& field) {
    vlx::seqcache::EntryHandle h = cache_->sequence.put(n);
    auto guard = h.get<vlx::CacheFrameGuard>();
    const double transform[12] = {0.1, 0, 0, 0, 0.1, 0, 0, 0, 0.1, 0, 0, 0};
    guard->cache_frame->add_channel(field, name, {{0, 0, 0}}, transform);
  }

 private:
  std::string dir_;
  std::shared_ptr<vlx::SimulationCache> cache_;
};

}  // namespace test_support
