// The curve parameter's widget on a virtual display: its gadget's drawing
// read back from the user area's picture, the value exchange, and the real
// curve editor that a click opens, with the title, the edits that reach the
// host with an undo step, the view kept across reopening, shortcut
// forwarding, the histogram refreshed once per cache frame and the final
// value at destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <wx/textctrl.h>

#include "C4D/common/color_tables.h"
#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/biased_spline_widget.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "Core/ui/function_editor/curve_canvas.h"
#include "Core/ui/function_editor/curve_editor.h"
#include "host_gui_stub.h"
#include "host_widget_stub.h"
#include "support/frame_cache_fixture.h"
#include "support/ui_display.h"

namespace {

constexpr Int32 kWidgetId = 1090;

vlx::RationalSpline flat(float y) {
  vlx::RationalSpline s;
  s.add_knot(0.0f, y, 0, 0);
  s.add_knot(1.0f, y, 0, 0);
  s.update();
  return s;
}

int grey_of(const GeUserArea& a, int x, int y) {
  uint8_t p[3];
  a.pixel(x, y, p);
  EXPECT_TRUE(p[0] == p[1] && p[1] == p[2]) << "not grey at " << x << "," << y;
  return p[0];
}
int byte_of(double v) { return int(std::lround(v * 255.0)); }
int interface_grey(Int32 id) { return byte_of(host_interface_colour(id).x); }

struct CurveWidgetTest : test_support::DisplayTest {
  void SetUp() override {
    DisplayTest::SetUp();
    host_stub::set_plugin_path(VLX_PLUGIN_DIR);
    ASSERT_TRUE(g_resource.Init());
    ASSERT_TRUE(register_fluid_container());
    ASSERT_TRUE(register_volume_tag());
    ASSERT_TRUE(RegisterBiasedSpline());
    doc = GetActiveDocument();
    container = BaseObject::Alloc(kFluidContainerId);
    container->SetName(String("Fluid"));
    doc->InsertObject(container, nullptr);
    gui = static_cast<BiasedSplineGui*>(host_stub::open_custom_gui(kBiasedSplineGuiId, BaseContainer(), kWidgetId));
    ASSERT_NE(gui, nullptr);
    set_value(flat(0.5f), container, true);
  }
  void TearDown() override {
    if (gui) host_stub::free_custom_gui(gui);
    DisplayTest::TearDown();
  }
  void set_value(const vlx::RationalSpline& curve, BaseList2D* owner, bool shading) {
    const BiasedSplineData v(String("Density curve"), curve, "density", owner, {{0.0, 0.0}}, {{1.0, 1.0}}, false,
                             shading);
    ASSERT_TRUE(gui->SetData(TriState<GeData>(GeData(kBiasedSplineTypeId, v))));
  }
  GeUserArea& area() { return *host_stub::user_area(*gui, kBiasedSplineArea); }
  // Clicks the gadget and waits until the editor is on screen.
  void open() {
    ASSERT_FALSE(host_stub::click(area(), 10, 10));  // the event stays unhandled
    ASSERT_NE(gui->editor(), nullptr);
    ASSERT_TRUE(wait_shown(gui->editor()->canvas));
    drain();
  }
  vlx::CurveCanvas& canvas() { return *gui->editor()->canvas; }
  // The curve value of the last message to the parent.
  const BiasedSplineData* sent() const {
    const auto& m = host_stub::parent_messages();
    if (m.empty()) return nullptr;
    EXPECT_EQ(m.back().msg.GetId(), BFM_ACTION_MESSAGE);
    EXPECT_EQ(m.back().msg.GetInt32(BFM_ACTION_ID), kWidgetId);
    const GeData* d = m.back().msg.GetDataPointer(BFM_ACTION_VALUE);
    return d ? static_cast<const BiasedSplineData*>(d->GetCustomDataType(kBiasedSplineTypeId)) : nullptr;
  }

