#pragma once
// Shared fixture of the device tests: the emulated device, selected for the
// calling thread, with faults cleared and counters reset.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Core/math/cuda_field.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Core/util/field_pool.h"
#include "Core/util/logger.h"
#include "Platform/cuda_emu/cuda_emu.h"

namespace vlx_test {

inline std::string read_log() {
  std::ifstream in(vlx::log_file_path());
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size())) ++n;
  return n;
}

class EmulatedDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    vlx::cuda::select_backend(vlx::cuda::Backend::Emulated);
    cuda_emu::configure(cuda_emu::Config());
    vlx::select_compute_device(0, false);
    vlx::cuda_transfer_counts = vlx::CUDATransferCounts();
  }
  void TearDown() override {
    cuda_emu::clear_faults();
    vlx::purge_field_pools();
    vlx::select_compute_device(-1, false);
  }
};

// A host grid with distinct, exactly representable values (and garbage in
// the row padding, which transfers must not need).
inline vlx::Field make_grid(int nx, int ny, int nz, float base = 0.0f) {
  vlx::Field f(nx, ny, nz);
  for (size_t i = 0; i < f.padded_size(); ++i) f.data()[i] = -777.0f;
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) f(x, y, z) = base + float(x + 100 * y + 10000 * z) * 0.25f;
  return f;
}

inline bool same_cells(const vlx::Field& a, const vlx::Field& b) {
  if (!a.same_dims(b)) return false;
  for (int z = 0; z < a.nz(); ++z)
    for (int y = 0; y < a.ny(); ++y)
      for (int x = 0; x < a.nx(); ++x)
        if (std::memcmp(&a(x, y, z), &b(x, y, z), sizeof(float)) != 0) return false;
  return true;
}

}  // namespace vlx_test
