// The gradient display read back from the picture of its user area: the
// bevelled frame, the sRGB-encoded fire ramp of the active container's
// temperature colours column by column, the lightened ramp of a disabled
// parameter, the frame alone for other objects and tiny widths, and the
// redraw at a change of the scene.
#include <gtest/gtest.h>

#include <cmath>

#include "C4D/common/color_tables.h"
#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/gradient_display.h"
#include "host_stub.h"
#include "host_widget_stub.h"

namespace {

// Signed ints, so same() can subtract channels without an unsigned wrap.
struct Rgb {
  int r, g, b;
};

Rgb pixel(const GeUserArea& area, int x, int y) {
  uint8_t p[3];
  area.pixel(x, y, p);
  return {p[0], p[1], p[2]};
}

// Host colours are fractions of one per channel. lround takes halves away from zero, so 0.5 gives
// 127.5 and then 128.
Rgb interface_colour(Int32 id) {
  const Vector c = host_interface_colour(id);
  return {int(std::lround(c.x * 255)), int(std::lround(c.y * 255)), int(std::lround(c.z * 255))};
}

// The tolerance holds for each channel separately. The default of 0 demands an exact match, as the
// frame checks do, while the ramp allows 1 for rounding.
bool same(const Rgb& a, const Rgb& b, int tolerance = 0) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// IEC 61966-2-1 encoding of a linear value, then the lightening of a
// disabled gadget, as an 8-bit value.
int encoded(double v, bool enabled) {
  double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  // Applied after the encoding, this halves the distance to white: black goes from 0 to 0.5 and
  // reads 128, and white stays at 255. A linear 0.5 encodes to about 0.735 (188) and lightens to
  // about 0.868 (221).
  if (!enabled) e = (e - 1.0) * 0.5 + 1.0;
  return int(std::lround(std::clamp(e, 0.0, 1.0) * 255.0));
}

struct GradientDisplayTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    host_stub::set_plugin_path(VLX_PLUGIN_DIR);
    ASSERT_TRUE(g_resource.Init());
    ASSERT_TRUE(register_fluid_container());
    ASSERT_TRUE(RegisterGradientDisplay());
    doc = GetActiveDocument();
    container = BaseObject::Alloc(kFluidContainerId);
    doc->InsertObject(container, nullptr);
    BaseContainer& bc = *container->GetDataInstance();
    bc.SetFloat(kFcBlackBodyLow, 900.0);
    bc.SetFloat(kFcBlackBodyHigh, 2400.0);
    bc.SetFloat(kFcBlackBodyScale, 1.0);
    // The display takes its colours from the document's active object, so the container must be
    // active before anything is drawn.
    doc->SetActiveObject(container);
    gui = static_cast<GradientDisplayGui*>(host_stub::open_custom_gui(kGradientDisplayGuiId, BaseContainer()));
    ASSERT_NE(gui, nullptr);
    area = host_stub::user_area(*gui, kGradientDisplayArea);
    // The area belongs to the widget, so this pointer is valid only until TearDown frees the gui.
    ASSERT_EQ(area, &gui->control());
  }
  void TearDown() override {
    host_stub::free_custom_gui(gui);
    host_stub::reset();
  }
  // The frame: light top and left edges, dark right and bottom edges.
  void expect_frame(int w, int h) {
    EXPECT_TRUE(same(pixel(*area, 0, 0), interface_colour(COLOR_EDGE_LIGHT)));
    // Read one row above the bottom, because the corner shared by the light left edge and the dark
    // bottom edge is left unchecked.
    EXPECT_TRUE(same(pixel(*area, 0, h - 2), interface_colour(COLOR_EDGE_LIGHT)));
    EXPECT_TRUE(same(pixel(*area, w - 1, h / 2), interface_colour(COLOR_EDGE_DARK)));
    EXPECT_TRUE(same(pixel(*area, w / 2, h - 1), interface_colour(COLOR_EDGE_DARK)));
    // In the top right corner the light top edge wins over the dark right edge.
    EXPECT_TRUE(same(pixel(*area, w - 1, 0), interface_colour(COLOR_EDGE_LIGHT)));
  }
  // Every ramp column against the container's table.
  void expect_ramp(int w, int h, bool enabled) {
    // Built from the container's data at the time of the call, so a test that changes a
    // temperature first gets the new colours as its expectation.
    vlx::DiscreteFunction1D<vlx::Vec3f> table;
    build_temperature_color_table(table, *container->GetDataInstance());
    int lit = 0;
    for (int i = 1; i <= w - 2; ++i) {
      // The divisor is the number of columns inside the frame, so the last one stops short of 1.
      // At width 66, column 1 samples 0 and column 64 samples 63/64.
      const vlx::Vec3f c = table.evaluate(double(i - 1) / double(w - 2));
      const Rgb want{encoded(c[0], enabled), encoded(c[1], enabled), encoded(c[2], enabled)};
      // The first, middle and last rows inside the frame must agree, as the colour varies only
      // along x.
      for (int y : {1, h / 2, h - 2}) {
        SCOPED_TRACE("column " + std::to_string(i) + " row " + std::to_string(y));
        const Rgb got = pixel(*area, i, y);
        EXPECT_TRUE(same(got, want, 1)) << got.r << "," << got.g << "," << got.b << " for " << want.r << ","
                                        << want.g << "," << want.b;
      }
      if (want.r > 0) ++lit;
    }
    // Counts expected colours, not drawn ones: an all-black table would otherwise match an
    // all-black picture. Width 66 needs more than 16 columns with red in them.
    EXPECT_GT(lit, w / 4);  // the ramp is not black throughout
  }

  BaseDocument* doc = nullptr;
  BaseObject* container = nullptr;
  GradientDisplayGui* gui = nullptr;
  GeUserArea* area = nullptr;
};

