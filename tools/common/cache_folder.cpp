#include "tools/common/cache_folder.h"

#include <exception>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

namespace fs = boost::filesystem;

namespace vlx::tools {

bool frame_file_number(const std::string& name, int& frame) {
  static const boost::regex pattern(".*vlx_sim_cache_(-?[0-9]+)\\.bcf");
  boost::smatch m;
  if (!boost::regex_match(name, m, pattern)) return false;
  try {
    frame = std::stoi(m[1].str());
  } catch (const std::exception&) {
    return false;  // a number beyond int names no frame of a run
  }
  return true;
}

std::map<int, std::string> stored_frame_files(const std::string& dir) {
  std::map<int, std::string> out;
  boost::system::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    int frame = 0;
    if (frame_file_number(p, frame)) out[frame] = p;
  }
  return out;
}

std::string frame_range_text(int first, int last) {
  return first == last ? std::to_string(first) : std::to_string(first) + " to " + std::to_string(last);
}

std::string frame_list_text(const std::map<int, std::string>& frames) {
  std::string out;
  for (auto it = frames.begin(); it != frames.end();) {
    const int first = it->first;
    int last = first;
    for (++it; it != frames.end() && it->first == last + 1; ++it) last = it->first;
    out += (out.empty() ? "" : ", ") + frame_range_text(first, last);
  }
  return out;
}

}  // namespace vlx::tools
