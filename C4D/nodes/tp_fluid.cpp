// The particle fluid node operator: moves the particles of the host's
// particle module with a container's cached fluid. The host calculates it
// once per particle; each living particle inside the frame is traced
// through the velocity for one time step, optionally stirred by curl-noise
// turbulence, and the fluid's part of its velocity is replaced by the new
// one (so that repeated evaluations do not add up); optionally its spin
// follows the fluid's curl.
#include "C4D/nodes/tp_fluid.h"

#include <algorithm>
#include <cmath>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/nodes/fluid_node_ids.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace {

// The noise's lookup offsets of the potential's three components.
constexpr float kPotentialOffset = 997.0f;

// The start of the cache's time by the container's start mode.
BaseTime start_time(const BaseContainer& bc, BaseDocument* doc) {
  switch (bc.GetInt32(kFcTimeRange, kTimeRangePreview)) {
    case kTimeRangeCustom: return bc.GetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0));
    case kTimeRangeDocument: return doc->GetMinTime();
    case kTimeRangePreview: return doc->GetLoopMinTime();
    // A mode other than the three known ones starts the cache's time at second 0.
    default: return BaseTime(0.0, 1.0);
  }
}

// The value of an input port, read through its calculation handler; `def`
// when any step fails.
template <class T>
T read_input(GvNode* node, Int32 id, GvRun* run, GvCalc* calc, T def) {
  // Once the handler is allocated, each path runs on to FreeCalculationHandler: the failures in
  // between only leave `ok` false. `ok` decides the result, not `out`, as a getter that fails may
  // already have written to `out`.
  GvValue* value = node->AllocCalculationHandler(id, calc, run, -1);
  if (!value) return def;
  T out = def;
  GvPort* port = value->Calculate(node, GV_PORT_INPUT, run, calc, 0, nullptr) ? value->GetPort(0) : nullptr;
  bool ok = false;
  if (port) {
    if constexpr (std::is_same_v<T, Bool>)
      ok = port->GetBool(out, run);
    else
      ok = port->GetFloat(out, run);
  }
  node->FreeCalculationHandler(value);
  return ok ? out : def;
}

}  // namespace

// The start frequency is the voxel length over the larger scale: with 0.1 m voxels and a larger
// scale of 0.8 m it is 0.125 cycles per voxel, one cycle in eight voxels. A negative voxel length
// or strength counts as 0.
TurbulenceScales turbulence_scales(double strength, double scale1, double scale2, double voxel_length,
                                   double period) {
  TurbulenceScales t;
  const double k = std::max(voxel_length, 0.0);
  const vlx::OctaveSpan span = vlx::turbulence_octave_span(scale1, scale2, k);
  const double hi = span.larger;
  if (hi > 0.0) {
    t.octaves = float(span.octaves);
    t.frequency = float(k / hi);
  } else {
    // Without a positive scale there is nothing to divide by; zero octaves make turbulence()
    // return a zero vector.
    t.octaves = 0.0f;
    t.frequency = 0.0f;
  }
  t.amplitude = float(std::max(strength, 0.0));
  t.rate = period > 0.0 ? float(1.0 / period) : 0.0f;
  return t;
}

// Treats three shifted lookups of one noise as the components of a vector potential and returns
// its curl, summed over the octaves. Just the six partial derivatives that a curl needs are
// accumulated.
vlx::VectorT<float, 3> PFluid::turbulence(const vlx::VectorT<float, 3>& p) const {
  vlx::VectorT<float, 3> c{{0.0f, 0.0f, 0.0f}};
  // The octave count is truncated: 2.9 gives two octaves, and anything below 1 gives no
  // turbulence.
  const int n = int(noise_octaves);
  if (n < 1) return c;
  const vlx::VectorT<float, 3> q{{p[0] * noise_frequency, p[1] * noise_frequency, p[2] * noise_frequency}};
  // Each component is shifted along a different axis. Looked up at the same point, the three would
  // have identical gradients and the potential would be one value repeated.
  vlx::VectorT<float, 3> p1{{q[0] + kPotentialOffset, q[1], q[2]}};
  vlx::VectorT<float, 3> p2{{q[0], q[1] + kPotentialOffset, q[2]}};
  vlx::VectorT<float, 3> p3{{q[0], q[1], q[2] + kPotentialOffset}};
  float a = noise_amplitude;
  float s1 = 0.0f, s2 = 0.0f, s3 = 0.0f, s4 = 0.0f, s5 = 0.0f, s6 = 0.0f;
  for (int octave = 0; octave < n; ++octave) {
    const vlx::VectorT<float, 3> g1 = noise.gradient(p1[0], p1[1], p1[2]);
    const vlx::VectorT<float, 3> g2 = noise.gradient(p2[0], p2[1], p2[2]);
    const vlx::VectorT<float, 3> g3 = noise.gradient(p3[0], p3[1], p3[2]);
    s1 += a * g1[1];
    s2 += a * g1[2];
    s3 += a * g2[0];
    s4 += a * g2[2];
    s5 += a * g3[0];
    s6 += a * g3[1];
    // The whole lookup point doubles, offset included, so the offset is 997 in the first octave,
    // 1994 in the second and 3988 in the third.
    for (int i = 0; i < 3; ++i) {
      p1[i] *= 2.0f;
      p2[i] *= 2.0f;
      p3[i] *= 2.0f;
    }
    // The gradients are weighted by this amplitude alone, without a factor for the doubled
    // frequency. An amplitude of 1 and a gain of 0.5 weight three octaves 1, 0.5 and 0.25.
    a *= noise_gain;
  }
  // The curl of the potential (g1, g2, g3 the gradients of its components).
  c[0] = s6 - s4;
  // In full the curl is (dP3/dy - dP2/dz, dP1/dz - dP3/dx, dP2/dx - dP1/dy); swapping the terms of
  // one component would break it.
  c[1] = s2 - s5;
  c[2] = s3 - s1;
  return c;
}

