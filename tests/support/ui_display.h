#pragma once
// The windowing application for tests on a virtual display: started for
// each test and stopped after it, with the toolkit's failed assertions
// turned into test failures (instead of a modal box nobody answers), and
// helpers to wait for windows and to read back what OpenGL drew.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <vector>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/window.h>

#include "C4D/shell/host_services.h"
#include "Core/ui/plugin_app.h"
#include "Core/util/signal.h"
#include "host_stub.h"

namespace test_support {

inline void fail_on_toolkit_assert(const wxString& file, int line, const wxString& func, const wxString& cond,
                                   const wxString& msg) {
  ADD_FAILURE() << "toolkit assertion at " << file.utf8_string() << ":" << line << " in " << func.utf8_string() << ": "
                << cond.utf8_string() << " " << msg.utf8_string();
}

struct DisplayTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    install_host_services();  // the host's main window as the plug-in hands it over
    vlx::SignalQueue::release_instance();
    ASSERT_TRUE(vlx::start_wx());
    wxSetAssertHandler(fail_on_toolkit_assert);
  }
  void TearDown() override { vlx::stop_wx(); }

  // Runs the host loop until `done` (false after the time-out).
  static bool wait_for(const std::function<bool()>& done) { return host_stub::run_loop_until(done); }
  // Runs the host loop until the window is on screen with its size settled.
  static bool wait_shown(wxWindow* w) {
    return wait_for([w] { return w->IsShownOnScreen() && w->GetClientSize().x > 0 && w->GetClientSize().y > 0; });
  }
  // Runs what the main-thread queue holds now (the queued slots).
  static void drain() { vlx::SignalQueue::instance()->process(); }
};

// RGBA pixels of the current GL context's colour buffer, read after a
// buffer swap (Mesa's software rasteriser swaps by copying, so the back
// buffer still holds the frame). Rows are kept top row first, in client
// pixels.
class GLPixels {
 public:
  GLPixels(int width, int height) : w_(width), h_(height), px_(size_t(width) * size_t(height) * 4) {
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px_.data());
  }
  // The pixel at client (x, y), y down.
  const uint8_t* at(int x, int y) const { return &px_[(size_t(h_ - 1 - y) * size_t(w_) + size_t(x)) * 4]; }
  int width() const { return w_; }
  int height() const { return h_; }

 private:
  int w_, h_;
  std::vector<uint8_t> px_;
};

// Whether a pixel is within `tolerance` of a colour given as 0-1 floats.
inline bool near_colour(const uint8_t* p, float r, float g, float b, int tolerance = 3) {
  auto near = [tolerance](uint8_t v, float c) { return std::abs(int(v) - int(c * 255.f + 0.5f)) <= tolerance; };
  return near(p[0], r) && near(p[1], g) && near(p[2], b);
}

}  // namespace test_support
