// The frame hand-over queue and the capture of simulated frames: blocking,
// order, slot accounting, discarded fills, aborted waits and the device of
// the capturing thread. Every wait is bounded by a time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/filesystem.hpp>

#include "Core/io/simulation_cache.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Core/util/produce_consumer_queue.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "solver_headless.h"

using namespace vlx;
using namespace std::chrono_literals;

namespace {

struct Product {
  explicit Product(int v, std::atomic<int>* destroyed = nullptr) : value(v), destroyed_(destroyed) {}
  ~Product() {
    if (destroyed_) ++*destroyed_;
  }
  int value;
  std::atomic<int>* destroyed_;
};
using Queue = ProduceConsumerQueue<Product>;

template <class T>
bool ready_within(std::future<T>& f, std::chrono::milliseconds ms) {
  return f.wait_for(ms) == std::future_status::ready;
}

// Hands one filled product to the queue.
void produce(Queue& q, int value) {
  auto p = q.put(std::make_unique<Product>(value));
  Queue::mark_filled(p);
}

}  // namespace

TEST(FrameQueue, HandsOverInOrderAndReturnsSlots) {
  Queue q(2);
  EXPECT_EQ(q.free_slots(), 2u);
  produce(q, 1);
  produce(q, 2);
  EXPECT_EQ(q.free_slots(), 0u);
  EXPECT_EQ(q.available(), 2u);
  auto third = std::async(std::launch::async, [&] { produce(q, 3); });
  EXPECT_FALSE(ready_within(third, 50ms));  // all slots out
  {
    auto a = q.take_product();
    EXPECT_EQ(a->value, 1);
    EXPECT_FALSE(ready_within(third, 30ms));  // taken, not yet released
  }
  ASSERT_TRUE(ready_within(third, 2000ms));
  EXPECT_EQ(q.take_product()->value, 2);
  auto c = q.take_product();
  EXPECT_EQ(c->value, 3);
  c.reset();
  EXPECT_EQ(q.free_slots(), 2u);

  // A consumer waits for the next product.
  auto next = std::async(std::launch::async, [&] { return q.take_product()->value; });
  EXPECT_FALSE(ready_within(next, 50ms));
  produce(q, 4);
  ASSERT_TRUE(ready_within(next, 2000ms));
  EXPECT_EQ(next.get(), 4);
}

// With one slot a producer that waits for the release returns only once
// the consumer has dropped the frame, and the slot is then free again.
TEST(FrameQueue, AwaitReleaseFollowsTheConsumer) {
  Queue q(1);
  produce(q, 7);
  auto waiting = std::async(std::launch::async, [&] { q.await_release(); });
  EXPECT_FALSE(ready_within(waiting, 50ms));
  auto p = q.take_product();
  EXPECT_FALSE(ready_within(waiting, 30ms));
  p.reset();
  ASSERT_TRUE(ready_within(waiting, 2000ms));
  EXPECT_EQ(q.free_slots(), 1u);
}

