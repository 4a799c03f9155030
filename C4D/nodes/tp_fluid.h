#pragma once
// The particle fluid node operator "PFluid" (kPFluidOperatorId).
#include <vector>

#include "C4D/nodes/fluid_node_frame.h"
#include "Core/math/wavelet_noise.h"
#include "c4d.h"

// The turbulence of a calculation from the container's settings (in the
// core's metres and seconds): octaves from the larger of the two scales
// down to the smaller one (at least a voxel), at a start frequency in
// cycles per voxel; the amplitude of the first octave; and the noise's
// animation rate (0 for a period that is not positive).
struct TurbulenceScales {
  float octaves = 1.0f;
  float frequency = 1.0f;
  float amplitude = 1.0f;
  float rate = 1.0f;
};
TurbulenceScales turbulence_scales(double strength, double scale1, double scale2, double voxel_length,
                                   double period);

class PFluid : public GvOperatorData {
 public:
  static NodeData* Alloc() { return new PFluid; }

  // The node's defaults: velocity factor 1, no spin, spin factor 1, no
  // turbulence.
  Bool Init(GeListNode* node) override;
  const String GetText(GvNode*) override { return String("PFluid GetText"); }
  const String GetTitle(GvNode* node) override;
  Bool InitCalculation(GvNode*, GvCalc*, GvRun*) override { return true; }
  void FreeCalculation(GvNode* node, GvCalc* calc) override;
  // One particle (the one at the particle input).
  Bool Calculate(GvNode* node, GvPort* port, GvRun* run, GvCalc* calc) override;
  // The node has no output that anything reads: it has itself calculated
  // in every run.
  Bool AddToCalculationTable(GvNode* node, GvRun* run) override;
  Bool SetRecalculate(GvNode* node, GvPort* port, GvRun* run, Bool force) override;

  // The curl-noise turbulence at a voxel point.
  vlx::VectorT<float, 3> turbulence(const vlx::VectorT<float, 3>& p) const;

  FluidNodeFrame frame;
  vlx::WaveletNoise noise;
  float noise_frequency = 1.0f;
  float noise_rate = 1.0f;
  float noise_amplitude = 1.0f;
  float noise_octaves = 1.0f;
  // 2^(-5/6): amplitude factor from one octave to the next.
  float noise_gain = 0.5612310171127319f;
  TP_MasterSystem* master_system = nullptr;
  // The fluid velocity this node last added to each particle, by id (host
  // units per second); it outlives calculations.
  std::vector<Vector> fluid_velocity;
  bool trace_warned = false;

 private:
  bool set_up(GvNode* node, GvRun* run, GvCalc* calc);
  bool calculate(GvNode* node, GvRun* run, GvCalc* calc);
  // The id of the particle at the particle input; false (logged) when it
  // cannot be read.
  bool particle_id(GvNode* node, GvRun* run, GvCalc* calc, Int32& id);

  vlx::particle_sampler trace_fields;
  bool fields_taken = false;
};
