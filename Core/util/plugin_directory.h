#pragma once
#include <string>

namespace vlx {

// The directory of the library file (or program) that holds this code, up
// to and including the last '/' or '\'; empty when the loader cannot tell
// or the path has no separator. Resolved once, when the library is loaded:
// a file that the loader opened by a relative path gives its folder made
// absolute against the working folder of that moment, so a later change of
// the working folder never points it at another folder.
std::string plugin_directory();

// `directory` and `relative` joined by exactly one separator: none is added
// when the directory already ends in '/' or '\', and a leading separator of
// `relative` is dropped then.
std::string join_plugin_path(const std::string& directory, const std::string& relative);

}  // namespace vlx
