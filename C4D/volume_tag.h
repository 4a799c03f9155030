#pragma once
// The emitter tag (tag type kVolumeTagId): all its state is its parameter
// container. It makes the object it sits on a source that emits into the
// container's channels, or a solid obstacle; the scene bridge reads its
// parameters at every simulation step.
#include <functional>
#include <vector>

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

class VolumeTag : public TagData {
 public:
  static NodeData* Alloc() { return new VolumeTag; }

  // Writes every parameter's default.
  Bool Init(GeListNode* node) override;
  // A change of 1003 refreshes the status text of the document's fluid
  // containers; a loaded document upgrades the tag, a saved one stamps the
  // current version; the custom icon shows whether the tag is enabled.
  // True for every message.
  Bool Message(GeListNode* node, Int32 type, void* data) override;
  void GetBubbleHelp(GeListNode* node, maxon::String& str) override;
  Bool GetDEnabling(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                    const BaseContainer* itemdesc) override;
};

// Brings the parameters of a tag saved by an older version (1044 from 1 to
// 6; a tag without 1044 counts as version 1) to the current version;
// `doc` gives the frame rate and the fluid container of the conversion.
void upgrade_volume_tag(BaseTag* tag, BaseDocument* doc);

// Calls `f` for every object of the document that has an emitter tag, with
// its first one (enabled or not), in the walk order of the document's
// objects (walk_document_objects). An empty `f` throws std::bad_function_call at the
// first tag.
void for_each_volume_tag(BaseDocument* doc, const std::function<void(BaseTag*)>& f);

// Appends the enabled emitter tags (parameter 1057) of the document's
// enabled objects, in the walk order of the document's objects (walk_document_objects).
void collect_volume_tags(BaseDocument* doc, std::vector<BaseTag*>& tags);
// True when a tag of the list marks its object as a solid (parameter 1003).
bool any_solid_tag(const std::vector<BaseTag*>& tags);
