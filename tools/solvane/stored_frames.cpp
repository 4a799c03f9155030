/*
 * Checks stored frames in two stages: a file is opened and its index read, then its channels are
 * decoded one after another. The path and held-folder variants differ in how they open the file
 * and which errors they call missing; after that they share the same index and decode helpers. A
 * failure travels as a null pointer or false plus a reason string, and the first failure ends the
 * check. The rest lists a folder's frame files and words messages about duplicates and voxel
 * boxes.
 */
#include "tools/solvane/stored_frames.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <exception>
#include <sstream>

#include <boost/filesystem.hpp>

#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/exception.h"
#include "Core/util/string_util.h"

namespace fs = boost::filesystem;

namespace solvane {
namespace {

// Codec with which frame indexes are read back.
constexpr uint32_t kIndexCodec = 3;


// The index of a frame whose file is known to be there; null with the
// reason when it does not read or is damaged.
std::shared_ptr<vlx::SimulationCacheFrame> read_index_of(std::shared_ptr<vlx::SimulationCacheFrame> frame,
                                                         std::string* why) {
  // Returning a bare nullptr lets every failure below be a single return statement, since it
  // converts to the empty shared_ptr; `why` is optional and so tested first.
  auto fail = [why](const std::string& reason) {
    if (why) *why = reason;
    return nullptr;
  };
  // The reasons may quote what the file holds (a channel's name): shown
  // with their control characters escaped, like every name on screen.
  try {
    if (!frame->read_index()) return fail("unreadable");
  } catch (const std::exception& e) {
    return fail("damaged: " + vlx::escape_controls(vlx::user_message(e)));
  }
  // A file that keeps only some of its records is no whole frame.
  if (!frame->damage().empty()) return fail("damaged: " + vlx::escape_controls(frame->damage()));
  return frame;
}

template <class Frame>
bool whole(const std::shared_ptr<Frame>& frame, std::string& problem) {
  // A null frame means the index step failed and has already put its reason in `problem`, which
  // must not be overwritten here.
  if (!frame) return false;
  std::string why;
  // No channel is kept, so each grid is released once checked. The reason goes through `why` to
  // gain its prefix, as in: damaged: the channel "fuel" does not decode.
  if (!decode_all_channels(*frame, why)) {
    problem = "damaged: " + why;
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<vlx::SimulationCacheFrame> read_frame_index(const std::string& path, std::string* why) {
  int error = 0;
  std::shared_ptr<vlx::SimulationCacheFrame> frame = vlx::SimulationCacheFrame::open_once(path, kIndexCodec, error);
  if (!frame) {
    if (why) *why = error == ENOENT || error == EINVAL || error == EISDIR ? "missing" : "unreadable";
    return nullptr;
  }
  return read_index_of(std::move(frame), why);
}

std::shared_ptr<vlx::SimulationCacheFrame> read_frame_index(const std::shared_ptr<const vlx::HeldFolder>& folder,
                                                            const std::string& name, std::string* why) {
  int error = 0;
  std::shared_ptr<vlx::SimulationCacheFrame> frame = vlx::SimulationCacheFrame::open_once(folder, name, kIndexCodec, error);
  if (!frame) {
    // ELOOP counts as missing here, unlike in the path overload, because a link in the frame's
    // place is not accepted as the frame.
    if (why) *why = error == ENOENT || error == ELOOP || error == EINVAL || error == EISDIR ? "missing" : "unreadable";
    return nullptr;
  }
  return read_index_of(std::move(frame), why);
}

std::map<int, std::string> held_frame_names(const vlx::HeldFolder& folder, vlx::tools::FrameTwins* twins) {
  std::map<int, std::string> out;
  for (const std::string& name : vlx::folder_entry_names(folder.fd())) {
    int frame = 0;
    // Names that do not parse as frame files are skipped, so other files may lie in the folder.
    if (vlx::tools::frame_file_number(name, frame)) vlx::tools::add_frame_file(out, twins, frame, name);
  }
  return out;
}

std::string twins_refusal(const std::string& dir, const vlx::tools::FrameTwins& twins) {
  if (twins.empty()) return std::string();
  const auto& [frame, files] = *twins.begin();
  std::string names;
  for (size_t i = 0; i < files.size(); ++i) {
    // Two files are joined as "a and b", three as "a, b and c".
    names += i == 0 ? "" : (i + 1 == files.size() ? " and " : ", ");
    names += vlx::shell_quote(fs::path(files[i]).filename().string());
  }
  return "frame " + std::to_string(frame) + " is stored in " + std::to_string(files.size()) + " files in " +
         vlx::shell_quote(dir) + ", " + names +
         ": remove those that are not of the run in it, or give another --cache";
}

bool decode_all_channels(vlx::SimulationCacheFrame& frame, std::string& problem, const std::string& keep) {
  for (const std::string& name : frame.channel_names()) {
    // The name is the file's: its control characters escaped.
    const std::string shown = "the channel \"" + vlx::escape_controls(name) + "\"";
    try {
      if (!frame.field(name).has_data()) {
        problem = shown + " does not read";
        return false;
      }
      // Releasing inside the loop keeps at most the current grid and `keep` from this pass in
      // memory. After a failure the channels checked earlier are already released.
      if (name != keep) frame.release_field(name);
    } catch (const std::exception&) {
      problem = shown + " does not decode";
      return false;
    }
  }
  return true;
}

bool frame_is_whole(const std::string& path, std::string& problem) {
  // `problem` is passed on by reference, so `whole` sees the reason that the index read has just
  // written.
  return whole(read_frame_index(path, &problem), problem);
}

bool frame_is_whole(const std::shared_ptr<const vlx::HeldFolder>& folder, const std::string& name,
                    std::string& problem) {
  return whole(read_frame_index(folder, name, &problem), problem);
}

std::string box_text(const vlx::AABBoxT<int, 3>& box) {
  std::ostringstream os;
  vlx::print_box(os, box);
  return os.str();
}

std::string box_size_text(const vlx::AABBoxT<int, 3>& box) {
  // Both corners belong to the box: [0,0,0]->[31,31,31] gives 32 voxels a side, not 31.
  const vlx::VectorT<int, 3> n = vlx::box_dims(box);
  return std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " + std::to_string(n[2]);
}

}  // namespace solvane