TEST_F(GradientDisplayTest, DrawsTheFrameAndTheContainersFireRampInSrgb) {
  EXPECT_EQ(area->GetWidth(), 100);  // its minimum size
  EXPECT_EQ(area->GetHeight(), 15);
  area->host_set_size(66, 12);
  EXPECT_TRUE(area->off_screen());
  expect_frame(66, 12);
  expect_ramp(66, 12, true);
}

TEST_F(GradientDisplayTest, DisabledParameterShowsTheRampLightened) {
  area->host_set_size(40, 10);
  gui->Enable(kGradientDisplayArea, false);
  // Drawn again after the disabling, so that the pixels read below come from the disabled state.
  area->Redraw();
  expect_frame(40, 10);
  expect_ramp(40, 10, false);
}

TEST_F(GradientDisplayTest, OnlyTheFrameForAnotherObjectOrAWidthWithoutColumns) {
  BaseObject* mesh = BaseObject::Alloc(Opolygon);
  doc->InsertObject(mesh, nullptr);
  // The tag shows that a volume tag on an ordinary object is not enough to bring up the ramp.
  mesh->MakeTag(kVolumeTagId);
  struct Case {
    const char* name;
    BaseObject* active;
    int width;
  };
  // In the last case the container is active, but width 2 leaves 2 - 2 = 0 columns between the
  // edges. The background loop then runs zero times and only the frame is checked.
  for (const Case& c : {Case{"tagged mesh", mesh, 30}, Case{"nothing", nullptr, 30}, Case{"two pixels", container, 2}}) {
    SCOPED_TRACE(c.name);
    doc->SetActiveObject(c.active);
    area->host_set_size(c.width, 8);
    expect_frame(c.width, 8);
    for (int i = 1; i <= c.width - 2; ++i) EXPECT_TRUE(same(pixel(*area, i, 4), interface_colour(COLOR_BG)));
  }
}

TEST_F(GradientDisplayTest, RedrawsAtTheNextChangeOfTheScene) {
  area->host_set_size(30, 8);
  // Counted after the resize, so the difference below holds only draws caused by the events.
  const int draws = area->draws();
  container->GetDataInstance()->SetFloat(kFcBlackBodyHigh, 5000.0);
  EventAdd();
  // The message queued by EventAdd is delivered here, and it must cause exactly one draw.
  host_stub::pump_events();
  EXPECT_EQ(area->draws(), draws + 1);
  expect_ramp(30, 8, true);
  SpecialEventAdd(1025021);  // another core message: no redraw
  host_stub::pump_events();
  EXPECT_EQ(area->draws(), draws + 1);
}

TEST_F(GradientDisplayTest, TheWidgetShowsTheGradientDisplayType) {
  CustomGuiData* data = host_stub::registered_gui(kGradientDisplayGuiId);
  ASSERT_NE(data, nullptr);
  Int32* types = nullptr;
  ASSERT_EQ(data->GetResourceDataType(types), 1);
  EXPECT_EQ(types[0], kGradientDisplayTypeId);
  BaseContainer props;
  GradientDisplayDataTypeClass().GetDefaultProperties(props);
  EXPECT_EQ(props.GetInt32(DESC_CUSTOMGUI), kGradientDisplayGuiId);
  // The fallback of 1 differs from the expected 0, so the check passes only if the property was
  // really stored.
  EXPECT_EQ(props.GetInt32(DESC_ANIMATE, 1), 0);
}

}  // namespace
