// The curve canvas on a virtual display: its scales, layout and mapping,
// editing through the mouse handlers with an injected pointer, the view
// operations, what a paint draws (read back with glReadPixels), and the
// histogram it asks for.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <wx/dcclient.h>
#include <wx/frame.h>

#include "Core/ui/function_editor/curve_canvas.h"
#include "support/frame_cache_fixture.h"
#include "support/ui_display.h"
#include "support/glx.h"  // last

namespace vlx {
namespace {

using test_support::GLPixels;
using test_support::near_colour;

constexpr int kWidth = 400, kHeight = 300;
constexpr double kE = double(CurveCanvas::kAspect);

struct Counter {
  int n = 0;
  std::shared_ptr<std::function<void()>> slot() {
    return std::make_shared<std::function<void()>>([this] { ++n; });
  }
};

struct CanvasTest : test_support::DisplayTest {
  void SetUp() override {
    DisplayTest::SetUp();
    frame = new wxFrame(nullptr, wxID_ANY, "canvas", wxPoint(20, 20), wxSize(kWidth, kHeight));
    canvas = new CurveCanvas(frame);
    frame->SetClientSize(kWidth, kHeight);
    frame->Show();
    ASSERT_TRUE(wait_for([&] { return canvas->IsShownOnScreen() && canvas->GetClientSize() == wxSize(kWidth, kHeight); }));
    canvas->pointer_position = [this] { return canvas->ClientToScreen(pointer); };
    canvas->selection_changed.connect(selections.slot());
    canvas->curve_changed.connect(curves.slot());
    canvas->bias_changed.connect(std::make_shared<std::function<void(double)>>([this](double b) { biases.push_back(b); }));
  }
  void TearDown() override {
    if (canvas && canvas->HasCapture()) canvas->ReleaseMouse();
    delete frame;
    DisplayTest::TearDown();
  }

  void mouse(wxEventType type, int px, int py, bool shift = false, bool control = false) {
    pointer = wxPoint(px, py);
    wxMouseEvent e(type);
    e.SetShiftDown(shift);
    e.SetControlDown(control);
    e.SetEventObject(canvas);
    canvas->ProcessWindowEvent(e);
  }
  void move(int px, int py, bool shift = false) { mouse(wxEVT_MOTION, px, py, shift); }
  void left_down(int px, int py, bool shift = false, bool control = false) {
    mouse(wxEVT_LEFT_DOWN, px, py, shift, control);
  }
  void left_up(int px, int py) { mouse(wxEVT_LEFT_UP, px, py); }
  // Hovers over (px, py), then presses there.
  void click(int px, int py, bool shift = false, bool control = false) {
    move(px, py, shift);
    left_down(px, py, shift, control);
  }
  void wheel(int rotation, bool shift = false) {
    wxMouseEvent e(wxEVT_MOUSEWHEEL);
    e.m_wheelRotation = rotation;
    e.SetShiftDown(shift);
    e.SetEventObject(canvas);
    canvas->ProcessWindowEvent(e);
  }
  int px_of(double x) const { return canvas->pixel_x(x); }
  int py_of(double y) const { return canvas->pixel_y(y); }
  GLPixels paint() {
    {
      wxClientDC dc(canvas);
      canvas->render(dc);
    }
    return GLPixels(kWidth, kHeight);
  }
  std::pair<float, float> knot(int i) const {
    return {canvas->current_spline.knots()[size_t(i)].x, canvas->current_spline.knots()[size_t(i)].y};
  }

