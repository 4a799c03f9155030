#pragma once
// Replays a pass recorded by the GPU framework's stand-in through OpenGL
// on a surfaceless EGL context (Mesa's software rasteriser, no display):
// every draw with its recorded pipeline (shader functions, blending),
// buffers, bytes, textures and sampler, through GLSL twins of the preview's
// shader functions, into a float RGBA image cleared to transparent black.
#include <string>
#include <vector>

#include "Platform/metal/metal_fake.h"

namespace preview_test {

struct ReplayImage {
  int width = 0, height = 0;
  std::vector<float> rgba;  // rows bottom to top, as GL reads them
  const float* pixel(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

// False with a reason when no context can be made or a draw cannot be
// replayed.
bool replay_pass(const metal_fake::EncodedPass& pass, int width, int height, ReplayImage& image, std::string& error);

}  // namespace preview_test
