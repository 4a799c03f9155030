#pragma once
// The curve editor window: the curve canvas with its view buttons, the
// fields for the selected knot's x and value and the selected segment's
// bias, and the knot's tangent-mode buttons. The editor keeps no copy of the
// spline: every edit goes to the canvas's current spline, and the signals
// tell the owner (the spline parameter widget), which copies the spline into
// its parameter, answers histogram requests and runs host shortcuts for the
// keys passed on.
#include <functional>
#include <memory>
#include <wx/event.h>

#include "Core/ui/function_editor/curve_editor_frame.h"
#include "Core/util/signal.h"

namespace vlx {

class CurveEditor : public CurveEditorFrame {
 public:
  static constexpr const char* kTitle = "Solvane Curve Editor";
  static constexpr int kWidth = 752;
  static constexpr int kHeight = 270;

  // Builds the form (hidden) over `parent` (the host's main window) and
  // connects the canvas's signals through queued slots, which run on the
  // main thread's next drain and never after the editor is gone.
  explicit CurveEditor(wxWindow* parent);
  ~CurveEditor() override;

  // Enables and fills the controls from the canvas's selection. A selected
  // segment that the current spline no longer has is dropped (-1). Main
  // thread.
  void update_controls();

  // 0 none, 1 pan, 2 zoom (while a view button is held).
  int drag_mode() const { return drag_mode_; }

  // After every change of the spline made in this window.
  Signal<CurveEditor*> spline_changed;
  // When the window is shown or hidden, and when the canvas asks for
  // histogram data.
  Signal<CurveEditor*> histogram_requested;
  // Keys the editor does not handle itself.
  Signal<wxKeyEvent&> key_pressed;

  // The screen position of the pointer; the toolkit's by default.
  std::function<wxPoint()> pointer_position;

 private:
  void on_char_hook(wxKeyEvent& event);
  void start_drag(int mode);
  void on_drag_motion(wxMouseEvent& event);
  void end_drag();
  void commit_x();
  void commit_value();
  void commit_bias();
  void set_mode(wxCommandEvent& event, bool incoming, int mode);
  // The index of the one selected knot, or -1 (none, several, or not in the
  // spline).
  int single_selected_knot() const;

  int drag_mode_ = 0;
  wxPoint drag_last_;
  // Held weakly by the queued slots, which do nothing once it is gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace vlx