  wxFrame* frame = nullptr;
  CurveCanvas* canvas = nullptr;
  wxPoint pointer;
  Counter selections, curves;
  std::vector<double> biases;
};

// Scales, layout and mapping.

TEST_F(CanvasTest, StartsAtItsInitialScalesWithTheOriginEightPixelsOutsideThePlotArea) {
  const auto [sx, sy] = canvas->scale();
  EXPECT_DOUBLE_EQ(sx, 0.22727272 / 112);
  EXPECT_NEAR(sx, 0.0020292207, 1e-10);
  EXPECT_DOUBLE_EQ(sy, 1.0 / 112);
  EXPECT_DOUBLE_EQ(canvas->view_origin().first, -8 * sx);
  EXPECT_DOUBLE_EQ(canvas->view_origin().second, -8 * sy);
  // Plot (0, 0) lies 8 pixels right of and above the plot area's corner.
  const CurveCanvasLayout& l = canvas->layout_values();
  EXPECT_EQ(px_of(0), int(l.left_margin / sx) + 8);
  EXPECT_EQ(py_of(0), int(kHeight - 1 - l.bottom_margin / sy - 8 + 1e-9));
  for (const int p : {0, 37, 199, 399}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(px_of(canvas->x_at(p) + sx / 2), p);
    EXPECT_EQ(py_of(canvas->y_at(p) - sy / 2), p);
  }
}

TEST_F(CanvasTest, AResizeResetsTheViewOriginToTheMinimumOrigin) {
  canvas->set_view_origin(1.5, 2.5);
  EXPECT_EQ(canvas->view_origin(), (std::pair<double, double>{1.5, 2.5}));
  frame->SetClientSize(kWidth + 40, kHeight - 30);
  // The size event follows the platform's allocation of the new size.
  wait_for([&] { return canvas->GetClientSize() == wxSize(kWidth + 40, kHeight - 30) && canvas->view_origin().first < 0; });
  const auto [sx, sy] = canvas->scale();
  EXPECT_DOUBLE_EQ(canvas->view_origin().first, -8 * sx);
  EXPECT_DOUBLE_EQ(canvas->view_origin().second, -8 * sy);
}

TEST_F(CanvasTest, LayoutStepsFollowTheScale) {
  // 10 pixels in plot units a, m = 10^ceil(log10 a): minor m/2 under major
  // m when a <= m/2, else minor m under major 5m.
  struct Case {
    double zoom;  // pixels of vertical zoom from the initial scale
    double minor, major;
    int ratio;
  };
  const Case cases[] = {
      {0, 0.1, 0.5, 5},       // a = 0.0893
      {500, 0.05, 0.1, 2},    // a = 0.0329
      {-1000, 1, 5, 5},       // a = 0.658
      {2000, 0.005, 0.01, 2}, // a = 0.00163
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zoom);
    canvas->zoom_by(true, c.zoom);
    wxClientDC dc(canvas);
    canvas->layout(dc);
    const CurveCanvasLayout& l = canvas->layout_values();
    EXPECT_NEAR(l.minor_step[1], c.minor, 1e-12);
    EXPECT_EQ(l.step_ratio[1], c.ratio);
    // The label stride is the smallest that fits the label height.
    const int n = l.label_stride[1];
    EXPECT_NEAR(l.major_step[1], n * c.major, 1e-12);
    EXPECT_GE(l.major_step[1], l.bottom_margin);
    if (n > 1) {
      EXPECT_LT((n - 1) * c.major, l.bottom_margin);
    }
    canvas->zoom_by(true, -c.zoom);
  }
  // The x axis at its initial scale: a = 0.0203.
  const CurveCanvasLayout& l = canvas->layout_values();
  EXPECT_NEAR(l.minor_step[0], 0.05, 1e-12);
  EXPECT_EQ(l.step_ratio[0], 2);
  EXPECT_GE(l.major_step[0], l.x_label_width);
}

TEST_F(CanvasTest, ZoomStaysWithinTheScaleLimits) {
  canvas->zoom_by(false, -1e7);
  canvas->zoom_by(true, -1e7);
  EXPECT_DOUBLE_EQ(canvas->scale().first, kE * CurveCanvas::kMaximumScale);
  EXPECT_DOUBLE_EQ(canvas->scale().second, CurveCanvas::kMaximumScale);
  canvas->zoom_by(false, 1e7);
  canvas->zoom_by(true, 1e7);
  EXPECT_DOUBLE_EQ(canvas->scale().first, kE * CurveCanvas::kMinimumScale);
  EXPECT_DOUBLE_EQ(canvas->scale().second, CurveCanvas::kMinimumScale);
}

TEST_F(CanvasTest, WheelZoomsByHalfItsRotationAndShiftZoomsTheValueAxis) {
  const auto [sx, sy] = canvas->scale();
  canvas->set_view_origin(0.3, 0.6);
  for (const int r : {1, -1}) {
    wheel(r);
    wheel(r, true);
  }
  EXPECT_EQ(canvas->scale(), (std::pair<double, double>{sx, sy}));  // 1 / 2 = 0
  wheel(2);
  EXPECT_DOUBLE_EQ(canvas->scale().first, sx / 1.002);
  EXPECT_EQ(canvas->scale().second, sy);
  EXPECT_EQ(canvas->view_origin().first, 0.3);  // the left edge keeps its plot x
  wheel(-4, true);
  EXPECT_DOUBLE_EQ(canvas->scale().second, sy * 1.002 * 1.002);
  // The row of plot y = 0 stays where it was.
  EXPECT_DOUBLE_EQ(canvas->view_origin().second, 0.6 * 1.002 * 1.002);
}

TEST_F(CanvasTest, FrameAllFitsTheKnotsXRangeIntoThePlotArea) {
  canvas->current_spline.add_knot(0.5f, 0.2f, 1, 1);
  canvas->current_spline.add_knot(2.5f, 0.8f, 1, 1);
  const double margin_px = int(canvas->layout_values().left_margin / canvas->scale().first);
  canvas->frame_all();
  EXPECT_DOUBLE_EQ(canvas->scale().first, 2.0 / (kWidth - margin_px));
  EXPECT_EQ(canvas->view_origin().first, 0.5);
}

TEST_F(CanvasTest, FrameAllOnACanvasNarrowerThanItsMarginKeepsTheScaleWithinItsLimits) {
  canvas->current_spline.add_knot(0.f, 0.f, 1, 1);
  canvas->current_spline.add_knot(9000.f, 1.f, 1, 1);
  frame->SetClientSize(12, kHeight);
  ASSERT_TRUE(wait_for([&] { return canvas->GetClientSize().x == 12; }));
  canvas->frame_all();
  const double sx = canvas->scale().first;
  EXPECT_TRUE(std::isfinite(sx));
  EXPECT_GE(sx, kE * CurveCanvas::kMinimumScale);
  EXPECT_LE(sx, kE * CurveCanvas::kMaximumScale);
  paint();  // the layout of that scale ends
  const CurveCanvasLayout& l = canvas->layout_values();
  EXPECT_GT(l.minor_step[0], 0.0);
  EXPECT_GE(l.label_stride[0], 1);
}

// Editing with the mouse.

struct EditTest : CanvasTest {
  void SetUp() override {
    CanvasTest::SetUp();
    // Two segments: (0.1, 0.5) - (0.3, 1.0) - (0.6, 0.2), in that list order.
    canvas->current_spline.add_knot(0.1f, 0.5f, 1, 1);
    canvas->current_spline.add_knot(0.3f, 1.0f, 1, 1);
    canvas->current_spline.add_knot(0.6f, 0.2f, 1, 1);
    paint();  // places the handles
    ASSERT_EQ(canvas->handle_positions().size(), 2u);
  }
  wxPoint knot_px(int i) const { return {px_of(knot(i).first), py_of(knot(i).second)}; }
  wxPoint handle_px(int i) const {
    const auto& h = canvas->handle_positions()[size_t(i)];
    return {px_of(h.first), py_of(h.second)};
  }
};

TEST_F(EditTest, HoverTakesTheNearestKnotAtAnyDistanceUnlessAHandleIsStrictlyNearer) {
  move(knot_px(2).x + 150, knot_px(2).y - 90);  // far from everything
  EXPECT_EQ(canvas->hovered_knot(), 2);
  EXPECT_EQ(canvas->hovered_handle(), -1);
  move(handle_px(0).x + 1, handle_px(0).y);
  EXPECT_EQ(canvas->hovered_knot(), -1);
  EXPECT_EQ(canvas->hovered_handle(), 0);
  move(knot_px(0).x, knot_px(0).y + 2);
  EXPECT_EQ(canvas->hovered_knot(), 0);
  EXPECT_EQ(canvas->hovered_handle(), -1);
}

TEST_F(EditTest, ClickingSelectsTheNearestKnotAndControlTogglesItWhileStillDragging) {
  // Far from every knot: the nearest is taken and its drag starts.
  click(knot_px(1).x + 60, knot_px(1).y - 40);
  EXPECT_EQ(canvas->selection, (std::set<int>{1}));
  EXPECT_EQ(selections.n, 1);
  left_up(0, 0);
  EXPECT_EQ(curves.n, 1);  // the (empty) drag ended
  // A plain click on another knot replaces the selection.
  click(knot_px(2).x, knot_px(2).y);
  left_up(knot_px(2).x, knot_px(2).y);
  EXPECT_EQ(canvas->selection, (std::set<int>{2}));
  // Control adds to a non-empty selection, and removes a selected knot.
  click(knot_px(0).x, knot_px(0).y, false, true);
  left_up(knot_px(0).x, knot_px(0).y);
  EXPECT_EQ(canvas->selection, (std::set<int>{0, 2}));
  click(knot_px(2).x, knot_px(2).y, false, true);
  EXPECT_EQ(canvas->selection, (std::set<int>{0}));
  // ... and the drag of what remains runs.
  const auto before = knot(0);
  move(knot_px(2).x + 10, knot_px(2).y);
  EXPECT_NEAR(knot(0).first, before.first + 10 * canvas->scale().first, 1e-6);
  EXPECT_EQ(knot(2).first, 0.6f);
  left_up(0, 0);
  // A plain click on a selected knot within the pick tolerance keeps the
  // selection; away from it (the knot still the nearest) it is replaced.
  canvas->selection = {0, 1};
  click(knot_px(1).x + 3, knot_px(1).y);
  left_up(0, 0);
  EXPECT_EQ(canvas->selection, (std::set<int>{0, 1}));
  click(knot_px(1).x + 25, knot_px(1).y);
  left_up(0, 0);
  EXPECT_EQ(canvas->selection, (std::set<int>{1}));
}

TEST_F(EditTest, AKnotOutOfViewIsNotPickedAndNothingIsSignalled) {
  canvas->set_view_origin(0.35, -1);  // knots 0 and 1 lie left of the view
  paint();
  selections.n = 0;
  click(2, 150);
  EXPECT_EQ(canvas->hovered_knot(), 1);
  EXPECT_EQ(selections.n, 0);
  EXPECT_FALSE(canvas->HasCapture());
}

TEST_F(EditTest, DraggedKnotsStayInTheFirstQuadrant) {
  canvas->current_spline.set_knot_y(0, 0.f);  // the lowest selected knot at y = 0
  paint();
  const auto [sx, sy] = canvas->scale();
  canvas->selection = {0, 1};
  click(knot_px(1).x, knot_px(1).y);
  ASSERT_EQ(canvas->selection, (std::set<int>{0, 1}));
  const wxPoint start = knot_px(1);
  move(start.x + 20, start.y + 30);  // right and down
  EXPECT_NEAR(knot(0).first, 0.1 + 20 * sx, 1e-6);
  EXPECT_NEAR(knot(1).first, 0.3 + 20 * sx, 1e-6);
  EXPECT_EQ(knot(0).second, 0.f);
  EXPECT_EQ(knot(1).second, 1.f);
  // Far to the left: the knot at the smallest x stops at 0, the other keeps
  // its distance.
  move(start.x - 1000, start.y);
  EXPECT_EQ(knot(0).first, 0.f);
  EXPECT_NEAR(knot(1).first, 0.2f, 1e-6);
  EXPECT_EQ(knot(2), (std::pair<float, float>{0.6f, 0.2f}));
  const int during = curves.n;
  EXPECT_GE(during, 2);
  left_up(start.x, start.y);
  EXPECT_EQ(curves.n, during + 1);
  EXPECT_FALSE(canvas->HasCapture());
}

TEST_F(EditTest, DraggingABiasHandleChangesTheBiasByOnePerHundredPixels) {
  click(handle_px(1).x, handle_px(1).y);
  EXPECT_EQ(canvas->selected_segment, 1);
  EXPECT_TRUE(canvas->selection.empty());
  EXPECT_TRUE(canvas->HasCapture());
  move(handle_px(1).x + 50, handle_px(1).y + 7);
  ASSERT_EQ(biases.size(), 1u);
  EXPECT_DOUBLE_EQ(biases[0], 0.5);  // from the unbiased weight 0.5
  canvas->current_spline.update();
  EXPECT_FLOAT_EQ(canvas->current_spline.weight_table()[1], 1.f - 0.5f * std::exp(-0.5f));
  move(handle_px(1).x - 100, handle_px(1).y);  // 150 pixels back
  ASSERT_EQ(biases.size(), 2u);
  EXPECT_NEAR(biases[1], -1.0, 1e-6);
  left_up(0, 0);
  EXPECT_EQ(curves.n, 1);
}

TEST_F(EditTest, TheRubberBandSelectsWhatItCoversAndReleasingShiftDragsIt) {
  canvas->selection = {2};
  move(10, 10, true);  // hover knot 0 or 1: whichever is nearest joins the selection
  const int hovered = canvas->hovered_knot();
  left_down(knot_px(0).x - 5, knot_px(1).y - 5, true);
  EXPECT_TRUE(canvas->rubber_band_active());
  EXPECT_EQ(canvas->selected_segment, -1);
  std::set<int> want{2};
  if (hovered >= 0) want.insert(hovered);
  EXPECT_EQ(canvas->selection, want);
  move(knot_px(1).x + 5, knot_px(0).y + 5, true);  // covers knots 0 and 1
  EXPECT_EQ(canvas->selection, (std::set<int>{0, 1, 2}));
  // Shift released: the band ends and the selection follows the pointer
  // by the whole distance from where the band started.
  const auto before = knot(2);
  const int sx_px = (knot_px(1).x + 15) - (knot_px(0).x - 5);
  move(knot_px(1).x + 15, knot_px(1).y - 5, false);
  EXPECT_FALSE(canvas->rubber_band_active());
  EXPECT_NEAR(knot(2).first, before.first + sx_px * canvas->scale().first, 1e-5);
  left_up(0, 0);
}

TEST_F(EditTest, TheMiddleButtonPansAndThePanStopsAtTheMinimumOrigin) {
  const auto [sx, sy] = canvas->scale();
  canvas->set_view_origin(0.5, 0.5);
  mouse(wxEVT_MIDDLE_DOWN, 200, 100);
  move(180, 130);  // content follows the pointer: the origin moves right and up
  EXPECT_DOUBLE_EQ(canvas->view_origin().first, 0.5 + 20 * sx);
  EXPECT_DOUBLE_EQ(canvas->view_origin().second, 0.5 + 30 * sy);
  move(5000, -5000);
  EXPECT_EQ(canvas->view_origin(), canvas->minimum_origin());
  mouse(wxEVT_MIDDLE_UP, 0, 0);
  move(100, 100);
  EXPECT_EQ(canvas->view_origin(), canvas->minimum_origin());
}

TEST_F(EditTest, TheRightButtonInsertsAKnotInTheFirstQuadrantAndAlwaysClearsTheSelection) {
  struct Case {
    int px, py;
    bool inserted;
  };
  const Case cases[] = {{250, 100, true}, {px_of(0) - 4, 100, false}, {250, py_of(0) + 4, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.px) + "," + std::to_string(c.py));
    canvas->selection = {0};
    const int knots = canvas->current_spline.knot_count();
    selections.n = curves.n = 0;
    mouse(wxEVT_RIGHT_DOWN, c.px, c.py);
    EXPECT_EQ(canvas->current_spline.knot_count(), knots + (c.inserted ? 1 : 0));
    if (c.inserted) {
      const RationalSpline::Knot& k = canvas->current_spline.knots().back();
      EXPECT_FLOAT_EQ(k.x, float(canvas->x_at(c.px)));
      EXPECT_FLOAT_EQ(k.y, float(canvas->y_at(c.py)));
      EXPECT_EQ(k.in_mode, 0);
      EXPECT_EQ(k.out_mode, 0);
    }
    EXPECT_TRUE(canvas->selection.empty());
    EXPECT_EQ(selections.n, 1);
    EXPECT_EQ(curves.n, 1);
  }
}

