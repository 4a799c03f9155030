/*
 * Shows a curve canvas in a real window, gives its spline two knots, draws it once and reads the
 * pixels back through OpenGL for a look by eye. Only the start, the wait for the canvas and the
 * toolkit's own assertions can fail the test; sizes, sample pixels and layout values are printed,
 * and the picture is saved as a PNG. The size is read after the canvas is on screen, and the
 * read-back follows render() because it needs a current context.
 */
#include <gtest/gtest.h>
#include <GL/gl.h>
#include <GL/glx.h>
#undef None
#undef Status
#undef Bool
#include <wx/frame.h>
#include <wx/dcclient.h>
#include <wx/image.h>
#include "Core/ui/plugin_app.h"
#include "Core/ui/signal.h"
#include "Core/ui/function_editor/curve_canvas.h"
#include "host_stub.h"

TEST(Scratch, Paint) {
  host_stub::reset();
  ASSERT_TRUE(vlx::start_wx());
  // Turns a toolkit assertion into a test failure with its place and text, where the default
  // handler could open a dialog and stall the run.
  wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond, const wxString& msg) {
    ADD_FAILURE() << file.utf8_string() << ":" << line << " " << func.utf8_string() << " " << cond.utf8_string() << " " << msg.utf8_string();
  });
  auto* frame = new wxFrame(nullptr, wxID_ANY, "t", wxPoint(10, 10), wxSize(400, 300));
  auto* canvas = new vlx::CurveCanvas(frame);
  frame->Show();
  ASSERT_TRUE(host_stub::run_loop_until([&] { return canvas->IsShownOnScreen() && canvas->GetClientSize().x > 100; }));
  canvas->current_spline.add_knot(0.f, 0.5f, 0, 0);
  canvas->current_spline.add_knot(1.f, 0.5f, 0, 0);
  wxSize s = canvas->GetClientSize();
  printf("size %d %d origin %g %g\n", s.x, s.y, canvas->view_origin().first, canvas->view_origin().second);
  {
    wxClientDC dc(canvas);
    canvas->render(dc);
  }
  printf("ctx %p\n", (void*)glXGetCurrentContext());
  glReadBuffer(GL_BACK);
  std::vector<unsigned char> px(size_t(s.x) * s.y * 4);
  glReadPixels(0, 0, s.x, s.y, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  printf("err %d\n", glGetError());
  // OpenGL counts rows from the bottom and the window from the top: with s.y = 200, window row 0
  // is buffer row 199.
  auto at = [&](int x, int y) { const unsigned char* p = &px[(size_t(s.y - 1 - y) * s.x + x) * 4]; printf("(%d,%d) = %d %d %d\n", x, y, p[0], p[1], p[2]); };
  at(s.x / 2, s.y / 2);
  at(s.x / 2, canvas->pixel_y(0.5));
  at(canvas->pixel_x(0.5), canvas->pixel_y(0.5));
  at(2, 2);
  const auto& l = canvas->layout_values();
  printf("L %g B %g minor %g %g major %g %g strides %d %d counts %d %d\n", l.left_margin, l.bottom_margin, l.minor_step[0], l.minor_step[1], l.major_step[0], l.major_step[1], l.label_stride[0], l.label_stride[1], l.minor_count[0], l.minor_count[1]);
  {
    wxImage img(s.x, s.y);
    for (int y = 0; y < s.y; ++y) for (int x = 0; x < s.x; ++x) { const unsigned char* p = &px[(size_t(s.y - 1 - y) * s.x + x) * 4]; img.SetRGB(x, y, p[0], p[1], p[2]); }
    img.SaveFile("/tmp/scratch30/canvas.png", wxBITMAP_TYPE_PNG);
  }
  delete frame;
  vlx::stop_wx();
}
