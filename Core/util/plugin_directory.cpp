#include "Core/util/plugin_directory.h"

#include <dlfcn.h>

namespace vlx {

std::string plugin_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&plugin_directory), &info) == 0 || !info.dli_fname) return std::string();
  const std::string path(info.dli_fname);
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

std::string join_plugin_path(const std::string& directory, const std::string& relative) {
  const bool ends = !directory.empty() && (directory.back() == '/' || directory.back() == '\\');
  const bool starts = !relative.empty() && (relative.front() == '/' || relative.front() == '\\');
  if (ends && starts) return directory + relative.substr(1);
  if (ends || starts) return directory + relative;
  return directory + "/" + relative;
}

}  // namespace vlx
