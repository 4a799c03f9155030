// The entries of the plug-in's host library and its installation.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

#include "C4D/common/channel_choice.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/library/lib_slv.h"
#include "C4D/object/fluid_container.h"
#include "Core/util/logger.h"

namespace {

constexpr char kNotAContainer[] = "lib_slv: used object ist not a SLVFluidContainer";

// The container behind a host object: null for a null object, and (logged)
// for an object of another type.
C4DFluidContainer* lib_slv_container(BaseList2D* object) {
  if (!object) return nullptr;
  // The type id is compared before the node data is taken, because GetNodeData gets its class from
  // the template argument and not from the object.
  if (object->GetType() != kFluidContainerId) {
    vlx::log_message(kNotAContainer, vlx::LogLevel::Error);
    return nullptr;
  }
  return object->GetNodeData<C4DFluidContainer>();
}

// Starts from an identity matrix and zero vectors, lets the adapter overwrite them, then copies
// them out. The outputs are therefore written even for a null object or one of another type, and
// each null output pointer is skipped on its own.
void lib_slv_get_transform(BaseList2D* object, Matrix* matrix, Vector* a, Vector* b) {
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

// The callback's result becomes the entry's result, so the caller cannot tell a missing adapter
// from an adapter that gave null. The adapter pointer is used only inside the callback, while the
// channel is still in use after it, until lib_slv_release_channel.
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
    default: return channel->sample_mode0(x, y, z);
  }
}

// Takes the same path as lib_slv_get_channel, with lib_slv_release_shader as its counterpart.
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
  // Density 0 gives opacity 0, density 0.693 about 0.5, and large densities approach 1. The colour
  // is passed on as the shader gave it, not multiplied by this opacity.
  out.opacity = 1.0f - std::exp(-r.density);
  return out;
}

// The client's shared pointers call these two entries from their deleters, so an object goes back
// through the same table that handed it out.
void lib_slv_release_channel(slv::ChannelC4D* channel) { slv::api::release(channel); }
void lib_slv_release_shader(slv::ShaderC4D* shader) { slv::api::release(shader); }

// The word travels through the pointer, and the same pointer is returned, even when it is null. A
// result of 0 also covers a null object and an object of another type.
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

double step_factor(const BaseContainer& bc, Int32 id) {
  // The limits keep a stored 0 from becoming a zero step: 0 gives 0.001 and 5 gives 1. Clamping
  // happens in single precision before widening, so the lower limit arrives as the double nearest
  // to 0.001f, not as exactly 0.001.
  return double(clamp_finite(read_float_param(bc, id, 0.2), 0.001f, 1.0f));
}

// A null target marks a text the caller does not want, so the record's pointers can be passed here
// unchecked.
void assign(slv::api::String* out, const std::string& text) {
  if (out) out->assign(slv::String(text));
}

void assign_channel(slv::api::String* out, const BaseContainer& bc, Int32 id, Int32 def) {
  assign(out, channel_name_for_id(bc.GetInt32(id, def)));
}

// The knot text of a curve parameter; a parameter without a curve value
// leaves the text alone.
void assign_curve(slv::api::String* out, const BaseContainer& bc, Int32 id) {
  // The cast relies on the type id in the query: both must name the same data type. The result is
  // null when the parameter holds no such value.
  const auto* v = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(id, kBiasedSplineTypeId));
  if (out && v) assign(out, v->curve.to_string());
}

// The parameters of one shader's settings, and the record's fields they go
// to; a channel choice's default is the density for the shader's channel
// and none for its mask.
struct ShadingIds {
  // Filled by position from a braced list. Since the members share one type, two swapped ids would
  // still compile and silently fill the wrong fields, so the order here and in both calls must
  // change together.
  Int32 channel, blur, curve, mask_channel, mask_blur, mask_curve, color_scale, displacement, noise_amplitude,
      noise_scale1, noise_scale2, noise_persistence, noise_period;
};
// Texts are the caller's pointers and may be null; numbers are references straight into the
// record, so assigning them writes the caller's memory. The order matches ShadingIds except for
// color_table, which has no parameter id because a callback builds it.
struct ShadingFields {
  slv::api::String* channel;
  float& blur;
  slv::api::String* curve;
  slv::api::String* mask_channel;
  float& mask_blur;
  slv::api::String* mask_curve;
  float& color_scale;
  slv::api::String* color_table;
  double& displacement;
  double& noise_amplitude;
  double& noise_scale1;
  double& noise_scale2;
  double& noise_persistence;
  double& noise_period;
};

template <class BuildTable>
void shading_settings(const BaseContainer& bc, const ShadingIds& id, const ShadingFields& out, BuildTable build) {
  assign_channel(out.channel, bc, id.channel, kChannelDensity);
  // The scaling is done in double and rounded to float once; a stored radius of 250 becomes 2.5.
  out.blur = float(double(read_float_param(bc, id.blur, 0.0)) * 0.01);
  assign_curve(out.curve, bc, id.curve);
  assign_channel(out.mask_channel, bc, id.mask_channel, kChannelNone);
  out.mask_blur = float(double(read_float_param(bc, id.mask_blur, 0.0)) * 0.01);
  assign_curve(out.mask_curve, bc, id.mask_curve);
  out.color_scale = read_float_param(bc, id.color_scale, 1.0);
  // The table is built afresh, and only when it is asked for.
  if (out.color_table) {
    vlx::DiscreteFunction1D<vlx::Vec3f> table;
    build(table);
    assign(out.color_table, color_table_to_text(table));
  }
  out.displacement = double(read_float_param(bc, id.displacement, 0.0));
  out.noise_amplitude = double(read_float_param(bc, id.noise_amplitude, 0.0)) * 0.01;
  out.noise_scale1 = double(read_float_param(bc, id.noise_scale1, 0.0)) * 0.01;
  out.noise_scale2 = double(read_float_param(bc, id.noise_scale2, 0.0)) * 0.01;
  out.noise_persistence = double(read_float_param(bc, id.noise_persistence, 0.0));
  // The default is the fraction 1/1, a period of one second.
  out.noise_period = seconds(bc.GetTime(id.noise_period, BaseTime(1.0, 1.0)));
}

