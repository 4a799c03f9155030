#pragma once
// The process-wide registry of open cache directories.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Core/io/simulation_cache.h"

namespace vlx {

template <class T>
class SharedInstance;

class CacheHive {
 public:
  CacheHive() = default;
  ~CacheHive();
  CacheHive(const CacheHive&) = delete;
  CacheHive& operator=(const CacheHive&) = delete;

  // The process-wide registry, made on first use (also after a release).
  static std::shared_ptr<CacheHive> instance();
  // Empties the process-wide pointer; the registry goes with its last user.
  static void release_instance();

  // The registered cache of the directory, made and opened on first use.
  std::shared_ptr<SimulationCache> get(const std::string& directory);
  // The same for a directory the caller holds open as `folder_fd`: a cache
  // made here is bound to that folder before it is opened with `access`
  // (SimulationCache::open_held), so that nothing of its open goes through
  // the name; a registered cache that holds no folder is bound to it.
  // `bound` tells whether the call bound the cache (the caller then unbinds
  // it when done); a registered cache that holds a folder already is left
  // as it is. Null with the errno in `error` when the folder cannot be held.
  std::shared_ptr<SimulationCache> get(const std::string& directory, int folder_fd, SimulationCache::Access access,
                                       bool& bound, int& error);
  void remove(const std::string& directory);
  // Removes that cache's directory and purges the free pooled grids.
  void remove(const SimulationCache* cache);

  // Lexically normalised paths equal, element by element.
  static bool same_directory(const std::string& path, const SimulationCache* cache);

 private:
  static SharedInstance<CacheHive>& global();

  std::vector<std::shared_ptr<SimulationCache>> caches;
  std::mutex mutex;
};

}  // namespace vlx
