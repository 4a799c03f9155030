/*
 * Stores parameters as a flat list of id and value pairs, searched from the front on access. Typed
 * reads find the entry through GetDataPointer, check the kind of its value and fall back to the
 * caller's default, an empty container or null. Writes end in SetData, which keeps an id from
 * appearing twice. Pointers handed out lead into the list itself, so adding or removing an entry
 * can invalidate them.
 */
#include "c4d_basecontainer.h"

#include "c4d_baselist.h"

const GeData* BaseContainer::GetDataPointer(Int32 id) const {
  for (const auto& e : entries_)
    if (e.first == id) return &e.second;
  return nullptr;
}

GeData* BaseContainer::GetDataPointer(Int32 id) {
  for (auto& e : entries_)
    if (e.first == id) return &e.second;
  return nullptr;
}

// Overwriting keeps the entry's place in the order; a new id goes to the end.
void BaseContainer::SetData(Int32 id, const GeData& value) {
  if (GeData* d = GetDataPointer(id))
    *d = value;
  else
    entries_.emplace_back(id, value);
}

Bool BaseContainer::RemoveData(Int32 id) {
  for (auto it = entries_.begin(); it != entries_.end(); ++it)
    if (it->first == id) {
      entries_.erase(it);
      return true;
    }
  return false;
}

namespace {
// The number kinds stand in for one another: a DA_REAL entry can be read through GetInt32, while a
// string or vector entry yields the default there.
bool numeric(const GeData& d) { return d.GetType() == DA_LONG || d.GetType() == DA_LLONG || d.GetType() == DA_REAL; }
}  // namespace

Int32 BaseContainer::GetInt32(Int32 id, Int32 def) const {
  const GeData* d = GetDataPointer(id);
  return d && numeric(*d) ? d->GetInt32() : def;
}

Int64 BaseContainer::GetInt64(Int32 id, Int64 def) const {
  const GeData* d = GetDataPointer(id);
  return d && numeric(*d) ? d->GetInt64() : def;
}

Float BaseContainer::GetFloat(Int32 id, Float def) const {
  const GeData* d = GetDataPointer(id);
  return d && numeric(*d) ? d->GetFloat() : def;
}

Vector BaseContainer::GetVector(Int32 id, const Vector& def) const {
  const GeData* d = GetDataPointer(id);
  return d && d->GetType() == DA_VECTOR ? d->GetVector() : def;
}

String BaseContainer::GetString(Int32 id, const String& def) const {
  const GeData* d = GetDataPointer(id);
  return d && d->GetType() == DA_STRING ? d->GetString() : def;
}

Filename BaseContainer::GetFilename(Int32 id, const Filename& def) const {
  const GeData* d = GetDataPointer(id);
  // A plain string entry is accepted as a file name too.
  return d && (d->GetType() == DA_FILENAME || d->GetType() == DA_STRING) ? d->GetFilename() : def;
}

BaseTime BaseContainer::GetTime(Int32 id, const BaseTime& def) const {
  const GeData* d = GetDataPointer(id);
  return d && d->GetType() == DA_TIME ? d->GetTime() : def;
}

BaseContainer BaseContainer::GetContainer(Int32 id) const {
  const GeData* d = GetDataPointer(id);
  const BaseContainer* c = d ? d->GetContainer() : nullptr;
  return c ? *c : BaseContainer();
}

BaseContainer* BaseContainer::GetContainerInstance(Int32 id) {
  // Goes to the stored value, so changes through the result change this container, unlike those to
  // the copy from GetContainer.
  GeData* d = GetDataPointer(id);
  return d ? d->GetContainer() : nullptr;
}

const CustomDataType* BaseContainer::GetCustomDataType(Int32 id, Int32 type) const {
  const GeData* d = GetDataPointer(id);
  return d ? d->GetCustomDataType(type) : nullptr;
}

BaseList2D* BaseContainer::GetLink(Int32 id, const BaseDocument* doc, Int32 instanceof) const {
  const GeData* d = GetDataPointer(id);
  return d ? d->GetLinkAtom(doc, instanceof) : nullptr;
}

Int32 BaseContainer::GetType(Int32 id) const {
  const GeData* d = GetDataPointer(id);
  return d ? d->GetType() : DA_NIL;
}

Bool BaseContainer::GetParameter(const DescID& id, GeData& t_data) const {
  const GeData* d = GetDataPointer(id.GetId());
  if (!d) return false;
  t_data = *d;
  return true;
}

// The entry is written for a null node as well, so the id then exists with kind and value of an
// empty link.
void BaseContainer::SetLink(Int32 id, const C4DAtom* node) {
  BaseLink link;
  link.SetLink(node);
  SetData(id, GeData(link));
}
