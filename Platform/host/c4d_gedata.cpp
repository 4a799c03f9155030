/*
 * Implements a variant value that copies deeply and converts between its numeric kinds on reading.
 * The setters are the constructors; the getters test which alternative is held and answer zero, an
 * empty value or null for a kind they don't convert. Containers, links and custom data are held by
 * pointer and cloned on every copy, so two values don't share them.
 */
#include "c4d_gedata.h"

#include <algorithm>
#include <limits>

#include "c4d_basecontainer.h"
#include "c4d_baselist.h"

GeData::GeData(const BaseContainer& v) : value_(std::make_unique<BaseContainer>(v)) {}

GeData::GeData(const BaseLink& link) : value_(std::shared_ptr<BaseLink>(link.GetClone())) {}

GeData::GeData(Int32 type, const CustomDataType& data) : value_(Custom{type, std::unique_ptr<CustomDataType>(data.Clone())}) {}

// The value starts out empty, and the assignment then does the cloning.
GeData::GeData(const GeData& o) { *this = o; }

GeData& GeData::operator=(const GeData& o) {
  if (this == &o) return *this;
  if (auto c = std::get_if<std::unique_ptr<BaseContainer>>(&o.value_))
    value_ = std::make_unique<BaseContainer>(**c);
  else if (auto l = std::get_if<std::shared_ptr<BaseLink>>(&o.value_))
    value_ = std::shared_ptr<BaseLink>((*l)->GetClone());
  else if (auto d = std::get_if<Custom>(&o.value_))
    value_ = Custom{d->type, std::unique_ptr<CustomDataType>(d->data->Clone())};
  else
    std::visit(
        [this](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // visit compiles this for every alternative, also for those that can't be copied; the
          // test keeps them from breaking the build. At run time they were handled by the branches
          // above. An empty source empties the target.
          if constexpr (std::is_copy_constructible_v<T>) value_ = v;
        },
        o.value_);
  return *this;
}

GeData::~GeData() = default;

Int32 GeData::GetType() const {
  // The cases are positions in the variant's type list, not DA_ ids: a link is alternative 10 but
  // reports 133. A type inserted into that list shifts the cases after it.
  switch (value_.index()) {
    case 1: return DA_LONG;
    case 2: return DA_LLONG;
    case 3: return DA_REAL;
    case 4: return DA_VECTOR;
    case 5: return DA_STRING;
    case 6: return DA_FILENAME;
    case 7: return DA_TIME;
    case 8: return DA_CONTAINER;
    case 9: return std::get<Custom>(value_).type;
    case 10: return DA_ALIASLINK;
    default: return DA_NIL;
  }
}

namespace {

// A number read as an integer of a narrower kind: a real truncated toward
// zero, and every value held to the kind's range; a real that is not a
// number reads as 0.
template <class I>
I saturated(Float v) {
  // Only a NaN differs from itself.
  if (!(v == v)) return 0;
  // The limits are tested before the cast, since casting a real outside the target's range is
  // undefined. For Int32, 2.9 gives 2, -2.9 gives -2 and 1e10 gives 2147483647.
  if (v <= Float(std::numeric_limits<I>::min())) return std::numeric_limits<I>::min();
  if (v >= Float(std::numeric_limits<I>::max())) return std::numeric_limits<I>::max();
  return I(v);
}

Int32 saturated32(Int64 v) {
  // Clamped while still 64 bits wide; a plain cast of 5000000000 would not keep to the nearest
  // limit.
  return Int32(std::clamp<Int64>(v, std::numeric_limits<Int32>::min(), std::numeric_limits<Int32>::max()));
}

}  // namespace

// Numbers read as any numeric kind; other kinds read as zero.
Int32 GeData::GetInt32() const {
  if (auto v = std::get_if<Int32>(&value_)) return *v;
  if (auto v = std::get_if<Int64>(&value_)) return saturated32(*v);
  if (auto v = std::get_if<Float>(&value_)) return saturated<Int32>(*v);
  return 0;
}

Int64 GeData::GetInt64() const {
  if (auto v = std::get_if<Int64>(&value_)) return *v;
  if (auto v = std::get_if<Int32>(&value_)) return *v;
  if (auto v = std::get_if<Float>(&value_)) return saturated<Int64>(*v);
  return 0;
}

Float GeData::GetFloat() const {
  if (auto v = std::get_if<Float>(&value_)) return *v;
  if (auto v = std::get_if<Int32>(&value_)) return *v;
  // Integers beyond 2^53 may be rounded, as a double can't hold all of them.
  if (auto v = std::get_if<Int64>(&value_)) return Float(*v);
  return 0.0;
}

Vector GeData::GetVector() const {
  auto v = std::get_if<Vector>(&value_);
  return v ? *v : Vector();
}

String GeData::GetString() const {
  auto v = std::get_if<String>(&value_);
  return v ? *v : String();
}

Filename GeData::GetFilename() const {
  if (auto v = std::get_if<Filename>(&value_)) return *v;
  // A string is taken as a path; GetString doesn't convert the other way.
  if (auto v = std::get_if<String>(&value_)) return Filename(*v);
  return Filename();
}

BaseTime GeData::GetTime() const {
  auto v = std::get_if<BaseTime>(&value_);
  return v ? *v : BaseTime();
}

const BaseContainer* GeData::GetContainer() const {
  auto v = std::get_if<std::unique_ptr<BaseContainer>>(&value_);
  return v ? v->get() : nullptr;
}

// The container still belongs to this value: changes through the pointer change the value, and the
// pointer must not be kept past an assignment to it.
BaseContainer* GeData::GetContainer() {
  auto v = std::get_if<std::unique_ptr<BaseContainer>>(&value_);
  return v ? v->get() : nullptr;
}

const BaseLink* GeData::GetBaseLink() const {
  auto v = std::get_if<std::shared_ptr<BaseLink>>(&value_);
  return v ? v->get() : nullptr;
}

BaseList2D* GeData::GetLinkAtom(const BaseDocument* doc, Int32 instanceof) const {
  const BaseLink* link = GetBaseLink();
  BaseList2D* node = link ? link->GetLink(doc) : nullptr;
  return node && (instanceof == 0 || node->IsInstanceOf(instanceof)) ? node : nullptr;
}

const CustomDataType* GeData::GetCustomDataType(Int32 type) const {
  auto v = std::get_if<Custom>(&value_);
  // The type id has to match as well, so the caller can cast the result to the class it registered
  // under that id.
  return v && v->type == type ? v->data.get() : nullptr;
}

CustomDataType* GeData::GetCustomDataType(Int32 type) {
  auto v = std::get_if<Custom>(&value_);
  return v && v->type == type ? v->data.get() : nullptr;
}