TEST_F(EditTest, DeletingRemovesTheSelectedKnotsAndSignalsACurveChangeOnly) {
  canvas->current_spline.add_knot(0.7f, 0.1f, 1, 1);
  canvas->selection = {1, 3};
  move(knot_px(3).x, knot_px(3).y);
  ASSERT_EQ(canvas->hovered_knot(), 3);
  canvas->delete_selected();
  ASSERT_EQ(canvas->current_spline.knot_count(), 2);
  EXPECT_EQ(knot(0).first, 0.1f);
  EXPECT_EQ(knot(1).first, 0.6f);
  EXPECT_TRUE(canvas->selection.empty());
  EXPECT_EQ(canvas->hovered_knot(), -1);
  EXPECT_EQ(curves.n, 1);
  EXPECT_EQ(selections.n, 0);
}

TEST_F(EditTest, SettingXActsOnASingleSelectionAndTheBiasOnASelectedSegment) {
  canvas->selection = {0, 1};
  canvas->set_selected_x(0.05);
  EXPECT_EQ(knot(0).first, 0.1f);
  EXPECT_EQ(curves.n, 0);
  canvas->selection = {1};
  canvas->set_selected_x(0.45);
  EXPECT_EQ(knot(1).first, 0.45f);
  EXPECT_EQ(curves.n, 1);

  canvas->set_selected_bias(2.0);  // no segment selected
  EXPECT_TRUE(biases.empty());
  canvas->current_spline.update();
  canvas->selected_segment = 0;
  canvas->set_selected_bias(-2.0);
  EXPECT_EQ(biases, std::vector<double>{-2.0});
  canvas->current_spline.update();
  EXPECT_FLOAT_EQ(canvas->current_spline.weight_table()[0], 0.5f * std::exp(-2.f));
}

