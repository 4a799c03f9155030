#pragma once
// Copies of the core's pictures into host bitmaps.
#include <cstdint>

#include "c4d.h"

// An 8-bit RGBA picture: `row_stride` bytes from row to row.
struct RgbaImage {
  int row_stride = 0;
  int width = 0;
  int height = 0;
  const uint8_t* pixels = nullptr;
};
// Copies the picture into the bitmap (24 bits and an alpha channel); leaves
// the bitmap alone when it cannot be set up.
void copy_image_to_bitmap(const RgbaImage& image, BaseBitmap* bitmap);
