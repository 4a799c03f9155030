#pragma once
// Stand-in of the host SDK: scene objects, their tags, and the bases of
// object and tag plug-ins.
//
// Objects of the kinds that the host builds itself come from
// BaseObject::Alloc as their own classes: polygon objects (Opolygon, with
// their point and polygon tags; c4d_pointobject.h), particle emitters
// (Oparticle, with their particle tag) and particle geometry objects
// (c4d_particles.h). Generators and deformed objects carry the caches that
// the host built for them at the last ExecutePasses; the stand-in builds
// them, and moves objects, through scripts that the scene's author gives
// each object (SetAnimation, SetCacheBuilder, SetDeformCacheBuilder).
#include <functional>
#include <vector>

#include "c4d_baselist.h"

class BaseDraw;
class BaseDrawHelp;
class BaseParticle;
class BaseThread;
class BaseTag;
class HierarchyHelp;
class Particle;

// Type ids of the host's own object and tag kinds.
enum : Int32 {
  Opolygon = 5100,
  Oparticle = 5109,
  Onull = 5140,
  Tpoint = 5600,
  Tpolygon = 5604,
  Ttexture = 5616,
  Tparticle = 5630,
  Tuvw = 5671,
  Tpolygonselection = 5673,
  Tvertexmap = 5682,
};

// Render and editor visibility modes of an object.
enum : Int32 { MODE_ON = 0, MODE_OFF = 1, MODE_UNDEF = 2 };

// A handle of an object in the viewport, as the host prepares it for the
// object's handle operations.
enum class HANDLECONSTRAINTTYPE { FREE, LINEAR, PLANAR };
struct HandleInfo {
  Vector position;
  Vector direction;
  HANDLECONSTRAINTTYPE type = HANDLECONSTRAINTTYPE::FREE;
};

enum class DRAWPASS { OBJECT, BOX, HANDLES, HIGHLIGHTS, XRAY };
enum class DRAWRESULT { ERROR_, OK, SKIP };
enum class EXECUTIONFLAGS { NONE = 0 };
enum class EXECUTIONRESULT { OK, USERBREAK, OUTOFMEMORY };

// The list of nodes that the host executes with the scene, by priority.
class PriorityList {
 public:
  struct Entry {
    GeListNode* node = nullptr;
    Int32 priority = 0;
    EXECUTIONFLAGS flags = EXECUTIONFLAGS::NONE;
  };
  void Add(GeListNode* node, Int32 priority, EXECUTIONFLAGS flags) { entries_.push_back({node, priority, flags}); }
  // Stand-in: what was added, in order.
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

class BaseObject : public BaseList2D {
 public:
  // A new object; objects of a registered plug-in type get the plug-in's
  // data and its Init. Null when that Init refuses.
  static BaseObject* Alloc(Int32 type);
  static void Free(BaseObject*& op) {
    delete op;
    op = nullptr;
  }
  ~BaseObject() override;

  BaseObject* GetNext() const { return static_cast<BaseObject*>(GeListNode::GetNext()); }
  BaseObject* GetPred() const { return static_cast<BaseObject*>(GeListNode::GetPred()); }
  BaseObject* GetUp() const { return static_cast<BaseObject*>(GeListNode::GetUp()); }
  BaseObject* GetDown() const { return static_cast<BaseObject*>(GeListNode::GetDown()); }

  BaseTag* GetFirstTag() const;
  // The nr-th tag of the type; null when there are fewer.
  BaseTag* GetTag(Int32 type, Int32 nr = 0) const;
  // Inserts after `pred`, or first when none is given.
  void InsertTag(BaseTag* tag, BaseTag* pred = nullptr);
  BaseTag* MakeTag(Int32 type, BaseTag* pred = nullptr);

  // The object's matrix relative to its parent, and in the document's space
  // (the parents' matrices applied).
  Matrix GetMl() const { return ml_; }
  void SetMl(const Matrix& m) { ml_ = m; }
  Matrix GetMg() const;
  void SetMg(const Matrix& m);

