// The entries of the plug-in's host library and its installation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

#include "C4D/c4d_fluid_container.h"
#include "C4D/c4d_util.h"
#include "C4D/container_color_tables.h"
#include "C4D/lib_slv.h"
#include "C4D/plugin_ids.h"
#include "C4D/plugin_registration.h"
#include "Core/util/logger.h"

namespace {

// Answers other plug-ins' calls about a fluid container through a table of plain functions that
// install_lib_slv fills and hands to the host. Each call that takes a host object first resolves
// it to a container. Transform, channel, shader and handle then come from the container's proxy
// adapter, while render settings are read from the container's own parameters, and only when it
// has no adapter. Channels and shaders obtained here are passed back in for sampling or shading
// and finally to the matching release entry.
constexpr char kNotAContainer[] = "lib_slv: used object ist not a SLVFluidContainer";

// The container behind a host object: null for a null object, and (logged)
// for an object of another type.
C4DFluidContainer* lib_slv_container(BaseList2D* object) {
  if (!object) return nullptr;
  // The type test has to come before GetNodeData, whose cast to C4DFluidContainer relies on the
  // object really being of that type.
  if (object->GetType() != kFluidContainerId) {
    vlx::log_message(kNotAContainer, 3);
    return nullptr;
  }
  return object->GetNodeData<C4DFluidContainer>();
}

void lib_slv_get_transform(BaseList2D* object, Matrix* matrix, Vector* a, Vector* b) {
  // The results start as the identity matrix and zero vectors, so a caller without a usable
  // container or adapter still gets defined values; each output pointer may be null.
  Matrix m;
  Vector va, vb;
  if (C4DFluidContainer* c = lib_slv_container(object))
    c->with_proxy_adapter([&](kvl::c4d::LibSlvAdapterI* adapter) {
      if (adapter) adapter->get_transform(m, va, vb);
    });
  if (matrix) *matrix = m;
  if (a) *a = va;
  if (b) *b = vb;
}

// A non-null result belongs to the caller and goes back through lib_slv_release_channel. Null
// means there was no container, no adapter or no such channel.
slv::ChannelC4D* lib_slv_get_channel(BaseList2D* object, intptr_t argument) {
  C4DFluidContainer* c = lib_slv_container(object);
  if (!c) return nullptr;
  return c->with_proxy_adapter(
      [&](kvl::c4d::LibSlvAdapterI* adapter) { return adapter ? adapter->get_channel(argument) : nullptr; });
}

float lib_slv_sample_channel(slv::ChannelC4D* channel, const Vector& p, Int32 mode) {
  if (!channel) return 0.0f;
  const float x = float(p.x), y = float(p.y), z = float(p.z);
  switch (mode) {
    case 1: return channel->sample_mode1(x, y, z);
    case 2: return channel->sample_mode2(x, y, z);
    // Every mode other than 1 and 2, negative numbers included, samples as mode 0.
    default: return channel->sample_mode0(x, y, z);
  }
}

slv::ShaderC4D* lib_slv_get_shader(BaseList2D* object, intptr_t argument) {
  C4DFluidContainer* c = lib_slv_container(object);
  if (!c) return nullptr;
  return c->with_proxy_adapter(
      [&](kvl::c4d::LibSlvAdapterI* adapter) { return adapter ? adapter->get_shader(argument) : nullptr; });
}

LibSlvColor lib_slv_shade(slv::ShaderC4D* shader, const Vector& p) {
  LibSlvColor out;
  if (!shader) return out;
  slv::ShadeResult r;
  shader->shade(r, float(p.x), float(p.y), float(p.z));
  out.red = r.red;
  out.green = r.green;
  out.blue = r.blue;
  // Density becomes opacity by exponential absorption: density 0 gives 0, density 1 gives about
  // 0.63, and large densities approach 1.
  out.opacity = 1.0f - std::exp(-r.density);
  return out;
}

// Null is accepted, and the object's own virtual release destroys it, so the library that made it
// also frees it.
void lib_slv_release_channel(slv::ChannelC4D* channel) { slv::api::release(channel); }
void lib_slv_release_shader(slv::ShaderC4D* shader) { slv::api::release(shader); }

// Hands back the result pointer it was given, even a null one; the word is 0 without a container
// or adapter.
intptr_t* lib_slv_adapter_call(intptr_t* result, BaseList2D* object) {
  intptr_t word = 0;
  if (C4DFluidContainer* c = lib_slv_container(object))
    c->with_proxy_adapter([&](kvl::c4d::LibSlvAdapterI* adapter) {
      if (adapter) word = adapter->get_handle();
    });
  if (result) *result = word;
  return result;
}

// --- Render settings ------------------------------------------------------------

float real32(const BaseContainer& bc, Int32 id, double def = 0.0) { return float(bc.GetFloat(id, def)); }

// A time is a fraction, so 3 over 2 gives 1.5 seconds; a zero denominator gives 0 instead of
// dividing.
double seconds(const BaseTime& t) { return t.GetDenominator() != 0.0 ? t.GetNumerator() / t.GetDenominator() : 0.0; }

// Keeps the factor between 0.001 and 1, so a stored 0 becomes about 0.001 and 5 becomes 1; a
// missing value counts as 0.2.
double step_factor(const BaseContainer& bc, Int32 id) {
  return double(std::max(std::min(real32(bc, id, 0.2), 1.0f), 0.001f));
}

void assign(slv::api::String* out, const std::string& text) {
  // A null text means the caller doesn't want that setting. The temporary may die right after the
  // call because assign copies the characters.
  if (out) out->assign(slv::String(text));
}

// The parameter stores a channel id, but the caller receives the channel's name; `def` is the id
// used when nothing is stored.
void assign_channel(slv::api::String* out, const BaseContainer& bc, Int32 id, Int32 def) {
  assign(out, channel_name_for_id(bc.GetInt32(id, def)));
}

// The knot text of a curve parameter; a parameter without a curve value
// leaves the text alone.
void assign_curve(slv::api::String* out, const BaseContainer& bc, Int32 id) {
  const auto* v = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(id, kBiasedSplineTypeId));
  if (out && v) assign(out, v->curve.to_string());
}

