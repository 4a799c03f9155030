#pragma once
// The emitter tag (tag type kVolumeTagId): all its state is its parameter
// container.
#include "c4d.h"

class VolumeTag : public TagData {
 public:
  static NodeData* Alloc() { return new VolumeTag; }
};

// Emitter-tag parameters read by the host utilities.
enum : Int32 {
  kVolumeTagSolid = 1003,    // bool: the object is a solid obstacle
  kVolumeTagEnabled = 1057,  // bool: the tag takes part
};
