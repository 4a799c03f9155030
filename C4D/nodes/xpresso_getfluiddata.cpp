// The fluid data node operator: a container's cached fluid at a world
// position, for the frame of the document's time. Its velocity output is the
// mean velocity along the path a massless particle starting there follows
// through the frame during one time step of the calculation.
#include <string>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/nodes/fluid_node_frame.h"
#include "C4D/nodes/fluid_node_ids.h"
#include "Core/math/field_sampling.h"
#include "Core/simulation/channel_names.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace {

// The channel of a scalar output; null for another port.
const std::string* scalar_channel(Int32 port) {
  // The pointers refer to the shared channel names, so the caller frees nothing. The velocity port
  // gives null as well, which calculate() has to tell apart from an unknown port.
  switch (port) {
    case kGfdTemperaturePort: return &vlx::kTemperatureChannel;
    case kGfdDensityPort: return &vlx::kDensityChannel;
    case kGfdFuelPort: return &vlx::kFuelChannel;
    case kGfdBurnPort: return &vlx::kBurnChannel;
    default: return nullptr;
  }
}

class GetFluidData : public GvOperatorData {
 public:
  static NodeData* Alloc() { return new GetFluidData; }
  // Releases the frame here too, for an operator deleted while it still holds one.
  ~GetFluidData() override { frame_.release(); }

  const String GetText(GvNode*) override { return String("GetText"); }
  const String GetTitle(GvNode*) override { return GeLoadString(10049); }
  Bool InitCalculation(GvNode*, GvCalc*, GvRun*) override { return true; }
  void FreeCalculation(GvNode*, GvCalc*) override { frame_.release(); }

  Bool Calculate(GvNode* node, GvPort* port, GvRun* run, GvCalc* calc) override {
    // The port is required because it names the output to calculate; each call fills that one
    // output.
    if (!port || !node) return false;
    try {
      return calculate(node, port, run, calc);
    } catch (const vlx::Exception& e) {
      vlx::log_exception(e);
      return false;
    }
  }

 private:
  bool set_up(GvNode* node, GvRun* run, GvCalc* calc) {
    GvPort* position = node->GetInPortFirstMainID(kGfdPositionPort);
    // Without a connected position there is nothing to look up, so this refuses before a frame is
    // set up.
    if (!position || !position->IsIncomingConnected()) return false;
    return frame_.set_up(node, kGfdVolumeObjectPort, run, calc, false);
  }

  // `out` counts only when this returns true. The handler is freed on success and failure alike.
  bool read_position(GvNode* node, GvRun* run, GvCalc* calc, Vector& out) {
    GvValue* value = node->AllocCalculationHandler(kGfdPositionPort, calc, run, -1);
    if (!value) {
      vlx::log_message("AllocCalculationHandler(GVGFD_POSITION) == null", vlx::LogLevel::Error);
      return false;
    }
    bool ok = value->Calculate(node, GV_PORT_INPUT, run, calc, 0, nullptr);
    if (!ok) {
      vlx::log_message("Position Port calculation failed", vlx::LogLevel::Error);
    } else {
      GvPort* port = value->GetPort(0);
      ok = port && port->GetVector(out, run);
      if (!ok) vlx::log_message("Failed to get position", vlx::LogLevel::Error);
    }
    node->FreeCalculationHandler(value);
    return ok;
  }

  bool calculate(GvNode* node, GvPort* port, GvRun* run, GvCalc* calc) {
    // The frame held after the first call serves the later calls for all outputs, until
    // FreeCalculation releases it.
    if (!frame_.held() && !set_up(node, run, calc)) return false;
    Vector position;
    if (!read_position(node, run, calc, position)) return false;
    const vlx::VectorT<double, 3> p = frame_.to_voxel(position);

    const Int32 id = port->GetMainID();
    const std::string* channel = scalar_channel(id);
    // A null channel is valid for the velocity port alone. This check must stay ahead of the
    // lookup below, which dereferences `channel`.
    if (id != kGfdVelocityPort && !channel) {
      vlx::log_message("invalid port id " + std::to_string(id), vlx::LogLevel::Error);
      return false;
    }
    vlx::particle_sampler velocity;
    std::shared_ptr<vlx::FieldT<float>> scalar;
    if (id == kGfdVelocityPort)
      velocity = frame_.velocity();
    else
      scalar = frame_.grid(*channel);
    // For the velocity the u component stands for the whole field here; v and w are checked just
    // before the trace.
    const bool present = id == kGfdVelocityPort ? bool(velocity.u) : bool(scalar);

    // A missing channel or a point outside the frame is no error: the output is set to zero and
    // the call succeeds, so that connected nodes still receive a value.
    if (!present || !frame_.inside(p[0], p[1], p[2])) {
      if (id == kGfdVelocityPort)
        port->SetVector(Vector(), run);
      else
        port->SetFloat(0.0, run);
      return true;
    }
    const float x = float(p[0]), y = float(p[1]), z = float(p[2]);
    if (id == kGfdVelocityPort) {
      // A frame with "velocity.u" only has no velocity to give.
      float dx = 0.0f, dy = 0.0f, dz = 0.0f;
      // When the trace is skipped the displacements stay 0 and the port gives a zero vector.
      if (velocity.v && velocity.w) vlx::trace_particle_displacement(velocity, dx, dy, dz, x, y, z);
      // From metres to host units with z mirrored: (0.1, 0.2, 0.3) becomes (10, 20, -30).
      port->SetVector(Vector(100.0 * double(dx), 100.0 * double(dy), -100.0 * double(dz)), run);
      return true;
    }
    // Scalars go out as sampled, with no unit factor, unlike the velocity.
    port->SetFloat(double(vlx::sample_trilinear(*scalar, 0.0f, x, y, z)), run);
    return true;
  }

  FluidNodeFrame frame_;
};

}  // namespace

// The string id 10049 is the one GetTitle loads, so the two should change together.
Bool register_get_fluid_data() { return register_fluid_operator(kGetFluidDataOperatorId, 10049, "GVgetfluiddata", GetFluidData::Alloc); }