void lib_slv_render_settings(BaseList2D* object, LibSlvRenderSettings* settings) {
  if (!settings) return;
  C4DFluidContainer* c = lib_slv_container(object);
  // A container with an adapter leaves the record untouched, as do the other early returns.
  // Nothing reports this, so the caller must initialise the record beforehand.
  if (!c || c->proxy_adapter()) return;
  BaseList2D* node = c->Get();
  BaseDocument* doc = node ? node->GetDocument() : nullptr;
  const BaseContainer* data = node ? node->GetDataInstance() : nullptr;
  if (!node || !doc || !data) return;
  const BaseContainer& bc = *data;
  // Written field by field: the record is the caller's, of a fixed layout.
  LibSlvRenderSettings& s = *settings;
  s.frames_per_second = double(doc->GetFps());
  s.ray_step_factor = step_factor(bc, 1241);
  s.shadow_step_factor = step_factor(bc, 1397);
  const Int32 mode = bc.GetInt32(1207, 1209);
  // A missing parameter reads as 1209 and so gives mode 1; 1210 gives 2 and any other value 0.
  s.sampling_mode = mode == 1209 ? 1 : (mode == 1210 ? 2 : 0);

  assign_channel(s.smoke_channel, bc, 1186, 1097);
  // Stored values of this kind are scaled by 0.01, so 25 arrives as 0.25; the displacement rates
  // and noise persistences below are passed on unscaled.
  s.smoke_blur_radius = float(double(real32(bc, 1271)) * 0.01);
  assign_curve(s.smoke_curve, bc, 1201);
  assign_channel(s.smoke_mask_channel, bc, 1399, 1185);
  s.smoke_mask_blur_radius = float(double(real32(bc, 1400)) * 0.01);
  assign_curve(s.smoke_mask_curve, bc, 1401);
  s.smoke_color_scale = real32(bc, 1018, 1.0);
  // The colour table is only built when the caller supplied a text to receive it.
  if (s.smoke_color_table) {
    vlx::DiscreteFunction1D<vlx::Vec3f> table;
    build_gradient_color_table(*c, table);
    assign(s.smoke_color_table, color_table_to_text(table));
  }
  s.smoke_displacement_rate = double(real32(bc, 1016));
  s.smoke_noise_amplitude = double(real32(bc, 1379)) * 0.01;
  s.smoke_noise_scale1 = double(real32(bc, 1380)) * 0.01;
  s.smoke_noise_scale2 = double(real32(bc, 1381)) * 0.01;
  s.smoke_noise_persistence = double(real32(bc, 1382));
  // Without a stored time the noise period is one second.
  s.smoke_noise_period = seconds(bc.GetTime(1410, BaseTime(1.0, 1.0)));

  assign_channel(s.fire_channel, bc, 1162, 1097);
  s.fire_blur_radius = float(double(real32(bc, 1272)) * 0.01);
  s.fire_smoke_mask = real32(bc, 1181, 1.0);
  assign_curve(s.fire_curve, bc, 1200);
  assign_channel(s.fire_mask_channel, bc, 1170, 1185);
  s.fire_mask_blur_radius = float(double(real32(bc, 1273)) * 0.01);
  assign_curve(s.fire_mask_curve, bc, 1041);
  s.fire_color_scale = real32(bc, 1182, 1.0);
  if (s.fire_color_table) {
    vlx::DiscreteFunction1D<vlx::Vec3f> table;
    // Fire takes its colours from the shading table, where smoke uses the gradient table.
    build_shading_color_table(*c, table);
    assign(s.fire_color_table, color_table_to_text(table));
  }
  s.fire_displacement_rate = double(real32(bc, 1390));
  s.fire_noise_amplitude = double(real32(bc, 1392)) * 0.01;
  s.fire_noise_scale1 = double(real32(bc, 1393)) * 0.01;
  s.fire_noise_scale2 = double(real32(bc, 1394)) * 0.01;
  s.fire_noise_persistence = double(real32(bc, 1395));
  s.fire_noise_period = seconds(bc.GetTime(1411, BaseTime(1.0, 1.0)));

  const vlx::Transform3x4d t = c->update_transform();
  // The scale is the length of the transform's first three elements: 3, 4, 0 gives 5.
  s.container_scale = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
}