TEST_F(EditTest, SettingTheViewOriginClampsItAndForgetsTheHoveredKnot) {
  move(knot_px(0).x, knot_px(0).y);
  ASSERT_EQ(canvas->hovered_knot(), 0);
  canvas->set_view_origin(-5, 0.25);
  EXPECT_EQ(canvas->view_origin().first, canvas->minimum_origin().first);
  EXPECT_EQ(canvas->view_origin().second, 0.25);
  EXPECT_EQ(canvas->hovered_knot(), -1);
}

// Painting.

constexpr float kBackground = 0.51f;

TEST_F(CanvasTest, TheCurveIsDrawnInItsColourFromXZeroAndNoGridLiesAtNegativeCoordinates) {
  struct Case {
    std::vector<std::pair<float, float>> knots;
    double y_left, y_right;  // where the curve crosses the view's left and right
    size_t handles;
  };
  const Case cases[] = {
      {{}, 0.0, 0.0, 0},                      // the line y = 0
      {{{0.3f, 1.2f}}, 1.2, 1.2, 0},          // one knot: a level line
      {{{0.2f, 0.6f}, {0.5f, 1.4f}}, 0.6, 1.4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knots.size());
    canvas->current_spline = RationalSpline();
    for (const auto& [x, y] : c.knots) canvas->current_spline.add_knot(x, y, 1, 1);
    const GLPixels px = paint();
    EXPECT_EQ(canvas->handle_positions().size(), c.handles);
    // The curve's colour at (or next to) its row, near both ends of the view.
    for (const auto& [x, y] : {std::pair<double, double>{0.05, c.y_left}, {0.7, c.y_right}}) {
      SCOPED_TRACE(x);
      const int col = px_of(x);
      bool found = false;
      for (int row = py_of(y) - 1; row <= py_of(y) + 1; ++row) found |= near_colour(px.at(col, row), 1.0f, 0.67f, 0.1f, 6);
      EXPECT_TRUE(found);
    }
    // Left of x = 0 and below y = 0 (8 pixels of each) only the background:
    // no grid line, no label, no curve.
    for (int col = px_of(0) - 7; col < px_of(0) - 1; ++col)
      for (int row = 10; row < py_of(0) - 2; row += 7) ASSERT_TRUE(near_colour(px.at(col, row), kBackground, kBackground, kBackground, 1)) << col << "," << row;
    for (int row = py_of(0) + 2; row <= py_of(0) + 7; ++row)
      for (int col = px_of(0) + 2; col < kWidth; col += 5) ASSERT_TRUE(near_colour(px.at(col, row), kBackground, kBackground, kBackground, 1)) << col << "," << row;
  }
}

