#pragma once
// A copy of a file made by reading and writing it: a test's files and the
// build it copies from may lie on two file systems (a clone on a memory
// file system, the temporary folder on the disk), across which Boost's
// copy_file (copy_file_range) fails with "Invalid cross-device link".
#include <fstream>
#include <string>

namespace test_support {

// Copies `from` to `to` (replaced); false when either cannot be used.
inline bool copy_file_bytes(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return false;
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out << in.rdbuf();
  out.close();
  return !in.bad() && out.good();
}

}  // namespace test_support
