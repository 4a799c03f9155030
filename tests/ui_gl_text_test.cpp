// The OpenGL state guards and the text renderer for OpenGL views, in a GL
// canvas on a virtual display (Mesa's GLX): what they save comes back, each
// texture target through its own binding query, errors are logged where
// they happen, and the text lands in its rectangle with its background.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/glcanvas.h>

#include "Core/ui/gl_util.h"
#include "Core/ui/wx_gl_font_renderer.h"
#include "support/log_lines.h"
#include "support/ui_display.h"

#include "support/glx.h"  // last

namespace vlx {
namespace {

using test_support::GLPixels;
using test_support::LogMark;

constexpr int kWidth = 200, kHeight = 120;

// Gives each test a shown GL canvas with its own context current. The frame owns the canvas as its
// child, while the context belongs to the fixture.
struct GLTest : test_support::DisplayTest {
  void SetUp() override {
    DisplayTest::SetUp();
    frame = new wxFrame(nullptr, wxID_ANY, "gl", wxPoint(0, 0), wxSize(kWidth, kHeight));
    canvas = new wxGLCanvas(frame, wxID_ANY, nullptr, wxDefaultPosition, wxSize(kWidth, kHeight));
    frame->SetClientSize(kWidth, kHeight);
    frame->Show();
    // A wxGLCanvas can take a context only once its window is on screen, so this wait has to come
    // before SetCurrent.
    ASSERT_TRUE(wait_shown(canvas));
    context = new wxGLContext(canvas);
    ASSERT_TRUE(canvas->SetCurrent(*context));
    size = canvas->GetClientSize();
    // Drops an error that start-up may have left, because many tests end by expecting GL_NO_ERROR.
    glGetError();
  }
  void TearDown() override {
    // The context goes before the frame. The canvas needs no delete of its own, since deleting the
    // frame destroys its children. After a SetUp that stopped early the pointers are still null,
    // and deleting null does nothing.
    delete context;
    delete frame;
    DisplayTest::TearDown();
  }
  // Pixels as units, y down, origin at the top left.
  void pixel_projection() const {
    glViewport(0, 0, size.x, size.y);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Passing the height as bottom and 0 as top flips GL's upward y axis, so y = 20 means 20
    // pixels below the top edge.
    glOrtho(0, size.x, size.y, 0, -1, 1);
    // Leaves the modelview matrix selected, so a glTranslatef in a test moves the drawing by whole
    // pixels.
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  GLPixels swap_and_read() const {
    canvas->SwapBuffers();
    return GLPixels(size.x, size.y);
  }
  // Starts at -1 because a query that GL refuses writes nothing, and -1 cannot be mistaken for a
  // texture name or 0.
  static GLint binding(GLenum query) {
    GLint v = -1;
    glGetIntegerv(query, &v);
    return v;
  }
  static std::vector<float> current_colour() {
    std::vector<float> c(4);
    glGetFloatv(GL_CURRENT_COLOR, c.data());
    return c;
  }
  // Compares the start of a line only, as the messages sought here go on with a source line number
  // that the tests do not pin down.
  static bool has_log_prefix(const LogMark& mark, const std::string& prefix) {
    for (const std::string& l : mark.since())
      if (l.rfind(prefix, 0) == 0) return true;
    return false;
  }

  wxFrame* frame = nullptr;
  wxGLCanvas* canvas = nullptr;
  wxGLContext* context = nullptr;
  // The client size really obtained, which need not equal the size asked for; the viewport and the
  // pixel reads both use it.
  wxSize size;
};

// Each scope saves what it finds and then changes it: the binding goes t[0], t[1], t[2], and must
// come back as t[1] after the inner scope and t[0] after the outer one.
TEST_F(GLTest, NestedGuardsRestoreInReverseOrderSoTheOutermostValueWins) {
  GLuint t[3];
  glGenTextures(3, t);
  glBindTexture(GL_TEXTURE_2D, t[0]);
  glDisable(GL_BLEND);
  glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
  auto restore_colour = [](const GLfloat* c) { glColor4fv(c); };
  {
    ScopedTextureBinding outer_binding(GL_TEXTURE_2D);
    GLEnableState outer_blend(GL_BLEND);
    GLFloatState outer_colour(GL_CURRENT_COLOR, restore_colour);
    glBindTexture(GL_TEXTURE_2D, t[1]);
    glEnable(GL_BLEND);
    glColor4f(0.5f, 0.5f, 0.5f, 0.5f);
    {
      ScopedTextureBinding inner_binding(GL_TEXTURE_2D);
      GLEnableState inner_blend(GL_BLEND);
      GLFloatState inner_colour(GL_CURRENT_COLOR, restore_colour);
      glBindTexture(GL_TEXTURE_2D, t[2]);
      glDisable(GL_BLEND);
      glColor4f(1, 1, 1, 1);
    }
    EXPECT_EQ(binding(GL_TEXTURE_BINDING_2D), GLint(t[1]));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(current_colour(), (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
  }
  EXPECT_EQ(binding(GL_TEXTURE_BINDING_2D), GLint(t[0]));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(current_colour(), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glDeleteTextures(3, t);
}

TEST_F(GLTest, EveryTextureTargetIsRestoredThroughItsOwnBindingQuery) {
  struct Case {
    GLenum target, query;
    const char* name;
  };
  // Pairs each target with the query that reads its binding, so the checks do not depend on the
  // guard's own mapping.
  const Case cases[] = {
      {GL_TEXTURE_1D, GL_TEXTURE_BINDING_1D, "1D"},
      {GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, "2D"},
      {GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, "3D"},
      {GL_TEXTURE_RECTANGLE, GL_TEXTURE_BINDING_RECTANGLE, "rectangle"},
      {GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, "cube map"},
      {GL_TEXTURE_1D_ARRAY, GL_TEXTURE_BINDING_1D_ARRAY, "1D array"},
      {GL_TEXTURE_2D_ARRAY, GL_TEXTURE_BINDING_2D_ARRAY, "2D array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A 1-D texture bound beside the target: a guard that read the 1-D
    // binding for another target would bind it there (and fail).
    GLuint one_d = 0, saved = 0, other = 0;
    // New names for every case: a texture takes its target from its first bind and cannot be bound
    // to a different one later.
    glGenTextures(1, &one_d);
    glGenTextures(1, &saved);
    glGenTextures(1, &other);
    if (c.target != GL_TEXTURE_1D) glBindTexture(GL_TEXTURE_1D, one_d);
    glBindTexture(c.target, saved);
    {
      ScopedTextureBinding guard(c.target);
      glBindTexture(c.target, other);
      // Shows that the binding really changed inside the scope; otherwise the check after it would
      // pass with a guard that does nothing.
      EXPECT_EQ(binding(c.query), GLint(other));
    }
    EXPECT_EQ(binding(c.query), GLint(saved));
    if (c.target != GL_TEXTURE_1D) {
      EXPECT_EQ(binding(GL_TEXTURE_BINDING_1D), GLint(one_d));
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glBindTexture(GL_TEXTURE_1D, 0);
    glBindTexture(c.target, 0);
    const GLuint names[] = {one_d, saved, other};
    glDeleteTextures(3, names);
  }
}

// An enum that is no texture target is read through the 1-D binding; the
// bind at the end is refused by GL, logged, and changes no binding.
TEST_F(GLTest, AnEnumThatIsNoTextureTargetIsGuardedThroughThe1DBinding) {
  GLuint one_d = 0;
  glGenTextures(1, &one_d);
  glBindTexture(GL_TEXTURE_1D, one_d);
  LogMark mark;
  // The guard dies at the closing brace inside the macro, so the refused bind and its logging
  // happen before the next line looks at the log.
  EXPECT_NO_THROW({ ScopedTextureBinding guard(GL_BLEND); });
  EXPECT_TRUE(has_log_prefix(mark, "GLerror 1280 in Core/util/gl_util.h("));
  EXPECT_EQ(binding(GL_TEXTURE_BINDING_1D), GLint(one_d));
  // Logging the error also took it out of GL's error flag, so none is left here.
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  glBindTexture(GL_TEXTURE_1D, 0);
  glDeleteTextures(1, &one_d);
}

// The bad glEnable changes no state but leaves its error pending until the guard ends. The guard
// must log it and still switch blending back off.
TEST_F(GLTest, AnErrorInsideAGuardedScopeIsLoggedAtItsEndAndTheStateIsStillRestored) {
  glDisable(GL_BLEND);
  LogMark mark;
  {
    GLEnableState blend(GL_BLEND);
    glEnable(GL_BLEND);
    glEnable(GLenum(0x7FFF));  // GL_INVALID_ENUM, 1280
  }
  EXPECT_TRUE(has_log_prefix(mark, "GLerror 1280 in Core/util/gl_util.h("));
  EXPECT_FALSE(glIsEnabled(GL_BLEND));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

TEST_F(GLTest, AFloatStateWithoutARestoreFunctionIsRefusedBeforeItQueriesAnything) {
  glColor4f(0.25f, 0.5f, 0.75f, 1.f);
  // A default-made Restore is empty, and the constructor must throw instead of leaving the failure
  // to the end of the scope.
  EXPECT_THROW(GLFloatState(GL_CURRENT_COLOR, GLFloatState::Restore()), std::invalid_argument);
  EXPECT_EQ(current_colour(), (std::vector<float>{0.25f, 0.5f, 0.75f, 1.f}));
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// The second context is current only inside the scope, so by the time it is destroyed at the end
// of the test the fixture's context is back.
TEST_F(GLTest, TheContextGuardBringsBackTheContextCurrentAtItsStart) {
  wxGLContext other(canvas);
  const GLXContext mine = glXGetCurrentContext();
  ASSERT_NE(mine, nullptr);
  {
    ScopedGLXContext guard;
    ASSERT_TRUE(canvas->SetCurrent(other));
    EXPECT_NE(glXGetCurrentContext(), mine);
  }
  EXPECT_EQ(glXGetCurrentContext(), mine);
  // GLX makes a context current together with a drawable, so the guard has to bring back both.
  EXPECT_EQ(glXGetCurrentDrawable(), GLXDrawable(canvas->GetXWindow()));
}

TEST_F(GLTest, AContextGuardMadeWithNoContextCurrentLeavesWhatTheScopeMadeCurrent) {
  // Fetched before the release below, because without a current context GLX reports no current
  // display.
  Display* display = glXGetCurrentDisplay();
  ASSERT_TRUE(glXMakeCurrent(display, 0, nullptr));
  ASSERT_EQ(glXGetCurrentContext(), nullptr);
  {
    ScopedGLXContext guard;
    ASSERT_TRUE(canvas->SetCurrent(*context));
  }
  EXPECT_NE(glXGetCurrentContext(), nullptr);
}

// The text renderer.

TEST_F(GLTest, TextRenderLeavesTheStateItTouchesAsItWas) {
  // Both settings are tried, since a renderer that simply left texturing on, or off, would pass
  // one of them.
  for (const bool texturing : {false, true}) {
    SCOPED_TRACE(texturing ? "2-D texturing on" : "2-D texturing off");
    GLuint bound = 0;
    glGenTextures(1, &bound);
    glBindTexture(GL_TEXTURE_2D, bound);
    if (texturing)
      glEnable(GL_TEXTURE_2D);
    else
      glDisable(GL_TEXTURE_2D);
    // The values set from here on differ from GL's defaults (alignment 4, identity matrix,
    // modelview mode), so a renderer that resets to defaults instead of restoring would be caught.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    glMatrixMode(GL_TEXTURE);
    glLoadIdentity();
    glTranslatef(0.25f, 0.f, 0.f);
    glMatrixMode(GL_PROJECTION);
    glColor4f(0.2f, 0.4f, 0.6f, 0.8f);
    {
      wxClientDC dc(canvas);
      WxGlFontRenderer::render(dc, "Ab 1.5", Vec3f{{0.3f, 0.3f, 0.3f}});
    }
    EXPECT_EQ(current_colour(), (std::vector<float>{0.2f, 0.4f, 0.6f, 0.8f}));
    EXPECT_EQ(bool(glIsEnabled(GL_TEXTURE_2D)), texturing);
    EXPECT_EQ(binding(GL_MATRIX_MODE), GL_PROJECTION);
    EXPECT_EQ(binding(GL_TEXTURE_BINDING_2D), GLint(bound));
    EXPECT_EQ(binding(GL_UNPACK_ALIGNMENT), 8);
    GLfloat texture_matrix[16];
    glGetFloatv(GL_TEXTURE_MATRIX, texture_matrix);
    // Matrices come back column by column, so the x translation of 0.25 sits in element 12.
    EXPECT_FLOAT_EQ(texture_matrix[12], 0.25f);
    EXPECT_FLOAT_EQ(texture_matrix[0], 1.f);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glDeleteTextures(1, &bound);
    glDisable(GL_TEXTURE_2D);
  }
}

TEST_F(GLTest, TextIsDrawnInTheCurrentColourOverItsBackgroundInsideItsRectangleOnly) {
  pixel_projection();
  wxClientDC dc(canvas);
  wxCoord tw = 0, th = 0;
  dc.GetTextExtent("WM", &tw, &th);
  ASSERT_GT(tw, 4);
  ASSERT_GT(th, 4);
  // The text's top left corner goes to (10, 20), and the loops below cover tw by th pixels from
  // there.
  glTranslatef(10.f, 20.f, 0.f);
  glColor3f(1.f, 0.f, 0.f);
  WxGlFontRenderer::render(dc, "WM", Vec3f{{0.f, 0.f, 1.f}});
  const GLPixels px = swap_and_read();
  int red = 0, blue = 0;
  for (int y = 20; y < 20 + th; ++y)
    for (int x = 10; x < 10 + tw; ++x) {
      const uint8_t* p = px.at(x, y);
      EXPECT_EQ(p[1], 0) << x << "," << y;  // only red text, blue ground and their blends
      // Counts nearly pure pixels only. An edge pixel blended half and half, about (127, 0, 127),
      // counts as neither red nor blue.
      red += p[0] > 200 && p[2] < 55;
      blue += p[2] > 200 && p[0] < 55;
    }
  EXPECT_GT(red, 4);
  // The ground must fill over a third of the rectangle: at 30 by 15 pixels, more than 150 of 450.
  EXPECT_GT(blue, tw * th / 3);
  // The text's last row is 19 + th and its last column 9 + tw, so these lines lie two pixels
  // outside on every side. The pixel right next to the edge is not checked.
  for (int x = 8; x < 12 + tw; ++x) {
    EXPECT_TRUE(test_support::near_colour(px.at(x, 18), 0, 0, 0, 0)) << x;
    EXPECT_TRUE(test_support::near_colour(px.at(x, 21 + th), 0, 0, 0, 0)) << x;
  }
  for (int y = 20; y < 20 + th; ++y) {
    EXPECT_TRUE(test_support::near_colour(px.at(8, y), 0, 0, 0, 0)) << y;
    EXPECT_TRUE(test_support::near_colour(px.at(11 + tw, y), 0, 0, 0, 0)) << y;
  }
}

TEST_F(GLTest, BackgroundComponentsAreClampedToTheByteRange) {
  pixel_projection();
  glTranslatef(5.f, 5.f, 0.f);
  {
    wxClientDC dc(canvas);
    // Spaces leave no glyph pixels, so the pixel read below shows the background alone. Red 1.5
    // must end as 255 and green -0.2 as 0, not wrap round.
    WxGlFontRenderer::render(dc, "   ", Vec3f{{1.5f, -0.2f, 0.5f}});
  }
  const GLPixels px = swap_and_read();
  const uint8_t* p = px.at(7, 7);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(p[1], 0);
  EXPECT_EQ(p[2], 127);  // 0.5 * 255 truncated
}

TEST_F(GLTest, EmptyTextDrawsNothingAndRaisesNoError) {
  pixel_projection();
  {
    wxClientDC dc(canvas);
    WxGlFontRenderer::render(dc, "", Vec3f{{1.f, 1.f, 1.f}});
  }
  EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
  const GLPixels px = swap_and_read();
  // Samples every third pixel both ways and stops at the first one that is not black, which keeps
  // a failure from flooding the output.
  for (int y = 0; y < px.height(); y += 3)
    for (int x = 0; x < px.width(); x += 3) ASSERT_TRUE(test_support::near_colour(px.at(x, y), 0, 0, 0, 0));
}

TEST_F(GLTest, AnErrorPendingBeforeTheCallIsLoggedWithLine60AndTheTextIsStillDrawn) {
  pixel_projection();
  glTranslatef(5.f, 5.f, 0.f);
  LogMark mark;
  // Raises an error that nobody collects, so it is still pending when render starts.
  glEnable(GLenum(0x7FFF));
  {
    wxClientDC dc(canvas);
    WxGlFontRenderer::render(dc, "   ", Vec3f{{0.f, 1.f, 0.f}});
  }
  EXPECT_TRUE(mark.contains("GLerror 1280 in Core/ui/wx_gl_font_renderer(60)"));
  // The first check has already taken the error, so the later one must not report it a second
  // time.
  EXPECT_FALSE(has_log_prefix(mark, "GLerror 1280 in Core/ui/wx_gl_font_renderer(145)"));
  const GLPixels px = swap_and_read();
  // The green ground two pixels inside the corner at (5, 5) proves that drawing went on after the
  // error.
  EXPECT_TRUE(test_support::near_colour(px.at(7, 7), 0, 1, 0, 0));
}

}  // namespace
}  // namespace vlx
