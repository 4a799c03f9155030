#pragma once
// The small interface system that plug-ins of the same maker use to reach
// each other's objects across libraries, and the proxy interface that a
// fluid container implements: another plug-in writes two texts into it,
// and while the first (primary) text is set the container stands in for a
// volume that the other plug-in owns.
//
// An interface type is known by the hash of its type-name text; a cast asks
// an object for another view of itself by that hash.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kvl {

// 64-bit FNV-1 of the bytes (multiply, then exclusive-or).
constexpr uint64_t fnv1_64(const char* text, size_t length) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < length; ++i) h = (h * 1099511628211ull) ^ uint64_t(uint8_t(text[i]));
  return h;
}

// The position of the first zero byte among the first 64 bytes of a
// type-name buffer; 64 when there is none.
constexpr size_t type_name_length(const char* buffer) {
  for (size_t i = 0; i < 64; ++i)
    if (buffer[i] == '\0') return i;
  return 64;
}

// An interface type's identity: its type-name text ("S" and, per name
// component, its length and the component), the text's length and its
// hash. Identity is the hash alone.
struct TypeId {
  const char* name = "";
  size_t length = 0;
  uint64_t hash = 0;
};

constexpr TypeId type_id(const char* name) {
  const size_t n = type_name_length(name);
  return TypeId{name, n, fnv1_64(name, n)};
}

class Interface {
 public:
  static constexpr char kTypeName[64] = "S9interface9Interface";
  virtual ~Interface() = default;
  // This object seen as the requested interface, or null.
  virtual Interface* cast(TypeId id) { return id.hash == type_id(kTypeName).hash ? this : nullptr; }
  // Destroys the object (null is ignored by the callers' helper release()).
  virtual void release() { delete this; }
};

// Releases an interface (null is ignored).
inline void release(Interface* object) {
  if (object) object->release();
}

// A cast answered for interface `I` and otherwise by its base.
template <class I, class Base>
class InterfaceCast : public Base {
 public:
  Interface* cast(TypeId id) override {
    return id.hash == type_id(I::kTypeName).hash ? static_cast<I*>(this) : Base::cast(id);
  }
};

// The adapter that the owning plug-in builds from the two texts.
class LibSlvAdapterI;

namespace c4d {

class SlvProxyObjectI : public InterfaceCast<SlvProxyObjectI, Interface> {
 public:
  static constexpr char kTypeName[64] = "S3c4d15SlvProxyObjectI";
  virtual void set_proxy_primary(const char* utf8) = 0;
  // The text, or null while it is empty.
  virtual const char* get_proxy_primary() = 0;
  virtual void set_proxy_secondary(const char* utf8) = 0;
  virtual const char* get_proxy_secondary() = 0;
  // The adapter (not the caller's), or null.
  virtual LibSlvAdapterI* proxy_adapter() = 0;
};

}  // namespace c4d

// The cast and release of an implementation `Impl` of interface `I`: a cast
// for Impl's own type name gives the object itself, one for I or Interface
// gives the interface, any other gives null; release deletes the object.
template <class Impl, class I>
class CastDelete : public I {
 public:
  Interface* cast(TypeId id) override {
    if (id.hash == type_id(Impl::kTypeName).hash) return reinterpret_cast<Interface*>(static_cast<Impl*>(this));
    if (id.hash == type_id(I::kTypeName).hash || id.hash == type_id(Interface::kTypeName).hash)
      return static_cast<I*>(this);
    return nullptr;
  }
  void release() override { delete static_cast<Impl*>(this); }
};

}  // namespace kvl