TEST_F(CanvasTest, ADisabledCanvasIsVeiledInWhiteOfAlphaPointThree) {
  canvas->set_view_origin(0.3, 0.3);
  // A background pixel: between grid lines, away from the margins.
  const int col = px_of(0.3 + 0.025), row = py_of(0.3 + 0.05);
  const GLPixels enabled = paint();
  ASSERT_TRUE(near_colour(enabled.at(col, row), kBackground, kBackground, kBackground, 1));
  frame->Disable();
  const GLPixels veiled = paint();
  const float v = kBackground * 0.7f + 0.3f;
  EXPECT_TRUE(near_colour(veiled.at(col, row), v, v, v, 1));
  frame->Enable();
}

TEST_F(CanvasTest, APaintMakesTheContextCurrentBeforeItCurrentAgain) {
  wxGLCanvas* other = new wxGLCanvas(frame, wxID_ANY, nullptr, wxPoint(0, 0), wxSize(30, 30));
  ASSERT_TRUE(wait_shown(other));
  wxGLContext other_context(other);
  ASSERT_TRUE(other->SetCurrent(other_context));
  const GLXContext before = glXGetCurrentContext();
  glColor4f(0.1f, 0.2f, 0.3f, 0.4f);
  paint();
  EXPECT_EQ(glXGetCurrentContext(), before);
  EXPECT_EQ(glXGetCurrentDrawable(), GLXDrawable(other->GetXWindow()));
  GLfloat c[4];
  glGetFloatv(GL_CURRENT_COLOR, c);
  EXPECT_FLOAT_EQ(c[3], 0.4f);  // the other context's own state
}

