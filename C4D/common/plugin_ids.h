#pragma once
// The plug-in's numeric host ids.
#include "c4d_types.h"

enum : Int32 {
  kFluidContainerId = 1023131,       // object
  kVolumeRendererId = 1023164,       // video post
  kVolumeTagId = 1023165,            // emitter tag
  kLibSlvId = 1023830,               // host library for other plug-ins
  kThinkingParticlesLibId = 1001428, // the host's particle library
  kBiasedSplineTypeId = 1025069,     // custom data type of curve parameters
  kOperatorGroupId = 1024548,        // node operator group
  kGetFluidDataOperatorId = 1024545, // node operator: the fluid's data at a position
  kPFluidOperatorId = 1024547,       // node operator: particles moved by the fluid
};
