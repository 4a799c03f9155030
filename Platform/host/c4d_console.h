#pragma once
// Stand-in of the host console. The real plug-in links the host SDK's
// GePrint; this build hands each line to the capture of the host stand-in
// when one is set, otherwise prints it to standard error.
#include <functional>
#include <string>

#include "c4d_string.h"

// Prints one line to the host console. Any thread.
void GePrint(const maxon::String& text);

namespace host_stub {
// Routes console lines to `sink` instead of standard error (empty: restore).
void set_console_capture(std::function<void(const std::string&)> sink);
}  // namespace host_stub
