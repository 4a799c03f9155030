#pragma once
// The walk of a document's objects in the order every scene search of the
// plug-in uses, and the search of its render settings for the volume
// renderer.
#include <functional>
#include <vector>

#include "c4d.h"

// Calls `visit` for every object of the document's lists (caches not
// included): a stack onto which the top-level objects are pushed in their
// order; each popped object (the one pushed last) is visited, and its
// children are pushed in their order. So the last top-level object comes
// first, each object before its children, siblings from last to first.
void walk_document_objects(BaseDocument* doc, const std::function<void(BaseObject*)>& visit);

// The first video post of the volume renderer in the document's render
// settings (in list order); null when there is none.
BaseVideoPost* find_volume_renderer(BaseDocument* doc);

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
