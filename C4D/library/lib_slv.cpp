// The client half of the plug-in's host library: what another plug-in
// compiles to call the entries. The plug-in itself never calls it.
#include "C4D/library/lib_slv.h"

#include <atomic>

#include "C4D/common/plugin_ids.h"

namespace slv::client {

namespace {

std::atomic<C4DLibrary*> g_table{nullptr};

// The installed table when it holds the entry at `offset` (8 bytes), else
// null; the table is looked up once and then kept.
const LibSlvTable* table_with(size_t offset) {
  C4DLibrary* lib = g_table.load();
  if (!lib) {
    lib = CheckLib(kLibSlvId, 0, nullptr);
    if (!lib) return nullptr;
    g_table.store(lib);
  }
  if (lib->size < Int32(offset + sizeof(void*))) return nullptr;
  return reinterpret_cast<const LibSlvTable*>(lib);
}

template <class F>
F entry(size_t offset, F LibSlvTable::*member) {
  const LibSlvTable* t = table_with(offset);
  return t ? t->*member : nullptr;
}

// The table's entry `m`, or null.
#define VLX_LIB_SLV_ENTRY(m) entry(offsetof(LibSlvTable, m), &LibSlvTable::m)

// The object that the entry `make` hands out, given back through the entry
// `give_back` (directly without it); null without the entry or the object.
template <class T>
std::shared_ptr<T> owned(T* (*make)(BaseList2D*, intptr_t), void (*give_back)(T*), BaseList2D* object,
                         intptr_t argument) {
  T* made = make ? make(object, argument) : nullptr;
  if (!made) return nullptr;
  return std::shared_ptr<T>(made, [give_back](T* p) { give_back ? give_back(p) : api::release(p); });
}

}  // namespace

void reset_table_cache() { g_table.store(nullptr); }

void get_transform(BaseList2D* object, Matrix& matrix, Vector& a, Vector& b) {
  matrix = Matrix();
  a = b = Vector();
  if (auto f = VLX_LIB_SLV_ENTRY(get_transform)) f(object, &matrix, &a, &b);
}

std::shared_ptr<ChannelC4D> get_channel(BaseList2D* object, intptr_t argument) {
  return owned(VLX_LIB_SLV_ENTRY(get_channel), VLX_LIB_SLV_ENTRY(release_channel), object, argument);
}

float sample_channel(const std::shared_ptr<ChannelC4D>& channel, const Vector& point, Int32 mode) {
  auto f = VLX_LIB_SLV_ENTRY(sample_channel);
  return f ? f(channel.get(), point, mode) : 0.0f;
}

std::shared_ptr<ShaderC4D> get_shader(BaseList2D* object, intptr_t argument) {
  return owned(VLX_LIB_SLV_ENTRY(get_shader), VLX_LIB_SLV_ENTRY(release_shader), object, argument);
}

LibSlvColor shade(const std::shared_ptr<ShaderC4D>& shader, const Vector& point) {
  auto f = VLX_LIB_SLV_ENTRY(shade);
  return f ? f(shader.get(), point) : LibSlvColor{};
}

intptr_t adapter_call(BaseList2D* object) {
  intptr_t word = 0;
  if (auto f = VLX_LIB_SLV_ENTRY(adapter_call)) f(&word, object);
  return word;
}

void render_settings(BaseList2D* object, LibSlvRenderSettings& settings) {
  if (auto f = VLX_LIB_SLV_ENTRY(render_settings)) f(object, &settings);
}

intptr_t reserved() {
  auto f = VLX_LIB_SLV_ENTRY(reserved);
  return f ? f() : 0;
}

}  // namespace slv::client
