#pragma once
// The texts of the process's log lines (without their time stamps), for
// tests that check what was logged after a mark.
#include <fstream>
#include <string>
#include <vector>

#include "Core/util/logger.h"

namespace test_support {

inline std::vector<std::string> log_texts() {
  std::ifstream in(vlx::log_file_path());
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    const size_t cut = l.rfind("] ", l.find(']') == std::string::npos ? 0 : l.find(']'));
    out.push_back(!l.empty() && l[0] == '[' && cut != std::string::npos ? l.substr(cut + 2) : l);
  }
  return out;
}

// The log's lines from here on: mark() then since().
class LogMark {
 public:
  LogMark() { vlx::log_message("--- test mark ---", vlx::LogLevel::Detail), at_ = log_texts().size(); }
  std::vector<std::string> since() const {
    std::vector<std::string> l = log_texts();
    return std::vector<std::string>(l.begin() + long(std::min(at_, l.size())), l.end());
  }
  bool contains(const std::string& text) const {
    for (const std::string& l : since())
      if (l == text) return true;
    return false;
  }

 private:
  size_t at_ = 0;
};

}  // namespace test_support
