#pragma once
// Stand-in of the host SDK: HyperFile, the host's typed stream of a scene
// file. Each value is stored with its kind; a read of another kind, or past
// the end, fails (and leaves the target as it was). The stand-in keeps the
// values in memory, so a stream written by a plug-in can be read back by
// it, and a test can look at what was written or make writes fail.
#include <string>
#include <variant>
#include <vector>

#include "c4d_string.h"
#include "c4d_types.h"

class HyperFile {
 public:
  using Value = std::variant<Int32, Float32, Float64, Bool, std::string>;

  HyperFile() = default;
  // A stream holding these values, as if read from a file.
  explicit HyperFile(std::vector<Value> values) : values_(std::move(values)) {}

  Bool WriteInt32(Int32 v) { return put(v); }
  Bool WriteFloat32(Float32 v) { return put(v); }
  Bool WriteFloat64(Float64 v) { return put(v); }
  Bool WriteBool(Bool v) { return put(v); }
  Bool WriteString(const String& v) { return put(v.GetUtf8()); }

  Bool ReadInt32(Int32* v) { return take(v); }
  Bool ReadFloat32(Float32* v) { return take(v); }
  Bool ReadFloat64(Float64* v) { return take(v); }
  Bool ReadBool(Bool* v) { return take(v); }
  Bool ReadString(String* v);

  // What was written (or is left to read), in order.
  const std::vector<Value>& values() const { return values_; }
  size_t read_position() const { return read_; }
  // Writes from the n-th on (0 = every write) fail, as on a full disk.
  void fail_writes_after(size_t n) { fail_after_ = n; }

 private:
  template <class T>
  Bool put(const T& v) {
    if (writes_++ >= fail_after_) return false;
    values_.emplace_back(v);
    return true;
  }
  template <class T>
  Bool take(T* v) {
    if (read_ >= values_.size()) return false;
    const T* p = std::get_if<T>(&values_[read_]);
    if (!p) return false;
    ++read_;
    if (v) *v = *p;
    return true;
  }

  std::vector<Value> values_;
  size_t read_ = 0;
  size_t writes_ = 0;
  size_t fail_after_ = size_t(-1);
};
