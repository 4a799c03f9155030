/*
 * Gives bounds-checked access to an emitter's particle records, and lets a geometry object answer
 * requests for its particle groups. The records live in the emitter's particle tag, whose size
 * limits every access.
 */
#include "c4d_particles.h"

// Negative means no count was set, so a reported 0 is honoured.
Int32 ParticleObject::GetParticleCount() const { return reported_ >= 0 ? reported_ : GetTagDataCount(Tparticle); }

const Particle* ParticleObject::GetParticleR(const BaseTag* ptag, Int32 i) const {
  // Tags of this type are variable tags (BaseTag::Alloc).
  if (!ptag || ptag->GetType() != Tparticle) return nullptr;
  const auto* tag = static_cast<const VariableTag*>(ptag);
  // Checked against the tag, not the reported count: with 10 reported and 4 records, index 7 gives
  // null.
  if (i < 0 || i >= tag->GetDataCount()) return nullptr;
  return static_cast<const Particle*>(tag->GetDataAddressR()) + i;
}

void ParticleObject::SetParticleCount(Int32 n) {
  if (auto* tag = static_cast<VariableTag*>(GetTag(Tparticle))) tag->Resize(n);
}

Particle* ParticleObject::GetParticleW(Int32 i) {
  auto* p = static_cast<Particle*>(GetTagDataW(Tparticle));
  return p && i >= 0 && i < GetTagDataCount(Tparticle) ? p + i : nullptr;
}

C4DAtom* BaseSceneHook::GetClone(COPYFLAGS flags, AliasTrans* trn) const {
  auto* h = new BaseSceneHook(GetType());
  return finished_clone(h, copy_base_to(h, flags, trn));
}

TP_MasterSystem::~TP_MasterSystem() = default;

TP_PGroup* TP_MasterSystem::add_group() {
  groups_.push_back(std::make_unique<TP_PGroup>());
  return groups_.back().get();
}

Bool TPGeometryObject::Message(Int32 type, void* data) {
  if (type == ID_THINKINGPARTICLES && data) {
    auto* request = static_cast<TPGroupRequest*>(data);
    // Groups are appended to the caller's list without clearing it; other requests go on to the
    // base class.
    if (request->kind == kTPGroupRequestKind && request->groups) {
      for (TP_PGroup* g : shown_) request->groups->Append(g);
      return true;
    }
  }
  return BaseObject::Message(type, data);
}
