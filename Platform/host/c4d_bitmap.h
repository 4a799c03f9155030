#pragma once
// Stand-in of the host SDK: the host's bitmap with optional alpha channels.
#include <vector>

#include "c4d_string.h"

enum class IMAGERESULT { OK, NOTEXISTING, WRONGTYPE, OUTOFMEMORY };
// Layouts of the pixel buffers handed to SetPixelCnt.
enum class COLORMODE { GRAY = 1, RGB = 3 };
enum class PIXELCNT { NONE = 0 };

class BaseBitmap {
 public:
  static BaseBitmap* Alloc() { return new BaseBitmap; }
  static void Free(BaseBitmap*& bmp) {
    delete bmp;
    bmp = nullptr;
  }
  ~BaseBitmap();

  // Loads an image file (PNG); `frame` is ignored. The stand-in reads the
  // picture's size and remembers the file.
  IMAGERESULT Init(const Filename& name, Int32 frame = -1);
  // A black picture of x by y pixels; depth 24 (RGB) or 8 (a grey channel).
  IMAGERESULT Init(Int32 x, Int32 y, Int32 depth = 24);

  Int32 GetBw() const { return w_; }
  Int32 GetBh() const { return h_; }
  Int32 GetBt() const { return depth_; }
  // The file the picture was loaded from; empty for other pictures.
  const Filename& GetSource() const { return source_; }

  // A new alpha channel of the picture's size; null when the picture is empty.
  BaseBitmap* AddChannel(Bool internal, Bool straight);
  BaseBitmap* GetInternalChannel() const { return alpha_; }

  // Writes `cnt` pixels of row y from x on, one every `inc` bytes of
  // `buffer`: the first three bytes (RGB) or the first byte (GRAY).
  Bool SetPixelCnt(Int32 x, Int32 y, Int32 cnt, const UChar* buffer, Int32 inc, COLORMODE mode, PIXELCNT flags);
  // One pixel in 16 bits per component.
  void GetPixel(Int32 x, Int32 y, UInt16* r, UInt16* g, UInt16* b) const;
  void GetAlphaPixel(BaseBitmap* channel, Int32 x, Int32 y, UInt16* value) const;

 private:
  friend Bool GetIcon(Int32 id, struct IconData* data);  // names the host's icons "icon:<id>"
  Int32 w_ = 0, h_ = 0, depth_ = 0;
  std::vector<UChar> pixels_;
  BaseBitmap* alpha_ = nullptr;
  Filename source_;
};