// A product whose fill failed is destroyed and its slot returned; the
// consumer never sees it. Queued products die with the queue.
TEST(FrameQueue, UnfilledProductsAreDiscarded) {
  std::atomic<int> destroyed{0};
  {
    Queue q(1);
    try {
      auto p = q.put(std::make_unique<Product>(1, &destroyed));
      throw std::runtime_error("fill failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(destroyed.load(), 1);
    EXPECT_EQ(q.free_slots(), 1u);
    EXPECT_EQ(q.available(), 0u);
    auto p = q.put(std::make_unique<Product>(2, &destroyed));
    Queue::mark_filled(p);
    p.reset();
    EXPECT_EQ(destroyed.load(), 1);
  }
  EXPECT_EQ(destroyed.load(), 2);
}

// Every wait ends when its abort test answers true, and takes nothing.
TEST(FrameQueue, AbortedWaitsRaise) {
  Queue q(1);
  std::atomic<bool> cancel{false};
  auto aborted = [&] { return cancel.load(); };
  std::atomic<int> destroyed{0};
  produce(q, 1);
  auto put = std::async(std::launch::async, [&] { return q.put(std::make_unique<Product>(2, &destroyed), aborted); });
  auto release = std::async(std::launch::async, [&] { q.await_release(aborted); });
  EXPECT_FALSE(ready_within(put, 50ms));
  cancel = true;
  ASSERT_TRUE(ready_within(put, 2000ms));
  ASSERT_TRUE(ready_within(release, 2000ms));
  EXPECT_THROW(put.get(), AbortException);
  EXPECT_THROW(release.get(), AbortException);
  EXPECT_EQ(destroyed.load(), 1);
  q.take_product();
  EXPECT_EQ(q.free_slots(), 1u);
  EXPECT_THROW(q.take_product(aborted), AbortException);
}

namespace {

// A stand-in for the simulation whose channels are captured.
FrameCaptureSource source_on(int device, std::function<void(const std::shared_ptr<SimulationCacheFrame>&)> store,
                             std::function<bool()> abort = {}) {
  FrameCaptureSource s;
  s.compute_device = device;
  s.store = std::move(store);
  s.abort = std::move(abort);
  return s;
}

void add_density(const std::shared_ptr<SimulationCacheFrame>& f) {
  auto g = std::make_shared<FieldT<float>>(4, 4, 4);
  std::fill(g->data(), g->data() + g->padded_size(), 0.5f);
  const double unit[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  f->add_channel(MField(g), "density", Vec3i{{0, 0, 0}}, unit);
}

}  // namespace

// On the simulation's own device the captured frame shares its grids, so
// the capture returns only once the render has released the frame; on
// another device it returns as soon as the frame is queued.
TEST(CaptureFrame, WaitsForTheRenderWhenSharingGrids) {
  ShadedVolume volume;
  bool shared = false;
  auto capture = std::async(std::launch::async, [&] {
    volume.capture_frame(source_on(-1, [&](const std::shared_ptr<SimulationCacheFrame>& f) {
      shared = !f->copy_on_add;
      add_density(f);
    }));
  });
  auto frame = volume.frame_queue->take_product();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->has_channel("density"));
  EXPECT_FALSE(ready_within(capture, 50ms));
  frame.reset();
  ASSERT_TRUE(ready_within(capture, 2000ms));
  capture.get();
  EXPECT_TRUE(shared);
}

// A cancelled render does not hold the simulation: both waits of the
// capture end with AbortException.
TEST(CaptureFrame, AbortEndsBothWaits) {
  ShadedVolume volume;
  std::atomic<bool> cancel{false};
  auto aborted = [&] { return cancel.load(); };
  // Waiting for the release of the frame it queued.
  auto first = std::async(std::launch::async, [&] { volume.capture_frame(source_on(-1, add_density, aborted)); });
  EXPECT_FALSE(ready_within(first, 50ms));
  cancel = true;
  ASSERT_TRUE(ready_within(first, 2000ms));
  EXPECT_THROW(first.get(), AbortException);
  // Waiting for a slot while the render holds the frame.
  cancel = false;
  auto held = volume.frame_queue->take_product();
  auto second = std::async(std::launch::async, [&] { volume.capture_frame(source_on(-1, add_density, aborted)); });
  EXPECT_FALSE(ready_within(second, 50ms));
  cancel = true;
  ASSERT_TRUE(ready_within(second, 2000ms));
  EXPECT_THROW(second.get(), AbortException);
  held.reset();
  EXPECT_EQ(volume.frame_queue->free_slots(), 1u);
  EXPECT_EQ(volume.frame_queue->available(), 0u);
}

namespace {

// The current state of a simulation: channels in memory over the voxel box
// (2, 3, 4) .. (6, 6, 6) at voxel size 0.5, frame 7 at 30 frames per second.
class SimulationState : public FieldSet {
 public:
  SimulationState() {
    const Vec3i n{{5, 4, 3}};
    add("density", n, 0.5f);
    add("solid", n, 1.0f);
    add("velocity.u", Vec3i{{6, 4, 3}}, 1.0f);
    add("velocity.v", Vec3i{{5, 5, 3}}, 2.0f);
    add("velocity.w", Vec3i{{5, 4, 4}}, 3.0f);
  }
  void add(const std::string& name, const Vec3i& n, float value) {
    auto g = std::make_shared<FieldT<float>>(n[0], n[1], n[2]);
    std::fill(g->data(), g->data() + g->padded_size(), value);
    channels[name] = MField(g);
  }
  MField field(const std::string& name) override {
    auto it = channels.find(name);
    return it == channels.end() ? MField() : it->second;
  }
  double voxel_size() override { return 0.5; }
  AABBoxT<int, 3> voxel_bounds() override { return bounds; }
  double time() override { return 7.0 / 30.0; }
  double frame_duration() override { return 1.0 / 30.0; }
  FrameTime frame_time() override { return now; }

  std::map<std::string, MField> channels;
  AABBoxT<int, 3> bounds{Vec3i{{2, 3, 4}}, Vec3i{{6, 6, 6}}};
  FrameTime now{7, Rational(0, 1), Rational(30, 1)};
};

}  // namespace

// A simulation's frame is captured with the channels a render reads (not
// the others), at its bounds, voxel size and time, sharing its grids on its
// own device; the render binds and prepares it like any cached frame.
TEST(CaptureFrame, TakesTheSimulationsRenderChannels) {
  SimulationState state;
  ShadedVolume volume;
  const boost::filesystem::path dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path();
  boost::filesystem::create_directories(dir);
  const std::string path = (dir / "frame.bcf").string();
  auto capture = std::async(std::launch::async, [&] { volume.capture_frame(state, -1, path, 3); });
  auto frame = volume.frame_queue->take_product();
  ASSERT_TRUE(frame);
  for (const char* name : {"density", "velocity.u", "velocity.v", "velocity.w"}) EXPECT_TRUE(frame->has_channel(name)) << name;
  EXPECT_FALSE(frame->has_channel("solid"));
  EXPECT_EQ(frame->field("density").cpu_ptr(), state.channels["density"].cpu_ptr());
  EXPECT_EQ(frame->file_path(), path);
  EXPECT_EQ(frame->frame_codec(), 3u);
  EXPECT_EQ(frame->voxel_bounds().min, state.bounds.min);
  EXPECT_EQ(frame->voxel_bounds().max, state.bounds.max);
  EXPECT_DOUBLE_EQ(frame->voxel_size(), 0.5);
  EXPECT_DOUBLE_EQ(frame->frame_duration(), 1.0 / 30.0);
  EXPECT_EQ(frame->frame_time(), state.now);

  volume.frame_owner = frame;
  volume.frame_set = frame.get();
  volume.has_smoke = volume.smoke_shader.primary_channel.assign(frame->field("density"), 0);
  volume.prepare(false, 1.0, 0.01, 24.0, 1.0);
  EXPECT_TRUE(volume.has_smoke);
  EXPECT_EQ(volume.voxel_box.max, (Vec3d{{4, 3, 2}}));
  EXPECT_EQ(volume.voxel_origin, state.bounds.min);
  EXPECT_EQ(volume.velocity_u, state.channels["velocity.u"].cpu_ptr());
  EXPECT_FALSE(ready_within(capture, 50ms));  // the render still holds the frame
  volume.release_frame();
  frame.reset();
  ASSERT_TRUE(ready_within(capture, 2000ms));
  capture.get();
  boost::filesystem::remove_all(dir);
}

class CaptureOnDevices : public ::testing::Test {
 protected:
  void SetUp() override {
    cuda::select_backend(cuda::Backend::Emulated);
    cuda_emu::Config c;
    c.device_count = 2;
    cuda_emu::configure(c);
    select_compute_device(0, false);
  }
  void TearDown() override {
    cuda_emu::clear_faults();
    select_compute_device(-1, false);
  }
};

// The capture builds the frame on the volume's device and switches the
// simulation thread back to its own device afterwards, also when storing
// the frame fails; a failed frame is discarded, never shown.
TEST_F(CaptureOnDevices, ThreadKeepsItsDevice) {
  ShadedVolume volume;
  volume.device = 1;
  int during = -1;
  volume.capture_frame(source_on(0, [&](const std::shared_ptr<SimulationCacheFrame>& f) {
    cuda::get_device(&during);
    EXPECT_TRUE(f->copy_on_add);
    EXPECT_EQ(f->memory_type, FIELD_MEMORY_CUDA);
    add_density(f);
  }));
  int now = -1;
  cuda::get_device(&now);
  EXPECT_EQ(during, 1);
  EXPECT_EQ(now, 0);
  // Returned at once, the frame queued.
  auto frame = volume.frame_queue->take_product();
  EXPECT_TRUE(frame->has_channel("density"));
  frame.reset();

  EXPECT_THROW(volume.capture_frame(source_on(0,
                                              [&](const std::shared_ptr<SimulationCacheFrame>& f) {
                                                add_density(f);
                                                throw std::runtime_error("store failed");
                                              })),
               std::runtime_error);
  cuda::get_device(&now);
  EXPECT_EQ(now, 0);
  EXPECT_EQ(volume.frame_queue->available(), 0u);
  EXPECT_EQ(volume.frame_queue->free_slots(), 1u);
}

// On another device the frame gets copies of the simulation's channels on
// that device, and the capture returns at once.
TEST_F(CaptureOnDevices, CopiesTheSimulationsChannels) {
  SimulationState state;
  ShadedVolume volume;
  volume.device = 1;
  volume.capture_frame(state, 0, "", 0);
  auto frame = volume.frame_queue->take_product();
  MField density = frame->field("density");
  EXPECT_EQ(density.memory_type(), FIELD_MEMORY_CUDA);
  EXPECT_EQ(density.cpu()(4, 3, 2), 0.5f);
  EXPECT_EQ(state.channels["density"].memory_type(), FIELD_MEMORY_CPU);
  EXPECT_NE(density.cpu_ptr(), state.channels["density"].cpu_ptr());
}

// A run's capture takes the device of the run's thread (here the volume's
// own, so the frame is shared and the capture waits for the render), the
// frame path and codec of the run's cache, and ends its wait when the run is
// aborted.
TEST_F(CaptureOnDevices, FromASimulationRun) {
  auto state = std::make_shared<SimulationState>();
  solvertest::HeadlessManager run;
  vlx::PipelineStateAccess::field_sets(run).push_back(state);
  run.parameters().voxel_size = state->voxel_size();
  run.parameters().voxel_bounds = state->bounds;
  run.parameters().current_frame = state->now;
  vlx::PipelineStateAccess::set_simulation_thread(run, pthread_self());
  const boost::filesystem::path dir = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path();
  boost::filesystem::create_directories(dir);
  run.parameters().cache = std::make_shared<SimulationCache>();
  ASSERT_TRUE(run.parameters().cache->open(dir.string()));

  ShadedVolume volume;
  volume.device = 0;
  auto capture = std::async(std::launch::async, [&] { volume.capture_frame(run); });
  auto frame = volume.frame_queue->take_product();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->has_channel("density"));
  EXPECT_FALSE(frame->copy_on_add);
  EXPECT_EQ(frame->file_path(), run.parameters().cache->frame_path(7));
  EXPECT_EQ(frame->frame_codec(), uint32_t(run.parameters().cache->get_codec()));
  EXPECT_FALSE(ready_within(capture, 50ms));
  run.request_abort();
  ASSERT_TRUE(ready_within(capture, 2000ms));
  EXPECT_THROW(capture.get(), AbortException);
  frame.reset();
  EXPECT_EQ(volume.frame_queue->free_slots(), 1u);
  boost::filesystem::remove_all(dir);
}
