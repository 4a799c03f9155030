#pragma once
// The walk of a document's objects in the order every scene search of the
// plug-in uses.
#include <functional>

#include "c4d.h"

// Calls `visit` for every object of the document's lists (caches not
// included): a stack onto which the top-level objects are pushed in their
// order; each popped object (the one pushed last) is visited, and its
// children are pushed in their order. So the last top-level object comes
// first, each object before its children, siblings from last to first.
void walk_document_objects(BaseDocument* doc, const std::function<void(BaseObject*)>& visit);
