/*
 * Builds, links, clones and frees scene objects and their tags, and computes their matrices,
 * bounds and caches. Both allocation and cloning start from make, which picks the class by type
 * id; cloning then copies fields, tags, children and caches. Point, polygon and particle arrays
 * live in variable tags, so element counts, data pointers and bounding boxes are all looked up
 * through GetTag. An object owns its caches, and each cache's top object points back to its
 * holder, which is how objects inside a cache reach their document.
 */
#include "c4d_baseobject.h"

#include <algorithm>
#include <cstring>

#include "c4d_basedocument.h"
#include "c4d_camera.h"
#include "c4d_material.h"
#include "c4d_particles.h"
#include "c4d_pointobject.h"
#include "host_state.h"

BaseObject* BaseObject::make(Int32 type) {
  switch (type) {
    case Opolygon: return new PolygonObject;
    case Oparticle: return new ParticleObject;
    case Otpgeometry: return new TPGeometryObject;
    case Ocamera: return new CameraObject;
    default: return new BaseObject(type);
  }
}

BaseObject* BaseObject::Alloc(Int32 type) {
  BaseObject* op = make(type);
  // The host's own data of the kind lives in its hidden tags.
  if (type == Opolygon) {
    // Inserting without a predecessor puts a tag first, so the point tag ends up ahead of the
    // polygon tag.
    op->InsertTag(VariableTag::Alloc(Tpolygon, 0));
    op->InsertTag(VariableTag::Alloc(Tpoint, 0));
  } else if (type == Oparticle) {
    op->InsertTag(VariableTag::Alloc(Tparticle, 0));
  }
  return with_plugin_data(op);
}

BaseObject::~BaseObject() {
  // A deleted object is no document's active object any more.
  if (BaseDocument* doc = GetDocument(); doc && doc->GetActiveObject() == this) doc->SetActiveObject(nullptr);
  free_plugin_data();
  // Each tag is unlinked before it is deleted, so GetDown yields the next one until the list is
  // empty.
  while (GeListNode* t = tags_.GetDown()) {
    t->Remove();
    delete t;
  }
}

namespace {
// a · b: b's offset and axes mapped by a.
Matrix compose(const Matrix& a, const Matrix& b) {
  // Applies only the axes, not the offset: directions must not be shifted.
  auto lin = [&](const Vector& v) { return a.v1 * v.x + a.v2 * v.y + a.v3 * v.z; };
  Matrix m;
  // With unit axes, a.off (10, 0, 0) and b.off (1, 2, 3) give (11, 2, 3).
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
  // The inverse must carry m.off back to zero. Axes scaled by 2 with offset x = 4 give inverse
  // axes of 0.5 and offset x = -2.
  const Vector o = r.v1 * m.off.x + r.v2 * m.off.y + r.v3 * m.off.z;
  r.off = Vector(-o.x, -o.y, -o.z);
  return r;
}
}  // namespace

// Recurses through the parents only. The holder of a cache is not a parent, so its matrix is not
// included for objects inside the cache.
Matrix BaseObject::GetMg() const {
  const BaseObject* up = GetUp();
  return up ? compose(up->GetMg(), ml_) : ml_;
}

void BaseObject::SetMg(const Matrix& m) {
  const BaseObject* up = GetUp();
  // Solves parent * local = m for the local matrix: with an unrotated parent at x = 10, a target
  // of x = 15 stores 5. A singular parent inverts to the identity, so m is then stored unchanged.
  ml_ = up ? compose(invert(up->GetMg()), m) : m;
}

BaseTag* BaseObject::GetFirstTag() const { return static_cast<BaseTag*>(tags_.GetDown()); }

BaseTag* BaseObject::GetTag(Int32 type, Int32 nr) const {
  // nr counts down only on tags of the right type, because && skips the decrement for the others.
  for (BaseTag* t = GetFirstTag(); t; t = t->GetNext())
    if (t->GetType() == type && nr-- == 0) return t;
  return nullptr;
}

void BaseObject::InsertTag(BaseTag* tag, BaseTag* pred) {
  // A predecessor that sits on another object is ignored, and the tag goes first.
  insert_into(tag, &tags_, pred && pred->GetObject() == this ? pred : nullptr);
}

BaseTag* BaseObject::MakeTag(Int32 type, BaseTag* pred) {
  BaseTag* t = BaseTag::Alloc(type);
  InsertTag(t, pred);
  return t;
}

BaseObject* BaseObject::GetCacheParent() const {
  // Only a cache's top object records its holder, so climb there first.
  const BaseObject* top = this;
  while (const BaseObject* up = top->GetUp()) top = up;
  return top->cache_owner_;
}

BaseDocument* BaseObject::GetDocument() const {
  // Recurses through the holder, so caches nested in caches still resolve to the outermost
  // object's document.
  if (const BaseObject* owner = GetCacheParent()) return owner->GetDocument();
  return GeListNode::GetDocument();
}

void BaseObject::adopt_cache(std::unique_ptr<BaseObject>& slot, BaseObject* cache) {
  if (cache) {
    cache->Remove();
    cache->cache_owner_ = this;
  }
  // Resetting the slot to the pointer it already holds would delete that cache and leave it
  // dangling. A null cache just frees the old one.
  if (slot.get() != cache) slot.reset(cache);
}

void BaseObject::SetCache(BaseObject* cache) { adopt_cache(cache_, cache); }
void BaseObject::SetDeformCache(BaseObject* cache) { adopt_cache(deform_cache_, cache); }

