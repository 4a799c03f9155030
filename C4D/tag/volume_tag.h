#pragma once
// The emitter tag (tag type kVolumeTagId): all its state is its parameter
// container. It makes the object it sits on a source that emits into the
// container's channels, or a solid obstacle; the scene bridge reads its
// parameters at every simulation step.
#include "C4D/common/volume_tag_ids.h"
#include "c4d.h"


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