Bool PFluid::Init(GeListNode* node) {
  auto* n = static_cast<GvNode*>(node);
  BaseContainer* bc = n ? n->GetOperatorContainer() : nullptr;
  if (!bc) return false;
  bc->SetFloat(kPfVelocityFactorPort, 1.0);
  bc->SetBool(kPfSpinPort, false);
  bc->SetFloat(kPfSpinFactorPort, 1.0);
  bc->SetBool(kPfTurbulencePort, false);
  return true;
}

const String PFluid::GetTitle(GvNode*) { return GeLoadString(10051); }

// Drops what set_up() and the first particle gathered, so that the next calculation looks it all
// up again. The particle system belongs to the document and is just forgotten here. fluid_velocity
// must stay, or the next calculation could not take its old share out of the particles'
// velocities.
void PFluid::FreeCalculation(GvNode*, GvCalc*) {
  frame.release();
  trace_fields = vlx::particle_sampler();
  fields_taken = false;
  master_system = nullptr;
}

Bool PFluid::AddToCalculationTable(GvNode* node, GvRun* run) {
  return run ? run->AddNodeToCalculationTable(node, false) : false;
}

Bool PFluid::SetRecalculate(GvNode* node, GvPort*, GvRun* run, Bool) {
  return run ? run->AddNodeToCalculationTable(node, false) : false;
}

bool PFluid::set_up(GvNode* node, GvRun* run, GvCalc* calc) {
  BaseDocument* doc = calc ? calc->GetDocument() : nullptr;
  if (!doc) return false;
  BaseSceneHook* hook = doc->FindSceneHook(ID_THINKINGPARTICLES);
  // The type is checked before the cast below, which does no check of its own.
  if (!hook || hook->GetType() != ID_THINKINGPARTICLES) return false;
  master_system = static_cast<TP_MasterSystem*>(hook);
  GvPort* particles = node->GetInPortFirstMainID(kPfParticlePort);
  if (!particles || !particles->IsIncomingConnected()) return false;
  // The last step that can refuse: the settings below are read from the volume object that the
  // frame has found.
  if (!frame.set_up(node, kPfVolumeObjectPort, run, calc, true)) return false;

  const BaseContainer& bc = *frame.volume_object->GetDataInstance();
  const double elapsed = seconds(calc->time) - seconds(doc->GetMinTime());
  const double start = seconds(start_time(bc, doc));
  const TurbulenceScales t =
      turbulence_scales(double(float(bc.GetFloat(kFcTurbulenceIntensity, 0.0))) * 0.01,
                        double(float(bc.GetFloat(kFcTurbulenceScaleFirst, 0.0))) * 0.01,
                        double(float(bc.GetFloat(kFcTurbulenceScaleSecond, 0.0))) * 0.01, frame.grid_map.voxel_length,
                        seconds(bc.GetTime(kFcTurbulencePeriod, BaseTime(1.0, 1.0))));
  noise_octaves = t.octaves;
  noise_frequency = t.frequency;
  noise_amplitude = t.amplitude;
  noise_rate = t.rate;
  noise.init_tile(true, false);
  const float e = float(elapsed), s = float(start);
  // The second argument is the animation phase, which advances by 1 per turbulence period: with e
  // = 3, s = 1 and a period of 2 s it is (3 - 1) * 0.5 = 1.
  noise.set_time(s, (e - s) * noise_rate);
  // Replaces the member's initial gain. At 0, also the value when the setting is absent, just the
  // first octave contributes.
  noise_gain = float(bc.GetFloat(kFcTurbulencePersistence, 0.0));
  trace_warned = false;
  return true;
}

