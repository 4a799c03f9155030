#include "Core/util/plugin_directory.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

namespace vlx {

namespace {

// The folder of the image that holds this code as the loader names it: the
// path it was opened by, which may be relative to the working folder of
// that moment, and is then made absolute against it.
std::string resolve_plugin_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&plugin_directory), &info) == 0 || !info.dli_fname) return std::string();
  const std::string path(info.dli_fname);
  const size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return std::string();
  const std::string folder = path.substr(0, cut + 1);
  if (folder.front() == '/') return folder;
  char absolute[PATH_MAX];
  if (!realpath(folder.c_str(), absolute)) return std::string();  // cannot tell: nothing is loaded from it
  return join_plugin_path(absolute, "");
}

// Resolved when the library is loaded, before anything can change the
// working folder.
[[maybe_unused]] const bool g_resolved_at_load = (plugin_directory(), true);

}  // namespace

std::string plugin_directory() {
  static const std::string folder = resolve_plugin_directory();
  return folder;
}

std::string join_plugin_path(const std::string& directory, const std::string& relative) {
  const bool ends = !directory.empty() && (directory.back() == '/' || directory.back() == '\\');
  const bool starts = !relative.empty() && (relative.front() == '/' || relative.front() == '\\');
  if (ends && starts) return directory + relative.substr(1);
  if (ends || starts) return directory + relative;
  return directory + "/" + relative;
}

}  // namespace vlx
