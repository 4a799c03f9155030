#pragma once
// A bridge to Python with numpy and scipy for reference results computed
// independently of the code under test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace test_support {

// A scratch folder under the test process's configuration folder.
inline std::string scratch_dir(const std::string& name) {
  const char* base = std::getenv("XDG_CONFIG_HOME");
  const std::string dir = std::string(base ? base : "/tmp") + "/" + name + "-" + std::to_string(::getpid());
  std::string cmd = "mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

// Runs a Python script (numpy and scipy available) in `dir`; true on exit 0.
inline bool run_python(const std::string& dir, const std::string& script) {
  const std::string path = dir + "/reference.py";
  {
    std::ofstream f(path);
    f << script;
  }
  const std::string cmd = "cd '" + dir + "' && /usr/bin/python3 reference.py > python.log 2>&1";
  return std::system(cmd.c_str()) == 0;
}

}  // namespace test_support
