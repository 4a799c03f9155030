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

namespace {
// a · b: b's offset and axes mapped by a.
Matrix compose(const Matrix& a, const Matrix& b) {
  auto lin = [&](const Vector& v) { return a.v1 * v.x + a.v2 * v.y + a.v3 * v.z; };
  Matrix m;
  m.off = a.off + lin(b.off);
  m.v1 = lin(b.v1);
  m.v2 = lin(b.v2);
  m.v3 = lin(b.v3);
  return m;
}

// The inverse of an affine matrix (by its adjugate); the identity when it is
// singular.
Matrix invert(const Matrix& m) {
  const Vector& a = m.v1;
  const Vector& b = m.v2;
  const Vector& c = m.v3;
  const double det = a.x * (b.y * c.z - c.y * b.z) - b.x * (a.y * c.z - c.y * a.z) + c.x * (a.y * b.z - b.y * a.z);
  if (det == 0.0) return Matrix();
  Matrix r;
  r.v1 = Vector(b.y * c.z - c.y * b.z, c.y * a.z - a.y * c.z, a.y * b.z - b.y * a.z) * (1.0 / det);
  r.v2 = Vector(c.x * b.z - b.x * c.z, a.x * c.z - c.x * a.z, b.x * a.z - a.x * b.z) * (1.0 / det);
  r.v3 = Vector(b.x * c.y - c.x * b.y, c.x * a.y - a.x * c.y, a.x * b.y - b.x * a.y) * (1.0 / det);
  const Vector o = r.v1 * m.off.x + r.v2 * m.off.y + r.v3 * m.off.z;
  r.off = Vector(-o.x, -o.y, -o.z);
  return r;
}
}  // namespace

Matrix BaseObject::GetMg() const {
  const BaseObject* up = GetUp();
  return up ? compose(up->GetMg(), ml_) : ml_;
}

void BaseObject::SetMg(const Matrix& m) {
  const BaseObject* up = GetUp();
  ml_ = up ? compose(invert(up->GetMg()), m) : m;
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
  op->ml_ = ml_;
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
