#pragma once
// Shared helpers of the run tests: temporary folders, a small headless run
// in a fixed box with a steady wind (so that the velocity is not zero
// without sources), frames written by hand, and file contents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/io/cache_hive.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/mfield.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_field.h"
#include "Headless/headless_simulation.h"
#include "support/log_lines.h"

namespace runstest {

namespace fs = boost::filesystem;
using vlx::AABBoxT;
using vlx::FrameTime;
using vlx::MField;
using vlx::VectorT;
using vlx::headless::HeadlessContainer;
using vlx::headless::HeadlessSimulation;

inline AABBoxT<int, 3> cube(int lo, int hi) { return AABBoxT<int, 3>({{lo, lo, lo}}, {{hi, hi, hi}}); }
inline FrameTime frame_at(int64_t n) { return FrameTime{n, {0, 1}, {24, 1}}; }

// A fresh folder under /tmp, removed with its contents.
class TempDir {
 public:
  TempDir() {
    static int counter = 0;
    const char* base = std::getenv("TMPDIR");
    path_ = std::string(base && *base ? base : "/tmp") + "/runs-" + std::to_string(::getpid()) + "-" +
            std::to_string(counter++);
    fs::create_directories(path_);
  }
  ~TempDir() {
    boost::system::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A container of n^3 voxels at the origin (voxel size 0.1) with a wind of
// 2 units per second along +x, open on every side, frames 0 to `end`,
// velocity cached, caching into `cache_dir`.
inline std::shared_ptr<HeadlessContainer> wind_box(const std::string& cache_dir, int n, int end) {
  auto c = std::make_shared<HeadlessContainer>();
  vlx::SimulationParameters& s = c->settings;
  s.voxel_size = 0.1;
  s.container_bounds = cube(0, n - 1);
  s.adaptive_container = false;
  s.start_frame = frame_at(0);
  s.end_frame = frame_at(end);
  s.wind_speed = 2.0;
  s.wind_direction = {{1.0, 0.0, 0.0}};
  s.pressure_cycles = 2;
  c->cached = {vlx::kVelocityUChannel, vlx::kVelocityVChannel, vlx::kVelocityWChannel};
  const fs::path p(cache_dir);
  c->cache_parent = p.parent_path().string();
  c->cache_name = p.filename().string();
  return c;
}

inline std::unique_ptr<HeadlessSimulation> wind_run(const std::string& cache_dir, int n, int end) {
  auto sim = std::make_unique<HeadlessSimulation>(wind_box(cache_dir, n, end));
  sim->parameters().current_frame.rate = vlx::Rational(24, 1);
  return sim;
}

// Steps frames on the calling thread (all when frames < 0), then cleans up
// and brings the frames still in memory to their files.
inline void step_and_finish(HeadlessSimulation& sim, int frames = -1) {
  for (int i = 0; frames < 0 || i < frames; ++i)
    if (!sim.step_frame()) break;
  sim.cleanup();
  if (sim.parameters().cache) sim.parameters().cache->sequence.flush();
}

// The cache object of a folder (the registry's).
inline std::shared_ptr<vlx::SimulationCache> cache_of(const std::string& dir) {
  return vlx::CacheHive::instance()->get(dir);
}

// The index of a file, or null when it does not read.
inline std::shared_ptr<vlx::SimulationCacheFrame> read_frame(const std::string& path) {
  auto f = std::make_shared<vlx::SimulationCacheFrame>(path, 3);
  try {
    if (f->read_index()) return f;
  } catch (const std::exception&) {
  }
  return nullptr;
}

using CellFn = std::function<float(int, int, int)>;

// A CPU field of dims whose cell (i, j, k) holds fn(i, j, k).
inline MField field_of(const VectorT<int, 3>& dims, const CellFn& fn) {
  MField f;
  f.allocate(vlx::FIELD_MEMORY_CPU, dims);
  vlx::FieldT<float>& g = f.cpu();
  for (int k = 0; k < dims[2]; ++k)
    for (int j = 0; j < dims[1]; ++j)
      for (int i = 0; i < dims[0]; ++i) g(i, j, k) = fn(i, j, k);
  return f;
}

// Writes a frame of the three velocity components on `box` (voxel size s):
// component c's face (i, j, k) holds fn[c] of the face's world index
// (box.min + (i, j, k)). Extra cell channels may be given by name; the
// grids are stored raw unless another codec is given.
inline void write_velocity_frame(const std::string& path, const AABBoxT<int, 3>& box, double s, int64_t frame,
                                 const std::array<CellFn, 3>& fn,
                                 const std::vector<std::pair<std::string, CellFn>>& cells = {},
                                 uint32_t codec = vlx::kCodecRaw) {
  vlx::SimulationCacheFrame f(path, codec);
  const double transform[12] = {s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0};
  const VectorT<int, 3> n = vlx::box_dims(box);
  const std::string names[3] = {vlx::kVelocityUChannel, vlx::kVelocityVChannel, vlx::kVelocityWChannel};
  for (int c = 0; c < 3; ++c) {
    VectorT<int, 3> d = n;
    d[c] += 1;
    const CellFn g = fn[size_t(c)];
    const VectorT<int, 3> o = box.min;
    f.add_channel(field_of(d, [&](int i, int j, int k) { return g(i + o[0], j + o[1], k + o[2]); }), names[c], box.min,
                  transform);
  }
  for (const auto& cell : cells) {
    const CellFn& g = cell.second;
    const std::string& name = cell.first;
    const VectorT<int, 3> o = box.min;
    f.add_channel(field_of(n, [&](int i, int j, int k) { return g(i + o[0], j + o[1], k + o[2]); }), name, box.min,
                  transform);
  }
  f.sim_time = frame_at(frame);
  f.scene_frame = frame_at(frame);
  ASSERT_GT(f.write(), 0);
}

}  // namespace runstest