  BaseDocument* doc = nullptr;
  BaseObject* container = nullptr;
  BiasedSplineGui* gui = nullptr;
};

TEST_F(CurveWidgetTest, GadgetDrawsItsFrameTheAreaUnderTheCurveAndTheCurve) {
  constexpr int w = 42, h = 23;
  const int row = int(std::floor((h - 3) + 1.5 - 0.5 * (h - 3)));  // of y = 0.5
  struct Case {
    bool enabled;
    int first_column, fill, line;  // greys; fill -1: none below the line
  };
  for (const Case& c : {Case{true, byte_of(0.5), byte_of(0.5), byte_of(0.3)},
                        Case{false, byte_of(0.7), -1, interface_grey(COLOR_EDGE_DARK)}}) {
    SCOPED_TRACE(c.enabled ? "enabled" : "disabled");
    gui->Enable(kBiasedSplineArea, c.enabled);
    area().host_set_size(w, h);
    EXPECT_EQ(grey_of(area(), 0, 5), interface_grey(COLOR_EDGE_LIGHT));
    EXPECT_EQ(grey_of(area(), w - 1, 5), interface_grey(COLOR_EDGE_DARK));
    EXPECT_EQ(grey_of(area(), 5, h - 1), interface_grey(COLOR_EDGE_DARK));
    // (The curve's first segment starts on the first column's top pixel.)
    for (int y = row + 1; y <= h - 2; ++y) EXPECT_EQ(grey_of(area(), 1, y), c.first_column) << y;
    EXPECT_EQ(grey_of(area(), 1, row), c.line);
    EXPECT_EQ(grey_of(area(), 1, row - 1), interface_grey(COLOR_BG));
    for (int x = 2; x <= w - 2; ++x) {
      SCOPED_TRACE(x);
      EXPECT_EQ(grey_of(area(), x, row), c.line);
      EXPECT_EQ(grey_of(area(), x, row - 1), interface_grey(COLOR_BG));
      EXPECT_EQ(grey_of(area(), x, h - 2), c.fill < 0 ? interface_grey(COLOR_BG) : c.fill);
    }
  }
  // Three pixels wide: the frame and the first column only.
  gui->Enable(kBiasedSplineArea, true);
  area().host_set_size(3, h);
  EXPECT_EQ(grey_of(area(), 1, h - 2), byte_of(0.5));
  EXPECT_EQ(grey_of(area(), 2, h - 2), interface_grey(COLOR_EDGE_DARK));
}

// A curve far above the gadget fills every column to the top; one far
// below fills nothing above the bottom row, and neither draws a line to a
// far-off row.
TEST_F(CurveWidgetTest, ACurveFarOutsideTheGadgetDrawsAlongItsEdge) {
  constexpr int w = 42, h = 23;
  struct Case {
    float y;
    int top_filled;  // the highest row of grey 0.5 in every inner column
  };
  for (const Case& c : {Case{1e30f, 0}, Case{-1e30f, h - 2}}) {
    SCOPED_TRACE(c.y);
    set_value(flat(c.y), container, true);
    area().host_set_size(w, h);
    for (int x = 2; x <= w - 2; ++x) {
      SCOPED_TRACE(x);
      for (int y = c.top_filled; y <= h - 2; ++y) ASSERT_EQ(grey_of(area(), x, y), byte_of(0.5)) << y;
      if (c.top_filled > 1) {
        EXPECT_EQ(grey_of(area(), x, c.top_filled - 1), interface_grey(COLOR_BG));
      }
    }
  }
}

TEST_F(CurveWidgetTest, ValueExchangeRefusesOtherTypes) {
  EXPECT_FALSE(gui->SetData(TriState<GeData>(GeData(Int32(1)))));
  const auto* v = static_cast<const BiasedSplineData*>(gui->GetData().GetValue().GetCustomDataType(kBiasedSplineTypeId));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->channel, "density");
  EXPECT_EQ(v->curve.knot_count(), 2);
  EXPECT_FALSE(v->flag1);  // no editor: no view taken
  EXPECT_EQ(gui->editor(), nullptr);
  // Only a left click opens the editor.
  BaseContainer right(BFM_INPUT);
  right.SetInt32(BFM_INPUT_DEVICE, BFM_INPUT_MOUSE);
  right.SetInt32(BFM_INPUT_CHANNEL, 2);
  area().InputEvent(right);
  EXPECT_EQ(gui->editor(), nullptr);
}

