#include "tools/common/cache_folder.h"

#include <exception>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

namespace fs = boost::filesystem;

namespace vlx::tools {

std::map<int, std::string> stored_frame_files(const std::string& dir) {
  static const boost::regex pattern(".*vlx_sim_cache_(-?[0-9]+)\\.bcf");
  std::map<int, std::string> out;
  boost::system::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    boost::smatch m;
    if (!boost::regex_match(p, m, pattern)) continue;
    try {
      out[std::stoi(m[1].str())] = p;
    } catch (const std::exception&) {
      // a number beyond int names no frame of a run
    }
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