  // The object's enabled switch.
  Bool GetDeformMode() const { return enabled_; }
  void SetDeformMode(Bool on) { enabled_ = on; }
  // The object's visibility in renders: MODE_ON, MODE_OFF, or MODE_UNDEF
  // (as its parent).
  Int32 GetRenderMode() const { return render_mode_; }
  void SetRenderMode(Int32 mode) { render_mode_ = mode; }

  // --- Caches ---------------------------------------------------------------
  // What the host built for a generator at the last evaluation; null when
  // it built nothing. `hh` is the host's hierarchy help (unused here).
  BaseObject* GetCache(HierarchyHelp* /*hh*/ = nullptr) const { return cache_.get(); }
  // The deformed copy of a deformed object; null when nothing deforms it.
  BaseObject* GetDeformCache() const { return deform_cache_.get(); }
  // The object whose cache (or deform cache) holds this object, directly or
  // below the cache's top object; null for an object of a document's lists.
  BaseObject* GetCacheParent() const;
  // The id a generator gives each object it builds, the same for the same
  // part at every rebuild; 0 when none was given.
  Int32 GetUniqueIP() const { return unique_ip_; }
  void SetUniqueIP(Int32 ip) { unique_ip_ = ip; }
  // Stand-in: the object takes the cache (freeing the one it had).
  void SetCache(BaseObject* cache);
  void SetDeformCache(BaseObject* cache);
  BaseDocument* GetDocument() const override;

  // Centre and half extent of the object's bounding box in object space:
  // from the points for a point object, else as set (zero by default).
  Vector GetMp() const;
  Vector GetRad() const;
  void SetBoundingBox(const Vector& mp, const Vector& rad) {
    mp_ = mp;
    rad_ = rad;
  }

  // The element count and the data of the object's first variable tag of
  // that type (Tpoint, Tpolygon, ...); 0 and null without one.
  Int32 GetTagDataCount(Int32 type) const;
  const void* GetTagDataR(Int32 type) const;
  void* GetTagDataW(Int32 type);

  // --- Scripted evaluation (stand-in) --------------------------------------
  // Run by BaseDocument::ExecutePasses with the document at its time: the
  // animation moves the object (its matrix, its points); a cache builder's
  // result becomes the object's cache or deform cache (null: none).
  using Animation = std::function<void(BaseObject& op, BaseDocument& doc)>;
  using CacheBuilder = std::function<BaseObject*(BaseObject& op, BaseDocument& doc)>;
  void SetAnimation(Animation f) { animation_ = std::move(f); }
  void SetCacheBuilder(CacheBuilder f) { cache_builder_ = std::move(f); }
  void SetDeformCacheBuilder(CacheBuilder f) { deform_builder_ = std::move(f); }
  void run_animation(BaseDocument& doc);
  void run_cache_builders(BaseDocument& doc);

  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 protected:
  explicit BaseObject(Int32 type) : BaseList2D(type), tags_(this) {}
  // Copies the data of the object's own class into a fresh object of its
  // type (tags, children and caches are copied by GetClone).
  virtual void copy_object_data_to(BaseObject* dest) const { (void)dest; }

 private:
  // A new object of the type's class, without tags or plug-in data.
  static BaseObject* make(Int32 type);
  void adopt_cache(std::unique_ptr<BaseObject>& slot, BaseObject* cache);

  GeListHead tags_;
  Bool enabled_ = true;
  Int32 render_mode_ = 2;
  Matrix ml_;
  std::unique_ptr<BaseObject> cache_;
  std::unique_ptr<BaseObject> deform_cache_;
  // Set on the top object of a cache: the object that holds the cache.
  BaseObject* cache_owner_ = nullptr;
  Int32 unique_ip_ = 0;
  Vector mp_, rad_;
  Animation animation_;
  CacheBuilder cache_builder_;
  CacheBuilder deform_builder_;
};

class BaseTag : public BaseList2D {
 public:
  // A new tag; the host's own data tags come as their classes (variable
  // tags, uvw, selection and texture tags).
  static BaseTag* Alloc(Int32 type);
  static void Free(BaseTag*& tag) {
    delete tag;
    tag = nullptr;
  }
  ~BaseTag() override;

