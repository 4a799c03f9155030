// The curve editor window on a virtual display: the form and its pictures,
// the validators, the controls for each selection, the field commits and
// mode buttons, the key hook, the view-button drags, the queued canvas
// connections, and a screenshot with a curve over a histogram.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>
#include <wx/dcclient.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/image.h>

#include "Core/ui/function_editor/curve_canvas.h"
#include "Core/ui/function_editor/curve_editor.h"
#include "Core/ui/function_editor/curve_editor_icons.h"
#include "Core/ui/host_main_window.h"
#include "support/frame_cache_fixture.h"
#include "support/ui_display.h"
#include "tools/render/png_io.h"

namespace vlx {
namespace {

using test_support::near_colour;

// Holds a hidden editor under a stand-alone main window and counts what its signals report. Tests
// write the canvas's selection and spline directly, then call update_controls() themselves,
// because such writes send no signal. Signals that come from the canvas are queued and arrive only
// in drain(); those the editor sends itself arrive at once.
struct EditorTest : test_support::DisplayTest {
  void SetUp() override {
    DisplayTest::SetUp();
    host = new HostMainWindow(0);
    editor = new CurveEditor(host);
    // The check compares with the member, not a copy, so it holds only while the member names the
    // editor that sends the signal.
    editor->spline_changed.connect(std::make_shared<std::function<void(CurveEditor*)>>([this](CurveEditor* e) {
      EXPECT_EQ(e, editor);
      ++spline_changes;
    }));
    editor->histogram_requested.connect(
        std::make_shared<std::function<void(CurveEditor*)>>([this](CurveEditor*) { ++histogram_requests; }));
    editor->key_pressed.connect(
        std::make_shared<std::function<void(wxKeyEvent&)>>([this](wxKeyEvent& e) { keys.push_back(e.GetKeyCode()); }));
    // Replaces the real pointer. It adds the editor's current screen position, so the tests'
    // coordinates stay valid wherever the window manager places the window.
    editor->pointer_position = [this] { return editor->GetScreenPosition() + pointer; };
  }
  void TearDown() override {
    // A test that fails in mid-drag can leave the capture held, and wxWidgets objects to a window
    // destroyed while it has it. The null check serves the test that deletes the editor itself.
    if (editor && editor->HasCapture()) editor->ReleaseMouse();
    // The editor goes before its parent: deleting the host first would destroy it as a child
    // window, and this delete would then free it a second time.
    delete editor;
    delete host;
    DisplayTest::TearDown();
  }
  // Needed by tests that depend on real layout, focus or drawing; the others work on the hidden
  // window. Draining at the end delivers what showing has queued, so that it does not arrive in
  // the middle of a test.
  void show() {
    editor->Show();
    ASSERT_TRUE(wait_shown(editor->canvas));
    drain();
  }
  CurveCanvas& canvas() { return *editor->canvas; }
  // Three knots (0.1, 0.5) linear in and out, (0.3, 1.0) smooth, (0.6, 0.2)
  // with in-mode 2.
  void three_knots() {
    // The order of adding gives the indices that the selections use: knots 0 to 2, with segment 0
    // between the first two and segment 1 between the last two.
    RationalSpline& s = canvas().current_spline;
    s.add_knot(0.1f, 0.5f, 0, 0);
    s.add_knot(0.3f, 1.0f, 1, 1);
    s.add_knot(0.6f, 0.2f, 2, 1);
  }
  // ProcessWindowEvent runs the handlers before it returns, so a test can check direct effects on
  // the next line. The control's id and the event object let the event be matched as if the
  // toolkit had sent it.
  static void command(wxWindow* control, wxEventType type, int value = 0) {
    wxCommandEvent e(type, control->GetId());
    e.SetEventObject(control);
    e.SetInt(value);
    control->ProcessWindowEvent(e);
  }
  // Types into a field and presses Enter.
  static void enter(wxTextCtrl* field, const std::string& text) {
    // ChangeValue sends no text event, unlike SetValue, so the Enter event alone causes the
    // commit.
    field->ChangeValue(text);
    command(field, wxEVT_TEXT_ENTER);
  }
  // Clicks a toggle button: it changes its state and reports the new one.
  static void toggle(wxBitmapToggleButton* button) {
    // SetValue sends no event, so the second step reports the click. The order matters: the
    // handler must find the button already in its new state, as after a real click.
    button->SetValue(!button->GetValue());
    command(button, wxEVT_TOGGLEBUTTON, button->GetValue() ? 1 : 0);
  }
  void mouse(wxWindow* target, wxEventType type, wxPoint at, bool shift = false) {
    // Set before the event is sent, because the event itself carries no position: the handlers
    // learn it through pointer_position.
    pointer = at;
    wxMouseEvent e(type);
    e.SetShiftDown(shift);
    e.SetEventObject(target);
    target->ProcessWindowEvent(e);
  }
  // Sends a key through the hook that sees it before the focused control does. The result is true
  // when the handler let the normal key events follow, false when it kept the key to itself.
  bool key(int code) {
    wxKeyEvent e(wxEVT_CHAR_HOOK);
    e.m_keyCode = code;
    e.SetEventObject(editor);
    editor->ProcessWindowEvent(e);
    return e.IsNextEventAllowed();
  }

