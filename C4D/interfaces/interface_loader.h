#pragma once
// The plug-in's two doors at the level of the dynamic loader.
//
// Outwards it exports create_instance, through which other libraries ask
// for API objects by a small id. Inwards it finds the factory of the
// maker's sibling library, exported as "_korvel_api_factory", first among
// the images already loaded into the process and then in "pyrexa.so" beside
// the plug-in, and asks it for interfaces by type id (the proxy adapter's
// factory comes from there).
//
// The client half of create_instance, carried for other plug-ins and never
// called by the plug-in itself, is at the end.
#include <cstdint>
#include <string>

#include "C4D/interfaces/kvl_interface.h"
#include "C4D/interfaces/slv_api.h"

// Starts the plug-in's windowing application when it is not running and
// returns null for every id: the plug-in serves no API objects through it.
// Main thread.
extern "C" __attribute__((visibility("default"))) slv::api::Base* create_instance(int32_t id);

namespace slv {

// The symbol and the file of the sibling library.
constexpr char kApiFactorySymbol[] = "_korvel_api_factory";
constexpr char kApiLibraryFile[] = "pyrexa.so";

// A factory: the object for an interface's type id (kvl::TypeId::hash),
// owned by the caller, or null.
using ApiFactory = kvl::Interface* (*)(uint64_t type_hash);

// The process-wide factory: api_factory_stub until a sibling's factory was
// found. Read without a lock; either answers correctly. Any thread.
ApiFactory api_factory();

// The object for the type id through the process-wide factory.
inline kvl::Interface* request_api_object(uint64_t type_hash) { return api_factory()(type_hash); }

// The object for interface I, or null; an object that does not implement I
// is given back.
template <class I>
I* request_api_interface() {
  kvl::Interface* object = request_api_object(kvl::type_id<I>().hash);
  I* typed = kvl::interface_cast<I>(object);
  if (!typed) kvl::release(object);
  return typed;
}

// The stand-in factory: finds the sibling's factory (find_api_factory, then
// the default library), then answers through it; null when there is none.
kvl::Interface* api_factory_stub(uint64_t type_hash);

// api_factory_stub with the plug-in's directory given: without a directory
// nothing is loaded (a failure line is written instead).
kvl::Interface* request_with_api_library(uint64_t type_hash, const std::string& plugin_dir);

// Goes through the images loaded into the process, in the loader's order,
// while the factory is still the stub; the first that exports the factory
// symbol supplies it and keeps its reference, the others are given back at
// once. True when the factory is no longer the stub.
bool find_api_factory();

// Loads the library at `path` for its factory; true at once when a factory
// is set, false at once for an empty path. A library without the symbol,
// or one that cannot be opened, gets the line "Failed to load '<path>':
// <the loader's error>" on standard error and is closed again. A library
// whose symbol is the stub itself is closed without a line.
bool load_api_library(const std::string& path);

// `directory` joined with "pyrexa.so" by exactly one separator ('/' added
// unless it ends in '/' or '\'; an empty directory gives "/pyrexa.so").
std::string api_library_path(const std::string& directory);
// api_library_path of plugin_directory.
std::string default_api_library_path();
bool load_default_api_library();

// The stub again and the library closed; true when a library was open and
// closing it succeeded.
bool unload_api_library();

// --- The client half of create_instance -----------------------------------------

using CreateInstanceFunction = api::Base* (*)(int32_t id);

// The cached create_instance of the library that a client talks to (null
// at start); a library that load_create_instance opened for the function
// it replaces is closed.
void set_create_instance(CreateInstanceFunction function);
// When none is cached: opens the library at `path` (its symbols kept local)
// and caches its "create_instance"; a library that cannot be opened gets
// the loader's error line on standard error. True when one is cached.
bool load_create_instance(const std::string& path);
// Finds the file of the plug-in that installed the host library (through
// its entry at offset 64) and loads its create_instance; false when the
// library, the entry or the file name is missing.
bool open_lib_slv_provider();
// The version numbers of the create_instance objects 6 and 7; 0 without a
// cached create_instance or without the object.
uint32_t server_version();
uint32_t library_version();
// The cached create_instance's object for `id`; null when none is cached.
api::Base* call_create_instance(int32_t id);

}  // namespace slv
