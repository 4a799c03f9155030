#pragma once
// The particle sources of the scene and their readers: the host's particle
// emitters, the emitters of the particle emitters' library, the groups of
// the host's particle module that a geometry object shows, and the objects
// of the fluid simulator's library. An iterator walks one source; a reader
// walks the sources of its kind in order and writes their particles into
// its share of a particle system as named channels ("active", "position.x"
// ... "velocity.z", "age", and for some kinds "mass" and "size"), growing
// the boxes and the fastest velocity of the system's active particles.
//
// A missing library, or a missing entry of one, gives the entry's empty
// result: no text, no particles, a null array, false.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"
#include "Core/math/vector.h"
#include "c4d.h"
#include "vendor_particle_libraries.h"

// The address of a library's entry at a byte offset of its table; null when
// the library is not installed, its table is too short or the entry empty.
template <class Entry>
Entry library_entry(Int32 library_id, Int32 offset) {
  C4DLibrary* lib = CheckLib(library_id, offset + Int32(sizeof(Entry)), nullptr);
  if (!lib) return nullptr;
  Entry e = nullptr;
  std::memcpy(&e, reinterpret_cast<const char*>(lib) + offset, sizeof e);
  return e;
}

// True when the particle emitters' library answers its text entry with a
// text that is not empty.
bool xparticles_library_ready();

// The boxes (scene coordinates) and the fastest velocity of the active
// particles that every reader of one update grows.
struct ParticleBounds {
  vlx::AABBoxT<float, 3> current;
  vlx::AABBoxT<float, 3> previous;
  vlx::VectorT<float, 3> fastest{{0.0f, 0.0f, 0.0f}};
  float fastest_speed2 = 0.0f;

  // An active particle at p moving at v: the current box grows by p, the
  // previous one by p - k v; a strictly faster velocity becomes the fastest.
  void add(const vlx::VectorT<float, 3>& p, const vlx::VectorT<float, 3>& v, float k) {
    current.expand(p);
    previous.expand(p - v * k);
    const float s2 = dot(v, v);
    if (s2 > fastest_speed2) {
      fastest_speed2 = s2;
      fastest = v;
    }
  }
};

// One reader's slots of a particle system: first .. first + count - 1. The
// reader records the channels it wrote for every slot of its share.
struct ParticleShare {
  size_t first = 0;
  size_t count = 0;
  std::vector<std::string> written;
};

// A host emitter: its particle tag, its particle count and the position of
// the walk.
class C4DParticleIterator {
 public:
  explicit C4DParticleIterator(BaseObject* emitter_object);
  BaseTag* particle_tag = nullptr;
  int32_t count = 0;
  int32_t next_index = 0;
  const Particle* particle = nullptr;
  BaseObject* emitter = nullptr;
};

// An emitter of the particle emitters' library and its particle read last.
class XPParticleIterator {
 public:
  explicit XPParticleIterator(BaseObject* emitter_object) : emitter(emitter_object) {}
  BaseObject* emitter = nullptr;
  xp::Handle particle = nullptr;
};

// The groups that a particle geometry object shows, asked of it at
// construction, and the position of the walk through them.
class TPParticleIterator {
 public:
  TPParticleIterator(BaseObject* geometry, TP_MasterSystem* master_system);
  TPParticleIterator(const TPParticleIterator&) = delete;
  TPParticleIterator& operator=(const TPParticleIterator&) = delete;

  TPGroupRequest request;
  TP_PGroupArray groups;
  TP_MasterSystem* master = nullptr;
  int32_t group_count = 0;
  int32_t next_group = 0;
  int32_t particle_id = -1;
  int32_t total = 0;
  TP_PGroup* group = nullptr;
  TP_PHandle handle = nullptr;
  BaseDocument* document = nullptr;
};

// An object of the fluid simulator's library: its arrays (null when not
// available), through the pointer interface or copied into owned buffers.
class RFParticleIterator {
 public:
  enum class Interface { kPointer, kCopy };
  RFParticleIterator(BaseObject* object, Interface kind);
  uint64_t count = 0;
  const Vector32* positions = nullptr;
  const Vector32* velocities = nullptr;
  const Float32* ages = nullptr;
  const Float32* masses = nullptr;
  std::vector<Vector32> position_buffer;
  std::vector<Vector32> velocity_buffer;
  std::vector<Float32> age_buffer;
  std::vector<Float32> mass_buffer;
  uint64_t cursor = 0;
};

using HostParticleSources = std::vector<std::shared_ptr<C4DParticleIterator>>;
using XPParticleSources = std::vector<std::shared_ptr<XPParticleIterator>>;
using TPParticleSources = std::vector<std::shared_ptr<TPParticleIterator>>;
using RFParticleSources = std::vector<std::shared_ptr<RFParticleIterator>>;

// The particle count of each kind's sources.
size_t particle_count(const HostParticleSources& sources);
size_t particle_count(const XPParticleSources& sources);
size_t particle_count(const TPParticleSources& sources);
size_t particle_count(const RFParticleSources& sources);

// Each reader fills its share (the system already holds every share),
// every particle of every source in order, one per slot; slots its sources
// leave empty get "active" 0. k is the step's length in scene seconds:
// the previous box takes each active particle k seconds back.
//
// Host emitters: active = alive and visible; missing records count as
// inactive zeros. Library emitters: every particle active, with mass and
// size. Module groups: active = alive; the age in seconds. Simulator
// objects: every particle with a position active (without a velocity it
// stands still), positions and velocities times 100 (its metres to scene
// units); the channels of arrays that no source has are not made, the
// slots of a source without an array that another has are 0.
void read_host_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                         const HostParticleSources& sources, float k);
void read_xp_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                       const XPParticleSources& sources, float k);
void read_tp_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                       const TPParticleSources& sources, float k);
void read_rf_particles(vlx::ParticleSystem& system, ParticleShare& share, ParticleBounds& bounds,
                       const RFParticleSources& sources, float k);
