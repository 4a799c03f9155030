#pragma once
// Text in OpenGL views: a line of text rendered by the windowing toolkit into
// an off-screen bitmap and drawn as a textured rectangle with the
// fixed-function pipeline.
#include <string>

#include "Core/math/vector.h"

class wxDC;

namespace vlx {

class WxGlFontRenderer {
 public:
  // Draws `text` (UTF-8) with the font of `dc` into the current OpenGL
  // context at the origin of the current model-view transform, one unit per
  // bitmap pixel: the rectangle covers x in [0, width] and y in [0, height]
  // with the bitmap's first row (the top of the text) at y = 0, so the
  // caller's transform decides the orientation. The text takes the current
  // OpenGL colour, the rest of the rectangle `background` (components 0 to
  // 1, clamped). Empty text draws nothing. Every GL state touched (colour,
  // 2-D texturing, matrix mode, the 2-D texture binding, the unpack
  // alignment) is left as it was. Main thread.
  static void render(const wxDC& dc, const std::string& text, const Vec3f& background);
};

}  // namespace vlx
