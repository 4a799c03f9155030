// The preview window with a stand-in camera through the host stand-in: the
// title and render size, the restarts that render (camera, time, size) and
// those that do not, restarts that pile up collapsing into one render, the
// window closed during a render, a render that never holds the main thread,
// an image of a cached frame drawn into the gadget, and the commands; the
// copy of a picture into a host bitmap.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/filesystem.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/windows/image_copy.h"
#include "C4D/windows/preview_dialog.h"
#include "C4D/windows/preview_tool.h"
#include "Core/rendering/renderer.h"
#include "host_gui_stub.h"
#include "host_stub.h"
#include "host_widget_stub.h"
#include "support/frame_cache_fixture.h"
#include "support/log_lines.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Holds renders at their preparation until opened.
class Gate {
 public:
  void close() {
    std::lock_guard<std::mutex> l(m_);
    open_ = false;
  }
  // The lock is released before the notification, so a woken thread does not run straight into a
  // mutex that is still held.
  void open() {
    {
      std::lock_guard<std::mutex> l(m_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // The count changes only under the lock. With the gate open it goes up and down without the lock
  // being given up between, so waiting() shows only renders that are really held.
  void pass() {
    std::unique_lock<std::mutex> l(m_);
    ++waiting_;
    // The condition is tested again after each wake, so a spurious wake does not let a render
    // through.
    cv_.wait(l, [this] { return open_; });
    --waiting_;
  }
  int waiting() {
    std::lock_guard<std::mutex> l(m_);
    return waiting_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  // The gate starts open, so renders pass freely until a test closes it.
  bool open_ = true;
  int waiting_ = 0;
};

Matrix camera_matrix(const Vector& position) {
  Matrix m;
  m.off = position;
  return m;  // looking along +z, y up
}

struct PreviewTest : ::testing::Test {
  void SetUp() override {
    host_stub::reset();
    host_stub::set_plugin_path(VLX_PLUGIN_DIR);
    ASSERT_TRUE(g_resource.Init());
    ASSERT_TRUE(register_fluid_container());
    doc = GetActiveDocument();
    // The tests give their times at the same rate, so BaseTime(5, 24) is frame 5 of this document.
    doc->SetFps(24);
    container = BaseObject::Alloc(kFluidContainerId);
    container->SetName(String("Fluid"));
    doc->InsertObject(container, nullptr);
    RenderData* rd = RenderData::Alloc();
    // 5008 holds the width and 5009 the height. 1920 by 1080 gives the aspect of 16:9 that the
    // expected sizes rest on.
    rd->GetDataInstance()->SetInt32(5008, 1920);
    rd->GetDataInstance()->SetInt32(5009, 1080);
    doc->InsertRenderData(rd);
    doc->SetActiveRenderData(rd);
    camera = CameraObject::Alloc();
    camera->SetMg(camera_matrix(Vector(80, 80, -500)));
    // The window's render step is replaced by one that first waits at the gate and then runs the
    // real one. It is called on the render thread and captures the fixture, so the window must be
    // gone before the fixture is.
    window().render_volumes = [this](const PreviewTimes& t, vlx::Renderer& r, const vlx::PixelImage& image,
                                     const std::atomic<bool>* stop) {
      ++setups;
      gate.pass();
      PreviewDialog::render_preview(t, r, image, stop);
    };
  }
  void TearDown() override {
    // The gate opens first, because a render still held there would keep its thread from ending
    // while the window is freed.
    gate.open();
    // This ends the window and its hook while the camera, the gate and the document still exist.
    PreviewDialog::free_instance();
    delete camera;
    host_stub::reset();
  }
  static PreviewDialog& window() { return PreviewDialog::instance(); }
  GeUserArea& area() { return *host_stub::user_area(window(), kPreviewArea); }
  // Opens the window at 320 × 240 with the camera handed over.
  void open() {
    window().open_window();
    ASSERT_TRUE(window().IsOpen());
    // The area gets its size before the camera is handed over. The size decides how large the
    // image is, and the camera what it shows.
    area().host_set_size(320, 240);
    window().update_camera(camera);
  }
  // Turns the host loop until nothing is rendered or waits for it.
  static bool settle() {
    // The loop has to turn because the render thread reports to the main thread through messages.
    // The result is false if the window is still busy after 20 seconds, so callers assert it.
    return host_stub::run_loop_until([] { return !window().busy(); }, 20000ms);
  }
  uint64_t renders() { return window().renders_started(); }
  // Starts a render and holds it at its preparation (until gate.open()).
  bool hold_a_render() {
    // The gate is closed before the restart; the other way round the render could slip through.
    // Call this only once the window has settled, so that the one render counted as waiting is the
    // one started here.
    gate.close();
    window().restart_preview(true);
    return host_stub::run_loop_until([this] { return gate.waiting() == 1; }, 10000ms);
  }

  BaseDocument* doc = nullptr;
  BaseObject* container = nullptr;
  CameraObject* camera = nullptr;
  Gate gate;
  std::atomic<int> setups{0};
};

TEST_F(PreviewTest, FitsTheRenderAspectIntoTheControlAndNamesContainerAndSize) {
  open();
  ASSERT_TRUE(settle());
  // 320 by 240 is taller than 16:9, so the full width is used and the height becomes 320 * 9 / 16
  // = 180.
  EXPECT_EQ(window().render_width(), 320);
  const std::string title = window().title();
  const std::string tail = "\"Fluid\" 320x180";
  // This is fatal because substr below would be given a wrapped-round position if the title were
  // shorter than the tail.
  ASSERT_GE(title.size(), tail.size());
  EXPECT_EQ(title.substr(title.size() - tail.size()), tail);
  EXPECT_EQ(title.rfind(GeLoadString(10070).GetUtf8() + " ", 0), 0u);
  // The render thread writes the image too, so it is read only under its mutex.
  std::lock_guard<std::mutex> lock(window().control().image_mutex);
  EXPECT_EQ(window().control().image.width, 320);
  EXPECT_EQ(window().control().image.height, 180);
}

// Render settings without a positive aspect (a width or height of 0, or
// one below 0) name the container without a size and give no image.
TEST_F(PreviewTest, RenderSettingsWithoutAPositiveAspectShowNoSize) {
  open();
  ASSERT_TRUE(settle());
  // This refers to the settings inside the document, so each change below is seen by the next
  // restart without anything being handed back.
  BaseContainer& settings = *doc->GetActiveRenderData()->GetDataInstance();
  struct Case {
    Int32 width, height;
  };
  // The quotient of width and height is 0 in the first case, has no finite value in the second, is
  // negative in the third and is undefined for 0 by 0.
  for (const Case& c : {Case{0, 1080}, Case{1920, 0}, Case{-1920, 1080}, Case{0, 0}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    settings.SetInt32(5008, c.width);
    settings.SetInt32(5009, c.height);
    window().restart_preview(true);
    ASSERT_TRUE(settle());
    const std::string title = window().title();
    // The title has to end with the closing quote, so a size after the name, even 0x0, would fail.
    const std::string tail = " \"Fluid\"";
    ASSERT_GE(title.size(), tail.size());
    EXPECT_EQ(title.substr(title.size() - tail.size()), tail);
    EXPECT_EQ(window().render_width(), 0);
    // The lock ends with each round, so the next restart can write the image.
    std::lock_guard<std::mutex> lock(window().control().image_mutex);
    EXPECT_EQ(window().control().image.width, 0);
    EXPECT_EQ(window().control().image.height, 0);
  }
}

TEST_F(PreviewTest, FittingCentresTheLargestRectangleOfTheAspect) {
  struct Case {
    Int32 w, h;
    double aspect;
    FitRect want;
  };
  // 320 at 16:9 needs 180 rows and leaves 60, so y is 30. At aspect 1 the height limits: 240
  // columns leave 80, so x is 40. In the third case one spare column is halved to 0. An area
  // without width gives an empty rectangle, placed at half the height.
  const Case cases[] = {
      {320, 240, 16.0 / 9.0, {0, 30, 320, 180}},
      {320, 240, 1.0, {40, 0, 240, 240}},
      {301, 100, 3.0, {0, 0, 300, 100}},  // area wider: width truncated, centred by integer halving
      {100, 50, 2.0, {0, 0, 100, 50}},
      {0, 240, 16.0 / 9.0, {0, 120, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    const FitRect r = fit_to_area(c.w, c.h, c.aspect);
    EXPECT_EQ(r.x, c.want.x);
    EXPECT_EQ(r.y, c.want.y);
    EXPECT_EQ(r.w, c.want.w);
    EXPECT_EQ(r.h, c.want.h);
  }
}

TEST(PreviewRows, EveryRowIsHandedOverOnceAfterItsPixelsAreWritten) {
  vlx::Renderer renderer;
  renderer.set_pixel_camera(12, 36.0, 36.0, 1.0, 6.0, 4.5);
  // The bytes start at 0, so an alpha of 255 can only have been written by the render.
  std::vector<uint8_t> pixels(12 * 9 * 4, 0);
  std::mutex m;
  std::vector<int> seen;
  // The callback takes a lock, so rows finished on several threads may report at the same time.
  renderer.row_finished = [&](int32_t row) {
    std::lock_guard<std::mutex> lock(m);
    // A pixel takes four bytes and alpha is the last. Finding 255 across the whole row shows that
    // the row was complete before it was handed over.
    for (int x = 0; x < 12; ++x) EXPECT_EQ(pixels[(size_t(row) * 12 + size_t(x)) * 4 + 3], 255);
    seen.push_back(row);
  };
  const std::atomic<bool> stop{false};
  // 48 is the length of a row in bytes: 12 pixels of 4 bytes.
  renderer.rayCasting(vlx::PixelImage{48, 12, 9, pixels.data()}, vlx::PixelRect{0, 0, 12, 9}, &stop);
  // Rows may finish in any order. Sorting removes the order but keeps duplicates, so a row
  // reported twice would still fail the comparison.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Rows a stop skips are not handed over.
  seen.clear();
  // The stop is set before the render begins, so no row is worked on at all.
  const std::atomic<bool> stopped{true};
  renderer.rayCasting(vlx::PixelImage{48, 12, 9, pixels.data()}, vlx::PixelRect{0, 0, 12, 9}, &stopped);
  EXPECT_TRUE(seen.empty());
}

TEST_F(PreviewTest, RestartsThatPileUpBeforeTheThreadWakesGiveOneRender) {
  open();
  ASSERT_TRUE(settle());
  // The count is taken after settling, so the renders that opening the window caused are not part
  // of it.
  const uint64_t before = renders();
  ASSERT_TRUE(hold_a_render());
  for (int i = 0; i < 3; ++i) window().restart_preview(true);  // while the render is held
  gate.open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(renders(), before + 2);  // the held one, then one for all three
}

TEST_F(PreviewTest, OnlyAChangedCameraRendersAgain) {
  open();
  ASSERT_TRUE(settle());
  // The changes build on each other, since one camera serves all cases and is not put back between
  // them. They are plain function pointers, which works because the lambdas capture nothing.
  struct Case {
    const char* name;
    void (*change)(CameraObject&);
    uint64_t renders;
  };
  // The first axis alone does not count as a change, so altering only v1 renders nothing. A new
  // position, a new v2, the focal length and the aperture each give one render.
  const Case cases[] = {
      {"same camera", [](CameraObject&) {}, 0},
      {"x axis only", [](CameraObject& c) {
         Matrix m = c.GetMg();
         m.v1 = Vector(0.8, 0.0, 0.6);
         c.SetMg(m);
       }, 0},
      {"moved", [](CameraObject& c) { c.SetMg(camera_matrix(Vector(81, 80, -500))); }, 1},
      {"turned up", [](CameraObject& c) {
         Matrix m = c.GetMg();
         m.v2 = Vector(0.0, 0.8, 0.6);
         c.SetMg(m);
       }, 1},
      {"focal length", [](CameraObject& c) { c.SetFocus(50.0); }, 1},
      {"aperture", [](CameraObject& c) { c.SetAperture(24.0); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = renders();
    c.change(*camera);
    window().update_camera(camera);
    window().update_camera(camera);  // a redraw with the same camera
    ASSERT_TRUE(settle());
    // update_camera was called twice after the change, so a count of 1 also shows that the second
    // call found nothing new.
    EXPECT_EQ(renders(), before + c.renders);
  }
}

TEST_F(PreviewTest, AnotherFrameAndANewSizeRenderButAChangeOnTheSameFrameDoesNot) {
  open();
  ASSERT_TRUE(settle());
  struct Case {
    const char* name;
    std::function<void()> event;
    uint64_t renders;
  };
  // The order matters. 5.5 lies within frame 5 and gives no render only because the case before it
  // already went to frame 5. A size event renders even when the size is the same as before, unlike
  // an unchanged camera or frame.
  const Case cases[] = {
      {"change, same frame", [] { EventAdd(); }, 0},
      {"time to frame 5", [this] { doc->SetTime(BaseTime(5, 24)); SpecialEventAdd(EVMSG_TIMECHANGED); }, 1},
      {"time within frame 5", [this] { doc->SetTime(BaseTime(5.5, 24)); SpecialEventAdd(EVMSG_TIMECHANGED); }, 0},
      {"resize", [this] { area().host_set_size(200, 100); }, 1},
      {"same size again", [this] { area().host_set_size(200, 100); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t before = renders();
    c.event();
    // The document events are queued, so they are delivered to the window before settle asks
    // whether it is busy.
    host_stub::pump_events();
    ASSERT_TRUE(settle());
    EXPECT_EQ(renders(), before + c.renders);
  }
  EXPECT_EQ(window().last_frame(), 5);
}

TEST_F(PreviewTest, ADocumentWithoutContainerClearsTheImageAndRendersNothing) {
  open();
  ASSERT_TRUE(settle());
  {
    std::lock_guard<std::mutex> lock(window().control().image_mutex);
    // The bytes are set to 7 so that the zeros checked at the end can only come from clearing. The
    // block releases the mutex before the restart, which may need it.
    std::fill(window().control().image.pixels.begin(), window().control().image.pixels.end(), uint8_t(7));
  }
  const uint64_t before = renders();
  BaseDocument* empty = BaseDocument::Alloc();
  InsertBaseDocument(empty);
  SetActiveDocument(empty);
  window().restart_preview(true);
  ASSERT_TRUE(settle());
  // The restart was forced, yet without a container no render is counted; clearing the image is
  // done without one.
  EXPECT_EQ(renders(), before);
  EXPECT_EQ(window().last_frame(), 0);
  std::lock_guard<std::mutex> lock(window().control().image_mutex);
  const auto& px = window().control().image.pixels;
  // An empty image would pass the count below with 0 equal to 0, so it is ruled out first.
  EXPECT_FALSE(px.empty());
  EXPECT_EQ(std::count(px.begin(), px.end(), uint8_t(0)), long(px.size()));
}

TEST_F(PreviewTest, ARenderInProgressNeverHoldsTheMainThread) {
  open();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(hold_a_render());
  // The render is held for as long as this takes; a main thread that
  // waited for it would take at least the hold.
  std::thread release([this] {
    // The hold lasts 1500 ms and a single call may take at most 500 ms. A call that waited for the
    // render would go well past the limit, while a slow machine still has room.
    std::this_thread::sleep_for(1500ms);
    gate.open();
  });
  // The longest of the five calls is kept, so one slow call cannot hide behind quick ones.
  Clock::duration slowest{};
  const auto timed = [&slowest](const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    slowest = std::max(slowest, Clock::now() - t0);
  };
  timed([] { window().restart_preview(true); });
  timed([this] {
    camera->SetMg(camera_matrix(Vector(70, 80, -500)));
    window().update_camera(camera);
  });
  timed([this] { area().Redraw(); });
  timed([] { host_stub::pump_events(); });  // the timer and the core messages
  timed([] { window().restart_preview(false); });
  EXPECT_LT(slowest, 500ms);
  // The render is still at the gate after the last call, so the times above were taken while it
  // was in progress.
  EXPECT_TRUE(window().busy());  // still held
  release.join();
  ASSERT_TRUE(settle());
}

TEST_F(PreviewTest, ClosingDuringARenderWaitsForItAndReopeningStartsANewThread) {
  open();
  ASSERT_TRUE(settle());
  ASSERT_TRUE(hold_a_render());
  // Closing blocks this thread until the render ends, so the gate has to be opened from another
  // one.
  std::thread release([this] {
    std::this_thread::sleep_for(300ms);
    gate.open();
  });
  test_support::LogMark mark;
  ASSERT_TRUE(host_stub::user_close(window()));
  EXPECT_FALSE(window().render_thread_running());
  // Equal counts mean that the held render ran to its end before the window was closed.
  EXPECT_EQ(window().renders_finished(), window().renders_started());
  release.join();
  const auto lines = mark.since();
  // A line that is not found gives lines.size(). The second check below therefore proves that the
  // later line is there, and the first then proves the earlier one.
  const auto at = [&lines](const std::string& text) { return std::find(lines.begin(), lines.end(), text) - lines.begin(); };
  EXPECT_LT(at("terminating preview thread"), at("preview thread terminated"));
  EXPECT_LT(at("preview thread terminated"), long(lines.size()));

  const uint64_t before = renders();
  open();
  ASSERT_TRUE(settle());
  EXPECT_TRUE(window().render_thread_running());
  // A window opened again renders once more, which needs a running thread: the old one ended with
  // the closing.
  EXPECT_GT(renders(), before);
}

TEST_F(PreviewTest, AJoinThatTimesOutLeavesTheThreadToTheNextStart) {
  open();
  ASSERT_TRUE(settle());
  // The join gives up after 100 ms here. The gate stays closed while the window closes, so the
  // thread cannot end in that time.
  window().join_timeout_ms = 100;
  ASSERT_TRUE(hold_a_render());
  test_support::LogMark mark;
  const auto t0 = Clock::now();
  ASSERT_TRUE(host_stub::user_close(window()));
  // The limit is far above the 100 ms to allow for a slow machine; it only shows that closing does
  // not wait for the gate.
  EXPECT_LT(Clock::now() - t0, 5s);
  EXPECT_TRUE(mark.contains("preview thread did not end within 100 ms"));
  // The thread left behind can now finish. The next start has to deal with it before it can
  // render.
  gate.open();
  // Renders are counted when they start, so the one that was held is already in this number and a
  // higher count means a new render.
  const uint64_t before = renders();
  open();
  ASSERT_TRUE(settle());
  EXPECT_GT(renders(), before);
}

TEST_F(PreviewTest, ACachedFrameIsRayCastAndDrawnIntoTheGadget) {
  test_support::FrameCacheFixture frames;
  // The limit of 36 is the square of a radius of 6, so the squared distance is compared without a
  // root. Density is 1 inside and 0 outside.
  const auto ball = [](int x, int y, int z) {
    const float dx = x - 7.5f, dy = y - 7.5f, dz = z - 7.5f;
    return dx * dx + dy * dy + dz * dz < 36.0f ? 1.0f : 0.0f;
  };
  frames.put_channel(0, "density", test_support::field_of(16, 16, 16, ball));
  // The container's default fire curve lets values around 0.16 to 0.6 glow.
  frames.put_channel(0, "temperature",
                     test_support::field_of(16, 16, 16, [&ball](int x, int y, int z) { return 0.3f * ball(x, y, z); }));
  BaseContainer& bc = *container->GetDataInstance();
  CacheList value;
  // The cache is named by its parent folder and its own folder name, so the fixture's path is
  // split into these two.
  value.basePath = boost::filesystem::path(frames.dir()).parent_path().string();
  value.cacheName = boost::filesystem::path(frames.dir()).filename().string();
  bc.SetData(kFcCacheList, GeData(kCacheListTypeId, value));
  bc.SetInt32(kFcTimeRange, 1252);
  container->GetNodeData<C4DFluidContainer>()->bind_cache(frames.cache());
  // The frame's box spans 0 to 160 cm in x and y and 0 to -160 cm in z.
  camera->SetMg(camera_matrix(Vector(80, 80, -480)));

  open();
  ASSERT_TRUE(settle());
  host_stub::pump_events();  // the image's core message redraws the gadget
  std::vector<uint8_t> image;
  {
    // The pixels are copied under the lock and examined without it, so the checks do not hold up a
    // render.
    std::lock_guard<std::mutex> lock(window().control().image_mutex);
    image = window().control().image.pixels;
  }
  ASSERT_EQ(image.size(), 320u * 180u * 4u);
  const auto at = [&image](int x, int y) { return &image[(size_t(y) * 320 + size_t(x)) * 4]; };
  EXPECT_GT(int(at(160, 90)[0]), 40);  // the glowing ball
  EXPECT_EQ(int(at(2, 2)[0]), 0);      // empty space
  EXPECT_EQ(int(at(2, 2)[3]), 255);
  // The gadget shows it in the middle band (y 30 to 209) over the
  // background.
  uint8_t centre[3], top[3];
  // Row 120 of the gadget is row 90 of the image, as the image starts 30 rows down. Row 10 lies
  // above it and shows the background, 0.286 * 255 = 72.93, rounded to 73.
  area().pixel(160, 120, centre);
  area().pixel(160, 10, top);
  EXPECT_GT(int(centre[0]), 40);
  EXPECT_EQ(int(top[0]), int(std::lround(0.286 * 255)));
  EXPECT_EQ(area().bitmaps_drawn(), 1);

  // A gadget 0 pixels wide: an empty image and only the background.
  area().host_set_size(0, 240);
  ASSERT_TRUE(settle());
  host_stub::pump_events();
  {
    std::lock_guard<std::mutex> lock(window().control().image_mutex);
    EXPECT_EQ(window().control().image.width, 0);
  }
  area().host_set_size(0, 240);
  EXPECT_EQ(area().bitmaps_drawn(), 0);
}

TEST_F(PreviewTest, CommandsOpenAndRestoreTheWindowAndTheEndStopsTheThread) {
  ASSERT_TRUE(RegisterPreviewDialogCommand());
  ASSERT_TRUE(RegisterPreviewTool());
  // The command can be used while the window is still closed, since it is the one that opens it.
  EXPECT_EQ(host_stub::command_state(kPreviewToolId), CMD_ENABLED);
  EXPECT_TRUE(host_stub::execute_command(kPreviewToolId));
  EXPECT_TRUE(window().IsOpen());
  EXPECT_EQ(window().plugin_id(), kPreviewDialogId);
  EXPECT_EQ(window().open_width(), 320);
  EXPECT_EQ(window().open_height(), 240);
  area().host_set_size(320, 240);
  // This goes through the free function that takes the camera, and not through the window as the
  // other tests do.
  update_preview_camera(camera);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(window().render_thread_running());
  // A render is asked for just before the shutdown, so the thread has to end even with a request
  // in hand.
  restart_preview_dialog(true);
  shutdown_preview_dialog();
  EXPECT_FALSE(window().render_thread_running());

  window().Close();
  // The window was closed above, so it can only be open afterwards because restoring the layout
  // opened it.
  EXPECT_TRUE(host_stub::restore_layout(kPreviewDialogId));
  EXPECT_TRUE(window().IsOpen());
}

TEST(ImageToBitmap, ColourAndAlphaFromAStridedImage) {
  // 2 x 2 pixels in rows of 12 bytes (4 bytes of padding).
  const uint8_t px[24] = {10, 20, 30, 40, 50, 60, 70, 80, 0, 0, 0, 0,
                          90, 100, 110, 120, 130, 140, 150, 160, 0, 0, 0, 0};
  BaseBitmap bmp;
  // The image is given as row length in bytes, width, height and pixels. Rows are 12 bytes apart
  // although 2 pixels fill only 8, so a copy that ignored this would take the padding for the
  // second row.
  copy_image_to_bitmap({12, 2, 2, px}, &bmp);
  ASSERT_EQ(bmp.GetBw(), 2);
  ASSERT_EQ(bmp.GetBh(), 2);
  // The 24 bits are colour alone; alpha is kept in a channel of its own, which is why it is read
  // separately below.
  EXPECT_EQ(bmp.GetBt(), 24);
  ASSERT_NE(bmp.GetInternalChannel(), nullptr);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      const uint8_t* p = px + y * 12 + x * 4;
      // The values are read as 16 bits. A byte is widened by 257, so 255 becomes 65535 and 10
      // becomes 2570, and both ends of the range are kept.
      UInt16 r, g, b, a;
      bmp.GetPixel(x, y, &r, &g, &b);
      bmp.GetAlphaPixel(bmp.GetInternalChannel(), x, y, &a);
      EXPECT_EQ(r, p[0] * 257);
      EXPECT_EQ(g, p[1] * 257);
      EXPECT_EQ(b, p[2] * 257);
      EXPECT_EQ(a, p[3] * 257);
    }
  BaseBitmap untouched;
  untouched.Init(3, 3);
  copy_image_to_bitmap({0, 0, 0, px}, &untouched);  // an empty image cannot set the bitmap up
  // The bitmap keeps its earlier width of 3, so the failed copy does not take away what was there.
  EXPECT_EQ(untouched.GetBw(), 3);
}

}  // namespace
