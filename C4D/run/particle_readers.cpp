/*
 * Copies particles from four kinds of host and plug-in sources into the float channels of a
 * particle system. Iterators gather what a source offers, the particle_count overloads add up the
 * slots needed, and each reader then fills one share of the system: it opens its channels, writes
 * one slot per particle and clears the slots left over. Particles that count as active also extend
 * the bounds. The host and group-based readers continue from positions kept in their iterators, so
 * these serve for one pass, while the other two readers start over on each call.
 */
#include "C4D/run/particle_readers.h"

#include <algorithm>
#include <cstring>

#include "Core/simulation/channel_names.h"

namespace {

using Vec3f = vlx::VectorT<float, 3>;

constexpr const char* kActive = "active";
constexpr const char* kPosition[3] = {"position.x", "position.y", "position.z"};
constexpr const char* kVelocity[3] = {"velocity.x", "velocity.y", "velocity.z"};
constexpr const char* kAge = "age";
constexpr const char* kMass = "mass";
constexpr const char* kSize = "size";

// The channels of one reader's share, as plain arrays from its first slot.
struct Channels {
  // A null pointer means that the channel was not opened for this reader; `active` is opened for
  // all of them.
  float* active = nullptr;
  float* position[3] = {};
  float* velocity[3] = {};
  float* age = nullptr;
  float* mass = nullptr;
  float* size = nullptr;
};

// Notes the name in the share's list of written channels and returns a pointer to the share's
// first slot: with `first` at 100, index 3 is element 103 of the channel. The pointer holds only
// while the channel's storage stays in place.
float* share_of(vlx::ParticleSystem& system, ParticleShare& share, const char* name) {
  share.written.emplace_back(name);
  return system.channel(name)->cpu().data() + share.first;
}

// Looks up or makes the channels, in the order active, positions,
// velocities, age, mass, size.
Channels open_channels(vlx::ParticleSystem& system, ParticleShare& share, bool positions, bool velocities, bool age,
                       bool mass, bool size) {
  Channels c;
  c.active = share_of(system, share, kActive);
  if (positions)
    for (int a = 0; a < 3; ++a) c.position[a] = share_of(system, share, kPosition[a]);
  if (velocities)
    for (int a = 0; a < 3; ++a) c.velocity[a] = share_of(system, share, kVelocity[a]);
  if (age) c.age = share_of(system, share, kAge);
  if (mass) c.mass = share_of(system, share, kMass);
  if (size) c.size = share_of(system, share, kSize);
  return c;
}

// The flag is stored as the bits of an unsigned integer inside a float channel. An active slot
// therefore doesn't read as 1.0f but as a tiny denormal number, and has to be tested by its bits.
void set_active(float* active, size_t i, bool on) {
  const uint32_t v = on ? 1u : 0u;
  std::memcpy(active + i, &v, sizeof v);
}

// Into the channels that are open.
void write_vectors(const Channels& c, size_t i, const Vec3f& p, const Vec3f& v) {
  for (int a = 0; a < 3; ++a) {
    // The tests matter for sources that offer no positions or no velocities, whose channels stay
    // closed.
    if (c.position[a]) c.position[a][i] = p[a];
    if (c.velocity[a]) c.velocity[a][i] = v[a];
  }
}

// Slots from i to the end of the share: inactive, every value 0.
void clear_rest(const Channels& c, size_t i, size_t count) {
  // The range is half open, so (i, i + 1) clears a single slot and i equal to count clears
  // nothing. Without this, unused slots would keep whatever the channel held before.
  for (; i < count; ++i) {
    set_active(c.active, i, false);
    for (float* const* ch : {c.position, c.velocity})
      for (int a = 0; a < 3; ++a)
        if (ch[a]) ch[a][i] = 0.0f;
    for (float* ch : {c.age, c.mass, c.size})
      if (ch) ch[i] = 0.0f;
  }
}

Vec3f to_float(const Vector& v) { return {{float(v.x), float(v.y), float(v.z)}}; }

// The entries of the particle emitters' library, looked up once per read.
struct XPEntries {
  // Each entry is looked up on its own and may be null, so the reader tests every one before
  // calling it.
  xp::CountEntry count = library_entry<xp::CountEntry>(xp::kLibraryId, xp::kCount);
  xp::FirstEntry first = library_entry<xp::FirstEntry>(xp::kLibraryId, xp::kFirst);
  xp::NextEntry next = library_entry<xp::NextEntry>(xp::kLibraryId, xp::kNext);
  xp::VectorEntry position = library_entry<xp::VectorEntry>(xp::kLibraryId, xp::kPosition);
  xp::VectorEntry velocity = library_entry<xp::VectorEntry>(xp::kLibraryId, xp::kVelocity);
  xp::ValueEntry age = library_entry<xp::ValueEntry>(xp::kLibraryId, xp::kAge);
  xp::ValueEntry mass = library_entry<xp::ValueEntry>(xp::kLibraryId, xp::kMass);
  xp::ValueEntry size = library_entry<xp::ValueEntry>(xp::kLibraryId, xp::kSize);
};

}  // namespace

