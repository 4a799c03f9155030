// The read-back of a cache folder at the end of a job: every frame of the
// folder is read and decoded whole, and the report sums them up in a few
// lines (frames, channels, grid, density range, size per frame), naming
// the frames that are damaged or missing; a damaged frame is also an error
// of the job, named with its folder on the error stream.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <set>
#include <sstream>
#include <vector>

#include <boost/filesystem.hpp>

#include "Core/simulation/channel_names.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/parallel.h"
#include "Core/util/string_util.h"
#include "tools/solvane/folder_lock.h"
#include "tools/solvane/job.h"
#include "tools/solvane/stored_frames.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

struct FrameSummary {
  bool whole = false;
  std::string problem;
  std::set<std::string> channels;
  vlx::AABBoxT<int, 3> box;
  double voxel_size = 0.0;
  bool has_density = false;
  float density_lo = 0.0f, density_hi = 0.0f;
  uint64_t bytes = 0;
};

FrameSummary summarize(const std::shared_ptr<const vlx::HeldFolder>& folder, const std::string& name) {
  FrameSummary s;
  struct stat st {};
  if (::fstatat(folder->fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
    s.bytes = uint64_t(st.st_size);
  const auto frame = read_frame_index(folder, name, &s.problem);
  if (!frame) return s;
  if (!decode_all_channels(*frame, s.problem, vlx::kDensityChannel)) return s;
  for (const std::string& n : frame->channel_names()) s.channels.insert(n);
  s.box = frame->voxel_bounds();
  s.voxel_size = frame->voxel_size();
  if (frame->has_channel(vlx::kDensityChannel)) {
    const vlx::FieldT<float>& g = frame->field(vlx::kDensityChannel).cpu();
    float lo = std::numeric_limits<float>::max(), hi = -lo;
    for (int k = 0; k < g.nz(); ++k)
      for (int j = 0; j < g.ny(); ++j) {
        const float* row = g.row(j, k);
        for (int i = 0; i < g.nx(); ++i) {
          lo = std::min(lo, row[i]);
          hi = std::max(hi, row[i]);
        }
      }
    s.has_density = g.nx() > 0 && g.ny() > 0 && g.nz() > 0;
    s.density_lo = lo;
    s.density_hi = hi;
  }
  s.whole = true;
  return s;
}

// A channel's name as the read-back lists it: as it is when it is a plain
// word, else in the shell's quoting (a space, a quote or a control
// character in it would otherwise blur the list or reach the terminal).
std::string channel_shown(const std::string& name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  return plain ? name : vlx::shell_quote(name);
}

std::string bytes_text(double bytes) { return vlx::format_byte_size(uint64_t(std::max(0.0, bytes)), "B", 1); }

}  // namespace

ReadBack report_cache(const FolderLock& folder, const std::string& cache_dir, int first, int end, std::ostream& out,
                      std::ostream& err, const std::function<bool()>& stop) {
  ReadBack result;
  const std::shared_ptr<const vlx::HeldFolder> held = folder.folder();
  if (!held) {
    out << "No cache folder " << vlx::shell_quote(cache_dir) << "\n";
    return result;
  }
  // The frames of the held folder, read relative to it: a folder swapped in
  // under its name meanwhile changes nothing that is read.
  const std::map<int, std::string> files = held_frame_names(*held);
  std::vector<std::pair<int, std::string>> list(files.begin(), files.end());
  std::vector<FrameSummary> frames(list.size());
  // Frames decode on their own threads; each one's loops then run serially.
  // A stop lets the frames in progress end and reads no more.
  std::atomic<size_t> read{0};
  vlx::parallel_for_dynamic(0, long(list.size()), 1, [&](long b, long e) {
    for (long i = b; i < e; ++i) {
      if (stop && stop()) return;
      frames[size_t(i)] = summarize(held, list[size_t(i)].second);
      ++read;
    }
  });
  if (read < list.size()) {
    out << "Read back " << vlx::shell_quote(cache_dir) << ": stopped after " << read.load() << " of " << list.size()
        << " frames" << std::endl;
    result.stopped = true;
    return result;
  }

  std::map<int, std::string> damaged, missing;
  std::set<std::string> channels;
  vlx::AABBoxT<int, 3> box;
  bool one_box = true, any = false, density = false;
  double voxel = 0.0;
  float lo = std::numeric_limits<float>::max(), hi = -lo;
  uint64_t total = 0, smallest = std::numeric_limits<uint64_t>::max(), largest = 0;
  int whole = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const FrameSummary& s = frames[i];
    total += s.bytes;
    if (!s.whole) {
      damaged[list[i].first] = s.problem;
      continue;
    }
    ++whole;
    smallest = std::min(smallest, s.bytes);
    largest = std::max(largest, s.bytes);
    channels.insert(s.channels.begin(), s.channels.end());
    if (!any) {
      box = s.box;
      voxel = s.voxel_size;
    } else if (!(s.box.min == box.min && s.box.max == box.max)) {
      one_box = false;
    }
    any = true;
    if (s.has_density) {
      density = true;
      lo = std::min(lo, s.density_lo);
      hi = std::max(hi, s.density_hi);
    }
  }
  for (int f = first; f <= end; ++f)
    if (!files.count(f)) missing[f] = "";

  out << "Read back " << vlx::shell_quote(cache_dir) << ": ";
  if (list.empty())
    out << "no frames\n";
  else
    out << list.size() << " frame" << (list.size() == 1 ? "" : "s") << " ("
        << frame_list_text(std::map<int, std::string>(files.begin(), files.end())) << ")\n";
  if (whole > 0) {
    std::string names;
    for (const std::string& n : channels) names += (names.empty() ? "" : " ") + channel_shown(n);
    out << "  channels   " << names << "\n";
    std::ostringstream grid;
    grid.imbue(std::locale::classic());
    if (one_box) {
      grid << box_size_text(box) << " voxels of " << voxel << " world units, box ";
      vlx::print_box(grid, box);
    } else {
      grid << "the box changes from frame to frame";
    }
    out << "  grid       " << grid.str() << "\n";
    std::ostringstream range;
    range.imbue(std::locale::classic());
    if (density)
      range << lo << " to " << hi << " over the run";
    else
      range << "none";
    out << "  density    " << range.str() << "\n";
    out << "  per frame  " << bytes_text(double(total) / double(list.size())) << " on average (" << bytes_text(double(smallest))
        << " to " << bytes_text(double(largest)) << "), " << bytes_text(double(total)) << " in all\n";
  }
  for (const auto& [f, why] : damaged) out << "  damaged    frame " << f << ": " << why << "\n";
  if (!missing.empty()) out << "  missing    frame" << (missing.size() == 1 ? " " : "s ") << frame_list_text(missing) << "\n";
  out.flush();
  for (const auto& [f, why] : damaged) {
    const std::string detail = vlx::starts_with(why, "damaged: ") ? why.substr(9) : why;
    err << "solvane: frame " << f << " in " << vlx::shell_quote(cache_dir) << " is damaged: " << detail << "\n";
  }
  result.complete = true;
  for (int f = first; f <= end; ++f) result.complete = result.complete && files.count(f) && !damaged.count(f);
  return result;
}

}  // namespace solvane
