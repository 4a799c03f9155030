/*
 * Walks the object tree with its own stack instead of recursion; children are read after the
 * visit, so the visit must leave its object alive.
 */
#include "C4D/scene_walk.h"

#include <vector>

void walk_document_objects(BaseDocument* doc, const std::function<void(BaseObject*)>& visit) {
  std::vector<BaseObject*> stack;
  for (BaseObject* op = doc ? doc->GetFirstObject() : nullptr; op; op = op->GetNext()) stack.push_back(op);
  while (!stack.empty()) {
    BaseObject* op = stack.back();
    stack.pop_back();
    visit(op);
    for (BaseObject* c = op->GetDown(); c; c = c->GetNext()) stack.push_back(c);
  }
}
