#include "Core/ui/host_main_window.h"

#include <cstdio>

#include "Core/util/logger.h"

namespace vlx {

void show_message(const std::string& caption, const std::string& message) {
  log_message(caption + ": " + message, 3);
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), message.c_str());
}

}  // namespace vlx