// Being able to find the entry is not enough: the library must also answer with a text that isn't
// empty.
bool xparticles_library_ready() {
  const auto text = library_entry<xp::TextEntry>(xp::kLibraryId, xp::kText);
  if (!text) return false;
  String s;
  text(s);
  return s.IsPopulated();
}

// --- Iterators ---------------------------------------------------------------------

C4DParticleIterator::C4DParticleIterator(BaseObject* emitter_object) : emitter(emitter_object) {
  // The cast happens only after the type check. Any other object, or null, leaves a count of 0, so
  // the reader takes nothing from it.
  auto* po = emitter && emitter->GetType() == Oparticle ? static_cast<ParticleObject*>(emitter) : nullptr;
  particle_tag = emitter ? emitter->GetTag(Tparticle, 0) : nullptr;
  count = po ? std::max(0, po->GetParticleCount()) : 0;
}

TPParticleIterator::TPParticleIterator(BaseObject* geometry, TP_MasterSystem* master_system) : master(master_system) {
  document = geometry ? geometry->GetDocument() : nullptr;
  request.master = master;
  request.groups = &groups;
  // The geometry object fills `groups` while it handles this message, so the count may be read
  // only afterwards. The request holds the address of this iterator's own `groups`; a plain copy
  // of the iterator would still refer to the original.
  if (geometry) geometry->Message(ID_THINKINGPARTICLES, &request);
  group_count = groups.GetCount();
  // Null groups add nothing to the total, and the reader passes over them as well.
  for (int32_t g = 0; g < group_count; ++g)
    if (TP_PGroup* pg = groups.GetIndex(g)) total += pg->NumParticles();
}

RFParticleIterator::RFParticleIterator(BaseObject* object, Interface kind) {
  // The library offers two ways in. This one borrows arrays that the library owns; the other
  // copies into buffers owned by the iterator. Both end in the same pointers, so the reader
  // needn't know which was used.
  if (kind == Interface::kPointer) {
    if (auto n = library_entry<rf::CountEntry>(rf::kLibraryId, rf::kPointerCount)) count = n(object);
    const Vector32* p = nullptr;
    const Vector32* v = nullptr;
    // The pointers go through locals and are taken over only when the call succeeds, so a failed
    // call can't leave half-set arrays behind.
    if (auto arrays = library_entry<rf::ArraysEntry>(rf::kLibraryId, rf::kPointerArrays); arrays && arrays(object, &p, &v)) {
      positions = p;
      velocities = v;
    }
    if (auto a = library_entry<rf::ArrayEntry>(rf::kLibraryId, rf::kPointerAges)) ages = a(object);
    if (auto m = library_entry<rf::ArrayEntry>(rf::kLibraryId, rf::kPointerMasses)) masses = m(object);
    return;
  }
  if (auto n = library_entry<rf::CountEntry>(rf::kLibraryId, rf::kCopyCount)) count = n(object);
  // The buffers get their full size before the library writes into them, and must not be resized
  // later, because the pointers set below lead into them.
  position_buffer.assign(count, Vector32());
  velocity_buffer.assign(count, Vector32());
  age_buffer.assign(count, 0.0f);
  mass_buffer.assign(count, 0.0f);
  if (auto copy = library_entry<rf::CopyVectorsEntry>(rf::kLibraryId, rf::kCopyVectors);
      copy && copy(object, position_buffer.data(), velocity_buffer.data())) {
    // Set only after a successful copy; otherwise the zero-filled buffer would pass for real
    // positions, and every particle would sit at the origin.
    positions = position_buffer.data();
    velocities = velocity_buffer.data();
  }
  if (auto copy = library_entry<rf::CopyFloatsEntry>(rf::kLibraryId, rf::kCopyAges); copy && copy(object, age_buffer.data()))
    ages = age_buffer.data();
  if (auto copy = library_entry<rf::CopyFloatsEntry>(rf::kLibraryId, rf::kCopyMasses);
      copy && copy(object, mass_buffer.data()))
    masses = mass_buffer.data();
}

