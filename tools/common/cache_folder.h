#pragma once
// The frame files of a cache folder as the tools list them: by frame
// number, with their numbers written as readable ranges.
#include <map>
#include <string>

namespace vlx::tools {

// The frame files of a folder by frame number (the cache's file pattern,
// any prefix); empty when the folder cannot be listed.
std::map<int, std::string> stored_frame_files(const std::string& dir);
// The frame number of a frame file's name (or path); false for a name of
// another form or a number beyond int.
bool frame_file_number(const std::string& name, int& frame);

// "0 to 48" or "7" for a range of frame numbers.
std::string frame_range_text(int first, int last);

// A readable list of frame numbers with runs joined ("3, 5 to 9").
std::string frame_list_text(const std::map<int, std::string>& frames);

}  // namespace vlx::tools