TEST_F(CurveWidgetTest, ClickOpensTheCurveEditorOnTheValue) {
  open();
  EXPECT_TRUE(gui->editor()->IsShown());
  EXPECT_EQ(gui->editor()->GetTitle().utf8_string(), "Density curve - Fluid");
  ASSERT_EQ(canvas().current_spline.knot_count(), 2);
  EXPECT_EQ(canvas().current_spline.knots()[0].y, 0.5f);
  EXPECT_TRUE(canvas().selection.empty());
  ASSERT_NE(canvas().histogram_color_function, nullptr);
  const vlx::Vec3f low = canvas().histogram_color_function->evaluate(0.0);
  const vlx::Vec3f high = canvas().histogram_color_function->evaluate(1.0);
  EXPECT_EQ(low, (vlx::Vec3f{{0, 0, 1}}));
  EXPECT_EQ(high, (vlx::Vec3f{{1, 0, 0}}));
  // The container's fire colours behind the curve (the value asks for
  // them), given at the next change of the scene.
  container->GetDataInstance()->SetInt32(kFcFireColourMode, 1180);
  EventAdd();
  host_stub::pump_events();
  ASSERT_NE(canvas().value_color_function, nullptr);
  vlx::DiscreteFunction1D<vlx::Vec3f> fire;
  build_temperature_color_table(fire, *container->GetDataInstance());
  EXPECT_EQ(canvas().value_color_function->evaluate(0.7), fire.evaluate(0.7));

  // An emitter tag's curve is titled with the tag's object.
  BaseObject* emitter = BaseObject::Alloc(Opolygon);
  emitter->SetName(String("Torch"));
  doc->InsertObject(emitter, nullptr);
  BaseTag* tag = emitter->MakeTag(kVolumeTagId);
  set_value(flat(0.2f), tag, false);
  open();
  EXPECT_EQ(gui->editor()->GetTitle().utf8_string(), "Density curve - Torch");
  EXPECT_EQ(canvas().current_spline.knots()[1].y, 0.2f);  // set data keeps the editor in step
}

TEST_F(CurveWidgetTest, EditsReachTheHostWithAnUndoStepAndReopeningKeepsCurveAndView) {
  open();
  canvas().set_view_origin(-0.25, -0.125);
  canvas().selection = {1};
  gui->editor()->update_controls();
  const size_t messages = host_stub::parent_messages().size();
  gui->editor()->fx_field->ChangeValue("0.75");
  wxCommandEvent enter(wxEVT_TEXT_ENTER, gui->editor()->fx_field->GetId());
  enter.SetEventObject(gui->editor()->fx_field);
  gui->editor()->fx_field->ProcessWindowEvent(enter);
  drain();

  ASSERT_EQ(host_stub::parent_messages().size(), messages + 1);
  const BiasedSplineData* v = sent();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->curve.knots()[1].y, 0.75f);
  EXPECT_TRUE(v->flag1);
  EXPECT_EQ(v->view_offset[0], canvas().view_origin().first);
  EXPECT_EQ(v->view_offset[1], canvas().view_origin().second);
  EXPECT_EQ(v->view_scale[0], canvas().scale().first);
  ASSERT_EQ(doc->undo_steps().size(), 1u);
  EXPECT_EQ(doc->undo_steps()[0].type, UNDOTYPE::CHANGE_SMALL);
  EXPECT_EQ(doc->undo_steps()[0].data, static_cast<void*>(container));
  EXPECT_EQ(doc->undo_groups(), 1);

  // The gadget draws the editor's curve: y = 0.75 at the right end.
  area().host_set_size(42, 23);
  const int row = int(std::floor(20 + 1.5 - 0.75 * 20));
  EXPECT_EQ(grey_of(area(), 40, row), byte_of(0.3));

  gui->editor()->Hide();
  const vlx::CurveEditor* first = gui->editor();
  const auto view = canvas().view_origin();
  open();
  EXPECT_EQ(gui->editor(), first);
  EXPECT_EQ(canvas().current_spline.knots()[1].y, 0.75f);
  EXPECT_EQ(canvas().view_origin(), view);
}

