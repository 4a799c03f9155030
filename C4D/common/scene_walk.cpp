/*
 * Searches a document for its objects, its emitter tags and the volume renderer's video post. Both
 * tag searches run on the same stack-based walk, so their results come in the same order, and
 * any_solid_tag then tests a list such as collect_volume_tags fills. A null document simply has
 * nothing to visit.
 */
#include "C4D/common/scene_walk.h"

#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/volume_tag_ids.h"

void walk_document_objects(BaseDocument* doc, const std::function<void(BaseObject*)>& visit) {
  std::vector<BaseObject*> stack;
  for (BaseObject* op = doc ? doc->GetFirstObject() : nullptr; op; op = op->GetNext()) stack.push_back(op);
  while (!stack.empty()) {
    BaseObject* op = stack.back();
    stack.pop_back();
    visit(op);
    // The children are read after the visit, so visit must leave op alive. With A and B at the top
    // level and C and D under B, the order is B, D, C, A.
    for (BaseObject* c = op->GetDown(); c; c = c->GetNext()) stack.push_back(c);
  }
}

BaseVideoPost* find_volume_renderer(BaseDocument* doc) {
  for (RenderData* rd = doc ? doc->GetFirstRenderData() : nullptr; rd; rd = rd->GetNext())
    for (BaseVideoPost* vp = rd->GetFirstVideoPost(); vp; vp = vp->GetNext())
      if (vp->GetType() == kVolumeRendererId) return vp;
  return nullptr;
}

void for_each_volume_tag(BaseDocument* doc, const std::function<void(BaseTag*)>& f) {
  walk_document_objects(doc, [&](BaseObject* op) {
    if (BaseTag* tag = op->GetTag(kVolumeTagId)) f(tag);
  });
}

void collect_volume_tags(BaseDocument* doc, std::vector<BaseTag*>& tags) {
  walk_document_objects(doc, [&](BaseObject* op) {
    // This skips only the object's own tags; the walk still goes on to its children.
    if (!op->GetDeformMode()) return;
    for (Int32 nr = 0;; ++nr) {
      BaseTag* tag = op->GetTag(kVolumeTagId, nr);
      if (!tag) break;
      const BaseContainer* data = tag->GetDataInstance();
      if (data && data->GetBool(kVolumeTagEnabled, false)) tags.push_back(tag);
    }
  });
}

bool any_solid_tag(const std::vector<BaseTag*>& tags) {
  for (BaseTag* tag : tags) {
    const BaseContainer* data = tag ? tag->GetDataInstance() : nullptr;
    if (data && data->GetBool(kVolumeTagSolid, false)) return true;
  }
  return false;
}
