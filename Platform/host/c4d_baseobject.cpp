#include "c4d_baseobject.h"

#include "host_state.h"

BaseObject* BaseObject::Alloc(Int32 type) { return with_plugin_data(new BaseObject(type)); }

BaseObject::~BaseObject() {
  free_plugin_data();
  while (GeListNode* t = tags_.GetDown()) {
    t->Remove();
    delete t;
  }
}

BaseTag* BaseObject::GetFirstTag() const { return static_cast<BaseTag*>(tags_.GetDown()); }

BaseTag* BaseObject::GetTag(Int32 type, Int32 nr) const {
  for (BaseTag* t = GetFirstTag(); t; t = t->GetNext())
    if (t->GetType() == type && nr-- == 0) return t;
  return nullptr;
}

void BaseObject::InsertTag(BaseTag* tag, BaseTag* pred) {
  insert_into(tag, &tags_, pred && pred->GetObject() == this ? pred : nullptr);
}

BaseTag* BaseObject::MakeTag(Int32 type, BaseTag* pred) {
  BaseTag* t = BaseTag::Alloc(type);
  InsertTag(t, pred);
  return t;
}

C4DAtom* BaseObject::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* op = new BaseObject(GetType());
  op->enabled_ = enabled_;
  const bool ok = copy_base_to(op, flags, trn) && clone_list(GetFirstTag(), &op->tags_, flags, trn) &&
                  clone_list(GetDown(), op, flags, trn);
  return finished_clone(op, ok);
}

BaseTag* BaseTag::Alloc(Int32 type) { return with_plugin_data(new BaseTag(type)); }

BaseTag::~BaseTag() { free_plugin_data(); }

BaseObject* BaseTag::GetObject() const {
  auto* head = dynamic_cast<const GeListHead*>(list_parent());
  return head ? dynamic_cast<BaseObject*>(const_cast<GeListNode*>(head->owner())) : nullptr;
}

C4DAtom* BaseTag::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* t = new BaseTag(GetType());
  return finished_clone(t, copy_base_to(t, flags, trn));
}
