#pragma once
// Stand-in of the host SDK: animation tracks of parameters. A track animates
// one parameter of its node through a curve of keys; the stand-in keeps the
// keys' times and values and does not interpolate between them.
#include <vector>

#include "c4d_baselist.h"

class CCurve;

class CKey {
 public:
  BaseTime GetTime() const { return time_; }
  Float GetValue() const { return value_; }
  void SetValue(CCurve* /*seq*/, Float v) { value_ = v; }

 private:
  friend class CCurve;
  BaseTime time_;
  Float value_ = 0.0;
};

class CCurve {
 public:
  Int32 GetKeyCount() const { return Int32(keys_.size()); }
  // Null for an index out of range.
  CKey* GetKey(Int32 index) {
    return index >= 0 && index < GetKeyCount() ? &keys_[size_t(index)] : nullptr;
  }
  const CKey* GetKey(Int32 index) const {
    return index >= 0 && index < GetKeyCount() ? &keys_[size_t(index)] : nullptr;
  }
  // A new key at the time (after the keys before it).
  CKey* AddKey(const BaseTime& time);

 private:
  std::vector<CKey> keys_;
};

class CTrack {
 public:
  // A track of the parameter `id` of `node`; the caller inserts it into the
  // node (BaseList2D::InsertTrackSorted).
  static CTrack* Alloc(BaseList2D* node, const DescID& id) {
    (void)node;
    return new CTrack(id);
  }
  explicit CTrack(const DescID& id) : id_(id) {}

  const DescID& GetDescriptionID() const { return id_; }
  CCurve* GetCurve() { return &curve_; }
  const CCurve* GetCurve() const { return &curve_; }

 private:
  DescID id_;
  CCurve curve_;
};
