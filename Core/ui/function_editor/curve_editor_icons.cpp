#include "Core/ui/function_editor/curve_editor_icons.h"

#include <cstddef>
#include <wx/bitmap.h>
#include <wx/image.h>
#include <wx/mstream.h>

namespace {

struct CurveEditorIconData {
  const unsigned char* data;
  size_t size;
};

// kCurveEditorIconData: per glyph (in the order of the header) its normal,
// hover, pressed and disabled picture.
#include "curve_editor_icon_data.inc"

constexpr int kPictures = int(sizeof kCurveEditorIconData / sizeof kCurveEditorIconData[0]);
static_assert(kPictures == 36, "nine glyphs in four states");

const wxBitmap& picture(int index) {
  // Made once each and kept for the life of the process (never destroyed,
  // so that no bitmap outlives the toolkit at exit).
  static wxBitmap* bitmaps[kPictures] = {};
  wxBitmap*& bitmap = bitmaps[index];
  if (!bitmap) {
    wxMemoryInputStream in(kCurveEditorIconData[index].data, kCurveEditorIconData[index].size);
    const wxImage image(in, wxBITMAP_TYPE_PNG, -1);
    bitmap = new wxBitmap(image, wxBITMAP_SCREEN_DEPTH, 1.0);
  }
  return *bitmap;
}

}  // namespace

#define VLX_BUTTON_PICTURES(name, glyph)                                  \
  const wxBitmap& name##_normal() { return picture(4 * (glyph)); }        \
  const wxBitmap& name##_hover() { return picture(4 * (glyph) + 1); }     \
  const wxBitmap& name##_pressed() { return picture(4 * (glyph) + 2); }   \
  const wxBitmap& name##_disabled() { return picture(4 * (glyph) + 3); }

namespace curve_editor_icons {

VLX_BUTTON_PICTURES(pan, 0)
VLX_BUTTON_PICTURES(zoom, 1)
VLX_BUTTON_PICTURES(fit, 2)
VLX_BUTTON_PICTURES(histogram, 3)
VLX_BUTTON_PICTURES(delete, 4)
VLX_BUTTON_PICTURES(in_smooth, 5)
VLX_BUTTON_PICTURES(in_linear, 6)
VLX_BUTTON_PICTURES(out_linear, 7)
VLX_BUTTON_PICTURES(out_smooth, 8)

}  // namespace curve_editor_icons
