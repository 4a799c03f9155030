#pragma once
// The plug-in's host library for other plug-ins (renderers above all): a
// table of plain functions installed in the host's library registry under
// kLibSlvId. Given a host object, its entries hand out a fluid container's
// transform, channels and shaders (answered by the container's proxy
// adapter) and a record of its render settings (answered from the
// container's own parameters when it has no adapter).
//
// The client half (namespace slv::client) is carried for other plug-ins
// and never called by the plug-in itself.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "C4D/interfaces/slv_api.h"
#include "Core/math/function1d.h"
#include "Core/math/vector.h"
#include "c4d.h"

constexpr Int32 kLibSlvVersion = 6;

// What the shading entry gives: colour and opacity.
struct LibSlvColor {
  float red = 0.0f, green = 0.0f, blue = 0.0f, opacity = 0.0f;
};

// The render settings of a container as other renderers read them. The
// caller owns the record and passes its address; the entry writes exactly
// these 288 bytes from offset 24 on (the first 24 bytes stay the caller's).
// A text field holds a caller-owned text that the entry assigns, or null
// when the caller does not want it. Real parameters are read in single
// precision; "x 0.01" turns host centimetres (or percentages) into metres
// (fractions).
struct LibSlvRenderSettings {
  unsigned char caller_header[24];
  double frames_per_second;             // 24: the container's document
  double ray_step_factor;               // 32: 1241 (0.2) in [0.001, 1]
  double shadow_step_factor;            // 40: 1397 (0.2) in [0.001, 1]
  int32_t sampling_mode;                // 48: 1207 (1209): 1209 → 1, 1210 → 2, else 0
  slv::api::String* smoke_channel;      // 56: channel of choice 1186 (1097)
  float smoke_blur_radius;              // 64: 1271 x 0.01
  slv::api::String* smoke_curve;        // 72: knots of curve 1201
  slv::api::String* smoke_mask_channel; // 80: channel of choice 1399 (1185)
  float smoke_mask_blur_radius;         // 88: 1400 x 0.01
  slv::api::String* smoke_mask_curve;   // 96: knots of curve 1401
  float smoke_color_scale;              // 104: 1018 (1)
  slv::api::String* smoke_color_table;  // 112: the container's gradient colour table
  double smoke_displacement_rate;       // 120: 1016
  double smoke_noise_amplitude;         // 128: 1379 x 0.01
  double smoke_noise_scale1;            // 136: 1380 x 0.01
  double smoke_noise_scale2;            // 144: 1381 x 0.01
  double smoke_noise_persistence;       // 152: 1382
  double smoke_noise_period;            // 160: time 1410 (1 s) in seconds
  slv::api::String* fire_channel;       // 168: channel of choice 1162 (1097)
  float fire_blur_radius;               // 176: 1272 x 0.01
  float fire_smoke_mask;                // 180: 1181 (1)
  slv::api::String* fire_curve;         // 184: knots of curve 1200
  slv::api::String* fire_mask_channel;  // 192: channel of choice 1170 (1185)
  float fire_mask_blur_radius;          // 200: 1273 x 0.01
  slv::api::String* fire_mask_curve;    // 208: knots of curve 1041
  float fire_color_scale;               // 216: 1182 (1)
  slv::api::String* fire_color_table;   // 224: the container's shading colour table
  double fire_displacement_rate;        // 232: 1390
  double fire_noise_amplitude;          // 240: 1392 x 0.01
  double fire_noise_scale1;             // 248: 1393 x 0.01
  double fire_noise_scale2;             // 256: 1394 x 0.01
  double fire_noise_persistence;        // 264: 1395
  double fire_noise_period;             // 272: time 1411 (1 s) in seconds
  double container_scale;               // 280: length of the transform's first axis
};
static_assert(sizeof(LibSlvRenderSettings) == 288);
static_assert(offsetof(LibSlvRenderSettings, frames_per_second) == 24);
static_assert(offsetof(LibSlvRenderSettings, sampling_mode) == 48);
static_assert(offsetof(LibSlvRenderSettings, smoke_channel) == 56);
static_assert(offsetof(LibSlvRenderSettings, smoke_color_table) == 112);
static_assert(offsetof(LibSlvRenderSettings, fire_channel) == 168);
static_assert(offsetof(LibSlvRenderSettings, fire_smoke_mask) == 180);
static_assert(offsetof(LibSlvRenderSettings, fire_color_table) == 224);
static_assert(offsetof(LibSlvRenderSettings, container_scale) == 280);

// The table: the host's library header, then ten entries.
struct LibSlvTable {
  C4DLibrary header;
  // Identity and zero vectors without an adapter.
  void (*get_transform)(BaseList2D* object, Matrix* matrix, Vector* a, Vector* b);
  // Owned by the caller, given back through release_channel; null without
  // an adapter.
  slv::ChannelC4D* (*get_channel)(BaseList2D* object, intptr_t argument);
  // Mode 1 and 2 pick the second and third sampling operation, any other
  // the first; 0 for a null channel.
  float (*sample_channel)(slv::ChannelC4D* channel, const Vector& point, Int32 mode);
  slv::ShaderC4D* (*get_shader)(BaseList2D* object, intptr_t argument);
  // Opacity 1 - exp(-density); all 0 for a null shader.
  LibSlvColor (*shade)(slv::ShaderC4D* shader, const Vector& point);
  void (*release_channel)(slv::ChannelC4D* channel);
  void (*release_shader)(slv::ShaderC4D* shader);
  // The adapter's handle into *result (0 without an adapter); returns result.
  intptr_t* (*adapter_call)(intptr_t* result, BaseList2D* object);
  // Fills the record when the object is a container without an adapter.
  void (*render_settings)(BaseList2D* object, LibSlvRenderSettings* settings);
  intptr_t (*reserved)();
};
static_assert(sizeof(LibSlvTable) == 88);
static_assert(offsetof(LibSlvTable, get_transform) == 8);
static_assert(offsetof(LibSlvTable, adapter_call) == 64);
static_assert(offsetof(LibSlvTable, reserved) == 80);

// The text form of a sampled colour table: x0 "," x1 "," low slope ","
// high slope ",(" samples ")", each three-component value as "[r,g,b]",
// numbers in the default stream format.
std::string color_table_to_text(const vlx::DiscreteFunction1D<vlx::VectorT<float, 3>>& table);

// --- The client half ------------------------------------------------------------

namespace slv::client {

// Each asks the host for the installed table (cached) and its entry, and
// gives the entry's neutral result when the library or the entry is
// missing. Channels and shaders come in shared pointers that give them
// back through the table's release entries.
void get_transform(BaseList2D* object, Matrix& matrix, Vector& a, Vector& b);
std::shared_ptr<ChannelC4D> get_channel(BaseList2D* object, intptr_t argument);
float sample_channel(const std::shared_ptr<ChannelC4D>& channel, const Vector& point, Int32 mode);
std::shared_ptr<ShaderC4D> get_shader(BaseList2D* object, intptr_t argument);
LibSlvColor shade(const std::shared_ptr<ShaderC4D>& shader, const Vector& point);
intptr_t adapter_call(BaseList2D* object);
void render_settings(BaseList2D* object, LibSlvRenderSettings& settings);
intptr_t reserved();
// Forgets the cached table (after the host's libraries changed).
void reset_table_cache();

}  // namespace slv::client
