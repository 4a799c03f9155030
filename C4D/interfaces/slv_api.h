#pragma once
// Objects that cross a library boundary through the plug-in's host library
// and its exported create_instance: each derives from slv::api::Base and is
// given back through its own `release` by whoever received it. Header only:
// the libraries on both sides compile it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace slv {
namespace api {

// Virtual operations in this order: the destructor, `release`.
class Base {
 public:
  virtual ~Base() = default;
  // Destroys the object.
  virtual void release() { delete this; }
};

// Gives an object back; null is ignored.
inline void release(Base* object) {
  if (object) object->release();
}

// A text that its receiver owns; the other side only writes into it through
// `assign`.
class String : public Base {
 public:
  virtual const char* c_str() const = 0;
  // Bytes, without a terminating zero.
  virtual size_t size() const = 0;
  // Copies the other text's characters and length; returns this text.
  virtual String& assign(const String& other) = 0;
};

// Objects of create_instance: factory id 6 the server's version, 7 the
// library's.
enum : int32_t { kServerVersionId = 6, kLibraryVersionId = 7 };
class ServerVersion : public Base {
 public:
  virtual uint32_t version() const = 0;
};
class LibraryVersion : public Base {
 public:
  virtual uint32_t version() const = 0;
};

// A received object in a shared pointer that gives it back with `release`.
template <class T>
std::shared_ptr<T> wrap_raw_iface_pointer(T* object) {
  return std::shared_ptr<T>(object, [](T* p) { release(p); });
}

}  // namespace api

// The plug-in's text object.
class String : public api::String {
 public:
  String() = default;
  explicit String(std::string s) : text_(std::move(s)) {}
  const char* c_str() const override { return text_.c_str(); }
  size_t size() const override { return text_.size(); }
  api::String& assign(const api::String& other) override {
    text_.assign(other.c_str(), other.size());
    return *this;
  }
  const std::string& str() const { return text_; }

 private:
  std::string text_;
};

// A channel of a volume that the host library's caller samples at points
// (three floats x, y, z); the sampling mode 0, 1 or 2 picks the operation.
class ChannelC4D : public api::Base {
 public:
  virtual float sample_mode0(float x, float y, float z) = 0;
  virtual float sample_mode1(float x, float y, float z) = 0;
  virtual float sample_mode2(float x, float y, float z) = 0;
};

// What a shader gives at a point: colour and density.
struct ShadeResult {
  float red = 0.0f, green = 0.0f, blue = 0.0f, density = 0.0f;
};

// A shader of a volume that the host library's caller shades at points.
class ShaderC4D : public api::Base {
 public:
  virtual void shade(ShadeResult& result, float x, float y, float z) = 0;
};

}  // namespace slv
