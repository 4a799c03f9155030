#pragma once
// Stand-in of the host SDK: scene objects, their tags, and the bases of
// object and tag plug-ins.
#include "c4d_baselist.h"

class BaseDraw;
class BaseDrawHelp;
class BaseParticle;
class BaseThread;
class BaseTag;
class Particle;
class PriorityList;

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

  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 private:
  explicit BaseObject(Int32 type) : BaseList2D(type), tags_(this) {}
  GeListHead tags_;
  Bool enabled_ = true;
  Matrix ml_;
};

class BaseTag : public BaseList2D {
 public:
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

 private:
  explicit BaseTag(Int32 type) : BaseList2D(type) {}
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
// operations for its particle modifiers.
class XPModifierObject2 : public ObjectData {
 public:
  virtual Bool XPModifierFlags() { return true; }
  virtual void XPModifierInit() {}
  virtual void ModifyXP(BaseObject* /*op*/, BaseDocument* /*doc*/, void* /*particles*/, Int32 /*count*/) {}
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
