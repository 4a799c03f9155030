#include "C4D/interfaces/interface_loader.h"

#include <dlfcn.h>
#include <link.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "Core/ui/plugin_app.h"
#include "Core/util/plugin_directory.h"
#include "c4d_general.h"

extern "C" slv::api::Base* create_instance(int32_t) {
  vlx::start_wx();
  return nullptr;
}

namespace slv {

namespace {

// The factory and the library it came from; the mutex guards the search,
// the load and the unload. It lives for the whole process.
struct Loader {
  std::mutex mutex;
  std::atomic<ApiFactory> factory{&api_factory_stub};
  void* library = nullptr;
};

Loader& loader() {
  static Loader* l = new Loader;
  return *l;
}

void write_failure_line(const std::string& path, const char* reason) {
  std::fprintf(stderr, "Failed to load '%s': %s\n", path.c_str(), reason ? reason : "");
  std::fflush(stderr);
}

// The names of the images loaded into the process, in the loader's order
// (the program itself has an empty name).
std::vector<std::string> loaded_image_names() {
  std::vector<std::string> names;
  dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* out) {
        static_cast<std::vector<std::string>*>(out)->emplace_back(info->dlpi_name ? info->dlpi_name : "");
        return 0;
      },
      &names);
  return names;
}

// The image's own definition of the factory symbol (not one that the image
// merely sees through its dependencies), or null.
void* own_factory_symbol(void* handle) {
  void* symbol = dlsym(handle, kApiFactorySymbol);
  if (!symbol) return nullptr;
  link_map* image = nullptr;
  link_map* defining = nullptr;
  Dl_info info{};
  if (dlinfo(handle, RTLD_DI_LINKMAP, &image) != 0 ||
      dladdr1(symbol, &info, reinterpret_cast<void**>(&defining), RTLD_DL_LINKMAP) == 0 || image != defining)
    return nullptr;
  return symbol;
}

}  // namespace

ApiFactory api_factory() { return loader().factory.load(std::memory_order_acquire); }

kvl::Interface* api_factory_stub(uint64_t type_hash) {
  return request_with_api_library(type_hash, vlx::plugin_directory());
}

kvl::Interface* request_with_api_library(uint64_t type_hash, const std::string& plugin_dir) {
  if (!find_api_factory()) {
    // Without the plug-in's directory there is no place to load from.
    if (plugin_dir.empty()) {
      write_failure_line(kApiLibraryFile, "the plug-in's directory is unknown");
      return nullptr;
    }
    if (!load_api_library(api_library_path(plugin_dir))) return nullptr;
  }
  const ApiFactory f = api_factory();
  return f == &api_factory_stub ? nullptr : f(type_hash);
}

bool find_api_factory() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.factory.load() != &api_factory_stub) return true;
  for (const std::string& name : loaded_image_names()) {
    // Only images that are loaded already: nothing is loaded here.
    void* handle = dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (!handle) continue;
    void* symbol = own_factory_symbol(handle);
    if (!symbol || symbol == reinterpret_cast<void*>(&api_factory_stub)) {
      dlclose(handle);
      continue;
    }
    l.library = handle;
    l.factory.store(reinterpret_cast<ApiFactory>(symbol), std::memory_order_release);
    return true;
  }
  dlerror();
  return false;
}

bool load_api_library(const std::string& path) {
  if (path.empty()) return false;
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  if (l.factory.load() != &api_factory_stub) return true;
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_LAZY);
  void* symbol = handle ? dlsym(handle, kApiFactorySymbol) : nullptr;
  if (handle && symbol && symbol != reinterpret_cast<void*>(&api_factory_stub)) {
    l.library = handle;
    l.factory.store(reinterpret_cast<ApiFactory>(symbol), std::memory_order_release);
    return true;
  }
  if (!handle || !symbol) write_failure_line(path, dlerror());
  if (handle) dlclose(handle);
  l.library = nullptr;
  return false;
}

std::string api_library_path(const std::string& directory) {
  return vlx::join_plugin_path(directory, kApiLibraryFile);
}

std::string default_api_library_path() { return api_library_path(vlx::plugin_directory()); }

bool load_default_api_library() { return load_api_library(default_api_library_path()); }

bool unload_api_library() {
  Loader& l = loader();
  std::lock_guard<std::mutex> lock(l.mutex);
  l.factory.store(&api_factory_stub, std::memory_order_release);
  void* handle = l.library;
  l.library = nullptr;
  return handle && dlclose(handle) == 0;
}

// --- The client half of create_instance -----------------------------------------

namespace {

std::atomic<CreateInstanceFunction>& cached_create_instance() {
  static std::atomic<CreateInstanceFunction> f{nullptr};
  return f;
}

// The library that load_create_instance opened for the cached function.
std::mutex& create_instance_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
void*& create_instance_library() {
  static void* handle = nullptr;
  return handle;
}

// The object of id 6 is a ServerVersion and that of id 7 a LibraryVersion.
template <class V>
uint32_t version_of(int32_t id) {
  const std::shared_ptr<V> object = api::wrap_raw_iface_pointer(static_cast<V*>(call_create_instance(id)));
  return object ? object->version() : 0;
}

}  // namespace

void set_create_instance(CreateInstanceFunction function) {
  std::lock_guard<std::mutex> lock(create_instance_mutex());
  cached_create_instance().store(function);
  // A library opened for the function that is replaced is given back.
  if (void*& handle = create_instance_library()) {
    dlclose(handle);
    handle = nullptr;
  }
}

bool load_create_instance(const std::string& path) {
  std::lock_guard<std::mutex> lock(create_instance_mutex());
  if (cached_create_instance().load()) return true;
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (!handle) {
    const char* error = dlerror();
    std::fprintf(stderr, "%s\n", error ? error : "");
    std::fflush(stderr);
    return false;
  }
  auto f = reinterpret_cast<CreateInstanceFunction>(dlsym(handle, "create_instance"));
  if (!f) {
    dlclose(handle);
    return false;
  }
  // The library stays open for the cached function.
  create_instance_library() = handle;
  cached_create_instance().store(f);
  return true;
}

bool open_lib_slv_provider() {
  constexpr size_t kAdapterCallOffset = 64;
  C4DLibrary* table = CheckLib(kLibSlvId, Int32(kAdapterCallOffset + sizeof(void*)), nullptr);
  if (!table) return false;
  void* entry = nullptr;
  std::memcpy(&entry, reinterpret_cast<const char*>(table) + kAdapterCallOffset, sizeof entry);
  Dl_info info{};
  if (!entry || dladdr(entry, &info) == 0 || !info.dli_fname || !*info.dli_fname) return false;
  return load_create_instance(info.dli_fname);
}

uint32_t server_version() { return version_of<api::ServerVersion>(api::kServerVersionId); }
uint32_t library_version() { return version_of<api::LibraryVersion>(api::kLibraryVersionId); }

api::Base* call_create_instance(int32_t id) {
  const CreateInstanceFunction f = cached_create_instance().load();
  return f ? f(id) : nullptr;
}

}  // namespace slv