// --- Counts --------------------------------------------------------------------------

size_t particle_count(const HostParticleSources& sources) {
  size_t n = 0;
  // A negative count is raised to 0 before the conversion, since as a size_t it would turn into an
  // enormous number.
  for (const auto& s : sources) n += size_t(std::max(0, s->count));
  return n;
}

size_t particle_count(const XPParticleSources& sources) {
  // The number is asked from the library at this moment, not stored in the iterator. The reader is
  // bounded by the share, so a count that changes in between can't make it write past the end.
  // Without the entry the result is 0.
  const auto count = library_entry<xp::CountEntry>(xp::kLibraryId, xp::kCount);
  size_t n = 0;
  if (count)
    for (const auto& s : sources) n += size_t(std::max(0, count(s->emitter)));
  return n;
}

size_t particle_count(const TPParticleSources& sources) {
  size_t n = 0;
  // Dead particles are included, because the reader gives them a slot too and only marks it
  // inactive.
  for (const auto& s : sources) n += size_t(std::max(0, s->total));
  return n;
}

size_t particle_count(const RFParticleSources& sources) {
  size_t n = 0;
  for (const auto& s : sources) n += size_t(s->count);
  return n;
}

// --- Readers -----------------------------------------------------------------------------

void read_host_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                         const HostParticleSources& sources, float k) {
  // Mass and size are not opened, as nothing is read for them here.
  const Channels c = open_channels(system, share, true, true, true, false, false);
  size_t i = 0;
  for (const auto& s : sources) {
    const auto* emitter = s->emitter && s->emitter->GetType() == Oparticle ? static_cast<ParticleObject*>(s->emitter)
                                                                           : nullptr;
    // Source index and slot advance together, also through `continue`. With a share of 10 and
    // sources of 4 and 3 particles, slots 0 to 3 and 4 to 6 are filled and 7 to 9 are cleared at
    // the end.
    for (; s->next_index < s->count && i < share.count; ++s->next_index, ++i) {
      s->particle = emitter ? emitter->GetParticleR(s->particle_tag, s->next_index) : nullptr;
      if (!s->particle) {
        // A particle that can't be read still uses up its slot, so the slots stay in step with the
        // counted particles.
        clear_rest(c, i, i + 1);
        continue;
      }
      const Particle& p = *s->particle;
      const Vec3f pos = to_float(p.off), vel = to_float(p.v2);
      // Both flags are needed. A hidden or dead particle still has its values written, but it
      // doesn't extend the bounds.
      const bool active = (p.bits & PARTICLEFLAGS_ALIVE) && (p.bits & PARTICLEFLAGS_VISIBLE);
      set_active(c.active, i, active);
      write_vectors(c, i, pos, vel);
      c.age[i] = float(p.t);
      if (active) bounds.add(pos, vel, k);
    }
  }
  clear_rest(c, i, share.count);
}

void read_xp_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                       const XPParticleSources& sources, float k) {
  const Channels c = open_channels(system, share, true, true, true, true, true);
  const XPEntries lib;
  size_t i = 0;
  // Without both entries the list can't be walked, and the whole share is cleared below.
  if (lib.first && lib.next) {
    for (const auto& s : sources) {
      for (s->particle = lib.first(s->emitter); s->particle && i < share.count; s->particle = lib.next(s->particle), ++i) {
        // Both start as zero vectors and stay so when the library lacks the matching entry.
        Vector p, v;
        if (lib.position) lib.position(p, s->particle);
        if (lib.velocity) lib.velocity(v, s->particle);
        const Vec3f pos = to_float(p), vel = to_float(v);
        set_active(c.active, i, true);
        write_vectors(c, i, pos, vel);
        c.age[i] = lib.age ? float(lib.age(s->particle)) : 0.0f;
        c.mass[i] = lib.mass ? float(lib.mass(s->particle)) : 0.0f;
        c.size[i] = lib.size ? float(lib.size(s->particle)) : 0.0f;
        bounds.add(pos, vel, k);
      }
      // Leaves before the next source, whose loop would otherwise call `first` for nothing once
      // the share is full.
      if (i >= share.count) break;
    }
  }
  clear_rest(c, i, share.count);
}

