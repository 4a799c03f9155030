#pragma once
// A sibling library for the interface tests, built as "pyrexa.so" beside
// the test program and as further copies that a test loads itself. Its
// factory serves an adapter factory that records what it is asked; a copy
// built without the factory exports nothing of it. Every copy also carries
// a create_instance of its own and an entry function that a test's host
// library table can point at.
#include <cstdint>
#ifndef FIXTURE_TAG
#include <dlfcn.h>

#include <string>
#endif

class BaseDocument;

namespace test_support {

// What one copy of the library was asked; read through api_fixture_record.
struct ApiFixtureRecord {
  int factory_requests = 0;       // calls of the exported factory
  uint64_t last_requested_hash = 0;
  int factories_released = 0;
  int creates = 0;                // adapters asked of an adapter factory
  int adapters_released = 0;
  int channels_released = 0;
  int shaders_released = 0;
  BaseDocument* last_document = nullptr;
  char last_primary[64] = {};
  char last_secondary[64] = {};
};

// The adapters' answers.
constexpr intptr_t kFixtureHandle = 4242;
constexpr uint32_t kFixtureServerVersion = 61;
constexpr uint32_t kFixtureLibraryVersion = 6;
// An adapter factory refuses the primary text "refuse".
constexpr char kFixtureRefusedText[] = "refuse";

// Exported by every copy (C names, found with dlsym).
using ApiFixtureRecordFunction = ApiFixtureRecord* (*)();
using ApiFixtureTagFunction = const char* (*)();

#ifndef FIXTURE_TAG
// The record of the copy of the library at `path` while it is loaded (adds
// no reference); null when it is not loaded. For the tests.
inline ApiFixtureRecord* fixture_record(const std::string& path) {
  void* h = dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (!h) return nullptr;
  auto f = reinterpret_cast<ApiFixtureRecordFunction>(dlsym(h, "api_fixture_record"));
  dlclose(h);
  return f ? f() : nullptr;
}
#endif

}  // namespace test_support
