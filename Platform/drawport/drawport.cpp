/*
 * Keeps a mutex-guarded, process-wide table of component factories by registry, from which render
 * objects are made by id, and logs command list executions.
 */
#include "Platform/drawport/drawport.h"

#include <map>
#include <mutex>
#include <utility>

namespace maxon {
namespace {

struct Registries {
  std::mutex mutex;
  std::map<Id, std::vector<std::pair<Id, RenderObjectFactory>>> classes;
};

// Made on first use: registrations run from static initialisers.
Registries& registries() {
  // Never deleted, so it stays usable while other static objects are destroyed.
  static Registries* r = new Registries;
  return *r;
}

}  // namespace

Result DrawportCommandListRef::Execute(Int mode) {
  executed.push_back(mode);
  return execute_result;
}

bool RegisterComponent(const Id& registry, const Id& component, RenderObjectFactory factory) {
  Registries& r = registries();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto& list = r.classes[registry];
  // The first registration of an id wins; a duplicate leaves the list unchanged.
  for (const auto& entry : list)
    if (entry.first == component) return false;
  list.emplace_back(component, std::move(factory));
  return true;
}

std::unique_ptr<RenderObjectInterface> CreateComponent(const Id& registry, const Id& component) {
  RenderObjectFactory factory;
  {
    Registries& r = registries();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto& entry : r.classes[registry])
      if (entry.first == component) factory = entry.second;
  }
  // The factory was copied under the lock and runs after its release, so it may use the registry
  // itself without deadlock.
  return factory ? factory() : nullptr;
}

std::vector<Id> RegisteredComponents(const Id& registry) {
  Registries& r = registries();
  std::lock_guard<std::mutex> lock(r.mutex);
  std::vector<Id> ids;
  for (const auto& entry : r.classes[registry]) ids.push_back(entry.first);
  return ids;
}

}  // namespace maxon
