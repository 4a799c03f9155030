/*
 * Sizes the tags that hold geometry and keeps selections as a sorted index set. Changes to a
 * selection only mark it dirty; the next segment read rebuilds the cached ranges under a lock.
 * Changes take no lock, so they must not overlap with reads.
 */
#include "c4d_pointobject.h"

PolygonObject* PolygonObject::Alloc(Int32 pcnt, Int32 vcnt) {
  auto* op = static_cast<PolygonObject*>(BaseObject::Alloc(Opolygon));
  if (op) op->ResizeObject(pcnt, vcnt);
  return op;
}

Bool PolygonObject::ResizeObject(Int32 pcnt, Int32 vcnt) {
  auto* points = static_cast<VariableTag*>(GetTag(Tpoint));
  auto* polygons = static_cast<VariableTag*>(GetTag(Tpolygon));
  // Everything is checked before the first resize, so a refusal leaves both tags as they were.
  if (!points || !polygons || pcnt < 0 || vcnt < 0) return false;
  points->Resize(pcnt);
  polygons->Resize(vcnt);
  return true;
}

UVWTag* UVWTag::Alloc(Int32 count) {
  auto* tag = static_cast<UVWTag*>(BaseTag::Alloc(Tuvw));
  if (tag) tag->Resize(count);
  return tag;
}

Bool BaseSelect::Select(Int32 i) {
  if (i < 0) return false;
  dirty_ = true;
  // True only for a newly added index; selecting it again gives false.
  return selected_.insert(i).second;
}

Bool BaseSelect::Deselect(Int32 i) {
  dirty_ = true;
  return selected_.erase(i) != 0;
}

Bool BaseSelect::DeselectAll() {
  dirty_ = true;
  selected_.clear();
  return true;
}

void BaseSelect::refresh() const {
  if (!dirty_) return;
  segments_.clear();
  for (Int32 i : selected_) {
    // The set is sorted, so comparing with the last segment is enough: 1, 2, 3, 7 becomes 1..3 and
    // 7..7.
    if (!segments_.empty() && segments_.back().second + 1 == i)
      segments_.back().second = i;
    else
      segments_.emplace_back(i, i);
  }
  dirty_ = false;
}

Int32 BaseSelect::GetSegments() const {
  // Needed although the method is const, because refresh may rewrite the cache that other readers
  // use.
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  return Int32(segments_.size());
}

Bool BaseSelect::GetRange(Int32 seg, Int32 max_elements, Int32* a, Int32* b) const {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  if (seg < 0 || size_t(seg) >= segments_.size() || !a || !b) return false;
  const auto& s = segments_[size_t(seg)];
  // With segments 1..3 and 7..7 and a limit of 3, the first reads as 1..2 and the second gives
  // false, though GetSegments still counts it.
  if (s.first >= max_elements) return false;
  *a = s.first;
  *b = s.second < max_elements ? s.second : max_elements - 1;
  return true;
}

void SelectionTag::copy_data_to(BaseTag* dest) const {
  // The cast relies on dest being a SelectionTag as well.
  auto* d = static_cast<SelectionTag*>(dest);
  d->select_ = select_;
  d->missing_ = missing_;
}