bool PFluid::particle_id(GvNode* node, GvRun* run, GvCalc* calc, Int32& id) {
  GvValue* value = node->AllocCalculationHandler(kPfParticlePort, calc, run, -1);
  if (!value) {
    vlx::log_message("PFluid::AllocCalculationHandler == null", vlx::LogLevel::Error);
    return false;
  }
  GeData data;
  bool ok = value->Calculate(node, GV_PORT_INPUT, run, calc, 0, nullptr);
  if (!ok) {
    vlx::log_message("Particle Port calculation failed", vlx::LogLevel::Error);
  } else {
    GvPort* port = value->GetPort(0);
    // The type is asked for and then checked on the data itself, as the cast to GvParticleData
    // below relies on it.
    ok = port && port->GetData(data, ID_TP_DATA_TYPE_PARTICLE, run) && data.GetType() == ID_TP_DATA_TYPE_PARTICLE;
    if (!ok) vlx::log_message("Wrong data type connected to particle port", vlx::LogLevel::Error);
  }
  node->FreeCalculationHandler(value);
  if (!ok) return false;
  const auto* particle = static_cast<const GvParticleData*>(data.GetCustomDataType(ID_TP_DATA_TYPE_PARTICLE));
  if (!particle) return false;
  // The id is passed on unchecked; calculate() compares it with the particle count before using it
  // as an index.
  id = particle->id;
  return true;
}

Bool PFluid::Calculate(GvNode* node, GvPort*, GvRun* run, GvCalc* calc) {
  if (!node) return false;
  try {
    return calculate(node, run, calc);
  } catch (const vlx::Exception& e) {
    vlx::log_exception(e);
    return false;
  }
}

bool PFluid::calculate(GvNode* node, GvRun* run, GvCalc* calc) {
  // The first particle of a calculation pays for the set-up; later ones reuse the held frame.
  if (!frame.held() && !set_up(node, run, calc)) return false;
  // A flag, not the fields themselves, marks the fetch as done, so that a cache without velocity
  // is not searched again for every particle.
  if (!fields_taken) {
    trace_fields = frame.velocity();
    fields_taken = true;
  }
  if (!trace_fields.u || !trace_fields.v || !trace_fields.w) {
    if (!trace_warned) vlx::log_message("Failed to trace particle: no velocity fields in cache", vlx::LogLevel::Error);
    trace_warned = true;
    return false;
  }
  if (!master_system) return false;

  const Int32 count = master_system->NumParticles();
  // Resizing keeps the entries of the ids that remain and starts new ones at zero. It has to come
  // before the reference `added` is taken below, which a later resize could leave dangling.
  if (size_t(std::max(count, 0)) != fluid_velocity.size()) fluid_velocity.resize(size_t(std::max(count, 0)));

  Int32 id = -1;
  if (!particle_id(node, run, calc, id)) return false;
  if (id < 0 || id >= count) return false;

  const vlx::VectorT<double, 3> pd = frame.to_voxel(master_system->Position(id));
  const vlx::VectorT<float, 3> p{{float(pd[0]), float(pd[1]), float(pd[2])}};
  Vector& added = fluid_velocity[size_t(id)];
  // Just the record is cleared, not the particle's velocity: a particle that leaves the frame
  // keeps the speed the fluid gave it, and nothing is subtracted should it come back.
  if (!master_system->Alive(id) || !frame.inside(p[0], p[1], p[2])) {
    added = Vector();
    return true;
  }

  float dx = 0.0f, dy = 0.0f, dz = 0.0f;
  vlx::trace_particle_displacement(trace_fields, dx, dy, dz, p[0], p[1], p[2]);
  // The turbulence joins the displacement before the scaling below, so the velocity factor and the
  // mirrored z apply to it too.
  if (read_input<Bool>(node, kPfTurbulencePort, run, calc, false) && noise_amplitude > 0.0f) {
    const vlx::VectorT<float, 3> c = turbulence(p);
    dx += c[0];
    dy += c[1];
    dz += c[2];
  }
  // Dividing by 0.01 turns metres into host units: a factor of 1 and dx = 0.5 give 50.
  const float f = float(read_input<Float>(node, kPfVelocityFactorPort, run, calc, 1.0) / 0.01);
  const Vector fluid(double(f * dx), double(f * dy), double(f * -dz));
  // A particle at 30 with 20 of it from the fluid gets 30 - 20 + 25 = 35 for a new share of 25;
  // evaluated again it gets 35 - 25 + 25 = 35. The new share must be recorded right after.
  master_system->SetVelocity(id, master_system->Velocity(id) - added + fluid);
  added = fluid;

  // With the switch off SetSpin is not called, so the particle keeps the spin it has.
  if (read_input<Bool>(node, kPfSpinPort, run, calc, false)) {
    const float r = float(read_input<Float>(node, kPfSpinFactorPort, run, calc, 1.0));
    const vlx::VectorT<float, 3> w = vlx::sample_mac_velocity(float(frame.grid_map.voxel_length), trace_fields.u.get(),
                                                              trace_fields.v.get(), trace_fields.w.get(), p);
    const float length = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    // Where the fluid does not turn there is no axis: no spin.
    TP_Spin spin;
    // The finite test also keeps NaN and infinity out of the axis.
    if (length > 0.0f && std::isfinite(length)) {
      spin.x = double(w[0] / length);
      spin.y = double(w[1] / length);
      spin.z = double(w[2] / length);
      // For w = (0, 3, 4) and a factor of 2 the axis is (0, 0.6, 0.8) and the value 2 * 5 = 10.
      spin.value = double(r * length);
    }
    master_system->SetSpin(id, spin);
  }
  return true;
}

Bool register_pfluid() { return register_fluid_operator(kPFluidOperatorId, 10051, "PFluid", PFluid::Alloc); }
