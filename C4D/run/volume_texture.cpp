/*
 * Samples host shaders for emission, either at transformed grid points or through a texture tag's
 * material channel at texture coordinates. Each constructor prepares the shader for rendering, and
 * the matching destructor or release() ends that. A sample works on a copy of the prepared
 * ChannelData and sets just the point, so time and flags carry over from construction.
 */
#include "C4D/run/volume_texture.h"

#include <cmath>

// --- Volume texture ---------------------------------------------------------------

C4DVolumeTexture::C4DVolumeTexture(BaseShader* s, float time) : shader(s) {
  channel_data.n = Vector(1.0, 0.0, 0.0);
  channel_data.t = double(time);
  channel_data.texflag = 1;
  render_setup = InitRenderStruct(shader ? shader->GetDocument() : nullptr);
  if (shader) shader->InitRender(render_setup);
}

C4DVolumeTexture::~C4DVolumeTexture() {
  if (shader) shader->FreeRender();
}

float C4DVolumeTexture::sample(float x, float y, float z) {
  if (!shader) return 0.0f;
  ChannelData cd = channel_data;
  const vlx::VectorT<double, 3> p = transform.apply(vlx::VectorT<double, 3>{{double(x), double(y), double(z)}});
  cd.p = Vector(p[0], p[1], p[2]);
  return float(shader->Sample(&cd).x);
}

// --- Texture tag sampler --------------------------------------------------------------

TextureTagSampler::TextureTagSampler(BaseTag* texture_tag, int32_t channel_id, double time) {
  channel_data.n = Vector(0.0, 1.0, 0.0);
  channel_data.t = time;
  auto* tag = dynamic_cast<TextureTag*>(texture_tag);
  if (!tag || channel_id < 0) return;
  if (BaseMaterial* material = tag->GetMaterial()) {
    channel = material->GetChannel(channel_id);
    if (channel) {
      const InitRenderStruct irs(tag->GetDocument());
      shader = channel->GetShader();
      channel->InitTexture(irs);
      if (shader) shader->InitRender(irs);
    }
  }
  const BaseContainer* bc = tag->GetDataInstance();
  if (!bc) return;
  if (bc->GetBool(TEXTURETAG_TILE, false)) channel_data.texflag |= TEX_TILE;
  mirror = bc->GetBool(TEXTURETAG_SEAMLESS, false);
  const float length_u = float(bc->GetFloat(TEXTURETAG_LENGTHX, 1.0));
  const float length_v = float(bc->GetFloat(TEXTURETAG_LENGTHY, 1.0));
  // A zero length gives scale 0 instead of a division by zero. The offset is subtracted after
  // scaling: with length 2 and offset 0.25, u = 1 maps to 0.5 - 0.25 = 0.25.
  uvw_transform.col[0] = {{length_u != 0.0f ? 1.0f / length_u : 0.0f, 0.0f, 0.0f}};
  uvw_transform.col[1] = {{0.0f, length_v != 0.0f ? 1.0f / length_v : 0.0f, 0.0f}};
  uvw_transform.col[2] = {{0.0f, 0.0f, 1.0f}};
  uvw_transform.col[3] = {{-float(bc->GetFloat(TEXTURETAG_OFFSETX, 0.0)), -float(bc->GetFloat(TEXTURETAG_OFFSETY, 0.0)),
                           0.0f}};
}

void TextureTagSampler::release() {
  // The destructor calls this again after an explicit release; the flag keeps the host resources
  // from being freed twice.
  if (released_) return;
  released_ = true;
  if (shader) shader->FreeRender();
  if (channel) channel->FreeTexture();
}

float TextureTagSampler::sample(const vlx::VectorT<float, 3>& uvw) const {
  vlx::VectorT<float, 3> u = uvw_transform.apply(uvw);
  // fmod keeps the sign of its input, so 1 is added first: -0.25 wraps to 0.75 and 1.25 to 0.25,
  // while mirroring turns -0.25 into 0.25.
  for (int a = 0; a < 3; ++a) u[a] = mirror ? std::fabs(u[a]) : std::fmod(u[a] + 1.0f, 1.0f);
  if (!shader) return 1.0f;
  ChannelData cd = channel_data;
  cd.p = Vector(double(u[0]), double(u[1]), double(u[2]));
  return float(shader->Sample(&cd).x);
}
