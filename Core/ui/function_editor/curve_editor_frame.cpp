/*
 * Builds the curve editor's controls and lays them out in three rows: view buttons, canvas, and
 * editing controls. Small helpers create the picture buttons, labels and number fields in a common
 * style, and the constructor places them in nested sizers on one panel that fills the frame. The
 * number fields are tied by their validators to the frame's float members, which is how typed
 * values and shown values pass between the form and the code that uses it. No events are bound
 * here.
 */
#include "Core/ui/function_editor/curve_editor_frame.h"

#include <wx/sizer.h>
#include <wx/valnum.h>

#include "Core/ui/function_editor/curve_canvas.h"
#include "Core/ui/function_editor/curve_editor_icons.h"

namespace {

const wxColour kText(200, 200, 200);

using Picture = const wxBitmap& (*)();

// Holds accessor functions rather than bitmaps, so a picture is fetched only when a button is
// made. The braced lists in the constructor depend on this member order.
struct Pictures {
  Picture normal, hover, pressed, disabled;
};

template <class Button>
void set_pictures(Button* button, const Pictures& p) {
  button->SetBitmapDisabled(p.disabled());
  button->SetBitmapPressed(p.pressed());
  // The focused state gets the normal picture, so a button does not change its look when it merely
  // has the keyboard focus.
  button->SetBitmapFocus(p.normal());
  button->SetBitmapCurrent(p.hover());
}

wxBitmapToggleButton* toggle_button(wxWindow* parent, const Pictures& p) {
  // The normal picture goes in through the constructor, where wxBU_EXACTFIT sizes the button to
  // it; set_pictures adds the other states.
  auto* b = new wxBitmapToggleButton(parent, wxID_ANY, p.normal(), wxDefaultPosition, wxDefaultSize,
                                     wxBORDER_NONE | wxBU_EXACTFIT | wxBU_NOTEXT);
  set_pictures(b, p);
  return b;
}

wxBitmapButton* push_button(wxWindow* parent, const Pictures& p) {
  auto* b = new wxBitmapButton(parent, wxID_ANY, p.normal(), wxDefaultPosition, wxDefaultSize,
                               wxBORDER_NONE | wxBU_EXACTFIT);
  set_pictures(b, p);
  return b;
}

wxStaticText* label(wxWindow* parent, const wxString& text) {
  auto* t = new wxStaticText(parent, wxID_ANY, text);
  // A negative width turns wrapping off, so the label stays on one line.
  t->Wrap(-1);
  t->SetForegroundColour(kText);
  return t;
}

// A field for a float with 6 decimals and no trailing zeros, within a range.
wxTextCtrl* number_field(wxWindow* parent, float* value, float low, float high) {
  // The text control keeps its own clone of this local validator. The clone still points at value,
  // so that variable must stay valid while the field is in use.
  wxFloatingPointValidator<float> validator(6, value, wxNUM_VAL_NO_TRAILING_ZEROES);
  validator.SetRange(low, high);
  // Without wxTE_PROCESS_ENTER the field would send no wxEVT_TEXT_ENTER, and Enter could not
  // commit an entry.
  return new wxTextCtrl(parent, wxID_ANY, "0.0", wxDefaultPosition, wxDefaultSize, wxBORDER_NONE | wxTE_PROCESS_ENTER,
                        validator);
}

}  // namespace