  HostMainWindow* host = nullptr;
  CurveEditor* editor = nullptr;
  wxPoint pointer;  // relative to the editor's screen position
  int spline_changes = 0;
  int histogram_requests = 0;
  std::vector<int> keys;
};

TEST_F(EditorTest, TheWindowIsTitledSizedAndMadeHiddenWithItsFieldsAtZero) {
  EXPECT_EQ(editor->GetTitle().utf8_string(), "Solvane Curve Editor");
  EXPECT_EQ(editor->GetSize(), wxSize(752, 270));
  EXPECT_FALSE(editor->IsShown());
  EXPECT_EQ(editor->GetParent(), host);
  for (const long bit : {long(wxCAPTION), long(wxRESIZE_BORDER), long(wxCLOSE_BOX), long(wxFRAME_TOOL_WINDOW),
                         long(wxFRAME_FLOAT_ON_PARENT), long(wxFULL_REPAINT_ON_RESIZE)})
    EXPECT_TRUE(editor->HasFlag(bit)) << bit;
  // The validators write a whole number without decimals, so "0.0" is the text the fields were
  // made with, not one transferred from a value.
  for (wxTextCtrl* f : {editor->x_field, editor->fx_field, editor->bias_field}) EXPECT_EQ(f->GetValue(), "0.0");
  EXPECT_EQ(editor->drag_mode(), 0);
}

// Measures the form, enlarges the window by 200 by 100 pixels and compares. Positions are relative
// to the parent window, so moving the editor on the screen would not disturb them.
TEST_F(EditorTest, TheCanvasLiesBetweenTheRowsAndTakesTheExtraHeightWhileTheSpacersShareTheExtraWidth) {
  show();
  const wxRect canvas_rect = editor->canvas->GetRect();
  EXPECT_GE(canvas_rect.GetTop(), editor->pan_button->GetRect().GetBottom());
  EXPECT_LE(canvas_rect.GetBottom(), editor->delete_button->GetRect().GetTop());
  // The view buttons at the right end of the top row, in their order.
  const int panel_width = editor->panel->GetClientSize().x;
  EXPECT_GT(editor->pan_button->GetPosition().x, panel_width / 2);
  EXPECT_LT(editor->pan_button->GetPosition().x, editor->zoom_button->GetPosition().x);
  EXPECT_LT(editor->fit_button->GetPosition().x, editor->histogram_button->GetPosition().x);
  EXPECT_GE(editor->histogram_button->GetRect().GetRight(), panel_width - 4);

  // Taken before the resize, as the reference for the shifts checked after it.
  const int mode_x = editor->in_smooth_button->GetPosition().x, bias_x = editor->bias_field->GetPosition().x;
  const int x_x = editor->x_field->GetPosition().x;
  editor->SetSize(wxSize(752 + 200, 270 + 100));
  // The new layout follows the resize only once events have run, so the canvas's height is awaited
  // before anything else is compared.
  ASSERT_TRUE(wait_for([&] { return editor->canvas->GetSize().y == canvas_rect.height + 100; }));
  EXPECT_EQ(editor->canvas->GetSize().x, canvas_rect.width + 200);
  EXPECT_EQ(editor->x_field->GetPosition().x, x_x);
  // Two equal spacers share the 200 extra pixels: the x field left of both stays, the mode buttons
  // after the first move by 100, and the bias field after the second by 200.
  EXPECT_EQ(editor->in_smooth_button->GetPosition().x, mode_x + 100);
  EXPECT_EQ(editor->bias_field->GetPosition().x, bias_x + 200);
}

// Drives each validator by itself, without a commit, so no knot or signal is involved. The cases
// touch the limits: 10000 is still taken for x and 10001 is not; -20 is taken for the bias and
// -20.5 is not.
TEST_F(EditorTest, TheFieldsTakeNumbersInTheirRangesAndShowSixDecimalsWithoutTrailingZeros) {
  struct Case {
    wxTextCtrl* field;
    float* value;
    std::string text;
    bool taken;
    float want;
  };
  const Case cases[] = {
      {editor->x_field, &editor->x_value, "12.5", true, 12.5f},
      {editor->x_field, &editor->x_value, "10000", true, 10000.f},
      {editor->x_field, &editor->x_value, "10001", false, 0.f},
      {editor->x_field, &editor->x_value, "-1", false, 0.f},
      {editor->fx_field, &editor->fx_value, "abc", false, 0.f},
      {editor->fx_field, &editor->fx_value, "0.75", true, 0.75f},
      {editor->bias_field, &editor->bias_value, "-20", true, -20.f},
      {editor->bias_field, &editor->bias_value, "25", false, 0.f},
      {editor->bias_field, &editor->bias_value, "-20.5", false, 0.f},
  };
  // The value is set to zero before each transfer, so the zero wanted for a refused text proves
  // that the validator left the value alone.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    *c.value = 0.f;
    c.field->ChangeValue(c.text);
    EXPECT_EQ(c.field->GetValidator()->TransferFromWindow(), c.taken);
    EXPECT_EQ(*c.value, c.want);
  }
  // Rounding happens before the zeros are cut: 0.1234567 becomes 0.123457, while 7.000000 loses
  // its decimals and the point with them.
  for (const auto& [v, shown] : std::vector<std::pair<float, std::string>>{{0.1234567f, "0.123457"}, {2.5f, "2.5"}, {7.f, "7"}}) {
    editor->x_value = v;
    editor->x_field->GetValidator()->TransferToWindow();
    EXPECT_EQ(editor->x_field->GetValue().utf8_string(), shown);
  }
}

// The knot fields and mode buttons need exactly one selected knot, the delete button at least one,
// and the bias field a selected segment.
TEST_F(EditorTest, TheControlsFollowTheSelection) {
  three_knots();
  struct Case {
    const char* name;
    std::set<int> selection;
    int segment;
    bool knot_fields, delete_button, bias;
  };
  const Case cases[] = {
      {"one knot", {1}, -1, true, true, false},
      {"two knots", {0, 2}, -1, false, true, false},
      {"nothing", {}, -1, false, false, false},
      {"a segment", {}, 0, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    canvas().selection = c.selection;
    canvas().selected_segment = c.segment;
    editor->update_controls();
    // The casts give the list one element type, since the fields and buttons are of different
    // classes.
    for (wxWindow* w : {static_cast<wxWindow*>(editor->x_field), static_cast<wxWindow*>(editor->fx_field),
                        static_cast<wxWindow*>(editor->in_smooth_button), static_cast<wxWindow*>(editor->in_linear_button),
                        static_cast<wxWindow*>(editor->out_linear_button),
                        static_cast<wxWindow*>(editor->out_smooth_button)})
      EXPECT_EQ(w->IsEnabled(), c.knot_fields);
    EXPECT_EQ(editor->delete_button->IsEnabled(), c.delete_button);
    EXPECT_EQ(editor->bias_field->IsEnabled(), c.bias);
  }
  // The one knot's values and modes.
  struct Knot {
    int index;
    const char* x;
    const char* fx;
    bool in_linear, in_smooth, out_linear, out_smooth;
  };
  // Mode 0 lights the linear button and mode 1 the smooth one. Knot 2 follows knot 1 on purpose:
  // the smooth in-button lit for knot 1 has to go off again, although no other in-button takes its
  // place.
  for (const Knot& k : {Knot{0, "0.1", "0.5", true, false, true, false}, Knot{1, "0.3", "1", false, true, false, true},
                        Knot{2, "0.6", "0.2", false, false, false, true}}) {  // in-mode 2: neither pressed
    SCOPED_TRACE(k.index);
    canvas().selection = {k.index};
    // The last case above left segment 0 selected; it is cleared so that only the knot decides
    // what is shown.
    canvas().selected_segment = -1;
    editor->update_controls();
    EXPECT_EQ(editor->x_field->GetValue().utf8_string(), k.x);
    EXPECT_EQ(editor->fx_field->GetValue().utf8_string(), k.fx);
    EXPECT_EQ(editor->in_linear_button->GetValue(), k.in_linear);
    EXPECT_EQ(editor->in_smooth_button->GetValue(), k.in_smooth);
    EXPECT_EQ(editor->out_linear_button->GetValue(), k.out_linear);
    EXPECT_EQ(editor->out_smooth_button->GetValue(), k.out_smooth);
  }
}

// A bias b below 0 gives the weight 0.5 exp(b), any other 1 - 0.5 exp(-b). The editor turns this
// round: weight 0.25 gives ln(2 * 0.25) = -0.693147, and 0.75 gives -ln(2 * 0.25) = 0.693147.
TEST_F(EditorTest, TheBiasShownIsTheInverseOfTheSegmentWeight) {
  three_knots();
  canvas().current_spline.update();
  struct Case {
    float weight;
    float bias;
    const char* shown;
  };
  // Weight 0.5 takes the second formula: -ln(1) = -0 (the toolkit writes it
  // without its sign).
  for (const Case& c : {Case{0.25f, -0.693147f, "-0.693147"}, Case{0.5f, -0.f, "0"}, Case{0.75f, 0.693147f, "0.693147"}}) {
    SCOPED_TRACE(c.weight);
    // The weight is written straight into the spline, so the bias shown can only have been
    // computed from it, not remembered from an entry.
    canvas().current_spline.set_weight(0, c.weight);
    canvas().selected_segment = 0;
    editor->update_controls();
    EXPECT_NEAR(editor->bias_value, c.bias, 1e-6);
    // A near comparison takes 0 and -0 as equal; the sign bit tells which of the two formulas was
    // used at weight 0.5.
    EXPECT_EQ(std::signbit(editor->bias_value), std::signbit(c.bias));
    EXPECT_EQ(editor->bias_field->GetValue().utf8_string(), c.shown);
  }
}

// Selections are plain indices and outlive the spline they were made on. Segment 1 needs three
// knots; after the replacement only segment 0 exists, so the refresh must reset the selection
// before it reads a weight.
TEST_F(EditorTest, ASelectedSegmentTheReplacedSplineLacksIsDropped) {
  three_knots();
  canvas().selected_segment = 1;
  editor->update_controls();
  ASSERT_TRUE(editor->bias_field->IsEnabled());
  // The owner loads a spline of one segment.
  canvas().current_spline = RationalSpline();
  canvas().current_spline.add_knot(0.f, 0.f, 1, 1);
  canvas().current_spline.add_knot(1.f, 1.f, 1, 1);
  editor->update_controls();
  EXPECT_EQ(canvas().selected_segment, -1);
  EXPECT_FALSE(editor->bias_field->IsEnabled());
}

// One index is selected, so the fields stay enabled by count alone, but knot 7 does not exist. The
// refresh must not read it, and the text of knot 1 remains.
TEST_F(EditorTest, ASelectedKnotOutsideTheSplineLeavesTheFieldsAsTheyWere) {
  three_knots();
  canvas().selection = {1};
  editor->update_controls();
  canvas().selection = {7};
  editor->update_controls();
  EXPECT_TRUE(editor->x_field->IsEnabled());
  EXPECT_EQ(editor->x_field->GetValue().utf8_string(), "0.3");
}

// An entry passes the validator, then the canvas moves the knot at once and queues its curve
// signal, which the editor passes on as spline_changed when the queue is drained.
TEST_F(EditorTest, CommittingXGoesThroughTheCanvasAndItsQueuedSignal) {
  three_knots();
  canvas().selection = {1};
  editor->update_controls();
  enter(editor->x_field, "0.42");
  EXPECT_FLOAT_EQ(canvas().current_spline.knots()[1].x, 0.42f);
  EXPECT_EQ(spline_changes, 0);  // queued
  drain();
  EXPECT_EQ(spline_changes, 1);
  enter(editor->x_field, "0.42");  // unchanged: nothing
  enter(editor->x_field, "-3");    // refused: nothing
  // Without this drain the count below would prove nothing: a signal wrongly sent by either entry
  // would still be waiting in the queue.
  drain();
  EXPECT_EQ(spline_changes, 1);
  EXPECT_FLOAT_EQ(canvas().current_spline.knots()[1].x, 0.42f);
  // Losing the focus commits as well.
  editor->x_field->ChangeValue("0.44");
  wxFocusEvent lost(wxEVT_KILL_FOCUS, editor->x_field->GetId());
  lost.SetEventObject(editor->x_field);
  editor->x_field->ProcessWindowEvent(lost);
  EXPECT_FLOAT_EQ(canvas().current_spline.knots()[1].x, 0.44f);
}

// Unlike x, the value does not go through the canvas's queue: the count is already 1 without a
// drain.
TEST_F(EditorTest, CommittingTheValueChangesTheKnotAndSignalsAtOnce) {
  three_knots();
  canvas().selection = {2};
  editor->update_controls();
  enter(editor->fx_field, "0.9");
  EXPECT_FLOAT_EQ(canvas().current_spline.knots()[2].y, 0.9f);
  // The spline is marked as changed, so its derived data gets rebuilt by the next update().
  EXPECT_TRUE(canvas().current_spline.dirty());
  EXPECT_EQ(spline_changes, 1);
  // update_controls() is left out here, so the field is still enabled from the single selection.
  // The commit itself must therefore check that exactly one knot is selected.
  canvas().selection = {0, 2};
  enter(editor->fx_field, "0.1");  // two selected: nothing
  EXPECT_FLOAT_EQ(canvas().current_spline.knots()[2].y, 0.9f);
  EXPECT_EQ(spline_changes, 1);
}

// Bias 20 asks for the weight 1 - 0.5 exp(-20), about 1 - 1e-9, but weights stop at 1 - 1e-6.
// Turned back, that limit gives -ln(2e-6), about 13.1. The typed 20 therefore stays only until the
// controls are next refreshed from the spline.
TEST_F(EditorTest, ABiasOfTwentyIsShownAtOnceAndAsTheClampedWeightsBiasAfterTheRefresh) {
  three_knots();
  canvas().current_spline.update();
  canvas().selected_segment = 0;
  editor->update_controls();
  enter(editor->bias_field, "25");  // refused
  drain();
  EXPECT_EQ(spline_changes, 0);
  enter(editor->bias_field, "20");
  // The new bias is looked up in the weight table only after update().
  canvas().current_spline.update();
  EXPECT_FLOAT_EQ(canvas().current_spline.weight_table()[0], 1.f - 1e-6f);
  drain();  // the queued bias signal
  EXPECT_EQ(spline_changes, 1);
  // Still the typed text: delivering the bias signal reports the spline change but does not
  // refresh the field.
  EXPECT_EQ(editor->bias_field->GetValue().utf8_string(), "20");
  editor->update_controls();
  EXPECT_NEAR(editor->bias_value, 13.1, 0.05);
}

// The two buttons of a pair behave like radio buttons when one is switched on, but both can be
// off. The knot then keeps its last mode, so the buttons alone do not tell what the mode is.
TEST_F(EditorTest, AModeButtonSetsTheKnotsModeWhenSwitchedOnAndNothingWhenSwitchedOff) {
  three_knots();
  canvas().selection = {1};
  editor->update_controls();
  ASSERT_TRUE(editor->in_smooth_button->GetValue());
  toggle(editor->in_linear_button);
  EXPECT_EQ(canvas().current_spline.knots()[1].in_mode, 0);
  EXPECT_FALSE(editor->in_smooth_button->GetValue());  // the pair's other button goes off
  // Counted without a drain: the editor changes the mode and sends the signal itself.
  EXPECT_EQ(spline_changes, 1);
  toggle(editor->out_linear_button);
  EXPECT_EQ(canvas().current_spline.knots()[1].out_mode, 0);
  toggle(editor->out_smooth_button);
  EXPECT_EQ(canvas().current_spline.knots()[1].out_mode, 1);
  EXPECT_EQ(spline_changes, 3);
  // Clicking the pressed button switches it off and changes nothing.
  toggle(editor->out_smooth_button);
  EXPECT_FALSE(editor->out_smooth_button->GetValue());
  EXPECT_EQ(canvas().current_spline.knots()[1].out_mode, 1);
  EXPECT_EQ(spline_changes, 3);
}

// While a text field has the focus, keys belong to the typing: Delete must not remove knots and
// nothing is reported through key_pressed. Elsewhere, Delete removes the selected knots and other
// keys are reported.
TEST_F(EditorTest, DeleteRemovesTheSelectionUnlessAFieldHasTheFocusAndOtherKeysArePassedOn) {
  show();
  three_knots();
  canvas().selection = {0};
  editor->x_field->SetFocus();
  // The hook decides by the real focus, which the window system grants only after a while; a key
  // sent earlier could be judged by the old focus.
  ASSERT_TRUE(wait_for([&] { return wxWindow::FindFocus() == editor->x_field; }));
  EXPECT_TRUE(key(WXK_DELETE));
  EXPECT_TRUE(key('A'));
  EXPECT_EQ(canvas().current_spline.knot_count(), 3);
  EXPECT_TRUE(keys.empty());

  editor->delete_button->SetFocus();
  ASSERT_TRUE(wait_for([&] { return wxWindow::FindFocus() == editor->delete_button; }));
  EXPECT_TRUE(key(WXK_DELETE));
  EXPECT_EQ(canvas().current_spline.knot_count(), 2);
  EXPECT_TRUE(key('A'));
  // Only 'A' was reported: the Delete that removed the knot was dealt with by the editor and not
  // passed on.
  EXPECT_EQ(keys, std::vector<int>{'A'});
}

TEST_F(EditorTest, DraggingFromTheViewButtonsPansAndZooms) {
  show();
  const auto [sx, sy] = canvas().scale();
  // Far enough from the minimum origin that the view's clamping cannot cut the pan short.
  canvas().set_view_origin(0.5, 0.5);
  // Pan: the curve follows the pointer.
  mouse(editor->pan_button, wxEVT_LEFT_DOWN, {100, 50});
  EXPECT_EQ(editor->drag_mode(), 1);
  EXPECT_TRUE(editor->pan_button->GetValue());
  EXPECT_TRUE(editor->HasCapture());
  // From here on the events go to the editor, not the button, because the editor holds the mouse
  // capture during a drag. The pointer moves 10 pixels left and 20 down, so the origin grows by 10
  // and 20 pixels' worth of plot units.
  mouse(editor, wxEVT_MOTION, {90, 70});
  EXPECT_NEAR(canvas().view_origin().first, 0.5 + 10 * sx, 1e-12);
  EXPECT_NEAR(canvas().view_origin().second, 0.5 + 20 * sy, 1e-12);
  mouse(editor, wxEVT_LEFT_UP, {90, 70});
  EXPECT_EQ(editor->drag_mode(), 0);
  EXPECT_FALSE(editor->pan_button->GetValue());
  EXPECT_FALSE(editor->HasCapture());
  mouse(editor, wxEVT_MOTION, {0, 0});  // no drag: nothing
  EXPECT_NEAR(canvas().view_origin().first, 0.5 + 10 * sx, 1e-12);

  // Zoom with Shift: horizontal motion zooms the value axis only.
  mouse(editor->zoom_button, wxEVT_LEFT_DOWN, {100, 50});
  EXPECT_EQ(editor->drag_mode(), 2);
  mouse(editor, wxEVT_MOTION, {130, 90}, true);
  EXPECT_EQ(canvas().scale().first, sx);
  // Only the 30 pixels to the right count, not the 40 down. Each pixel to the right divides the
  // scale, in plot units per pixel, by 1.002.
  EXPECT_DOUBLE_EQ(canvas().scale().second, sy * std::pow(1.002, -30));
  mouse(editor, wxEVT_MOTION, {110, 90}, false);
  // Motion is measured from the previous event, not from the press: 130 to 110 is 20 pixels to the
  // left, which zooms out. Counted from the press at 100 it would be 10 to the right.
  EXPECT_DOUBLE_EQ(canvas().scale().first, sx * std::pow(1.002, 20));
  // The system can take the capture away without any button release. The drag must end then too,
  // or later motion would go on zooming.
  wxMouseCaptureLostEvent lost;
  lost.SetEventObject(editor);
  editor->ProcessWindowEvent(lost);
  EXPECT_EQ(editor->drag_mode(), 0);
  EXPECT_FALSE(editor->zoom_button->GetValue());
}

TEST_F(EditorTest, ShowingAndHidingAskForTheHistogramAndClosingOnlyHides) {
  show();
  // The first showing may ask more than once, so the later counts are taken relative to this one.
  const int after_show = histogram_requests;
  EXPECT_GE(after_show, 1);
  editor->Hide();
  EXPECT_EQ(histogram_requests, after_show + 1);
  show();
  EXPECT_EQ(histogram_requests, after_show + 2);
  // Closing must not destroy the window: the editor is used again below and deleted in TearDown.
  editor->Close();
  EXPECT_FALSE(editor->IsShown());
  EXPECT_EQ(histogram_requests, after_show + 3);
  // The histogram button switches the canvas's histogram and asks for it
  // through the canvas (queued).
  toggle(editor->histogram_button);
  EXPECT_TRUE(canvas().histogram_enabled);
  EXPECT_EQ(histogram_requests, after_show + 3);
  drain();
  EXPECT_EQ(histogram_requests, after_show + 4);
  toggle(editor->histogram_button);
  drain();
  EXPECT_FALSE(canvas().histogram_enabled);
  // Switching the histogram off asks for nothing, even after the queue was drained.
  EXPECT_EQ(histogram_requests, after_show + 4);
}

// The queued calls refer to the editor, so running them after its destruction would touch freed
// memory. They have to be gone from the queue by the time the destructor ends.
TEST_F(EditorTest, QueuedCanvasSignalsDoNotReachADestroyedEditor) {
  three_knots();
  canvas().selection = {0};
  canvas().set_selected_x(0.2);  // posts the editor's refresh and spline signal
  canvas().selection_changed.emit();
  // Makes sure that something is really waiting; with an empty queue the test would pass without
  // showing anything.
  ASSERT_GE(SignalQueue::instance()->size(), 2u);
  delete editor;  // its canvas drains the queue on the way out
  // Keeps TearDown from deleting the editor again.
  editor = nullptr;
  drain();
  EXPECT_EQ(spline_changes, 0);
}

TEST_F(EditorTest, AnEditorCanBeOpenedAgainAfterItsPredecessorAndItsParentWereDestroyed) {
  // As the spline widget does: each opening after the first replaces the
  // editor and its parent window.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Child before parent, as in TearDown. The new editors have none of the connections SetUp
    // made, so the counters say nothing about them.
    delete editor;
    delete host;
    host = new HostMainWindow(0);
    editor = new CurveEditor(host);
    show();
    // The condition is never true, so the loop runs its full 200 ms and late events of this
    // window, or of the one just destroyed, get their chance to cause trouble.
    host_stub::run_loop_until([] { return false; }, std::chrono::milliseconds(200));  // its layout passes
  }
}

// The pictures.

std::vector<uint8_t> rgba_of(const wxBitmap& b) {
  // Rows from top to bottom, four bytes a pixel, so pixel (x, y) of a picture 16 wide starts at (y
  // * 16 + x) * 4. A bitmap without alpha counts as opaque, which keeps all results comparable.
  const wxImage image = b.ConvertToImage();
  std::vector<uint8_t> out;
  for (int y = 0; y < image.GetHeight(); ++y)
    for (int x = 0; x < image.GetWidth(); ++x) {
      out.push_back(image.GetRed(x, y));
      out.push_back(image.GetGreen(x, y));
      out.push_back(image.GetBlue(x, y));
      out.push_back(image.HasAlpha() ? image.GetAlpha(x, y) : 255);
    }
  return out;
}

// Compares the four pictures of each button pixel by pixel, then checks that the button carries
// them.
TEST_F(EditorTest, EveryButtonHasItsFourPicturesOnTheirStateSquares) {
  namespace icons = curve_editor_icons;
  using Picture = const wxBitmap& (*)();
  struct Button {
    const char* name;
    wxAnyButton* button;
    Picture normal, hover, pressed, disabled;
  };
  const Button buttons[] = {
      {"pan", editor->pan_button, icons::pan_normal, icons::pan_hover, icons::pan_pressed, icons::pan_disabled},
      {"zoom", editor->zoom_button, icons::zoom_normal, icons::zoom_hover, icons::zoom_pressed, icons::zoom_disabled},
      {"fit", editor->fit_button, icons::fit_normal, icons::fit_hover, icons::fit_pressed, icons::fit_disabled},
      {"histogram", editor->histogram_button, icons::histogram_normal, icons::histogram_hover,
       icons::histogram_pressed, icons::histogram_disabled},
      {"delete", editor->delete_button, icons::delete_normal, icons::delete_hover, icons::delete_pressed,
       icons::delete_disabled},
      {"in smooth", editor->in_smooth_button, icons::in_smooth_normal, icons::in_smooth_hover,
       icons::in_smooth_pressed, icons::in_smooth_disabled},
      {"in linear", editor->in_linear_button, icons::in_linear_normal, icons::in_linear_hover,
       icons::in_linear_pressed, icons::in_linear_disabled},
      {"out linear", editor->out_linear_button, icons::out_linear_normal, icons::out_linear_hover,
       icons::out_linear_pressed, icons::out_linear_disabled},
      {"out smooth", editor->out_smooth_button, icons::out_smooth_normal, icons::out_smooth_hover,
       icons::out_smooth_pressed, icons::out_smooth_disabled},
  };
  std::set<std::vector<uint8_t>> distinct;
  for (const Button& b : buttons) {
    SCOPED_TRACE(b.name);
    // The same address twice means that the picture is kept and not drawn anew by each call.
    EXPECT_EQ(&b.normal(), &b.normal());  // made once
    const std::vector<uint8_t> normal = rgba_of(b.normal()), hover = rgba_of(b.hover()),
                               pressed = rgba_of(b.pressed()), disabled = rgba_of(b.disabled());
    ASSERT_EQ(normal.size(), 16u * 16u * 4u);
    for (const auto* p : {&normal, &hover, &pressed, &disabled}) distinct.insert(*p);
    // Corners slightly transparent, the middle opaque.
    EXPECT_GT(normal[3], 0);
    EXPECT_LT(normal[3], 255);
    EXPECT_EQ(normal[(8 * 16 + 8) * 4 + 3], 255);
    // Where the normal picture shows its grey square, the others show
    // theirs; where it shows the glyph, the disabled one is dimmer.
    int square = 0, glyph = 0;
    for (size_t i = 0; i < normal.size(); i += 4) {
      // Pixels with partial alpha, such as the corners, are skipped: their colours are no measure
      // of the square or the glyph.
      if (normal[i + 3] != 255) continue;
      // The distance from the square's grey, summed over the three channels: 0 is the bare square,
      // and white would give 3 * 148 = 444. Values from 1 to 150 are taken as blended glyph edges
      // and are not checked.
      const int dark = std::abs(normal[i] - 107) + std::abs(normal[i + 1] - 107) + std::abs(normal[i + 2] - 107);
      if (dark == 0) {
        ++square;
        EXPECT_EQ(std::vector<int>(hover.begin() + long(i), hover.begin() + long(i) + 3), (std::vector<int>{133, 133, 133}));
        EXPECT_EQ(std::vector<int>(pressed.begin() + long(i), pressed.begin() + long(i) + 3), (std::vector<int>{141, 167, 204}));
        EXPECT_EQ(std::vector<int>(disabled.begin() + long(i), disabled.begin() + long(i) + 3), (std::vector<int>{107, 107, 107}));
      } else if (dark > 150) {
        ++glyph;
        const int dimmed = std::abs(disabled[i] - 107) + std::abs(disabled[i + 1] - 107) + std::abs(disabled[i + 2] - 107);
        EXPECT_LT(dimmed, dark);
      }
    }
    // Without these minimum counts the loop would also pass for a picture in which it found no
    // square or no glyph.
    EXPECT_GT(square, 40);
    EXPECT_GT(glyph, 8);
    // The button carries them for its states.
    EXPECT_EQ(rgba_of(b.button->GetBitmapPressed()), pressed);
    EXPECT_EQ(rgba_of(b.button->GetBitmapDisabled()), disabled);
    EXPECT_EQ(rgba_of(b.button->GetBitmapCurrent()), hover);
    EXPECT_EQ(rgba_of(b.button->GetBitmapFocus()), normal);
  }
  // Nine buttons with four pictures each: no two of the 36 may be alike, so a picture used for the
  // wrong button or state shows up here.
  EXPECT_EQ(distinct.size(), 36u);
}

// A screenshot of the editor.

TEST_F(EditorTest, AScreenshotShowsTheCurveOverTheHistogramInTheirColours) {
  test_support::FrameCacheFixture frames;
  // 400 bins of width 0.001 with 4 voxels each (bin centres), and the
  // maximum 0.4 in none.
  frames.put_channel(0, "density", test_support::field_of(401, 1, 4, [](int x, int, int) {
    return x < 400 ? (float(x) + 0.5f) * 0.001f : 0.4f;
  }));
  RationalSpline& s = canvas().current_spline;
  s.add_knot(0.f, 0.55f, 1, 1);
  s.add_knot(0.6f, 0.55f, 1, 1);
  struct Teal : Function1D<Vec3f> {
    Vec3f evaluate(double) const override { return Vec3f{{0.f, 0.6f, 0.6f}}; }
  };
  canvas().histogram_color_function = std::make_shared<Teal>();
  canvas().histogram_enabled = true;
  // Comes before the update because the canvas starts its histogram worker only while it is shown.
  show();
  canvas().update_histogram(frames.cache(), 0, "density");
  // The worker must have finished before the drawing below, or the bins might still be empty; the
  // drain then runs the repaint it queued.
  canvas().histogram().wait();
  drain();
  {
    wxClientDC dc(editor->canvas);
    canvas().render(dc);
  }
  // Waits until OpenGL has carried out the drawing, since the copy reads the screen and not the
  // context.
  glFinish();

  // The editor's picture as the screen shows it.
  const wxRect r(editor->GetScreenPosition(), editor->GetSize());
  wxBitmap shot(r.width, r.height, 24);
  {
    wxMemoryDC mem(shot);
    // The memory DC goes out of scope with this block, which releases the bitmap; it should not be
    // converted while still selected into a DC.
    wxScreenDC screen;
    ASSERT_TRUE(mem.Blit(0, 0, r.width, r.height, &screen, r.x, r.y));
  }
  const wxImage image = shot.ConvertToImage();
  RGBA8Image png;
  png.width = r.width, png.height = r.height;
  // The screen copy has no alpha, so each pixel is written as opaque.
  for (int y = 0; y < r.height; ++y)
    for (int x = 0; x < r.width; ++x)
      png.pixels.insert(png.pixels.end(), {image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y), 255});
  const std::string path = frames.dir() + "/../curve_editor.png";
  std::string error;
  ASSERT_TRUE(write_png(path, png, error)) << error;
  RGBA8Image read;
  ASSERT_TRUE(read_png(path, read, error)) << error;
  ASSERT_EQ(read.width, r.width);

