/*
 * Turns input in the curve editor window into edits of the canvas's current spline and reports
 * them to the owner through signals. Edits made on the canvas come back as queued signals, which
 * refill the controls and are passed on as spline_changed. Edits typed or clicked in the form go
 * through the commit methods and set_mode, some handed to the canvas and some written straight to
 * the spline. The selection decides which controls are enabled and filled. A held view button
 * starts a pan or zoom that lasts until a mouse button is released or the capture is lost.
 */
#include "Core/ui/function_editor/curve_editor.h"

#include <cmath>
#include <wx/utils.h>
#include <wx/validate.h>

#include "Core/ui/function_editor/curve_canvas.h"

namespace vlx {

CurveEditor::CurveEditor(wxWindow* parent)
    : CurveEditorFrame(parent, wxID_ANY, kTitle, wxDefaultPosition, wxSize(kWidth, kHeight), kCurveEditorFrameStyle) {
  pointer_position = [] { return wxGetMousePosition(); };
  // The slots copy this weak pointer, because a queued call may run after the editor is destroyed,
  // when reading alive_ through this would itself be invalid.
  const std::weak_ptr<int> alive = alive_;
  canvas->selection_changed.connect(make_queued_slot<>([this, alive] {
    if (alive.lock()) update_controls();
  }));
  canvas->curve_changed.connect(make_queued_slot<>([this, alive] {
    if (!alive.lock()) return;
    update_controls();
    spline_changed.emit(this);
  }));
  // The new bias arrives with the signal, so only its field is refilled.
  canvas->bias_changed.connect(make_queued_slot<double>([this, alive](double bias) {
    if (!alive.lock()) return;
    bias_value = float(bias);
    bias_field->GetValidator()->TransferToWindow();
    spline_changed.emit(this);
  }));
  canvas->histogram_requested.connect(make_queued_slot<>([this, alive] {
    if (alive.lock()) histogram_requested.emit(this);
  }));

  Bind(wxEVT_CHAR_HOOK, &CurveEditor::on_char_hook, this);
  Bind(wxEVT_MOTION, &CurveEditor::on_drag_motion, this);
  for (const auto type : {wxEVT_LEFT_UP, wxEVT_MIDDLE_UP, wxEVT_RIGHT_UP})
    Bind(type, [this](wxMouseEvent&) { end_drag(); });
  Bind(wxEVT_MOUSE_CAPTURE_LOST, [this](wxMouseCaptureLostEvent&) { end_drag(); });
  Bind(wxEVT_SHOW, [this](wxShowEvent&) { histogram_requested.emit(this); });
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Hide(); });  // closing only hides
  // The press is not passed on, so the button does not toggle by itself.
  pan_button->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { start_drag(1); });
  zoom_button->Bind(wxEVT_LEFT_DOWN, [this](wxMouseEvent&) { start_drag(2); });
  fit_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { canvas->frame_all(); });
  // Switching on asks for data through the canvas's signal, whose queued slot above passes the
  // request to the owner; switching off only repaints.
  histogram_button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent&) {
    canvas->histogram_enabled = histogram_button->GetValue();
    if (canvas->histogram_enabled) canvas->histogram_requested.emit();
    canvas->Refresh(true);
  });
  delete_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { canvas->delete_selected(); });
  // Enter and loss of focus both commit, so one entry can be committed twice; the commit methods
  // compare with the previous value to let an unchanged one pass.
  auto bind_commit = [](wxTextCtrl* field, std::function<void()> commit) {
    field->Bind(wxEVT_TEXT_ENTER, [commit](wxCommandEvent&) { commit(); });
    field->Bind(wxEVT_KILL_FOCUS, [commit](wxFocusEvent& event) {
      commit();
      event.Skip();  // the focus change goes on
    });
  };
  bind_commit(x_field, [this] { commit_x(); });
  bind_commit(fx_field, [this] { commit_value(); });
  bind_commit(bias_field, [this] { commit_bias(); });
  in_linear_button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent& e) { set_mode(e, true, 0); });
  out_linear_button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent& e) { set_mode(e, false, 0); });
  in_smooth_button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent& e) { set_mode(e, true, 1); });
  out_smooth_button->Bind(wxEVT_TOGGLEBUTTON, [this](wxCommandEvent& e) { set_mode(e, false, 1); });
}

CurveEditor::~CurveEditor() {
  // With the only strong reference gone, slots still queued find alive.lock() null and return
  // before they touch this.
  alive_.reset();
  key_pressed.clear();
  histogram_requested.clear();
  spline_changed.clear();
}

int CurveEditor::single_selected_knot() const {
  if (canvas->selection.size() != 1) return -1;
  const int k = *canvas->selection.begin();
  // With 3 knots, a selected index of 3 gives -1, which keeps callers from reading past the end of
  // knots().
  return k >= 0 && k < canvas->current_spline.knot_count() ? k : -1;
}

