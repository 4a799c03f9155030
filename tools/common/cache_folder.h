#pragma once
// The frame files of a cache folder as the tools list them: by frame
// number, with their numbers written as readable ranges.
#include <map>
#include <string>
#include <vector>

namespace vlx::tools {

// The files of a folder that stand for one frame number, for each frame
// number that more than one file stands for.
using FrameTwins = std::map<int, std::vector<std::string>>;

// The frame files of a folder by frame number, in the run's own name form
// (frame_file_number); empty when the folder cannot be listed. A frame
// number that more than one file stands for (two prefixes) keeps the first
// in name order, and, when `twins` is given, is entered there with all of
// its files.
std::map<int, std::string> stored_frame_files(const std::string& dir, FrameTwins* twins = nullptr);
// The frame number of a frame file's name (or path) in the run's own form:
// a prefix of 32 hexadecimal digits, then the cache's frame-file name with
// its number as the cache writes it (ten characters, zero-filled after the
// sign: "vlx_sim_cache_0000000005.bcf"). False for a name of another form
// (a copy, "vlx_sim_cache_05.bcf", a backup) or a number beyond int.
bool frame_file_number(const std::string& name, int& frame);
// Adds the frame file `file` of frame number `frame` to `files`, and to
// `twins` (when given, kept in name order) when another file of that number
// is there.
void add_frame_file(std::map<int, std::string>& files, FrameTwins* twins, int frame, const std::string& file);

// "0 to 48" or "7" for a range of frame numbers.
std::string frame_range_text(int first, int last);

// A readable list of frame numbers with runs joined ("3, 5 to 9").
std::string frame_list_text(const std::map<int, std::string>& frames);

}  // namespace vlx::tools