void read_tp_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                       const TPParticleSources& sources, float k) {
  const Channels c = open_channels(system, share, true, true, true, true, true);
  size_t i = 0;
  for (const auto& s : sources) {
    const TP_MasterSystem* m = s->master;
    while (i < share.count) {
      // Each round takes one step through the groups. No current group means opening the next one
      // at its first particle; otherwise the handle moves on. Groups of 2, 0 and 1 particles give
      // two particles, pass over the empty group, give one more, and then the source is finished.
      if (!s->group) {
        if (s->next_group >= s->group_count) break;
        s->group = s->groups.GetIndex(s->next_group++);
        s->handle = s->group ? s->group->GetFirst() : nullptr;
      } else {
        s->handle = s->group->GetNext(s->handle);
      }
      if (!s->handle) {
        // The end of a group, an empty group and a null group all come here, so the next round
        // opens the following group without using a slot.
        s->group = nullptr;
        continue;
      }
      // The handle only serves to walk the group; the particle's values are asked from the master
      // system by this id. Without a master the slot is inactive and zero.
      const Int32 id = TP_PGroup::GetParticleId(s->handle);
      s->particle_id = id;
      const bool active = m && m->Alive(id);
      const Vec3f pos = m ? to_float(m->Position(id)) : Vec3f{{0.0f, 0.0f, 0.0f}};
      const Vec3f vel = m ? to_float(m->Velocity(id)) : Vec3f{{0.0f, 0.0f, 0.0f}};
      const BaseTime age = m ? m->Age(id) : BaseTime();
      set_active(c.active, i, active);
      write_vectors(c, i, pos, vel);
      // The time is a fraction in seconds, so 75 over 30 gives 2.5; a zero denominator gives 0 and
      // avoids the division.
      c.age[i] = age.GetDenominator() != 0.0 ? float(age.GetNumerator() / age.GetDenominator()) : 0.0f;
      c.mass[i] = m ? float(m->Mass(id)) : 0.0f;
      c.size[i] = m ? float(m->Size(id)) : 0.0f;
      if (active) bounds.add(pos, vel, k);
      ++i;
    }
  }
  clear_rest(c, i, share.count);
}

void read_rf_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                       const RFParticleSources& sources, float k) {
  // A channel is opened when at least one source can fill it. One that no source can fill is
  // neither touched nor listed as written.
  bool positions = false, velocities = false, ages = false, masses = false;
  for (const auto& s : sources) {
    positions = positions || s->positions;
    velocities = velocities || s->velocities;
    ages = ages || s->ages;
    masses = masses || s->masses;
  }
  const Channels c = open_channels(system, share, positions, velocities, ages, masses, false);
  const Vec3f zero{{0.0f, 0.0f, 0.0f}};
  size_t i = 0;
  for (const auto& s : sources) {
    // The cursor restarts at 0 here, so the same sources can be read again.
    for (s->cursor = 0; s->cursor < s->count && i < share.count; ++s->cursor, ++i) {
      const size_t j = size_t(s->cursor);
      // A particle without a position cannot be placed: inactive. One
      // without a velocity stands still.
      set_active(c.active, i, s->positions != nullptr);
      Vec3f pos = zero, vel = zero;
      // Positions and velocities are both scaled by 100: a library value of 1.5 is stored as 150.
      // Ages and masses are taken as they are.
      if (s->positions) pos = {{s->positions[j].x * 100.0f, s->positions[j].y * 100.0f, s->positions[j].z * 100.0f}};
      if (s->velocities)
        vel = {{s->velocities[j].x * 100.0f, s->velocities[j].y * 100.0f, s->velocities[j].z * 100.0f}};
      write_vectors(c, i, pos, vel);
      // The channel may be open because of another source; particles of a source without ages then
      // get 0.
      if (c.age) c.age[i] = s->ages ? s->ages[j] : 0.0f;
      if (c.mass) c.mass[i] = s->masses ? s->masses[j] : 0.0f;
      // Particles without positions were given the origin as a filler, which must not stretch the
      // bounds.
      if (s->positions) bounds.add(pos, vel, k);
    }
  }
  clear_rest(c, i, share.count);
}
