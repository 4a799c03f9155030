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
