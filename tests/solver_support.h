/*
 * Builds repeatable inputs for solver tests and moves grids through binary files. Values come from
 * an Fn called with grid indices, which fill evaluates once per element in a fixed order, so a
 * seeded generator gives the same grid on every run. The grid writer and reader share one layout,
 * and the log helpers read the log file again on each call.
 */
#pragma once
// Shared helpers of the solver tests: a headless pipeline manager and
// container, grid fillers, the log, and a bridge to Python with numpy/scipy
// for independent reference results.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/simulation/fluid_container.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/velocity_projection.h"
#include "Core/util/logger.h"
#include "solver_headless.h"
#include "support/python_reference.h"

namespace solvertest {

using vlx::FieldT;
using Fn = std::function<float(int, int, int)>;

inline void fill(FieldT<float>& g, const Fn& f) {
  for (int k = 0; k < g.nz(); ++k)
    for (int j = 0; j < g.ny(); ++j)
      for (int i = 0; i < g.nx(); ++i) g(i, j, k) = f(i, j, k);
}

inline std::shared_ptr<FieldT<float>> grid(int nx, int ny, int nz, const Fn& f) {
  auto g = std::make_shared<FieldT<float>>(nx, ny, nz);
  fill(*g, f);
  return g;
}

inline Fn constant(float c) {
  return [c](int, int, int) { return c; };
}

// Copies of the returned function share one generator through the pointers, so a second fill with
// the same function continues the sequence instead of restarting it.
inline Fn random_fn(unsigned seed, float lo = -1.0f, float hi = 1.0f) {
  auto gen = std::make_shared<std::mt19937>(seed);
  auto dist = std::make_shared<std::uniform_real_distribution<float>>(lo, hi);
  return [gen, dist](int, int, int) { return (*dist)(*gen); };
}

// A staggered velocity of nx x ny x nz cells with random faces.
struct Staggered {
  FieldT<float> u, v, w;
  Staggered(int nx, int ny, int nz, unsigned seed) : u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1) {
    // Consecutive seeds give each component its own sequence, but objects seeded 5 and 6 overlap:
    // v of the first and u of the second both draw from seed 6.
    fill(u, random_fn(seed));
    fill(v, random_fn(seed + 1));
    fill(w, random_fn(seed + 2));
  }
};

// Both corners are inclusive: x from 0 to 9 spans 10 cells, hence 11 u faces.
inline vlx::AABBoxT<int, 3> box(int x0, int y0, int z0, int x1, int y1, int z1) {
  return vlx::AABBoxT<int, 3>({{x0, y0, z0}}, {{x1, y1, z1}});
}

inline std::string log_text() {
  std::ifstream f(vlx::log_file_path());
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// Log text written after this object was made.
class LogWatch {
 public:
  LogWatch() : from_(log_text().size()) {}
  // Throws std::out_of_range if the log has become shorter than it was at construction.
  std::string text() const { return log_text().substr(from_); }

 private:
  size_t from_;
};

// Binary float files for Python: dims then values, x fastest.
inline void write_grid(const std::string& path, const FieldT<float>& g) {
  std::ofstream f(path, std::ios::binary);
  const int32_t d[3] = {g.nx(), g.ny(), g.nz()};
  f.write(reinterpret_cast<const char*>(d), sizeof d);
  // Row by row, so that storage padding stays out of the file; a 2 x 3 x 4 grid takes 12 + 96
  // bytes.
  for (int k = 0; k < g.nz(); ++k)
    for (int j = 0; j < g.ny(); ++j) f.write(reinterpret_cast<const char*>(g.row(j, k)), std::streamsize(4 * g.nx()));
}

inline bool read_grid(const std::string& path, FieldT<float>& g) {
  std::ifstream f(path, std::ios::binary);
  int32_t d[3];
  // A missing file or short header leaves g untouched, whereas a failure in the rows below leaves
  // it resized and partly filled.
  if (!f.read(reinterpret_cast<char*>(d), sizeof d)) return false;
  g.resize(d[0], d[1], d[2]);
  for (int k = 0; k < g.nz(); ++k)
    for (int j = 0; j < g.ny(); ++j)
      if (!f.read(reinterpret_cast<char*>(g.row(j, k)), std::streamsize(4 * g.nx()))) return false;
  return true;
}

using test_support::run_python;
using test_support::scratch_dir;

}  // namespace solvertest
