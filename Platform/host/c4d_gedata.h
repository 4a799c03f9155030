#pragma once
// Stand-in of the host SDK: GeData, the host's variant value of a parameter,
// and the base of custom data types (values the host knows by type id).
#include <memory>
#include <variant>

#include "c4d_string.h"
#include "c4d_types.h"

class BaseContainer;
class BaseDocument;
class BaseLink;
class BaseList2D;

// Type ids of GeData's built-in kinds. A custom data value reports its own
// (registered) type id instead.
enum : Int32 {
  DA_NIL = 0,
  DA_LONG = 1,
  DA_LLONG = 2,
  DA_REAL = 3,
  DA_VECTOR = 4,
  DA_STRING = 5,
  DA_FILENAME = 6,
  DA_TIME = 7,
  DA_CONTAINER = 8,
  DA_ALIASLINK = 133,
};

// A value of a custom data type. The host copies it with the object that
// holds it, so every type can make a copy of itself.
class CustomDataType {
 public:
  virtual ~CustomDataType() = default;
  virtual CustomDataType* Clone() const = 0;
};

class GeData {
 public:
  GeData() = default;
  GeData(Int32 v) : value_(v) {}
  GeData(Int64 v) : value_(v) {}
  GeData(Float v) : value_(v) {}
  GeData(const Vector& v) : value_(v) {}
  GeData(const String& v) : value_(v) {}
  GeData(const Filename& v) : value_(v) {}
  GeData(const BaseTime& v) : value_(v) {}
  GeData(const BaseContainer& v);
  // A link to the node (none for null).
  GeData(const BaseLink& link);
  // A copy of `data` under the custom type id `type`.
  GeData(Int32 type, const CustomDataType& data);
  GeData(const GeData& o);
  GeData& operator=(const GeData& o);
  GeData(GeData&&) noexcept = default;
  GeData& operator=(GeData&&) noexcept = default;
  ~GeData();

  Int32 GetType() const;
  // Numbers read as any numeric kind: a real as an integer truncated toward
  // zero, every value held to the integer's range (a real that is not a
  // number reads as 0); other kinds read as zero.
  Int32 GetInt32() const;
  Int64 GetInt64() const;
  Float GetFloat() const;
  Bool GetBool() const { return GetInt32() != 0; }
  Vector GetVector() const;
  String GetString() const;
  Filename GetFilename() const;
  BaseTime GetTime() const;
  // Null unless this holds a container.
  const BaseContainer* GetContainer() const;
  BaseContainer* GetContainer();
  // The linked node when this holds a link to a live node (in `doc` when
  // one is given) that is an instance of `instanceof` (any type for 0).
  BaseList2D* GetLinkAtom(const BaseDocument* doc, Int32 instanceof = 0) const;
  // Null unless this holds a link.
  const BaseLink* GetBaseLink() const;
  // Null unless this holds custom data of `type`.
  const CustomDataType* GetCustomDataType(Int32 type) const;
  CustomDataType* GetCustomDataType(Int32 type);

 private:
  struct Custom {
    Int32 type = 0;
    std::unique_ptr<CustomDataType> data;
  };
  std::variant<std::monostate, Int32, Int64, Float, Vector, String, Filename, BaseTime,
               std::unique_ptr<BaseContainer>, Custom, std::shared_ptr<BaseLink>>
      value_;
};
