#pragma once
// Stand-in of the host SDK: BaseContainer, the host's keyed parameter store.
// Every typed read takes the caller's default for a missing entry.
#include <utility>
#include <vector>

#include "c4d_gedata.h"

class C4DAtom;
class DescID;

class BaseContainer {
 public:
  explicit BaseContainer(Int32 id = 0) : id_(id) {}

  Int32 GetId() const { return id_; }
  void SetId(Int32 id) { id_ = id; }

  // Null when the entry is missing.
  const GeData* GetDataPointer(Int32 id) const;
  GeData* GetDataPointer(Int32 id);
  void SetData(Int32 id, const GeData& value);
  // True when there was an entry.
  Bool RemoveData(Int32 id);
  void FlushAll() { entries_.clear(); }
  Int32 GetCount() const { return Int32(entries_.size()); }
  // The id and the value of the index-th entry, in the order of insertion;
  // -1 (NOTOK) and null past the last.
  Int32 GetIndexId(Int32 index) const {
    return index >= 0 && index < GetCount() ? entries_[size_t(index)].first : -1;
  }
  const GeData* GetIndexData(Int32 index) const {
    return index >= 0 && index < GetCount() ? &entries_[size_t(index)].second : nullptr;
  }

  Int32 GetInt32(Int32 id, Int32 def = 0) const;
  Int64 GetInt64(Int32 id, Int64 def = 0) const;
  Float GetFloat(Int32 id, Float def = 0.0) const;
  Bool GetBool(Int32 id, Bool def = false) const { return GetInt32(id, def ? 1 : 0) != 0; }
  Vector GetVector(Int32 id, const Vector& def = Vector()) const;
  String GetString(Int32 id, const String& def = String()) const;
  Filename GetFilename(Int32 id, const Filename& def = Filename()) const;
  BaseTime GetTime(Int32 id, const BaseTime& def = BaseTime()) const;
  // A copy of the sub-container (empty when missing).
  BaseContainer GetContainer(Int32 id) const;
  // The stored sub-container itself; null when missing.
  BaseContainer* GetContainerInstance(Int32 id);
  // The linked node (see GeData::GetLinkAtom); null when missing.
  BaseList2D* GetLink(Int32 id, const BaseDocument* doc, Int32 instanceof = 0) const;
  // The kind of the entry (GeData::GetType); DA_NIL when missing.
  Int32 GetType(Int32 id) const;
  // A copy of the entry of the id's first level; false when missing.
  Bool GetParameter(const DescID& id, GeData& t_data) const;
  // The custom value of type `type`; null when missing or of another type.
  const CustomDataType* GetCustomDataType(Int32 id, Int32 type) const;

  void SetInt32(Int32 id, Int32 v) { SetData(id, GeData(v)); }
  void SetInt64(Int32 id, Int64 v) { SetData(id, GeData(v)); }
  void SetFloat(Int32 id, Float v) { SetData(id, GeData(v)); }
  void SetBool(Int32 id, Bool v) { SetData(id, GeData(Int32(v ? 1 : 0))); }
  void SetVector(Int32 id, const Vector& v) { SetData(id, GeData(v)); }
  void SetString(Int32 id, const String& v) { SetData(id, GeData(v)); }
  void SetFilename(Int32 id, const Filename& v) { SetData(id, GeData(v)); }
  void SetTime(Int32 id, const BaseTime& v) { SetData(id, GeData(v)); }
  void SetContainer(Int32 id, const BaseContainer& v) { SetData(id, GeData(v)); }
  // A link to the node (an empty link for null).
  void SetLink(Int32 id, const C4DAtom* node);

 private:
  Int32 id_;
  std::vector<std::pair<Int32, GeData>> entries_;  // in the order of insertion
};