// The histogram it asks for.

TEST_F(CanvasTest, UpdateHistogramStartsTheWorkerOnlyWhenEnabledAndShownAndOtherwiseEmptiesTheBins) {
  test_support::FrameCacheFixture frames;
  frames.put_channel(2, "density", test_support::field_of(8, 8, 8, [](int x, int, int) { return 0.0625f * float(x); }));
  auto bins = [&] {
    size_t n = 99;
    EXPECT_TRUE(canvas->histogram().try_read([&](const HistogramBins& b) { n = b.values.size(); }));
    return n;
  };
  canvas->update_histogram(frames.cache(), 2, "density");  // disabled: nothing starts
  canvas->histogram().wait();
  EXPECT_EQ(bins(), 0u);

  canvas->histogram_enabled = true;
  canvas->update_histogram(frames.cache(), 2, "density");
  canvas->histogram().wait();
  EXPECT_EQ(bins(), 438u);  // max 0.4375
  // The worker's signal queued a repaint for the main thread.
  EXPECT_GE(SignalQueue::instance()->size(), 1u);
  drain();

  canvas->Hide();
  canvas->histogram_enabled = false;
  canvas->update_histogram(frames.cache(), 2, "density");  // hidden: nothing at all
  EXPECT_EQ(bins(), 438u);
  canvas->Show();
  canvas->update_histogram(frames.cache(), 2, "density");
  EXPECT_EQ(bins(), 0u);
}

