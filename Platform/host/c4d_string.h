#pragma once
// Stand-in of the host SDK: the host's text (UTF-8 inside) and file names.
#include <string>

#include "c4d_types.h"

namespace maxon {
class String {
 public:
  String() = default;
  String(const char* utf8) : utf8_(utf8 ? utf8 : "") {}
  static String FromUtf8(const std::string& s) {
    String r;
    r.utf8_ = s;
    return r;
  }
  const std::string& GetUtf8() const { return utf8_; }
  Bool IsEmpty() const { return utf8_.empty(); }
  Bool IsPopulated() const { return !utf8_.empty(); }

  String operator+(const String& o) const { return FromUtf8(utf8_ + o.utf8_); }
  String& operator+=(const String& o) {
    utf8_ += o.utf8_;
    return *this;
  }
  bool operator==(const String& o) const = default;

 private:
  std::string utf8_;
};
}  // namespace maxon

using String = maxon::String;

// Ways of the host's file chooser.
enum class FILESELECTTYPE { ANYTHING };
enum class FILESELECT { LOAD, SAVE, DIRECTORY };

// A path. `+` joins one path component: "/a" + "res" and "/a/" + "/res" both
// give "/a/res".
class Filename {
 public:
  Filename() = default;
  Filename(const String& path) : path_(path.GetUtf8()) {}
  Filename(const char* path) : path_(path ? path : "") {}

  String GetString() const { return String::FromUtf8(path_); }
  const std::string& GetUtf8() const { return path_; }
  Bool IsPopulated() const { return !path_.empty(); }
  // The path up to its last separator (without it); empty when there is none.
  Filename GetDirectory() const;
  // The last component.
  Filename GetFile() const;

  Filename operator+(const Filename& component) const;
  Filename& operator+=(const Filename& component) { return *this = *this + component; }
  bool operator==(const Filename& o) const = default;

  // The host's modal file or folder chooser; the chosen path replaces this
  // one (which is the start folder) when the user confirms. Main thread.
  Bool FileSelect(FILESELECTTYPE type, FILESELECT flags, const String& title);

 private:
  std::string path_;
};
