/*
 * Splits and joins slash-separated paths purely as text, without consulting the file system.
 */
#include "c4d_string.h"

Filename Filename::GetDirectory() const {
  const size_t cut = path_.find_last_of('/');
  if (cut == std::string::npos) return Filename();
  // A cut at 0 keeps the slash, so "/a" gives "/" rather than an empty path.
  return Filename(path_.substr(0, cut == 0 ? 1 : cut).c_str());
}

Filename Filename::GetFile() const {
  const size_t cut = path_.find_last_of('/');
  return Filename(cut == std::string::npos ? path_.c_str() : path_.substr(cut + 1).c_str());
}

Filename Filename::operator+(const Filename& component) const {
  std::string left = path_;
  std::string right = component.path_;
  while (left.size() > 1 && left.back() == '/') left.pop_back();
  size_t skip = 0;
  while (skip < right.size() && right[skip] == '/') ++skip;
  right.erase(0, skip);
  if (right.empty()) return *this;
  // Uses the unstripped component, so an empty path + "/res" stays absolute.
  if (left.empty()) return Filename(component.path_.c_str());
  if (left != "/") left += '/';
  return Filename((left + right).c_str());
}
