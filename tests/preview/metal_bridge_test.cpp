// The hooks on the GPU framework's classes: every queue created through a
// hooked message is tracked until it is freed, the marker line width is
// swallowed and every other width passes, and the look-up of tracked queues
// while other threads create and free queues.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "C4D/drawport/metal/drawport_metal_util.h"
#include "Platform/metal/metal_fake.h"
#include "preview/preview_support.h"

namespace {

using preview_test::MetalTarget;

struct HookTest : ::testing::Test {
  void SetUp() override {
    install_metal_hooks();
    install_metal_hooks();  // a second call changes nothing
    metal_fake::reset();
    before = tracked_command_queues();
  }
  void TearDown() override { metal_fake::clear_failures(); }
  std::vector<const void*> before;
};

TEST_F(HookTest, QueuesAreTrackedFromCreationUntilTheyAreFreed) {
  void* device = metal_fake::new_device("D");
  void* first = metal_fake::new_command_queue(device);
  void* second = metal_fake::new_command_queue_with_max(device, 16);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<const void*> want = before;
  want.push_back(first);
  want.push_back(second);
  EXPECT_EQ(tracked_command_queues(), want);
  metal_fake::release(first);
  want.erase(want.end() - 2);
  EXPECT_EQ(tracked_command_queues(), want);
  EXPECT_EQ(find_tracked_command_queue(second), second);

  // A null queue is not recorded.
  metal_fake::fail("newCommandQueue", 1);
  EXPECT_EQ(metal_fake::new_command_queue(device), nullptr);
  EXPECT_EQ(metal_fake::new_command_queue_with_max(device, 0), nullptr);
  EXPECT_EQ(tracked_command_queues(), want);

  // A queue recorded twice goes with one dealloc.
  track_command_queue(second);
  metal_fake::release(second);
  EXPECT_EQ(tracked_command_queues(), before);

  // Pointers that are no tracked queue.
  void* texture = metal_fake::new_texture(device, MTLTextureType2D, MTLPixelFormatRGBA8Unorm, 2, 2, 1);
  for (const void* p : {static_cast<void*>(nullptr), device, texture, first}) EXPECT_EQ(find_tracked_command_queue(p), nullptr);
  metal_fake::release(texture);
  metal_fake::release(device);
}

TEST_F(HookTest, OnlyTheExactMarkerLineWidthIsSwallowed) {
  MetalTarget t("D");
  const vlx::metal::CommandBuffer cb = vlx::metal::CommandQueueView::adopt(t.queue).commandBuffer();
  void* encoder = cb.renderCommandEncoderWithDescriptor(t.pass_view()).get();
  struct Case {
    float width;
    float after;
  };
  metal_fake::set_line_width(encoder, 3.0f);
  const float marker = 12.3456f;
  uint32_t bits;
  std::memcpy(&bits, &marker, 4);
  ASSERT_EQ(bits, 0x41458794u);
  for (const Case& c : {Case{marker, 3.0f}, Case{12.3455f, 12.3455f}, Case{marker, 12.3455f},
                        Case{12.3457f, 12.3457f}, Case{std::nextafter(marker, 13.0f), std::nextafter(marker, 13.0f)}}) {
    SCOPED_TRACE(c.width);
    metal_fake::set_line_width(encoder, c.width);
    EXPECT_EQ(metal_fake::line_width(encoder), c.after);
  }
  metal_fake::set_line_width(encoder, std::nanf(""));
  EXPECT_TRUE(std::isnan(metal_fake::line_width(encoder)));
  cb.commit();
}

// Hooks create and free queues on many threads while the drawing thread
// looks them up.
TEST_F(HookTest, LookUpsWhileOtherThreadsCreateAndFreeQueues) {
  void* device = metal_fake::new_device("D");
  void* kept = metal_fake::new_command_queue(device);
  std::atomic<bool> done{false};
  std::vector<std::thread> workers;
  for (int w = 0; w < 3; ++w)
    workers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        void* q = metal_fake::new_command_queue(device);
        EXPECT_EQ(find_tracked_command_queue(q), q);
        metal_fake::release(q);
      }
    });
  std::thread drawing([&] {
    while (!done.load()) EXPECT_EQ(find_tracked_command_queue(kept), kept);
  });
  for (std::thread& t : workers) t.join();
  done = true;
  drawing.join();
  metal_fake::release(kept);
  EXPECT_EQ(tracked_command_queues(), before);
  metal_fake::release(device);
}

}  // namespace
