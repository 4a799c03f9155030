/*
 * Sends each console line, under one mutex, either to the installed sink or to standard error.
 */
#include "c4d_console.h"

#include <cstdio>
#include <mutex>

namespace {
std::mutex& capture_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
std::function<void(const std::string&)>& capture() {
  static auto* f = new std::function<void(const std::string&)>;
  return *f;
}
}  // namespace

void GePrint(const maxon::String& text) {
  std::lock_guard<std::mutex> lock(capture_mutex());
  if (capture()) {
    // The sink runs with the mutex held, so it must not call GePrint or set_console_capture
    // itself.
    capture()(text.GetUtf8());
    return;
  }
  std::fprintf(stderr, "%s\n", text.GetUtf8().c_str());
}

namespace host_stub {
void set_console_capture(std::function<void(const std::string&)> sink) {
  std::lock_guard<std::mutex> lock(capture_mutex());
  capture() = std::move(sink);
}
}  // namespace host_stub