TEST_F(CanvasTest, TheHistogramIsDrawnBehindTheCurveInItsColourFunction) {
  test_support::FrameCacheFixture frames;
  // Half the voxels at 0.25: one tall bin there.
  frames.put_channel(1, "density",
                     test_support::field_of(16, 16, 16, [](int x, int, int) { return x % 2 ? 0.25f : 0.5f; }));
  struct Green : Function1D<Vec3f> {
    Vec3f evaluate(double) const override { return Vec3f{{0.f, 1.f, 0.f}}; }
  };
  canvas->histogram_color_function = std::make_shared<Green>();
  canvas->histogram_enabled = true;
  canvas->update_histogram(frames.cache(), 1, "density");
  canvas->histogram().wait();
  // Zoomed in so that a bin (0.001 wide) spans some 70 pixels.
  canvas->zoom_by(false, 1e7);
  canvas->set_view_origin(0.2495, -1);
  const GLPixels px = paint();
  // Bin 250 of 500 holds half the voxels: ln(1 + 0.5 / 0.001) times 0.5 of
  // the client height, far above the view; its neighbours are empty.
  // (Sampled between the grid lines, every 0.0005 in x and 0.1 in y.)
  EXPECT_TRUE(near_colour(px.at(px_of(0.2502), py_of(0.95)), 0.f, 1.f, 0.f, 2));
  EXPECT_TRUE(near_colour(px.at(px_of(0.2527), py_of(0.95)), kBackground, kBackground, kBackground, 1));
}

TEST_F(CanvasTest, NoQueuedRepaintReachesADestroyedCanvas) {
  canvas->histogram().finished.emit();  // as the worker does: queued
  ASSERT_GE(SignalQueue::instance()->size(), 1u);
  delete frame;  // the canvas drains the queue as it goes
  frame = nullptr;
  canvas = nullptr;
  EXPECT_EQ(SignalQueue::instance()->size(), 0u);
}

}  // namespace
}  // namespace vlx
