/*
 * Keeps a shared list of open caches, looked up by directory, so that users of one folder get the
 * same object. Lookup, opening and registering happen under one mutex. Removal drops only the
 * registry's reference, so a cache lives on while a user holds it.
 */
#include "Core/io/cache_hive.h"

#include <boost/filesystem.hpp>

#include "Core/math/field_pool.h"
#include "Core/util/shared_instance.h"

namespace vlx {

SharedInstance<CacheHive>& CacheHive::global() {
  // The host pool is made first so that it outlives the registry at exit:
  // caches destroyed then still return their grids to it.
  static std::shared_ptr<HostFieldPool> pool = cpu_field_pool();
  static SharedInstance<CacheHive> hive;
  (void)pool;
  return hive;
}

std::shared_ptr<CacheHive> CacheHive::instance() { return global().get(); }

void CacheHive::release_instance() { global().release(); }

CacheHive::~CacheHive() {
  std::lock_guard<std::mutex> lk(mutex);
  for (auto& c : caches) c.reset();
  caches.clear();
}

// The comparison never touches the disk: "a/x/../b" equals "a/b", but a link or a relative
// spelling of an absolute path counts as another directory.
bool CacheHive::same_directory(const std::string& path, const SimulationCache* cache) {
  if (!cache) return false;
  namespace fs = boost::filesystem;
  return fs::path(path).lexically_normal().compare(fs::path(cache->get_directory()).lexically_normal()) == 0;
}

std::shared_ptr<SimulationCache> CacheHive::get(const std::string& directory) {
  // Held across the open as well, so two threads asking for a new directory cannot both make a
  // cache.
  std::lock_guard<std::mutex> lk(mutex);
  for (auto& c : caches)
    if (same_directory(directory, c.get())) return c;
  auto cache = std::make_shared<SimulationCache>();
  cache->open(directory);
  caches.push_back(cache);
  return cache;
}

std::shared_ptr<SimulationCache> CacheHive::get(const std::string& directory, int folder_fd,
                                                SimulationCache::Access access, bool& bound, int& error) {
  bound = false;
  error = 0;
  std::lock_guard<std::mutex> lk(mutex);
  for (auto& c : caches) {
    if (!same_directory(directory, c.get())) continue;
    if (c->held_folder()) return c;
    // On failure the cache stays registered; only this call answers null.
    if ((error = c->bind_held_folder(folder_fd)) != 0) return nullptr;
    bound = true;
    return c;
  }
  auto cache = std::make_shared<SimulationCache>();
  bool usable = false;
  // A failed open returns before the cache is registered, so a later call starts afresh.
  if ((error = cache->open_held(directory, folder_fd, access, usable)) != 0) return nullptr;
  bound = true;
  caches.push_back(cache);
  return cache;
}

void CacheHive::remove(const std::string& directory) {
  std::vector<std::shared_ptr<SimulationCache>> dropped;  // released after the mutex
  // Locals are destroyed in reverse order, so the lock declared after `dropped` is let go before
  // those caches are.
  std::lock_guard<std::mutex> lk(mutex);
  std::vector<std::shared_ptr<SimulationCache>> keep;
  for (auto& c : caches)
    (same_directory(directory, c.get()) ? dropped : keep).push_back(c);
  caches.swap(keep);
}

void CacheHive::remove(const SimulationCache* cache) {
  if (!cache) return;
  // A copy, because the removal may destroy the cache that owns the path.
  const std::string dir = cache->get_directory();
  remove(dir);
  // Comes after the removal, so that grids a destroyed cache returned to the pool are purged too.
  purge_field_pools();
}

}  // namespace vlx