  BaseTag* GetNext() const { return static_cast<BaseTag*>(GeListNode::GetNext()); }
  BaseTag* GetPred() const { return static_cast<BaseTag*>(GeListNode::GetPred()); }
  // The object the tag sits on; null when it sits on none.
  BaseObject* GetObject() const;

  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 protected:
  explicit BaseTag(Int32 type) : BaseList2D(type) {}
  // Copies the data of the tag's own kind into a fresh tag of its type.
  virtual void copy_data_to(BaseTag* dest) const { (void)dest; }

 private:
  static BaseTag* make(Int32 type);
};

// A tag that holds one array of fixed-size elements: points (Tpoint,
// Vector), polygons (Tpolygon, CPolygon), vertex weights (Tvertexmap,
// Float32), texture coordinates (Tuvw, UVWStruct), particles (Tparticle,
// Particle).
class VariableTag : public BaseTag {
 public:
  static VariableTag* Alloc(Int32 type, Int32 count);
  Int32 GetDataCount() const { return count_; }
  const void* GetDataAddressR() const { return data_.empty() ? nullptr : data_.data(); }
  void* GetDataAddressW() { return data_.empty() ? nullptr : data_.data(); }
  // Stand-in: new elements are zero.
  void Resize(Int32 count);
  // Bytes of one element of a variable tag type (0 for other types).
  static size_t element_size(Int32 type);

 protected:
  friend class BaseTag;
  explicit VariableTag(Int32 type) : BaseTag(type) {}
  void copy_data_to(BaseTag* dest) const override;

 private:
  std::vector<unsigned char> data_;
  Int32 count_ = 0;
};

// The base of object plug-ins: the node operations, then the object's own.
class ObjectData : public NodeData {
 public:
  virtual void GetDimension(BaseObject* /*op*/, Vector* mp, Vector* rad) {
    *mp = Vector();
    *rad = Vector();
  }
  virtual DRAWRESULT Draw(BaseObject* /*op*/, DRAWPASS /*drawpass*/, BaseDraw* /*bd*/, BaseDrawHelp* /*bh*/) { return DRAWRESULT::OK; }
  virtual Bool AddToExecution(BaseObject* /*op*/, PriorityList* /*list*/) { return false; }
  virtual EXECUTIONRESULT Execute(BaseObject* /*op*/, BaseDocument* /*doc*/, BaseThread* /*bt*/, Int32 /*priority*/,
                                  EXECUTIONFLAGS /*flags*/) {
    return EXECUTIONRESULT::OK;
  }
  virtual void ModifyParticles(BaseObject* /*op*/, Particle* /*pp*/, BaseParticle* /*ss*/, Int32 /*pcnt*/, Float /*diff*/) {}
  virtual Int32 GetHandleCount(BaseObject* /*op*/) { return 0; }
  virtual void GetHandle(BaseObject* /*op*/, Int32 /*i*/, HandleInfo& /*info*/) {}
  virtual void SetHandle(BaseObject* /*op*/, Int32 /*i*/, Vector /*p*/, const HandleInfo& /*info*/) {}
};

// The object-plug-in base as extended by the particle plug-in kit: three
// operations for its particle modifiers. The kit calls ModifyXP once per
// particle source (an emitter) of a step; its answer says whether the
// modifier did its work.
class XPModifierObject2 : public ObjectData {
 public:
  virtual Bool XPModifierFlags() { return true; }
  virtual void XPModifierInit() {}
  virtual Bool ModifyXP(BaseDocument* /*doc*/, BaseObject* /*op*/, void* /*unused*/, BaseObject* /*source*/) {
    return false;
  }
};

// The base of tag plug-ins.
class TagData : public NodeData {
 public:
  virtual Bool Draw(BaseTag* /*tag*/, BaseObject* /*op*/, BaseDraw* /*bd*/, BaseDrawHelp* /*bh*/) { return true; }
  virtual EXECUTIONRESULT Execute(BaseTag* /*tag*/, BaseDocument* /*doc*/, BaseObject* /*op*/, BaseThread* /*bt*/, Int32 /*priority*/,
                                  EXECUTIONFLAGS /*flags*/) {
    return EXECUTIONRESULT::OK;
  }
};
