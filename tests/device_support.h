#pragma once
// Shared pieces of the device tests: the emulated device and its fixture
// (support/emulated_device.h), grids (support/grids.h) and the log.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "Core/math/cuda_field.h"
#include "Core/math/field_pool.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Core/util/logger.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "support/emulated_device.h"
#include "support/grids.h"

namespace test_support {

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

}  // namespace test_support
