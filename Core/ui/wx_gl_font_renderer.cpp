/*
 * Draws text by way of a bitmap: the label is measured with the caller's device context, painted
 * off screen over the background, and uploaded as a temporary texture for one quad. The text
 * colour is baked into the pixels, so the quad itself is drawn white. The early returns all come
 * before the first GL object is made.
 */
#include "Core/ui/wx_gl_font_renderer.h"

#include <GL/gl.h>

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>

#include "Core/ui/gl_util.h"
#include "Core/ui/wx_string.h"

namespace vlx {
namespace {

constexpr const char* kSource = "Core/ui/wx_gl_font_renderer";
// The lines the error tests report (before and after the drawing).
constexpr int kLineBefore = 60;
constexpr int kLineAfter = 145;

// A colour component 0 to 1 as a byte: times 255, clamped, truncated.
unsigned char to_byte(float c) {
  // For example, 0.5 gives 127.5, cut to 127. The range tests come first because converting an
  // out-of-range float is undefined.
  const float v = c * 255.f;
  if (!(v > 0.f)) return 0;  // also NaN
  if (v >= 255.f) return 255;
  return static_cast<unsigned char>(v);
}

wxColour to_colour(const float* rgb) { return wxColour(to_byte(rgb[0]), to_byte(rgb[1]), to_byte(rgb[2]), 255); }

}  // namespace

void WxGlFontRenderer::render(const wxDC& dc, const std::string& text, const Vec3f& background) {
  check_gl_error(kSource, kLineBefore);

  const wxString label = to_wx_string(text);
  wxCoord w = 0, h = 0;
  dc.GetTextExtent(label, &w, &h);
  if (label.empty() || w <= 0 || h <= 0) return;

  const float bg[3] = {background[0], background[1], background[2]};
  GLfloat fg[4] = {1.f, 1.f, 1.f, 1.f};
  // The query writes four components, but to_colour uses three, so alpha does not affect the text.
  glGetFloatv(GL_CURRENT_COLOR, fg);

  wxImage image;
  {
    wxBitmap bitmap(w, h, wxBITMAP_SCREEN_DEPTH);
    wxMemoryDC mdc(bitmap);
    mdc.SetBackground(wxBrush(to_colour(bg), wxBRUSHSTYLE_SOLID));
    mdc.SetTextBackground(to_colour(bg));
    mdc.SetTextForeground(to_colour(fg));
    mdc.SetFont(dc.GetFont());
    mdc.Clear();
    mdc.DrawText(label, 0, 0);
    mdc.SelectObject(wxNullBitmap);
    image = bitmap.ConvertToImage();
  }
  // The upload reads w * h * 3 bytes, so a smaller image would be read past its end.
  if (!image.IsOk() || image.GetWidth() != w || image.GetHeight() != h) return;

  ScopedTextureBinding binding(GL_TEXTURE_2D);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  {
    // Rows of 3-byte pixels are not 4-byte aligned.
    GLFloatState alignment(GL_UNPACK_ALIGNMENT, [](const GLfloat* v) { glPixelStorei(GL_UNPACK_ALIGNMENT, GLint(v[0])); });
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, 3, w, h, 0, GL_RGB, GL_UNSIGNED_BYTE, image.GetData());
  }

  // Texture coordinates in pixels.
  GLFloatState matrix_mode(GL_MATRIX_MODE, [](const GLfloat* v) { glMatrixMode(GLenum(v[0])); });
  glMatrixMode(GL_TEXTURE);
  glPushMatrix();
  glLoadIdentity();
  // With w = 200, the corner coordinate 200 becomes 1.
  glScalef(1.f / float(w), 1.f / float(h), 1.f);

  GLEnableState texturing(GL_TEXTURE_2D);
  GLFloatState colour(GL_CURRENT_COLOR, [](const GLfloat* c) { glColor4fv(c); });
  glColor4f(1.f, 1.f, 1.f, 1.f);
  glEnable(GL_TEXTURE_2D);

  const float fw = float(w), fh = float(h);
  glBegin(GL_QUADS);
  glTexCoord2f(0.f, 0.f);
  glVertex2f(0.f, 0.f);
  glTexCoord2f(fw, 0.f);
  glVertex2f(fw, 0.f);
  glTexCoord2f(fw, fh);
  glVertex2f(fw, fh);
  glTexCoord2f(0.f, fh);
  glVertex2f(0.f, fh);
  glEnd();

  // Must run while GL_TEXTURE is still the matrix mode, or another stack would be popped.
  glPopMatrix();
  // Deleting the bound texture resets the binding to 0; the guard then rebinds the caller's.
  glDeleteTextures(1, &texture);
  check_gl_error(kSource, kLineAfter);
  // The guards restore the colour, the texturing, the matrix mode and the
  // binding, in this order.
}

}  // namespace vlx
