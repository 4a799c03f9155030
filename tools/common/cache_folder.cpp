#include "tools/common/cache_folder.h"

#include <algorithm>
#include <cstdio>
#include <exception>

#include <boost/filesystem.hpp>
#include <boost/regex.hpp>

namespace fs = boost::filesystem;

namespace vlx::tools {

bool frame_file_number(const std::string& name, int& frame) {
  static const boost::regex pattern("(?:.*/)?[0-9a-fA-F]{32}vlx_sim_cache_(-?[0-9]+)\\.bcf");
  boost::smatch m;
  if (!boost::regex_match(name, m, pattern)) return false;
  const std::string digits = m[1].str();
  try {
    frame = std::stoi(digits);
  } catch (const std::exception&) {
    return false;  // a number beyond int names no frame of a run
  }
  // Only the number as the cache writes it: "05" or "00000000005" is no
  // frame of the run.
  char written[16];
  std::snprintf(written, sizeof written, "%010d", frame);
  return digits == written;
}

void add_frame_file(std::map<int, std::string>& files, FrameTwins* twins, int frame, const std::string& file) {
  const auto [at, added] = files.emplace(frame, file);
  if (added) return;
  if (twins) {
    // Kept in name order as they come, so a refusal names them the same way
    // whatever order the folder lists them in.
    std::vector<std::string>& all = (*twins)[frame];
    if (all.empty()) all.push_back(at->second);
    all.insert(std::upper_bound(all.begin(), all.end(), file), file);
  }
  if (file < at->second) at->second = file;
}

std::map<int, std::string> stored_frame_files(const std::string& dir, FrameTwins* twins) {
  std::map<int, std::string> out;
  boost::system::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string p = it->path().string();
    int frame = 0;
    if (frame_file_number(p, frame)) add_frame_file(out, twins, frame, p);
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