  // The canvas's place within the picture, which covers the whole editor window.
  const wxPoint offset = editor->canvas->GetScreenPosition() - r.GetPosition();
  // Turns plot coordinates into the address of a pixel's first byte; the canvas's own mapping
  // gives its pixel, and the offset moves it into the picture.
  auto at = [&](double x, double y) {
    const int px = offset.x + canvas().pixel_x(x), py = offset.y + canvas().pixel_y(y);
    return &read.pixels[size_t(py * read.width + px) * 4];
  };
  // Every bin is ln(1 + 4 / (1604 * 0.001)) * 0.5 of the client height
  // tall; the curve crosses the histogram. Samples lie between the grid
  // lines (every 0.05 in x, 0.1 in y).
  const double top = std::log(1.0 + 4.0 / (1604 * 0.001)) * 0.5 * canvas().GetClientSize().y * canvas().scale().second;
  ASSERT_GT(top, 0.6);
  // Rounds up to a grid line and goes half a step further, to stay clear of both bars and lines: a
  // top of 1.117 gives 1.2, then 1.25.
  const double above = std::ceil((top + 0.02) * 10) / 10 + 0.05;
  // The sample must still lie in the view, below pixel row 10.
  ASSERT_LT(above, canvas().y_at(10));
  bool curve = false;
  // At the initial scale of 1/112 a pixel is about 0.0089 plot units high, so the three samples
  // allow the curve to be one row off.
  for (const double dy : {-0.009, 0.0, 0.009}) curve |= near_colour(at(0.225, 0.55 + dy), 1.0f, 0.67f, 0.1f, 8);
  EXPECT_TRUE(curve);
  EXPECT_TRUE(near_colour(at(0.225, 0.25), 0.f, 0.6f, 0.6f, 3));
  EXPECT_TRUE(near_colour(at(0.525, 0.25), 0.51f, 0.51f, 0.51f, 2));  // past the data
  EXPECT_TRUE(near_colour(at(0.225, above), 0.51f, 0.51f, 0.51f, 2)) << above;
  std::printf("screenshot: %s\n", path.c_str());
}

}  // namespace
}  // namespace vlx
