#pragma once
// Stand-in of the host SDK: point and polygon objects, whose points and
// polygons live in their Tpoint and Tpolygon tags, the texture-coordinate
// tag, and polygon selections with their tags.
#include <mutex>
#include <set>
#include <vector>

#include "c4d_baseobject.h"

// A polygon of four point indices; a triangle repeats its third point (c = d).
struct CPolygon {
  Int32 a = 0, b = 0, c = 0, d = 0;
  constexpr CPolygon() = default;
  constexpr CPolygon(Int32 ta, Int32 tb, Int32 tc) : a(ta), b(tb), c(tc), d(tc) {}
  constexpr CPolygon(Int32 ta, Int32 tb, Int32 tc, Int32 td) : a(ta), b(tb), c(tc), d(td) {}
  constexpr bool operator==(const CPolygon& o) const = default;
};

class PointObject : public BaseObject {
 public:
  Int32 GetPointCount() const { return GetTagDataCount(Tpoint); }
  const Vector* GetPointR() const { return static_cast<const Vector*>(GetTagDataR(Tpoint)); }
  Vector* GetPointW() { return static_cast<Vector*>(GetTagDataW(Tpoint)); }

 protected:
  friend class BaseObject;
  explicit PointObject(Int32 type) : BaseObject(type) {}
};

class PolygonObject : public PointObject {
 public:
  // A polygon object with room for the points and polygons (all zero).
  static PolygonObject* Alloc(Int32 pcnt, Int32 vcnt);

  Int32 GetPolygonCount() const { return GetTagDataCount(Tpolygon); }
  const CPolygon* GetPolygonR() const { return static_cast<const CPolygon*>(GetTagDataR(Tpolygon)); }
  CPolygon* GetPolygonW() { return static_cast<CPolygon*>(GetTagDataW(Tpolygon)); }
  // New points and polygons are zero; false without the two tags.
  Bool ResizeObject(Int32 pcnt, Int32 vcnt);

 protected:
  friend class BaseObject;
  PolygonObject() : PointObject(Opolygon) {}
};

// The texture coordinates of one polygon's corners.
struct UVWStruct {
  Vector a, b, c, d;
};
using ConstUVWHandle = const void*;
using UVWHandle = void*;

// One UVWStruct per polygon.
class UVWTag : public VariableTag {
 public:
  static UVWTag* Alloc(Int32 count);
  ConstUVWHandle GetDataAddressR() const { return VariableTag::GetDataAddressR(); }
  UVWHandle GetDataAddressW() { return VariableTag::GetDataAddressW(); }
  static void Get(ConstUVWHandle data, Int32 i, UVWStruct& res) { res = static_cast<const UVWStruct*>(data)[i]; }
  static void Set(UVWHandle data, Int32 i, const UVWStruct& s) { static_cast<UVWStruct*>(data)[i] = s; }

 protected:
  friend class BaseTag;
  UVWTag() : VariableTag(Tuvw) {}
};

// A set of element indices, read as segments of consecutive indices.
class BaseSelect {
 public:
  BaseSelect() = default;
  BaseSelect(const BaseSelect& o) : selected_(o.selected_), dirty_(true) {}
  BaseSelect& operator=(const BaseSelect& o) {
    selected_ = o.selected_;
    dirty_ = true;
    return *this;
  }
  static BaseSelect* Alloc() { return new BaseSelect; }
  static void Free(BaseSelect*& s) {
    delete s;
    s = nullptr;
  }
  Bool Select(Int32 i);
  Bool Deselect(Int32 i);
  Bool DeselectAll();
  Bool IsSelected(Int32 i) const { return selected_.count(i) != 0; }
  Int32 GetCount() const { return Int32(selected_.size()); }
  Int32 GetSegments() const;
  // The inclusive range a .. b of segment `seg` (in increasing order), b
  // cut to `max_elements` - 1; false when there is no such segment. The
  // reads may run on several threads at once.
  Bool GetRange(Int32 seg, Int32 max_elements, Int32* a, Int32* b) const;

 private:
  void refresh() const;
  std::set<Int32> selected_;
  mutable std::mutex mutex_;
  mutable std::vector<std::pair<Int32, Int32>> segments_;
  mutable bool dirty_ = false;
};

// A tag that holds a selection of its object's elements (Tpolygonselection:
// polygons).
class SelectionTag : public BaseTag {
 public:
  static SelectionTag* Alloc(Int32 type) { return static_cast<SelectionTag*>(BaseTag::Alloc(type)); }
  // The tag's selection; the tag owns it. Null when the stand-in was told
  // to have none (set_selection_missing).
  BaseSelect* GetBaseSelect() { return missing_ ? nullptr : &select_; }
  void set_selection_missing(bool missing) { missing_ = missing; }

 protected:
  friend class BaseTag;
  explicit SelectionTag(Int32 type) : BaseTag(type) {}
  void copy_data_to(BaseTag* dest) const override;

 private:
  BaseSelect select_;
  bool missing_ = false;
};
