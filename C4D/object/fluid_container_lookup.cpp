// The look-up of a document's fluid container and of its copy in a clone
// of the document (declared with the container's view).
#include <boost/filesystem.hpp>
#include <cstdint>
#include <memory>

#include "C4D/common/fluid_container_view.h"
#include "C4D/common/scene_walk.h"
#include "C4D/object/fluid_container.h"
#include "Core/math/number_util.h"
#include "Core/util/logger.h"

// The active object wins when it is a container. Otherwise the walk overwrites last at each hit,
// so the container visited last is returned, or null when the walk finds none.
C4DFluidContainer* get_fluid_container(BaseDocument* doc) {
  if (!doc) return nullptr;
  if (C4DFluidContainer* active = fluid_container_of(doc->GetActiveObject())) return active;
  C4DFluidContainer* last = nullptr;
  walk_document_objects(doc, [&](BaseObject* op) {
    if (C4DFluidContainer* c = fluid_container_of(op)) last = c;
  });
  return last;
}

C4DFluidContainer* clone_container_document(C4DFluidContainer* container) {
  if (!container) return nullptr;
  // Zero marks an unstamped container, so the draw repeats until the stamp differs from it.
  uint64_t stamp = 0;
  while (stamp == 0) stamp = vlx::random_uint32();
  // The stamp has to be set before cloning, because the search below recognises the copy by it. It
  // is cleared again even when cloning fails.
  container->set_clone_stamp(stamp);
  BaseDocument* doc = container->Get() ? container->Get()->GetDocument() : nullptr;
  BaseDocument* clone = doc ? static_cast<BaseDocument*>(doc->GetClone(COPYFLAGS::NONE, nullptr)) : nullptr;
  container->set_clone_stamp(0);
  if (!clone) {
    vlx::log_message("Failed to clone document!", vlx::LogLevel::Error);
    return nullptr;
  }
  C4DFluidContainer* copy = nullptr;
  walk_document_objects(clone, [&](BaseObject* op) {
    C4DFluidContainer* c = fluid_container_of(op);
    if (!copy && c && c->clone_stamp() == stamp) copy = c;
  });
  if (!copy) {
    vlx::log_message("Failed to find volume object in cloned doc", vlx::LogLevel::Error);
    BaseDocument::Free(clone);
    return nullptr;
  }
  copy->set_clone_stamp(0);
  // On success the clone stays alive, and the caller reaches it through the returned copy.
  return copy;
}

bool has_last_sim_state() {
  try {
    C4DFluidContainer* container = get_fluid_container(GetActiveDocument());
    std::shared_ptr<vlx::SimulationCache> cache = container ? container->get_cache(false) : nullptr;
    if (!cache) return false;
    boost::system::error_code ec;
    // symlink_status does not follow a link, so a dangling link counts as existing; ec keeps a
    // failed query from throwing.
    const auto status = boost::filesystem::symlink_status(boost::filesystem::path(cache->get_directory()) / "LastSimState.bcf", ec);
    return boost::filesystem::exists(status);
  } catch (...) {
    return false;
  }
}
