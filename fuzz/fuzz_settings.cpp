// The settings file on arbitrary bytes: loading (any nesting depth, any
// encoding damage), the getters, and saving the result back.
#include <cstdint>
#include <cstdio>
#include <string>

#include "Core/util/logger.h"
#include "Core/util/settings.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlx_fuzz::use_private_config_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = [] {
    const std::string p = vlx::Settings::file_path();
    vlx::Settings().save();  // makes the folder
    return p;
  }();
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (size) std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  vlx::Settings s;
  s.get_int("n", 0);
  s.get_string("last_update_check", "");
  s.get_time("last_update_check");
  s.set_int("n", 1);  // the document is written back when `s` goes
  return 0;
}
