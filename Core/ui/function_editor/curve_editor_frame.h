#pragma once
// The generated form of the curve editor window: a row of view buttons, the
// curve canvas and a row of editing controls for the selected knot or
// segment, in a dark theme with borderless picture buttons. It only builds
// and lays out the controls; vlx::CurveEditor binds the events and holds the
// behaviour.
#include <wx/bmpbuttn.h>
#include <wx/frame.h>
#include <wx/panel.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tglbtn.h>

namespace vlx {
class CurveCanvas;
}

// The toolkit's default frame style, as a floating tool window over its
// parent.
inline constexpr long kCurveEditorFrameStyle =
    wxDEFAULT_FRAME_STYLE | wxFRAME_TOOL_WINDOW | wxFRAME_FLOAT_ON_PARENT | wxTAB_TRAVERSAL | wxFULL_REPAINT_ON_RESIZE;

class CurveEditorFrame : public wxFrame {
 public:
  // Builds the form; the window is created hidden.
  CurveEditorFrame(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                   long style);
  ~CurveEditorFrame() override;

  // The controls; the toolkit owns them as children of the panel.
  wxPanel* panel = nullptr;
  wxBitmapToggleButton* pan_button = nullptr;        // drag to pan
  wxBitmapToggleButton* zoom_button = nullptr;       // drag to zoom
  wxBitmapButton* fit_button = nullptr;              // fit the knots' x range into the view
  wxBitmapToggleButton* histogram_button = nullptr;  // the value histogram behind the curve
  vlx::CurveCanvas* canvas = nullptr;
  wxBitmapButton* delete_button = nullptr;  // delete the selected knots
  wxStaticText* x_label = nullptr;
  wxTextCtrl* x_field = nullptr;  // x of the selected knot
  wxStaticText* fx_label = nullptr;
  wxTextCtrl* fx_field = nullptr;  // value of the selected knot
  wxBitmapToggleButton* in_smooth_button = nullptr;
  wxBitmapToggleButton* in_linear_button = nullptr;
  wxBitmapToggleButton* out_linear_button = nullptr;
  wxBitmapToggleButton* out_smooth_button = nullptr;
  wxStaticText* bias_label = nullptr;
  wxTextCtrl* bias_field = nullptr;  // bias of the selected segment
  // The variables of the three fields' validators.
  float x_value = 0.f;
  float fx_value = 0.f;
  float bias_value = 0.f;
};
