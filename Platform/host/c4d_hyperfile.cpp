/*
 * Reads strings back from UTF-8; a null target skips the value.
 */
#include "c4d_hyperfile.h"

Bool HyperFile::ReadString(String* v) {
  std::string s;
  if (!take(&s)) return false;
  if (v) *v = String::FromUtf8(s);
  return true;
}
