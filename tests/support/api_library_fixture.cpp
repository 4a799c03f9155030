// The sibling library of the interface tests (see api_library_fixture.h).
// FIXTURE_TAG names the copy; FIXTURE_NO_FACTORY leaves the factory out.
#include "api_library_fixture.h"

#include <cstring>
#include <mutex>

#include "C4D/interfaces/proxy_interface.h"

using namespace test_support;

namespace {

ApiFixtureRecord g_record;
// The library's objects may be used from several threads at once.
std::mutex g_record_mutex;

template <class F>
void note(F f) {
  std::lock_guard<std::mutex> lock(g_record_mutex);
  f(g_record);
}

void copy_text(char (&out)[64], const char* text) {
  std::strncpy(out, text ? text : "", sizeof out - 1);
  out[sizeof out - 1] = '\0';
}

// A channel's three sampling operations tell themselves apart by hundreds.
class Channel : public slv::ChannelC4D {
 public:
  explicit Channel(intptr_t argument) : argument_(float(argument)) {}
  ~Channel() override {
    note([](ApiFixtureRecord& r) { ++r.channels_released; });
  }
  float sample_mode0(float x, float y, float z) override { return argument_ + x + y + z; }
  float sample_mode1(float x, float y, float z) override { return 100.0f + argument_ + x + y + z; }
  float sample_mode2(float x, float y, float z) override { return 200.0f + argument_ + x + y + z; }

 private:
  float argument_;
};

// Colour (0.25, 0.5, 0.75) everywhere, the density the point's x.
class Shader : public slv::ShaderC4D {
 public:
  ~Shader() override {
    note([](ApiFixtureRecord& r) { ++r.shaders_released; });
  }
  void shade(slv::ShadeResult& r, float x, float, float) override {
    r.red = 0.25f;
    r.green = 0.5f;
    r.blue = 0.75f;
    r.density = x;
  }
};

class Adapter : public kvl::c4d::LibSlvAdapterI {
 public:
  ~Adapter() override {
    note([](ApiFixtureRecord& r) { ++r.adapters_released; });
  }
  void get_transform(Matrix& m, Vector& a, Vector& b) override {
    m.off = Vector(1, 2, 3);
    m.v1 = Vector(2, 0, 0);
    a = Vector(4, 5, 6);
    b = Vector(7, 8, 9);
  }
  slv::ChannelC4D* get_channel(intptr_t argument) override { return new Channel(argument); }
  slv::ShaderC4D* get_shader(intptr_t) override { return new Shader; }
  intptr_t get_handle() override { return kFixtureHandle; }
};

class AdapterFactory : public kvl::c4d::LibSlvAdapterI::Factory {
 public:
  ~AdapterFactory() override {
    note([](ApiFixtureRecord& r) { ++r.factories_released; });
  }
  kvl::c4d::LibSlvAdapterI* create(BaseDocument* document, const char* primary, const char* secondary) override {
    note([&](ApiFixtureRecord& r) {
      ++r.creates;
      r.last_document = document;
      copy_text(r.last_primary, primary);
      copy_text(r.last_secondary, secondary);
    });
    if (primary && std::strcmp(primary, kFixtureRefusedText) == 0) return nullptr;
    return new Adapter;
  }
};

template <class Base>
class Version : public Base {
 public:
  explicit Version(uint32_t v) : v_(v) {}
  uint32_t version() const override { return v_; }

 private:
  uint32_t v_;
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) ApiFixtureRecord* api_fixture_record() { return &g_record; }
__attribute__((visibility("default"))) const char* api_fixture_tag() { return FIXTURE_TAG; }

#ifndef FIXTURE_NO_FACTORY
// Exported under the factory symbol's name, leading underscore included.
__attribute__((visibility("default"))) kvl::Interface* fixture_api_factory(uint64_t type_hash) __asm__(
    "_korvel_api_factory");
kvl::Interface* fixture_api_factory(uint64_t type_hash) {
  note([&](ApiFixtureRecord& r) {
    ++r.factory_requests;
    r.last_requested_hash = type_hash;
  });
  if (type_hash == kvl::type_id<kvl::c4d::LibSlvAdapterI::Factory>().hash) return new AdapterFactory;
  return nullptr;
}
#endif

// An entry a host library table of a test points at, so that the table's
// file is this library.
__attribute__((visibility("default"))) intptr_t* api_fixture_entry(intptr_t* result, void*) {
  if (result) *result = 0;
  return result;
}

__attribute__((visibility("default"))) slv::api::Base* create_instance(int32_t id) {
  if (id == slv::api::kServerVersionId) return new Version<slv::api::ServerVersion>(kFixtureServerVersion);
  if (id == slv::api::kLibraryVersionId) return new Version<slv::api::LibraryVersion>(kFixtureLibraryVersion);
  return nullptr;
}

}  // extern "C"
