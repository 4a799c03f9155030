#pragma once
// Rendered images of straight-alpha RGBA floats, and their motion blur.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

class ImageRGBA {
 public:
  ImageRGBA() = default;
  ImageRGBA(uint32_t width, uint32_t height) { resize(width, height); }
  // Sets the size (rows of width pixels, pitch width * 16 bytes) and clears.
  void resize(uint32_t width, uint32_t height);
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  uint32_t pitch() const { return width_ * uint32_t(sizeof(Vec4f)); }
  Vec4f& at(uint32_t x, uint32_t y) { return pixels_[size_t(y) * width_ + x]; }
  const Vec4f& at(uint32_t x, uint32_t y) const { return pixels_[size_t(y) * width_ + x]; }

 private:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::vector<Vec4f> pixels_;
};

// Smears `in` along a per-pixel image-plane velocity (pixels per unit of
// scale): pixel (x, y) averages, alpha-weighted, bilinear samples one pixel
// apart along a streak of length |v| * scale centred on it, v being the mean
// of the velocity at (x, y + 1) and (x + 1, y + 1) (the grids carry one more
// row than the image; reads are clamped to the grids). Streaks of at most one
// pixel copy the pixel; a streak whose samples all have alpha 0 gives 0.
// The scratch grid is sized to the velocity grid and cleared.
void MotionBlur(ImageRGBA& out, const ImageRGBA& in, const FieldT<float>& vx, const FieldT<float>& vy,
                FieldT<float>& scratch, float scale);

}  // namespace vlx