intptr_t lib_slv_reserved() { return 0; }

// The host is given this table's address, so it must outlive the installation and can't be a
// local.
LibSlvTable g_lib_slv;

void write_vector(std::ostream& os, const vlx::Vec3f& v) { os << "[" << v[0] << "," << v[1] << "," << v[2] << "]"; }

}  // namespace

// Writes the range, the two slopes, then the samples in parentheses, such as
// "0,1,[0,0,0],[0,0,0],([0,0,0],[1,1,1])"; no samples gives "()". Numbers keep the stream's
// default six significant digits.
std::string color_table_to_text(const vlx::DiscreteFunction1D<vlx::Vec3f>& table) {
  std::ostringstream os;
  // The classic locale fixes the decimal point; a locale that writes 0.5 as "0,5" would make
  // decimals indistinguishable from the separating commas.
  os.imbue(std::locale::classic());
  os << table.x_min << "," << table.x_max << ",";
  write_vector(os, table.low_slope);
  os << ",";
  write_vector(os, table.high_slope);
  os << ",(";
  for (size_t i = 0; i < table.samples.size(); ++i) {
    if (i) os << ",";
    write_vector(os, table.samples[i]);
  }
  os << ")";
  return os.str();
}

Bool install_lib_slv() {
  // All entries are set before the table is installed, so no caller meets an empty one. Their
  // positions are a binary contract: open_lib_slv_provider, for one, reads an entry at byte offset
  // 64.
  g_lib_slv = LibSlvTable{};
  g_lib_slv.get_transform = lib_slv_get_transform;
  g_lib_slv.get_channel = lib_slv_get_channel;
  g_lib_slv.sample_channel = lib_slv_sample_channel;
  g_lib_slv.get_shader = lib_slv_get_shader;
  g_lib_slv.shade = lib_slv_shade;
  g_lib_slv.release_channel = lib_slv_release_channel;
  g_lib_slv.release_shader = lib_slv_release_shader;
  g_lib_slv.adapter_call = lib_slv_adapter_call;
  g_lib_slv.render_settings = lib_slv_render_settings;
  g_lib_slv.reserved = lib_slv_reserved;
  return InstallLibrary(kLibSlvId, &g_lib_slv.header, kLibSlvVersion, Int32(sizeof(LibSlvTable)));
}
