#pragma once
// The fluid container object (object type kFluidContainerId). Only what the
// start-up and the host utilities rely on is here so far: its cache binding
// and the clone stamp that a document clone carries to the copy.
#include <cstdint>
#include <memory>

#include "Core/io/simulation_cache.h"
#include "c4d.h"

class C4DFluidContainer : public ObjectData {
 public:
  static NodeData* Alloc() { return new C4DFluidContainer; }

  // Copies the clone stamp into the copy.
  Bool CopyTo(NodeData* dest, const GeListNode* snode, GeListNode* dnode, COPYFLAGS flags,
              AliasTrans* trn) const override;

  // The container's bound cache; with `create` false no cache is made.
  // So far it is the binding in `cache`.
  std::shared_ptr<vlx::SimulationCache> get_cache(bool create);

  std::shared_ptr<vlx::SimulationCache> cache;
  // 0 except while the document is cloned for a simulation.
  uint64_t clone_stamp = 0;
};