namespace {
// The bounding box of the object's points; false without points.
bool point_box(const BaseObject& op, Vector& lo, Vector& hi) {
  const Int32 n = op.GetTagDataCount(Tpoint);
  const auto* p = static_cast<const Vector*>(op.GetTagDataR(Tpoint));
  if (n <= 0 || !p) return false;
  // Starts from the first point rather than zero, so the origin is not pulled into the box.
  lo = hi = p[0];
  for (Int32 i = 1; i < n; ++i) {
    lo = Vector(std::min(lo.x, p[i].x), std::min(lo.y, p[i].y), std::min(lo.z, p[i].z));
    hi = Vector(std::max(hi.x, p[i].x), std::max(hi.y, p[i].y), std::max(hi.z, p[i].z));
  }
  return true;
}
}  // namespace

Vector BaseObject::GetMp() const {
  Vector lo, hi;
  // Points take precedence over the set box: x from -2 to 6 gives centre 2 here and half extent 4
  // in GetRad.
  return point_box(*this, lo, hi) ? (lo + hi) * 0.5 : mp_;
}

Vector BaseObject::GetRad() const {
  Vector lo, hi;
  return point_box(*this, lo, hi) ? (hi - lo) * 0.5 : rad_;
}

Int32 BaseObject::GetTagDataCount(Int32 type) const {
  // The cast gives null both for a missing tag and for one that is no variable tag.
  const auto* tag = dynamic_cast<const VariableTag*>(GetTag(type));
  return tag ? tag->GetDataCount() : 0;
}

const void* BaseObject::GetTagDataR(Int32 type) const {
  const auto* tag = dynamic_cast<const VariableTag*>(GetTag(type));
  return tag ? tag->GetDataAddressR() : nullptr;
}

void* BaseObject::GetTagDataW(Int32 type) {
  auto* tag = dynamic_cast<VariableTag*>(GetTag(type));
  return tag ? tag->GetDataAddressW() : nullptr;
}

void BaseObject::run_animation(BaseDocument& doc) {
  if (animation_) animation_(*this, doc);
}

void BaseObject::run_cache_builders(BaseDocument& doc) {
  // The main cache is replaced first, so the deform builder already sees the new one. A null
  // result drops the old cache.
  if (cache_builder_) SetCache(cache_builder_(*this, doc));
  if (deform_builder_) SetDeformCache(deform_builder_(*this, doc));
}

C4DAtom* BaseObject::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  // Uses make, not Alloc, since the default tags would otherwise double up with the cloned ones.
  BaseObject* op = make(GetType());
  op->enabled_ = enabled_;
  op->render_mode_ = render_mode_;
  op->ml_ = ml_;
  op->unique_ip_ = unique_ip_;
  op->mp_ = mp_;
  op->rad_ = rad_;
  op->animation_ = animation_;
  op->cache_builder_ = cache_builder_;
  op->deform_builder_ = deform_builder_;
  copy_object_data_to(op);
  bool ok = copy_base_to(op, flags, trn) && clone_list(GetFirstTag(), &op->tags_, flags, trn) &&
            clone_list(GetDown(), op, flags, trn);
  for (auto [from, to] : {std::pair{&cache_, &op->cache_}, std::pair{&deform_cache_, &op->deform_cache_}}) {
    // After one failure no further cache is copied.
    if (!ok || !*from) continue;
    auto* copy = static_cast<BaseObject*>((*from)->GetClone(flags, trn));
    ok = copy != nullptr;
    // Adopting makes the copy point back to the clone instead of the original.
    op->adopt_cache(*to, copy);
  }
  return finished_clone(op, ok);
}

BaseTag* BaseTag::make(Int32 type) {
  switch (type) {
    case Tpoint:
    case Tpolygon:
    case Tparticle:
    case Tvertexmap: return new VariableTag(type);
    case Tuvw: return new UVWTag;
    case Tpolygonselection: return new SelectionTag(type);
    case Ttexture: return new TextureTag;
    default: return new BaseTag(type);
  }
}

BaseTag* BaseTag::Alloc(Int32 type) { return with_plugin_data(make(type)); }

BaseTag::~BaseTag() { free_plugin_data(); }

BaseObject* BaseTag::GetObject() const {
  // A tag's list parent is the head embedded in its object, and that head's owner is the object.
  auto* head = dynamic_cast<const GeListHead*>(list_parent());
  return head ? dynamic_cast<BaseObject*>(const_cast<GeListNode*>(head->owner())) : nullptr;
}

C4DAtom* BaseTag::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  BaseTag* t = make(GetType());
  copy_data_to(t);
  return finished_clone(t, copy_base_to(t, flags, trn));
}

size_t VariableTag::element_size(Int32 type) {
  switch (type) {
    case Tpoint: return sizeof(Vector);
    case Tpolygon: return sizeof(CPolygon);
    case Tparticle: return sizeof(Particle);
    case Tvertexmap: return sizeof(Float32);
    case Tuvw: return sizeof(UVWStruct);
    default: return 0;
  }
}

VariableTag* VariableTag::Alloc(Int32 type, Int32 count) {
  if (element_size(type) == 0) return nullptr;
  // The cast requires BaseTag::make to build a VariableTag, or a subclass, for every type that
  // element_size knows.
  auto* tag = static_cast<VariableTag*>(BaseTag::Alloc(type));
  if (tag) tag->Resize(count);
  return tag;
}

void VariableTag::Resize(Int32 count) {
  count_ = std::max<Int32>(0, count);
  // Sizes are in bytes: 3 vertex weights take 12. Growing may move the array, so data pointers
  // fetched earlier become invalid.
  data_.resize(size_t(count_) * element_size(GetType()), 0);
}

void VariableTag::copy_data_to(BaseTag* dest) const {
  auto* d = static_cast<VariableTag*>(dest);
  d->data_ = data_;
  d->count_ = count_;
}