CurveEditorFrame::CurveEditorFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos,
                                   const wxSize& size, long style)
    : wxFrame(parent, id, title, pos, size, style) {
  namespace icons = curve_editor_icons;
  // Default sizes set no minimum or maximum for the frame.
  SetSizeHints(wxDefaultSize, wxDefaultSize);
  SetForegroundColour(kText);
  SetBackgroundColour(wxColour(71, 71, 71));

  auto* outer = new wxBoxSizer(wxVERTICAL);
  panel = new wxPanel(this, wxID_ANY, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
  auto* rows = new wxBoxSizer(wxVERTICAL);
  auto* top = new wxBoxSizer(wxHORIZONTAL);
  auto* middle = new wxBoxSizer(wxHORIZONTAL);
  auto* bottom = new wxBoxSizer(wxHORIZONTAL);

  // An empty stretching item takes up the spare width and pushes the view buttons to the right
  // edge.
  top->Add(0, 0, 1, 0, 5);
  pan_button = toggle_button(panel, {icons::pan_normal, icons::pan_hover, icons::pan_pressed, icons::pan_disabled});
  top->Add(pan_button, 0, wxALL, 2);
  zoom_button =
      toggle_button(panel, {icons::zoom_normal, icons::zoom_hover, icons::zoom_pressed, icons::zoom_disabled});
  top->Add(zoom_button, 0, wxALL, 2);
  fit_button = push_button(panel, {icons::fit_normal, icons::fit_hover, icons::fit_pressed, icons::fit_disabled});
  top->Add(fit_button, 0, wxALL, 2);
  histogram_button = toggle_button(panel, {icons::histogram_normal, icons::histogram_hover, icons::histogram_pressed,
                                           icons::histogram_disabled});
  top->Add(histogram_button, 0, wxALL, 2);
  rows->Add(top, 0, wxEXPAND, 0);

  canvas = new vlx::CurveCanvas(panel);
  canvas->SetBackgroundColour(wxColour(132, 132, 132));
  middle->Add(canvas, 1, wxEXPAND | wxLEFT | wxRIGHT, 3);
  // The only row with a stretch factor, so extra window height goes to the canvas while the button
  // rows keep theirs.
  rows->Add(middle, 1, wxEXPAND, 0);

  delete_button =
      push_button(panel, {icons::delete_normal, icons::delete_hover, icons::delete_pressed, icons::delete_disabled});
  bottom->Add(delete_button, 0, wxALL, 2);
  x_label = label(panel, "x");
  bottom->Add(x_label, 0, wxALIGN_CENTER | wxTOP | wxBOTTOM, 5);
  x_field = number_field(panel, &x_value, 0.f, 10000.f);
  bottom->Add(x_field, 0, wxALIGN_CENTER, 0);
  fx_label = label(panel, "f(x)");
  bottom->Add(fx_label, 0, wxALIGN_CENTER | wxTOP | wxBOTTOM, 5);
  fx_field = number_field(panel, &fx_value, 0.f, 10000.f);
  bottom->Add(fx_field, 0, wxALIGN_CENTER, 0);
  // This spacer and the one after the mode buttons have equal weight: 100 spare pixels become 50
  // on each side of the group.
  bottom->Add(0, 0, 1, wxEXPAND, 5);
  in_smooth_button = toggle_button(
      panel, {icons::in_smooth_normal, icons::in_smooth_hover, icons::in_smooth_pressed, icons::in_smooth_disabled});
  bottom->Add(in_smooth_button, 0, wxALL, 2);
  in_linear_button = toggle_button(
      panel, {icons::in_linear_normal, icons::in_linear_hover, icons::in_linear_pressed, icons::in_linear_disabled});
  bottom->Add(in_linear_button, 0, wxALL, 2);
  out_linear_button = toggle_button(panel, {icons::out_linear_normal, icons::out_linear_hover,
                                            icons::out_linear_pressed, icons::out_linear_disabled});
  bottom->Add(out_linear_button, 0, wxALL, 2);
  out_smooth_button = toggle_button(panel, {icons::out_smooth_normal, icons::out_smooth_hover,
                                            icons::out_smooth_pressed, icons::out_smooth_disabled});
  bottom->Add(out_smooth_button, 0, wxALL, 2);
  bottom->Add(0, 0, 1, wxEXPAND, 5);
  bias_label = label(panel, "Bias");
  bottom->Add(bias_label, 0, wxALIGN_CENTER | wxTOP | wxBOTTOM, 5);
  // The only one of the three fields that accepts negative numbers, since a bias can lean either
  // way from 0.
  bias_field = number_field(panel, &bias_value, -20.f, 20.f);
  bottom->Add(bias_field, 0, wxALIGN_CENTER, 0);
  rows->Add(bottom, 0, wxEXPAND, 5);

  panel->SetSizer(rows);
  panel->Layout();
  // Fits the panel, not the frame, so the window keeps the size passed in; the outer sizer then
  // stretches the panel to it, less a 5 pixel border.
  rows->Fit(panel);
  outer->Add(panel, 1, wxEXPAND | wxALL, 5);
  SetSizer(outer);
  Layout();
  // Centred last, once the size and layout are settled.
  Centre(wxBOTH);
}

// Nothing to free by hand: the controls go with their parent windows, and the sizers with the
// windows they were set on.
CurveEditorFrame::~CurveEditorFrame() = default;
