#pragma once
// What a cache folder holds, as the main job checks it before it writes:
// the frame files by number, whether a frame reads (its index) and decodes
// (every channel), and the voxel box its frames were made on.
#include <map>
#include <memory>
#include <string>

#include "Core/io/simulation_cache_frame.h"
#include "Core/math/aabbox.h"
#include "Core/util/held_folder.h"
#include "tools/common/cache_folder.h"

namespace solvane {

using vlx::tools::FrameTwins;
using vlx::tools::frame_list_text;
using vlx::tools::frame_range_text;
using vlx::tools::stored_frame_files;

// The index of a frame file, or null when it is missing, its index does
// not read or the file is damaged (cut inside a record, say); the reason
// then in `why` when given.
std::shared_ptr<vlx::SimulationCacheFrame> read_frame_index(const std::string& path, std::string* why = nullptr);

// The same for the frame file `name` of a folder the program holds, read
// relative to its descriptor and never through a link (a link, pipe or
// device in its place is "missing"), whatever the folder's name leads to
// meanwhile.
std::shared_ptr<vlx::SimulationCacheFrame> read_frame_index(const std::shared_ptr<const vlx::HeldFolder>& folder,
                                                            const std::string& name, std::string* why = nullptr);
// The frame files of a held folder by frame number, as names in it (the
// run's own name form; a frame number of more than one file also in
// `twins`, as for stored_frame_files).
std::map<int, std::string> held_frame_names(const vlx::HeldFolder& folder, vlx::tools::FrameTwins* twins = nullptr);
// The refusal of a job in a folder where more than one file stands for one
// frame number (the first such number, with its files named), or "" when
// none does: which of them is the run's frame is not for the job to guess.
std::string twins_refusal(const std::string& dir, const vlx::tools::FrameTwins& twins);

// Decodes every channel of a frame whose index was read; false with the
// reason when one does not decode. The grids are let go as they are
// checked, all but the channel `keep` (when the frame has it).
bool decode_all_channels(vlx::SimulationCacheFrame& frame, std::string& problem, const std::string& keep = "");

// Whether the frame file reads and every channel decodes; the reason in
// `problem` when not ("missing", "unreadable", "damaged: ...").
bool frame_is_whole(const std::string& path, std::string& problem);
bool frame_is_whole(const std::shared_ptr<const vlx::HeldFolder>& folder, const std::string& name,
                    std::string& problem);

// "32 x 32 x 32" for a box of that many voxels.
std::string box_size_text(const vlx::AABBoxT<int, 3>& box);
// "[0,0,0]->[31,31,31]": the box's corners (vlx::print_box).
std::string box_text(const vlx::AABBoxT<int, 3>& box);

}  // namespace solvane
