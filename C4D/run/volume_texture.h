#pragma once
// Host shaders as emission textures: a shader sampled over the grid as a
// volume texture of a group, and the prepared material channel of a
// texture tag that polygon objects sample at their texture coordinates.
#include "Core/math/affine.h"
#include "Core/math/vector.h"
#include "Core/simulation/simulation_object.h"
#include "c4d.h"

// The red component of a host shader at a mapped point. The host's shaders
// are sampled from one thread only.
class C4DVolumeTexture : public vlx::VolumeTexture {
 public:
  // Prepares the shader for rendering in its document; `time` reaches the
  // shader as its sampling time.
  C4DVolumeTexture(BaseShader* shader, float time);
  // Ends the shader's rendering.
  ~C4DVolumeTexture() override;
  C4DVolumeTexture(const C4DVolumeTexture&) = delete;
  C4DVolumeTexture& operator=(const C4DVolumeTexture&) = delete;

  float sample(float x, float y, float z) override;
  bool is_thread_safe() override { return false; }

  BaseShader* shader;
  // Maps a sample point into the shader's texture space; the identity at
  // construction.
  vlx::Affine3d transform = vlx::Affine3d::identity();
  ChannelData channel_data;
  InitRenderStruct render_setup;
};

// A material channel of a texture tag, prepared for sampling at a time.
// Whoever builds one releases it (release()) when done; the destructor
// releases what is still held, so an exception leaves nothing prepared.
class TextureTagSampler {
 public:
  // A null tag or a negative channel gives a sampler that holds nothing
  // (no channel, no shader, texflag 0, identity transform, no mirror).
  TextureTagSampler(BaseTag* texture_tag, int32_t channel_id, double time);
  ~TextureTagSampler() { release(); }
  TextureTagSampler(const TextureTagSampler&) = delete;
  TextureTagSampler& operator=(const TextureTagSampler&) = delete;

  // Ends what the construction prepared, in the reverse order: the
  // shader's rendering, then the channel's texture. Once.
  void release();
  // True when it holds host texture resources (a channel or its shader):
  // then it must be sampled from one thread.
  bool holds_resources() const { return channel != nullptr || shader != nullptr; }
  // The factor at texture coordinate uvw: the uvw transform applied, then
  // mirrored (absolute values) or wrapped into [0, 1); 1 without a shader,
  // else the red component of the shader there.
  float sample(const vlx::VectorT<float, 3>& uvw) const;

  BaseChannel* channel = nullptr;
  BaseShader* shader = nullptr;
  ChannelData channel_data;
  vlx::Affine3f uvw_transform = vlx::Affine3f::identity();
  bool mirror = false;

 private:
  bool released_ = false;
};
