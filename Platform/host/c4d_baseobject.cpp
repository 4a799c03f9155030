#include "c4d_baseobject.h"

BaseObject* BaseObject::Alloc(Int32 type) {
  auto* op = new BaseObject(type);
  if (!op->attach_plugin_data()) {
    delete op;
    return nullptr;
  }
  return op;
}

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
  if (!tag) return;
  if (pred && pred->GetObject() == this)
    tag->InsertAfter(pred);
  else
    tag->InsertUnder(const_cast<GeListHead*>(&tags_));
}

BaseTag* BaseObject::MakeTag(Int32 type, BaseTag* pred) {
  BaseTag* t = BaseTag::Alloc(type);
  InsertTag(t, pred);
  return t;
}

C4DAtom* BaseObject::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* op = new BaseObject(GetType());
  op->enabled_ = enabled_;
  bool ok = copy_base_to(op, flags, trn);
  BaseTag* last_tag = nullptr;
  for (BaseTag* t = GetFirstTag(); ok && t; t = t->GetNext()) {
    auto* c = static_cast<BaseTag*>(t->GetClone(flags, trn));
    ok = c != nullptr;
    if (ok) op->InsertTag(c, last_tag);
    last_tag = c;
  }
  for (BaseObject* ch = GetDown(); ok && ch; ch = ch->GetNext()) {
    auto* c = static_cast<BaseObject*>(ch->GetClone(flags, trn));
    ok = c != nullptr;
    if (ok) c->InsertUnderLast(op);
  }
  if (!ok) {
    delete op;
    return nullptr;
  }
  return op;
}

BaseTag* BaseTag::Alloc(Int32 type) {
  auto* t = new BaseTag(type);
  if (!t->attach_plugin_data()) {
    delete t;
    return nullptr;
  }
  return t;
}

BaseTag::~BaseTag() { free_plugin_data(); }

BaseObject* BaseTag::GetObject() const {
  auto* head = dynamic_cast<const GeListHead*>(list_parent());
  return head ? dynamic_cast<BaseObject*>(const_cast<GeListNode*>(head->owner())) : nullptr;
}

C4DAtom* BaseTag::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* t = new BaseTag(GetType());
  if (!copy_base_to(t, flags, trn)) {
    delete t;
    return nullptr;
  }
  return t;
}