TEST_F(CurveWidgetTest, KeysTheEditorLeavesRunEveryMatchingHostShortcut) {
  open();
  host_stub::add_shortcut(2, 'K', 100001);
  host_stub::add_shortcut(0, 'K', 100002);
  host_stub::add_shortcut(2, 'K', 100003);
  host_stub::add_shortcut(2, 'J', 100004);
  host_stub::add_shortcut(3, 'K', 100005);
  wxKeyEvent key(wxEVT_CHAR_HOOK);
  key.m_keyCode = 'K';
  key.SetControlDown(true);
  gui->editor()->key_pressed.emit(key);
  std::vector<Int32> called;
  for (const auto& c : host_stub::called_commands()) called.push_back(c.id);
  EXPECT_EQ(called, (std::vector<Int32>{100001, 100003}));
}

TEST_F(CurveWidgetTest, HistogramIsAskedForOncePerCacheFrame) {
  test_support::FrameCacheFixture frames;
  for (int n = 0; n < 3; ++n)
    frames.put_channel(n, "density", test_support::field_of(4, 4, 4, [n](int x, int, int) { return float(x + n); }));
  BaseContainer& bc = *container->GetDataInstance();
  CacheList cache_value;
  cache_value.basePath = boost::filesystem::path(frames.dir()).parent_path().string();
  cache_value.cacheName = boost::filesystem::path(frames.dir()).filename().string();
  bc.SetData(kFcCacheList, GeData(kCacheListTypeId, cache_value));
  container->GetNodeData<C4DFluidContainer>()->bind_cache(frames.cache());
  bc.SetInt32(kFcTimeRange, 1252);  // frames count from the document's start
  doc->SetFps(24);

  std::atomic<int> runs{0};
  open();
  canvas().histogram().finished.connect(std::make_shared<std::function<void()>>([&runs] { ++runs; }));
  const auto settle = [this] {
    host_stub::pump_events();
    canvas().histogram().wait();
    drain();
  };
  // The histogram button switches it on and asks for it.
  canvas().histogram_enabled = true;
  gui->editor()->histogram_requested.emit(gui->editor());
  settle();
  EXPECT_EQ(runs.load(), 1);
  struct Step {
    int frame;
    int runs;
  };
  int expected = 1;
  for (const Step& s : {Step{0, 0}, Step{1, 1}, Step{1, 0}, Step{2, 1}}) {
    SCOPED_TRACE(s.frame);
    doc->SetTime(BaseTime(s.frame, 24));
    EventAdd();
    settle();
    expected += s.runs;
    EXPECT_EQ(runs.load(), expected);
  }
}

TEST_F(CurveWidgetTest, DestructionSendsTheLastValueAndTakesTheEditorAlong) {
  open();
  canvas().current_spline = flat(0.9f);
  host_stub::free_custom_gui(gui);
  gui = nullptr;
  const BiasedSplineData* v = sent();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->curve.knots()[0].y, 0.9f);
  for (auto* node = wxTopLevelWindows.GetFirst(); node; node = node->GetNext())
    EXPECT_EQ(dynamic_cast<vlx::CurveEditor*>(node->GetData()), nullptr);
}

}  // namespace
