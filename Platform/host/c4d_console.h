#pragma once
// Stand-in for the host application's console output. The real plug-in links
// the host SDK's GePrint; this build prints to standard error, and tests can
// capture what is printed.
#include <functional>
#include <string>

namespace maxon {
// The host's string type, reduced to what the plug-in uses: UTF-8 in and out.
class String {
 public:
  String() = default;
  static String FromUtf8(const std::string& s) {
    String r;
    r.utf8_ = s;
    return r;
  }
  const std::string& GetUtf8() const { return utf8_; }

 private:
  std::string utf8_;
};
}  // namespace maxon

// Prints one line to the host console.
void GePrint(const maxon::String& text);

namespace host_stub {
// Routes console lines to `sink` instead of standard error (empty: restore).
void set_console_capture(std::function<void(const std::string&)> sink);
}  // namespace host_stub
