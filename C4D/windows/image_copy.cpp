/*
 * Fills a host bitmap from interleaved RGBA rows: three bytes of each pixel go into the 24-bit
 * bitmap, the fourth into an added alpha channel.
 */
#include "C4D/windows/image_copy.h"

void copy_image_to_bitmap(const RgbaImage& image, BaseBitmap* bitmap) {
  if (!bitmap || !image.pixels || bitmap->Init(image.width, image.height, 24) != IMAGERESULT::OK) return;
  BaseBitmap* alpha = bitmap->AddChannel(true, true);
  const uint8_t* row = image.pixels;
  for (int y = 0; y < image.height; ++y, row += image.row_stride) {
    bitmap->SetPixelCnt(0, y, image.width, row, 4, COLORMODE::RGB, PIXELCNT::NONE);
    if (alpha) alpha->SetPixelCnt(0, y, image.width, row + 3, 4, COLORMODE::GRAY, PIXELCNT::NONE);
  }
}
