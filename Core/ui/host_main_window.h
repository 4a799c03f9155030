#pragma once
// Message boxes parented to the host's main window.
#include <string>

namespace vlx {

// A modal message box with an OK button; returns when it is closed. Until the
// windowing application runs, the texts are logged (level 3) and printed to
// standard error.
void show_message(const std::string& caption, const std::string& message);

}  // namespace vlx