void lib_slv_render_settings(BaseList2D* object, LibSlvRenderSettings* settings) {
  if (!settings) return;
  C4DFluidContainer* c = lib_slv_container(object);
  if (!c || c->proxy_adapter()) return;
  BaseList2D* node = c->Get();
  BaseDocument* doc = node ? node->GetDocument() : nullptr;
  const BaseContainer* data = node ? node->GetDataInstance() : nullptr;
  // Everything that can stop the entry is checked before the first write, so a record is either
  // left wholly unchanged or filled. The entry returns nothing, so a caller that must tell these
  // apart has to preset the record.
  if (!node || !doc || !data) return;
  const BaseContainer& bc = *data;
  // Written field by field: the record is the caller's, of a fixed layout.
  LibSlvRenderSettings& s = *settings;
  s.frames_per_second = double(doc->GetFps());
  s.ray_step_factor = step_factor(bc, kFcRayStepFactor);
  s.shadow_step_factor = step_factor(bc, kFcShadowStepFactor);
  const Int32 mode = bc.GetInt32(kFcSamplingMode, kSamplingCubicBSpline);
  // An absent parameter gives 1, because the read above defaults to the cubic B-spline; a stored
  // value that is neither of the two gives 0.
  s.sampling_mode = mode == kSamplingCubicBSpline ? 1 : (mode == kSamplingMonotoneCubic ? 2 : 0);

  // The smoke's and the fire's shader settings have the same form.
  shading_settings(bc,
                   {kFcSmokeChannel, kFcSmokeBlur, kFcSmokeCurve, kFcSmokeSecondChannel, kFcSmokeSecondBlur,
                    kFcSmokeSecondCurve, kFcSmokeColourScale, kFcSmokeDisplacementRate, kFcSmokeDetailAmplitude,
                    kFcSmokeDetailScaleFirst, kFcSmokeDetailScaleSecond, kFcSmokeDetailPersistence,
                    kFcSmokeDetailPeriod},
                   {s.smoke_channel, s.smoke_blur_radius, s.smoke_curve, s.smoke_mask_channel, s.smoke_mask_blur_radius,
                    s.smoke_mask_curve, s.smoke_color_scale, s.smoke_color_table, s.smoke_displacement_rate,
                    s.smoke_noise_amplitude, s.smoke_noise_scale1, s.smoke_noise_scale2, s.smoke_noise_persistence,
                    s.smoke_noise_period},
                   [&bc, doc](vlx::DiscreteFunction1D<vlx::Vec3f>& table) { build_gradient_color_table(bc, doc, table); });
  // Differs from the smoke's call in two ways besides the ids: the colour scale is read from the
  // fire's density scale, and the table comes from the shading colour table.
  shading_settings(bc,
                   {kFcFireChannel, kFcFireBlur, kFcFireCurve, kFcFireSecondChannel, kFcFireSecondBlur,
                    kFcFireSecondCurve, kFcFireDensityScale, kFcFireDisplacementRate, kFcFireDetailAmplitude,
                    kFcFireDetailScaleFirst, kFcFireDetailScaleSecond, kFcFireDetailPersistence, kFcFireDetailPeriod},
                   {s.fire_channel, s.fire_blur_radius, s.fire_curve, s.fire_mask_channel, s.fire_mask_blur_radius,
                    s.fire_mask_curve, s.fire_color_scale, s.fire_color_table, s.fire_displacement_rate,
                    s.fire_noise_amplitude, s.fire_noise_scale1, s.fire_noise_scale2, s.fire_noise_persistence,
                    s.fire_noise_period},
                   [&bc, doc](vlx::DiscreteFunction1D<vlx::Vec3f>& table) { build_shading_color_table(bc, doc, table); });
  // Set apart from the shared form because the smoke has no matching field.
  s.fire_smoke_mask = read_float_param(bc, kFcFireSmokeMask, 1.0);

  const vlx::Transform3x4d t = c->update_transform();
  // The first three elements form the first axis; an axis of (3, 4, 0) gives 5. The other two axes
  // do not enter, so a non-uniform scale is not visible here.
  s.container_scale = std::sqrt(t[0] * t[0] + t[1] * t[1] + t[2] * t[2]);
}

intptr_t lib_slv_reserved() { return 0; }

// Has static storage because the host is given the address of its header and clients keep using
// the table after install_lib_slv returns.
LibSlvTable g_lib_slv;

void write_vector(std::ostream& os, const vlx::Vec3f& v) { os << "[" << v[0] << "," << v[1] << "," << v[2] << "]"; }

}  // namespace

// A table over 0 to 1 with zero slopes and the single sample (1, 0.5, 0) becomes
// "0,1,[0,0,0],[0,0,0],([1,0.5,0])". Without samples the text ends in "()".
std::string color_table_to_text(const vlx::DiscreteFunction1D<vlx::Vec3f>& table) {
  std::ostringstream os;
  // The classic locale fixes the decimal point as "."; a locale with a decimal comma would make
  // numbers run into the separators.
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

// Clears the table first, so an entry that is not assigned below stays null, which the client
// treats as missing. The client also compares the table's size with the entry's end: the last
// entry, at offset 80, needs 88 bytes. New entries therefore belong at the end, where existing
// offsets do not move.
Bool install_lib_slv() {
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
