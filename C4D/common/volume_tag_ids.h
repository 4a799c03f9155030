#pragma once
// The emitter tag's parameter ids (description ids) and the values of its
// choice parameters, for every part that reads or writes a tag's parameters.
#include "c4d.h"

// The tag's parameters (description ids). Choice parameters take the
// values listed after them.
enum : Int32 {
  kVolumeTagDensity = 1001,      // real: amount emitted into "density"
  kVolumeTagTemperature = 1002,  // real: into "temperature"
  kVolumeTagSolid = 1003,        // bool: the object is a solid obstacle
  kVolumeTagFuel = 1004,         // real: into "fuel"
  kVolumeTagSurfaceSpeed = 1005, // real: speed of the surface's motion imparted
  kVolumeTagSelections = 1006,   // in/exclude list of polygon selection tags
  kVolumeTagThickness = 1013,    // real: emission thickness, scene units
  kVolumeTagOldScale = 1015,     // real: a scale of the oldest scenes, stored inverted since (upgrades only)
  kVolumeTagFillInside = 1020,   // bool: closed meshes emit in their volume
  kVolumeTagDivergence = 1032,   // real: expansion handed to "divergence"
  kVolumeTagVelocity = 1035,     // vector: the source's velocity
  kVolumeTagDensityMode = 1039,  // choice: kEmissionPerFrame, kEmissionLevel
  kVolumeTagTemperatureMode = 1040,
  kVolumeTagFuelMode = 1041,
  kVolumeTagVersion = 1044,             // int: version of the parameters
  kVolumeTagAttributeVariation = 1045,  // real: random variation of particle emission
  kVolumeTagVelocityTransfer = 1046,    // real: share of the particles' velocity imparted
  kVolumeTagTexture = 1047,             // link: a shader sampled as volume texture
  kVolumeTagAttribute = 1050,           // choice: kAttribute...
  kVolumeTagAttributeCurve = 1051,      // curve: emission over the attribute
  kVolumeTagEnabled = 1057,             // bool: the tag takes part
  kVolumeTagUseVertexMap = 1058,        // bool: vertex maps weight the emission
  kVolumeTagTextureChannel = 1059,      // choice: kTextureChannel...
  kVolumeTagBurnMode = 1066,
  kVolumeTagBurn = 1067,  // real: into "burn"

  // Emission modes: the amount is per frame and scaled to each step (and
  // added), or a level the channel is raised to.
  kEmissionPerFrame = 1042,
  kEmissionLevel = 1043,

  kAttributeNone = 1052,
  kAttributeAge = 1053,
  kAttributeSpeed = 1054,
  kAttributeMass = 1055,
  kAttributeSize = 1056,

  kTextureChannelNone = 1060,
  kTextureChannelLuminance = 1061,
  kTextureChannelTransparency = 1062,
  kTextureChannelAlpha = 1063,
  kTextureChannelColor = 1064,

  kVolumeTagCurrentVersion = 7,
};
