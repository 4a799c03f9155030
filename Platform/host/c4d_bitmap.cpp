/*
 * Keeps an unpadded pixel buffer of 8 or 24 bits per pixel, plus an optional alpha bitmap that it
 * owns. Loading from a file reads just the size from a PNG header and leaves the pixels zero. Init
 * sets the dimensions that the pixel calls check coordinates against.
 */
#include "c4d_bitmap.h"

#include <fstream>

#include "host_state.h"

BaseBitmap::~BaseBitmap() { delete alpha_; }

IMAGERESULT BaseBitmap::Init(const Filename& name, Int32) {
  std::ifstream in(name.GetUtf8(), std::ios::binary);
  if (!in) return IMAGERESULT::NOTEXISTING;
  unsigned char head[24] = {};
  in.read(reinterpret_cast<char*>(head), sizeof head);
  static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (in.gcount() < 24 || !std::equal(kSignature, kSignature + 8, head) || std::string(head + 12, head + 16) != "IHDR")
    return IMAGERESULT::WRONGTYPE;
  // PNG stores integers high byte first: 0, 0, 1, 0 reads as 256.
  auto be32 = [&](int at) { return Int32(head[at]) << 24 | Int32(head[at + 1]) << 16 | Int32(head[at + 2]) << 8 | head[at + 3]; };
  if (Init(be32(16), be32(20), 24) != IMAGERESULT::OK) return IMAGERESULT::WRONGTYPE;
  // Set after the sized Init, which clears the source name.
  source_ = name;
  return IMAGERESULT::OK;
}

IMAGERESULT BaseBitmap::Init(Int32 x, Int32 y, Int32 depth) {
  if (x <= 0 || y <= 0 || (depth != 24 && depth != 8) || host_stub::detail::take_failure("bitmap"))
    return IMAGERESULT::OUTOFMEMORY;
  w_ = x;
  h_ = y;
  depth_ = depth;
  pixels_.assign(size_t(x) * size_t(y) * size_t(depth / 8), 0);
  // The old alpha has the old dimensions, so it goes too.
  delete alpha_;
  alpha_ = nullptr;
  source_ = Filename();
  return IMAGERESULT::OK;
}

BaseBitmap* BaseBitmap::AddChannel(Bool, Bool) {
  if (w_ <= 0 || h_ <= 0) return nullptr;
  auto* a = new BaseBitmap;
  a->Init(w_, h_, 8);
  // Replacing the channel invalidates pointers to the earlier one.
  delete alpha_;
  alpha_ = a;
  return a;
}

Bool BaseBitmap::SetPixelCnt(Int32 x, Int32 y, Int32 cnt, const UChar* buffer, Int32 inc, COLORMODE mode, PIXELCNT) {
  if (!buffer || y < 0 || y >= h_ || x < 0 || cnt < 0 || x + cnt > w_) return false;
  const int bpp = depth_ / 8;
  const int take = mode == COLORMODE::RGB ? 3 : 1;
  for (Int32 i = 0; i < cnt; ++i) {
    UChar* px = &pixels_[(size_t(y) * size_t(w_) + size_t(x + i)) * size_t(bpp)];
    const UChar* src = buffer + size_t(i) * size_t(inc);
    // A one-byte source fills every channel with the same value; an RGB source written to 8 bits
    // keeps its first byte.
    for (int c = 0; c < bpp; ++c) px[c] = src[take == 1 ? 0 : c % take];
  }
  return true;
}

void BaseBitmap::GetPixel(Int32 x, Int32 y, UInt16* r, UInt16* g, UInt16* b) const {
  *r = *g = *b = 0;
  if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
  const int bpp = depth_ / 8;
  // Multiplying by 257 stretches 8 bits to 16, so 255 becomes 65535. An 8-bit bitmap repeats its
  // value in all three outputs.
  const UChar* px = &pixels_[(size_t(y) * size_t(w_) + size_t(x)) * size_t(bpp)];
  *r = UInt16(px[0] * 257);
  *g = UInt16(px[bpp > 1 ? 1 : 0] * 257);
  *b = UInt16(px[bpp > 2 ? 2 : 0] * 257);
}

void BaseBitmap::GetAlphaPixel(BaseBitmap* channel, Int32 x, Int32 y, UInt16* value) const {
  UInt16 g, b;
  *value = 0;
  if (channel) channel->GetPixel(x, y, value, &g, &b);
}
