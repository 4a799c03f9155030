#pragma once
// Text for the windowing toolkit: every text of the plug-in is UTF-8.
#include <string>
#include <wx/string.h>

namespace vlx {

inline wxString to_wx_string(const std::string& utf8) { return wxString::FromUTF8(utf8.data(), utf8.size()); }

}  // namespace vlx
