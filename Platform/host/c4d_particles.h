#pragma once
// Stand-in of the host SDK: the host's particle emitter with its particle
// records, the document's scene hooks, and the host's particle module: its
// master system (the document's scene hook of that id), particle groups
// and the particle geometry object that shows groups in the scene.
#include <vector>

#include "c4d_baseobject.h"

// Flags of a particle record.
enum : Int32 { PARTICLEFLAGS_VISIBLE = 1, PARTICLEFLAGS_ALIVE = 2 };

// One particle of an emitter: its position `off`, the axes v1 and v3 of its
// alignment and its velocity v2 (scene units per second), its age t in
// seconds and its flags.
class Particle {
 public:
  Vector off;
  Vector v1;
  Vector v2;
  Vector v3;
  Float t = 0.0;
  Int32 bits = 0;
};

// What a particle modifier adds to a particle in a step: a velocity
// (scene units per second) and the number of modifiers that contributed.
class BaseParticle {
 public:
  Vector v;
  Int32 count = 0;
};

// The host's particle emitter (Oparticle); its particles are the records of
// its Tparticle tag.
class ParticleObject : public BaseObject {
 public:
  // The emitter's particle count: its particle tag's count, unless the
  // stand-in was told to report another (set_reported_count).
  Int32 GetParticleCount() const;
  // Record i of the particle tag; null for a missing tag or an index beyond
  // its records.
  const Particle* GetParticleR(const BaseTag* ptag, Int32 i) const;
  // Stand-in: sizes the particle tag (new records zero).
  void SetParticleCount(Int32 n);
  Particle* GetParticleW(Int32 i);
  void set_reported_count(Int32 n) { reported_ = n; }

 protected:
  friend class BaseObject;
  ParticleObject() : BaseObject(Oparticle) {}
  void copy_object_data_to(BaseObject* dest) const override {
    static_cast<ParticleObject*>(dest)->reported_ = reported_;
  }

 private:
  Int32 reported_ = -1;
};

// A document's scene hook: a node of its own that a module keeps per
// document.
class BaseSceneHook : public BaseList2D {
 public:
  C4DAtom* GetClone(COPYFLAGS flags, AliasTrans* trn) const override;

 protected:
  explicit BaseSceneHook(Int32 type) : BaseList2D(type) {}
};

// Ids of the host's particle module: its library and scene hook, the
// geometry object, and the request that asks a geometry object for the
// groups it shows (a message of the module's id with a TPGroupRequest).
enum : Int32 {
  ID_THINKINGPARTICLES = 1001428,
  Otpgeometry = 1001414,
  kTPGroupRequestKind = 1000006,
};

// A particle of a group, in the group's order; a null handle ends the group.
class TP_PGroup;
using TP_PHandle = const Int32*;

class TP_PGroup {
 public:
  Int32 NumParticles() const { return Int32(ids_.size()); }
  TP_PHandle GetFirst() const { return ids_.empty() ? nullptr : ids_.data(); }
  TP_PHandle GetNext(TP_PHandle h) const {
    return h && h + 1 < ids_.data() + ids_.size() ? h + 1 : nullptr;
  }
  static Int32 GetParticleId(TP_PHandle h) { return h ? *h : -1; }
  // Stand-in.
  void add(Int32 id) { ids_.push_back(id); }

 private:
  std::vector<Int32> ids_;
};

// The groups a geometry object shows.
class TP_PGroupArray {
 public:
  Int32 GetCount() const { return Int32(groups_.size()); }
  TP_PGroup* GetIndex(Int32 i) const { return i >= 0 && i < GetCount() ? groups_[size_t(i)] : nullptr; }
  void Append(TP_PGroup* g) { groups_.push_back(g); }

 private:
  std::vector<TP_PGroup*> groups_;
};

class TP_MasterSystem;

// A particle's spin: the unit axis and the spin about it.
struct TP_Spin {
  Float x = 0.0, y = 0.0, z = 0.0;
  Float value = 0.0;
};

// A particle as node graphs pass it (a custom value of data type
// ID_TP_DATA_TYPE_PARTICLE): its id first.
enum : Int32 { ID_TP_DATA_TYPE_PARTICLE = 1001395 };
class GvParticleData : public CustomDataType {
 public:
  explicit GvParticleData(Int32 particle = -1) : id(particle) {}
  CustomDataType* Clone() const override { return new GvParticleData(*this); }
  Int32 id;
};

struct TPGroupRequest {
  Int32 kind = kTPGroupRequestKind;
  TP_MasterSystem* master = nullptr;
  TP_PGroupArray* groups = nullptr;
};

// The particles of a document, by id.
class TP_MasterSystem : public BaseSceneHook {
 public:
  static TP_MasterSystem* Alloc() { return new TP_MasterSystem; }
  ~TP_MasterSystem() override;

  Bool Alive(Int32 id) const { return valid(id) && particles_[size_t(id)].alive; }
  Vector Position(Int32 id) const { return valid(id) ? particles_[size_t(id)].position : Vector(); }
  Vector Velocity(Int32 id) const { return valid(id) ? particles_[size_t(id)].velocity : Vector(); }
  BaseTime Age(Int32 id) const { return valid(id) ? particles_[size_t(id)].age : BaseTime(); }
  Float Mass(Int32 id) const { return valid(id) ? particles_[size_t(id)].mass : 0.0; }
  Float Size(Int32 id) const { return valid(id) ? particles_[size_t(id)].size : 0.0; }
  Int32 NumParticles() const { return Int32(particles_.size()); }
  void SetVelocity(Int32 id, const Vector& v) {
    if (valid(id)) particles_[size_t(id)].velocity = v;
  }
  void SetSpin(Int32 id, const TP_Spin& spin) {
    if (!valid(id)) return;
    if (spins_.size() < particles_.size()) spins_.resize(particles_.size());
    spins_[size_t(id)] = spin;
  }

  // --- Stand-in ---------------------------------------------------------------
  struct Record {
    bool alive = true;
    Vector position;
    Vector velocity;
    BaseTime age;
    Float mass = 1.0;
    Float size = 1.0;
  };
  // A new particle; its id.
  Int32 add(const Record& r) {
    particles_.push_back(r);
    return Int32(particles_.size()) - 1;
  }
  Record& record(Int32 id) { return particles_[size_t(id)]; }
  // The spin last set (zero before).
  TP_Spin spin(Int32 id) const { return size_t(id) < spins_.size() ? spins_[size_t(id)] : TP_Spin(); }
  // A new group, owned by the system.
  TP_PGroup* add_group();

 private:
  TP_MasterSystem() : BaseSceneHook(ID_THINKINGPARTICLES) {}
  bool valid(Int32 id) const { return id >= 0 && size_t(id) < particles_.size(); }
  std::vector<Record> particles_;
  std::vector<TP_Spin> spins_;
  std::vector<std::unique_ptr<TP_PGroup>> groups_;
};

// The geometry object of the particle module (Otpgeometry): it answers the
// group request with the groups it shows.
class TPGeometryObject : public BaseObject {
 public:
  Bool Message(Int32 type, void* data = nullptr) override;
  // Stand-in.
  void show_group(TP_PGroup* g) { shown_.push_back(g); }

 protected:
  friend class BaseObject;
  TPGeometryObject() : BaseObject(Otpgeometry) {}
  void copy_object_data_to(BaseObject* dest) const override { static_cast<TPGeometryObject*>(dest)->shown_ = shown_; }

 private:
  std::vector<TP_PGroup*> shown_;
};
