#pragma once
// 8-bit RGBA images as PNG files, through libpng.
#include <cstdint>
#include <string>
#include <vector>

namespace vlx {

struct RGBA8Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;  // rows of width * 4 bytes, R, G, B, A
};

// Writes the image; false with a message on failure.
bool write_png(const std::string& path, const RGBA8Image& image, std::string& error);
// Reads an 8-bit RGB or RGBA file (RGB gets alpha 255); false with a message
// on failure.
bool read_png(const std::string& path, RGBA8Image& image, std::string& error);

}  // namespace vlx