void CurveEditor::update_controls() {
  RationalSpline& spline = canvas->current_spline;
  int segment = canvas->selected_segment;
  if (segment >= 0) {
    // Updated first, so that the table size and the weight read below match the current knots.
    // With 4 table entries, segments 0 to 2 pass and 3 is dropped.
    if (spline.dirty()) spline.update();
    // The owner may have replaced the spline with one of fewer segments
    // (one less than its knots).
    if (size_t(segment) + 1 >= spline.weight_table().size()) {
      canvas->selected_segment = segment = -1;
      canvas->Refresh(true);
    }
  }
  wxWindow* knot_controls[] = {in_smooth_button, in_linear_button, out_linear_button, out_smooth_button, x_field,
                               fx_field};
  // A selected segment wins over selected knots: only its bias can be edited.
  if (segment >= 0) {
    bias_field->Enable();
    delete_button->Disable();
    for (wxWindow* w : knot_controls) w->Disable();
    // The inverse of the spline's bias-to-weight mapping.
    const float w = spline.weight_table()[size_t(segment)];
    // Weight 0.5 gives bias 0, 0.25 gives log(0.5), about -0.693, and 0.75 gives +0.693: the
    // branches mirror each other around 0.5.
    bias_value = w < 0.5f ? std::log(2.f * w) : -std::log(2.f * (1.f - w));
    bias_field->GetValidator()->TransferToWindow();
    return;
  }
  bias_field->Disable();
  // Several knots can be deleted together, but the fields and mode buttons describe a single knot.
  delete_button->Enable(!canvas->selection.empty());
  const bool one = canvas->selection.size() == 1;
  for (wxWindow* w : knot_controls) w->Enable(one);
  const int k = single_selected_knot();
  if (k < 0) return;
  const RationalSpline::Knot& knot = spline.knots()[size_t(k)];
  x_value = knot.x;
  x_field->GetValidator()->TransferToWindow();
  fx_value = knot.y;
  fx_field->GetValidator()->TransferToWindow();
  // SetValue sends no toggle event, so filling the buttons does not run set_mode.
  in_linear_button->SetValue(knot.in_mode == 0);
  out_linear_button->SetValue(knot.out_mode == 0);
  in_smooth_button->SetValue(knot.in_mode == 1);
  out_smooth_button->SetValue(knot.out_mode == 1);
}

void CurveEditor::commit_x() {
  const float old = x_value;
  x_field->GetValidator()->TransferFromWindow();  // refused text keeps the value
  // The canvas makes the edit, so nothing is emitted here; its curve_changed signal is the route
  // to spline_changed. NaN on either side counts as a change.
  if (x_value != old || std::isnan(old) || std::isnan(x_value)) canvas->set_selected_x(x_value);
}

void CurveEditor::commit_value() {
  const float old = fx_value;
  fx_field->GetValidator()->TransferFromWindow();
  if (!(fx_value != old || std::isnan(old) || std::isnan(fx_value))) return;
  const int k = single_selected_knot();
  if (k < 0) return;
  // Unlike x, the value is written straight to the spline, so the repaint and the signal must
  // follow here.
  canvas->current_spline.set_knot_y(k, fx_value);
  canvas->Refresh(true);
  spline_changed.emit(this);
}

void CurveEditor::commit_bias() {
  const float old = bias_value;
  bias_field->GetValidator()->TransferFromWindow();
  if (bias_value != old || std::isnan(old) || std::isnan(bias_value)) canvas->set_selected_bias(bias_value);
}

void CurveEditor::set_mode(wxCommandEvent& event, bool incoming, int mode) {
  if (!event.IsChecked()) return;  // switching a mode off changes nothing
  const int k = single_selected_knot();
  if (k < 0) return;
  if (incoming)
    canvas->current_spline.set_knot_in_mode(k, mode);
  else
    canvas->current_spline.set_knot_out_mode(k, mode);
  // Refilling releases the other button of the pair: choosing smooth (1) for a linear (0) incoming
  // side clears in_linear_button.
  update_controls();
  canvas->Refresh(true);
  spline_changed.emit(this);
}

void CurveEditor::on_char_hook(wxKeyEvent& event) {
  const wxWindow* focus = wxWindow::FindFocus();
  // In a field, Delete must edit the text rather than remove knots, and no key goes out through
  // key_pressed.
  const bool typing = focus == x_field || focus == fx_field || focus == bias_field;
  if (!typing) {
    if (event.GetKeyCode() == WXK_DELETE)
      canvas->delete_selected();
    else
      key_pressed.emit(event);
  }
  event.DoAllowNextEvent();  // the normal key events still follow
}

void CurveEditor::start_drag(int mode) {
  if (drag_mode_ == mode) return;
  drag_mode_ = mode;
  drag_last_ = pointer_position() - GetScreenPosition();
  (mode == 1 ? pan_button : zoom_button)->SetValue(true);
  // The capture keeps motion and release events coming to the frame while the pointer is over the
  // canvas or outside the window.
  if (!HasCapture()) CaptureMouse();
}

void CurveEditor::on_drag_motion(wxMouseEvent& event) {
  if (drag_mode_ == 0) return;
  const wxPoint p = pointer_position() - GetScreenPosition();
  if (drag_mode_ == 2) {
    // Horizontal motion zooms either axis.
    canvas->zoom_by(event.ShiftDown(), double(p.x - drag_last_.x));
  } else {
    // The curve follows the pointer.
    const auto [ox, oy] = canvas->view_origin();
    // The origin moves against the pointer: if the x under it goes from 3.0 to 3.5, the origin
    // shifts by -0.5.
    canvas->set_view_origin(ox + canvas->x_at(drag_last_.x) - canvas->x_at(p.x),
                            oy + canvas->y_at(drag_last_.y) - canvas->y_at(p.y));
  }
  // The next event then applies only its own step: positions 100, 104, 110 zoom by 4 and then 6.
  drag_last_ = p;
}

void CurveEditor::end_drag() {
  // A lost capture also leads here, and ReleaseMouse may only be called while the window holds the
  // capture.
  if (HasCapture()) ReleaseMouse();
  if (drag_mode_ == 0) return;
  drag_mode_ = 0;
  pan_button->SetValue(false);
  zoom_button->SetValue(false);
}

}  // namespace vlx
