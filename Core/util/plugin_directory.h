#pragma once
#include <string>

namespace vlx {

// The directory of the library file (or program) that holds this code, up
// to and including the last '/' or '\'; empty when the loader cannot tell
// or the path has no separator.
std::string plugin_directory();

// `directory` and `relative` joined by exactly one separator: none is added
// when the directory already ends in '/' or '\', and a leading separator of
// `relative` is dropped then.
std::string join_plugin_path(const std::string& directory, const std::string& relative);

}  // namespace vlx
