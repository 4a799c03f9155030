#pragma once
// The particle source of an object group: the particle-emitting objects
// that the group's scene walk met, read at every step into one particle
// system by the readers of their kinds (particle_readers).
#include <vector>

#include "Core/math/vector.h"
#include "Core/simulation/simulation_object.h"
#include "c4d.h"

class C4DParticleSimObject : public vlx::ParticleSimulationObject {
 public:
  C4DParticleSimObject(vlx::SimulationObjectGroup* owner, std::vector<BaseObject*> particle_sources);

  // The current transform, then the particles of every source: the host's
  // emitters first, then the library emitters, the module's groups and the
  // simulator's objects, each kind in source order. The system is sized
  // once for all of them; channels that a kind does not write hold 0 in
  // its slots.
  void update() override;

  std::vector<BaseObject*> sources;
  // The velocity of the fastest active particle (scene units per second).
  vlx::VectorT<float, 3> fastest_velocity{{0.0f, 0.0f, 0.0f}};
};
