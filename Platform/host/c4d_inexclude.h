#pragma once
// Stand-in of the host SDK: the in/exclude list, a parameter value (custom
// data type CUSTOMDATATYPE_INEXCLUDE_LIST) that holds links to nodes.
#include <vector>

#include "c4d_baselist.h"

enum : Int32 { CUSTOMDATATYPE_INEXCLUDE_LIST = 1009290 };

class InExcludeData : public CustomDataType {
 public:
  CustomDataType* Clone() const override { return new InExcludeData(*this); }

  Int32 GetObjectCount() const { return Int32(entries_.size()); }
  // The node of entry i in the document; null for an index out of range
  // or a node that is gone.
  BaseList2D* ObjectFromIndex(const BaseDocument* doc, Int32 i) const {
    return i >= 0 && i < GetObjectCount() ? entries_[size_t(i)].GetLink(doc) : nullptr;
  }
  // The switches of entry i (bits the list's owner gives meaning to); 0
  // for an index out of range.
  Int32 GetFlags(Int32 i) const { return i >= 0 && i < GetObjectCount() ? flags_[size_t(i)] : 0; }
  // Appends a link to the node with the entry's switches.
  Bool InsertObject(BaseList2D* node, Int32 flags) {
    BaseLink link;
    link.SetLink(node);
    entries_.push_back(link);
    flags_.push_back(flags);
    return true;
  }

 private:
  std::vector<BaseLink> entries_;
  std::vector<Int32> flags_;
};
