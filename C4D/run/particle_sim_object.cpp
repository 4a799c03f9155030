#include "C4D/run/particle_sim_object.h"

#include <algorithm>
#include <set>
#include <string>

#include "C4D/run/particle_readers.h"

C4DParticleSimObject::C4DParticleSimObject(vlx::SimulationObjectGroup* owner, std::vector<BaseObject*> particle_sources)
    : sources(std::move(particle_sources)) {
  group = owner;
}

namespace {

bool is_pointer_object(Int32 type) {
  return std::find(std::begin(rf::kPointerTypes), std::end(rf::kPointerTypes), type) != std::end(rf::kPointerTypes);
}

// The length of the step in scene seconds: the step's share of a frame step
// times the seconds of a frame at the run's first frame rate (0 for a frame
// step of no length or a rate of 0).
float scene_step_seconds(vlx::SimulationObjectContext* ctx) {
  if (!ctx) return 0.0f;
  const double frame_step = ctx->field_set().frame_duration();
  vlx::Rational rate = ctx->start_frame_rate();
  rate.normalize();
  if (!(frame_step != 0.0) || rate.num == 0 || rate.den == 0) return 0.0f;
  return float((ctx->step_duration() / frame_step) * (double(rate.den) / double(rate.num)));
}

}  // namespace

void C4DParticleSimObject::update() {
  ParticleSimulationObject::update();
  HostParticleSources host;
  XPParticleSources library;
  TPParticleSources module;
  RFParticleSources simulator;
  const bool library_ready = xparticles_library_ready();
  for (BaseObject* op : sources) {
    if (!op) continue;
    const Int32 type = op->GetType();
    if (type == Oparticle) {
      host.push_back(std::make_shared<C4DParticleIterator>(op));
    } else if (type == xp::kEmitterType) {
      if (library_ready) library.push_back(std::make_shared<XPParticleIterator>(op));
    } else if (type == Otpgeometry) {
      BaseObject* cache = op->GetCache();
      if (cache && cache->GetDown()) continue;  // the group walks its geometry
      BaseDocument* doc = op->GetDocument();
      BaseSceneHook* hook = doc ? doc->FindSceneHook(ID_THINKINGPARTICLES) : nullptr;
      if (hook && hook->GetType() == ID_THINKINGPARTICLES)
        module.push_back(std::make_shared<TPParticleIterator>(op, static_cast<TP_MasterSystem*>(hook)));
    } else if (is_pointer_object(type)) {
      simulator.push_back(std::make_shared<RFParticleIterator>(op, RFParticleIterator::Interface::kPointer));
    } else if (type == rf::kCopyType) {
      simulator.push_back(std::make_shared<RFParticleIterator>(op, RFParticleIterator::Interface::kCopy));
    }
  }

  // Every kind's particles are counted first, so that one resize holds
  // them all and no reader's resize drops what an earlier one wrote.
  ParticleShare shares[4];
  const size_t counts[4] = {host.empty() ? 0 : particle_count(host), library.empty() ? 0 : particle_count(library),
                            module.empty() ? 0 : particle_count(module),
                            simulator.empty() ? 0 : particle_count(simulator)};
  size_t total = 0;
  for (int kind = 0; kind < 4; ++kind) {
    shares[kind].first = total;
    shares[kind].count = counts[kind];
    total += counts[kind];
  }
  ParticleBounds b;
  if (total > 0) {
    particles.resize(total);
    const float k = scene_step_seconds(context());
    if (!host.empty()) read_host_particles(particles, shares[0], b, host, k);
    if (!library.empty()) read_xp_particles(particles, shares[1], b, library, k);
    if (!module.empty()) read_tp_particles(particles, shares[2], b, module, k);
    if (!simulator.empty()) read_rf_particles(particles, shares[3], b, simulator, k);
    // Slots of a kind that does not write a channel made by another.
    for (const auto& [name, field] : particles.channels()) {
      if (!field) continue;
      float* data = field->cpu().data();
      for (const ParticleShare& share : shares)
        if (share.count > 0 && std::find(share.written.begin(), share.written.end(), name) == share.written.end())
          std::fill(data + share.first, data + share.first + share.count, 0.0f);
    }
  }
  previous_bounds = b.previous;
  current_bounds = b.current;
  fastest_velocity = b.fastest;
}
