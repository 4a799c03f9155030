// The shader functions of the viewport preview, compiled ahead of time into
// libs/default.metallib next to the plug-in. What the program passes them is
// fixed by Core/metal/volume_slicing.h: the slice vertices (packed float3 in
// box coordinates) in vertex buffer 0, the 208-byte SliceConstants in vertex
// buffer 1, the value mapping (scale, offset) in fragment buffer 0, the
// channel (R32Float 3-D) in fragment texture 0 with its sampler 0, the
// transfer table (RGBA32Float, 1-D or 256 x 256 pre-integrated) in fragment
// texture 1. The box outline takes its matrix in vertex buffer 0, the cube's
// corners in vertex buffer 1 and its colour in fragment buffer 0.
//
// Slices are blended with source factor one and destination factor one
// minus source alpha, back to front, so every slice writes its colour
// premultiplied by its alpha. The per-step tables hold a slab one sampling
// step deep along the view axis; a perspective ray crosses the slab on a
// longer path, by 1 / cos of its angle to the view axis, which the
// perspective functions account for.
#include <metal_stdlib>
using namespace metal;

struct SliceConstants {
  float4x4 model_view_projection;
  float4x4 inverse_model_view;
  float4x4 box_to_texture;
  float sampling_step;
  packed_float3 unused;
};

struct SliceFragmentIn {
  float4 position [[position]];
  float3 texcoord;
  // The direction of the ray through this point, in box coordinates, and
  // the length of its path through one slab in sampling steps.
  float3 ray_direction;
  float3 view_axis;
  // Box units to texture units (the box-to-texture map is a scale and a
  // shift).
  float3 texture_scale [[flat]];
  float sampling_step [[flat]];
  float perspective [[flat]];
};

static SliceFragmentIn slice_vertex(const device packed_float3* vertices, constant SliceConstants& k, uint id,
                                    bool perspective) {
  const float4 p = float4(float3(vertices[id]), 1.0);
  SliceFragmentIn out;
  out.position = k.model_view_projection * p;
  out.texcoord = (k.box_to_texture * p).xyz;
  out.view_axis = normalize((k.inverse_model_view * float4(0.0, 0.0, 1.0, 0.0)).xyz);
  const float3 eye = (k.inverse_model_view * float4(0.0, 0.0, 0.0, 1.0)).xyz;
  out.ray_direction = perspective ? p.xyz - eye : out.view_axis;
  out.texture_scale = float3(k.box_to_texture[0][0], k.box_to_texture[1][1], k.box_to_texture[2][2]);
  out.sampling_step = k.sampling_step;
  out.perspective = perspective ? 1.0 : 0.0;
  return out;
}

vertex SliceFragmentIn VolumeSlicing_vertex_persp(const device packed_float3* vertices [[buffer(0)]],
                                                  constant SliceConstants& k [[buffer(1)]], uint id [[vertex_id]]) {
  return slice_vertex(vertices, k, id, true);
}

vertex SliceFragmentIn VolumeSlicing_vertex_ortho(const device packed_float3* vertices [[buffer(0)]],
                                                  constant SliceConstants& k [[buffer(1)]], uint id [[vertex_id]]) {
  return slice_vertex(vertices, k, id, false);
}

// The slab's path length in sampling steps.
static float path_factor(SliceFragmentIn in) {
  if (in.perspective == 0.0) return 1.0;
  const float c = abs(dot(normalize(in.ray_direction), normalize(in.view_axis)));
  return 1.0 / max(c, 1e-3);
}

// A slab of the table's depth as one of f times its depth.
static float4 lengthen(float4 c, float f) { return float4(c.rgb * f, 1.0 - pow(max(1.0 - c.a, 0.0), f)); }

constexpr sampler transfer_sampler(coord::normalized, filter::linear, address::clamp_to_edge);

static float table_position(float t, float n) { return (clamp(t, 0.0, 1.0) * (n - 1.0) + 0.5) / n; }

fragment float4 VolumeSlicing_fragment(SliceFragmentIn in [[stage_in]], constant float2& mapping [[buffer(0)]],
                                       texture3d<float> channel [[texture(0)]],
                                       texture1d<float> transfer [[texture(1)]],
                                       sampler channel_sampler [[sampler(0)]]) {
  const float v = channel.sample(channel_sampler, in.texcoord).r;
  const float4 c = transfer.sample(transfer_sampler, table_position(v * mapping.x + mapping.y, transfer.get_width()));
  // Without a step (a single slice) the table is the colour table itself.
  if (in.sampling_step == 0.0) return float4(c.rgb * c.a, c.a);
  return lengthen(c, path_factor(in));
}

fragment float4 VolumeSlicing_preint_fragment(SliceFragmentIn in [[stage_in]],
                                              constant float2& mapping [[buffer(0)]],
                                              texture3d<float> channel [[texture(0)]],
                                              texture2d<float> transfer [[texture(1)]],
                                              sampler channel_sampler [[sampler(0)]]) {
  const float f = path_factor(in);
  // The value here (the slab's front) and one slab further along the ray
  // (its back), in texture coordinates.
  const float3 step = normalize(in.ray_direction) * (max(in.sampling_step, 0.0) * f);
  const float3 back_position = in.texcoord + step * in.texture_scale;
  const float front = channel.sample(channel_sampler, in.texcoord).r * mapping.x + mapping.y;
  const float back = channel.sample(channel_sampler, back_position).r * mapping.x + mapping.y;
  const float2 at = float2(table_position(front, 256.0), table_position(back, 256.0));
  return lengthen(transfer.sample(transfer_sampler, at), f);
}

vertex float4 BoxRenderer_vertex(constant float4x4& m [[buffer(0)]], const device packed_float3* corners [[buffer(1)]],
                                 uint id [[vertex_id]]) {
  return m * float4(float3(corners[id]), 1.0);
}

fragment float4 BoxRenderer_fragment(constant float4& colour [[buffer(0)]]) { return colour; }
