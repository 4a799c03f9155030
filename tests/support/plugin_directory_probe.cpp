// A library that carries its own copy of plugin_directory (built with
// hidden symbols, so it answers for this library's file): the interface
// tests load it by a relative path and then change the working folder.
#include <string>

#include "Core/util/plugin_directory.h"

extern "C" __attribute__((visibility("default"))) const char* probe_plugin_directory() {
  static const std::string folder = vlx::plugin_directory();
  return folder.c_str();
}
