#pragma once
// The interface system shared with the maker's other libraries: an
// interface type is known across library boundaries by its type id, the
// 64-bit FNV-1 hash of a fixed type-name text, and every object that
// crosses a boundary is an Interface, asked for another of its interfaces
// with `cast` and given back with `release`.
//
// Type-name texts have the form "S", then per name component its length in
// decimal and the component ("S9interface9Interface"); each is held in a
// 64-byte buffer. Header only: the libraries on both sides compile it.
#include <cstddef>
#include <cstdint>

#include "Core/util/fnv1.h"

namespace kvl {

// Bytes of a type-name buffer.
constexpr size_t kTypeNameBytes = 64;

// The position of the first zero byte within the first 64 bytes of the
// buffer, or 64 when there is none.
constexpr size_t type_name_length(const char* buffer) {
  for (size_t i = 0; i < kTypeNameBytes; ++i)
    if (buffer[i] == '\0') return i;
  return kTypeNameBytes;
}

// An interface type's identity: its type-name text, the text's length and
// its hash. Two ids are the same type when their hashes are equal.
struct TypeId {
  const char* name = nullptr;
  size_t length = 0;
  uint64_t hash = 0;

  // The id of the type-name text in a 64-byte buffer: its 64-bit FNV-1.
  static TypeId of(const char* buffer) {
    const size_t n = type_name_length(buffer);
    vlx::Fnv1Hash h;
    h.add_bytes(buffer, n);
    return TypeId{buffer, n, h.value()};
  }
  constexpr bool operator==(const TypeId& o) const { return hash == o.hash; }
};

// The id of an interface type T, which names its text in `kTypeName`.
template <class T>
TypeId type_id() {
  return TypeId::of(T::kTypeName);
}

// The root of every interface. Virtual operations in this order: the
// destructor, `cast`, `release`.
class Interface {
 public:
  static constexpr char kTypeName[kTypeNameBytes] = "S9interface9Interface";

  virtual ~Interface() = default;
  // This object seen as the interface `id` names, or null when it does not
  // implement it. The pointer is that interface's (cast it to that type).
  virtual void* cast(TypeId id) { return id == type_id<Interface>() ? static_cast<Interface*>(this) : nullptr; }
  // Destroys the object through its destructor.
  virtual void release() { delete this; }

 protected:
  Interface() = default;
  Interface(const Interface&) = default;
  Interface& operator=(const Interface&) = default;
};

// Gives an object back; null is ignored.
inline void release(Interface* object) {
  if (object) object->release();
}

// The object seen as interface I, or null (also for a null object).
template <class I>
I* interface_cast(Interface* object) {
  return object ? static_cast<I*>(object->cast(type_id<I>())) : nullptr;
}

// The base of an interface I that derives from the interface Base: a cast
// answers I's id and passes every other id on to Base.
template <class I, class Base>
class InterfaceCast : public Base {
 public:
  void* cast(TypeId id) override { return id == type_id<I>() ? static_cast<I*>(this) : Base::cast(id); }
};

// The base through which a class T implements the interface I: a cast for
// T's own id gives the object itself, every other id is I's; `release`
// deletes the whole object.
template <class T, class I>
class CastDelete : public I {
 public:
  void* cast(TypeId id) override { return id == type_id<T>() ? static_cast<T*>(this) : I::cast(id); }
  void release() override { delete static_cast<T*>(this); }
};

}  // namespace kvl
