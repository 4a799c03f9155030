// Cached frames, the sequence cache (threads, eviction, back-pressure),
// frame guards, cache directories, the registry and the statistics line.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Core/io/binary_container_file.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/io/cache_hive.h"
#include "Core/io/field_stats.h"
#include "Core/io/record_bytes.h"
#include "Core/io/sequence_cache.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/field_pool.h"
#include "Core/util/exception.h"
#include "io/io_test_util.h"
#include "support/failing_write.h"

using namespace vlx;
using namespace iotest;
using namespace std::chrono_literals;
namespace fs = boost::filesystem;

namespace {

const double kIdentity12[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};

MField make_field(int nx, int ny, int nz, float base) {
  auto host = std::make_shared<FieldT<float>>(nx, ny, nz);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) (*host)(x, y, z) = base + float(x + 10 * y + 100 * z);
  return MField(host);
}

bool same_values(MField a, MField b) { return same_voxel_bits(a.cpu(), b.cpu()); }

size_t count_files(const std::string& dir, const std::string& suffix) {
  size_t n = 0;
  for (fs::directory_iterator it(dir), end; it != end; ++it) {
    const std::string name = it->path().filename().string();
    if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
  }
  return n;
}

size_t count_occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

template <class F>
bool finishes_within(std::future<F>& f, std::chrono::milliseconds ms) {
  return f.wait_for(ms) == std::future_status::ready;
}

}  // namespace

// --- cached frame -------------------------------------------------------------

TEST(IoCacheFrame, GeometryAndTimeAnswers) {
  TempDir dir;
  SimulationCacheFrame empty(dir.file("none.bcf"), 4);
  EXPECT_EQ(empty.voxel_size(), 0.0);
  EXPECT_TRUE(empty.voxel_bounds().empty());
  EXPECT_EQ(empty.voxel_bounds().min[0], 2147483647);
  EXPECT_EQ(empty.voxel_bounds().max[0], -2147483647);
  EXPECT_EQ(empty.time(), 0.0);
  EXPECT_EQ(empty.frame_duration(), 1.0);

  SimulationCacheFrame f(dir.file("f.bcf"), 4);
  const double scale[12] = {0.25, 0, 0, 0, 0.25, 0, 0, 0, 0.25, 0, 0, 0};
  f.add_channel(make_field(4, 4, 4, 0), "density", {{0, 0, 0}}, scale);
  f.add_channel(make_field(5, 4, 4, 0), "velocity.u", {{0, 0, 0}}, scale);
  EXPECT_DOUBLE_EQ(f.voxel_size(), 0.25);
  const auto box = f.voxel_bounds();
  EXPECT_EQ(box.min, (VectorT<int, 3>{{0, 0, 0}}));
  EXPECT_EQ(box.max, (VectorT<int, 3>{{3, 3, 3}}));
  f.add_channel(make_field(2, 2, 2, 0), "fuel", {{-3, 5, 1}}, scale);
  EXPECT_EQ(f.voxel_bounds().min, (VectorT<int, 3>{{-3, 0, 0}}));
  EXPECT_EQ(f.voxel_bounds().max, (VectorT<int, 3>{{3, 6, 3}}));
  f.sim_time.frame = 10;
  f.sim_time.fraction = Rational(1, 2);
  f.sim_time.rate = Rational(24, 1);
  EXPECT_DOUBLE_EQ(f.time(), 10.5 / 24.0);
  EXPECT_DOUBLE_EQ(f.frame_duration(), 1.0 / 24.0);

  f.reset();
  // A stored first column of zeros (as read from a file).
  const double zero[16] = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  {
    BinaryContainerFile bf;
    bf.create(dir.file("z.bcf"));
    bf.addFloatGrid("density", 4, {}, {}, {{0, 0, 0}}, zero, make_field(2, 2, 2, 0).cpu());
  }
  SimulationCacheFrame z(dir.file("z.bcf"), 4);
  ASSERT_TRUE(z.read_index());
  EXPECT_EQ(z.voxel_size(), 4503599627370496.0);
}

TEST(IoCacheFrame, WriteReadIndexAndLazyLoads) {
  TempDir dir;
  const std::string p = dir.file("frame.bcf");
  MField d = make_field(7, 3, 2, 1), t = make_field(3, 3, 3, -5);
  {
    SimulationCacheFrame f(p, 4);
    const double a[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 1, 2, 3};
    f.add_channel(d, "density", {{1, 2, 3}}, a);
    f.add_channel(t, "temperature", {{0, 0, 0}}, a);
    f.add_channel(MField(), "fuel", {{0, 0, 0}}, a);  // no data: listed, never written
    f.sim_time.frame = 4;
    f.sim_time.rate = Rational(25, 1);
    f.scene_frame.frame = 9;
    EXPECT_FALSE(f.is_stored());
    const int64_t size = f.write();
    EXPECT_EQ(size, int64_t(fs::file_size(p)));
    EXPECT_TRUE(f.is_stored());
  }
  EXPECT_EQ(count_files(dir.path(), ".tmp"), 0u);
  // The stored transform is the inverse map: 2 on the diagonal, -2 t.
  {
    BinaryContainerFile bf;
    ASSERT_TRUE(bf.openInput(p));
    GridRecordHeader h;
    ASSERT_TRUE(bf.readFloatGrid(h));
    EXPECT_EQ(h.name, "density");
    const double expect[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -2, -4, -6, 1};
    for (int i = 0; i < 16; ++i) EXPECT_DOUBLE_EQ(h.transform[i], expect[i]) << i;
  }
  SimulationCacheFrame r(p, 4);
  ASSERT_TRUE(r.read_index());
  EXPECT_EQ(r.channel_names(), (std::vector<std::string>{"density", "temperature"}));
  EXPECT_EQ(r.sim_time.frame, 4);
  EXPECT_EQ(r.frame_time().frame, 9);
  EXPECT_EQ(r.memory_size(), 0u);  // nothing loaded yet
  EXPECT_TRUE(same_values(r.field("density"), d));
  EXPECT_TRUE(same_values(r.field("temperature"), t));
  EXPECT_FALSE(r.field("burn").has_data());
  EXPECT_GT(r.memory_size(), 0u);
  EXPECT_DOUBLE_EQ(r.voxel_size(), 0.5);
  // A released channel is let go and loads again from its record.
  r.release_field("density");
  r.release_field("temperature");
  EXPECT_EQ(r.memory_size(), 0u);
  EXPECT_TRUE(same_values(r.field("temperature"), t));
}

// A frame that takes the live grids and is encoded before they change keeps
// the values it was given, in memory and in its file, and the file is the
// one a frame of copies writes, for every codec.
TEST(IoCacheFrame, EncodedFrameKeepsTheGivenValuesAndWritesTheSameFile) {
  TempDir dir;
  for (uint32_t codec : {uint32_t(kCodecRaw), uint32_t(kCodecRle), uint32_t(kCodecPredictive)}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    MField d = make_field(9, 5, 4, 0.25f), sparse;
    sparse.allocate(FIELD_MEMORY_CPU, VectorT<int, 3>{{16, 8, 8}});
    sparse.zero();
    sparse.cpu()(3, 4, 5) = 7.0f;
    MField d0, sparse0;
    d0.copy_from(d);
    sparse0.copy_from(sparse);
    const std::string copied = dir.file("copied" + std::to_string(codec) + ".bcf");
    const std::string encoded = dir.file("encoded" + std::to_string(codec) + ".bcf");
    {
      SimulationCacheFrame f(copied, codec);
      f.add_channel(d, "density", {{1, 2, 3}}, kIdentity12);
      f.add_channel(sparse, "fuel", {{0, 0, 0}}, kIdentity12);
      f.sim_time.rate = Rational(25, 1);
      ASSERT_GT(f.write(), 0);
    }
    SimulationCacheFrame f(encoded, codec);
    f.copy_on_add = false;
    f.add_channel(d, "density", {{1, 2, 3}}, kIdentity12);
    f.add_channel(sparse, "fuel", {{0, 0, 0}}, kIdentity12);
    f.sim_time.rate = Rational(25, 1);
    f.encode_channels();
    d.fill(-1.0f);  // the solver goes on with its grids
    sparse.fill(-1.0f);
    if (codec != kCodecRaw) {
      EXPECT_LT(f.memory_size(), sparse0.bytes());  // records, not grids
    }
    EXPECT_TRUE(same_values(f.field("fuel"), sparse0));
    ASSERT_GT(f.write(), 0);
    EXPECT_TRUE(same_values(f.field("density"), d0));
    EXPECT_EQ(read_file(encoded), read_file(copied));
    // Released, a grid decodes again from the bytes; a raw channel's grid
    // is its only copy and stays.
    f.release_field("density");
    EXPECT_TRUE(same_values(f.field("density"), d0));
    SimulationCacheFrame r(encoded, codec);
    ASSERT_TRUE(r.read_index());
    EXPECT_TRUE(same_values(r.field("density"), d0));
    EXPECT_TRUE(same_values(r.field("fuel"), sparse0));
  }
}

// Records of frames that were let go lend their rooms to the records of
// the next frames: a room goes to the channel it held before, only to a
// record that needs at least half of it, and the free rooms are bounded.
TEST(IoRecordRooms, ARoomLetGoServesTheSameChannelNext) {
  purge_record_bytes();
  constexpr size_t kMiB = size_t(1) << 20;
  const uint8_t* held_u;
  const uint8_t* held_v;
  {
    auto u = acquire_record_bytes(4 * kMiB, "velocity.u");
    auto v = acquire_record_bytes(4 * kMiB, "velocity.v");
    held_u = u->data();
    held_v = v->data();
  }
  EXPECT_EQ(free_record_rooms(), 2u);
  EXPECT_EQ(free_record_bytes(), 8 * kMiB);
  auto v = acquire_record_bytes(4 * kMiB, "velocity.v");
  EXPECT_EQ(v->data(), held_v);
  EXPECT_EQ(v->size(), 0u);
  // Too small for the rest, or more than twice too large: a new room.
  struct Case {
    size_t capacity;
    bool takes_the_free_room;
  } cases[] = {{1 * kMiB, false}, {4 * kMiB + 1, false}, {2 * kMiB, true}};
  std::vector<std::shared_ptr<RecordBytes>> held;  // none goes back meanwhile
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    held.push_back(acquire_record_bytes(c.capacity, "density"));
    EXPECT_EQ(held.back()->data() == held_u, c.takes_the_free_room);
    EXPECT_GE(held.back()->capacity(), c.capacity);
  }
  held.clear();
  purge_record_bytes();
  EXPECT_EQ(free_record_rooms(), 0u);
  EXPECT_EQ(free_record_bytes(), 0u);
  {
    std::vector<std::shared_ptr<RecordBytes>> many;
    for (size_t i = 0; i < kMaxFreeRecordRooms + 3; ++i) many.push_back(acquire_record_bytes(4096));
  }
  EXPECT_EQ(free_record_rooms(), kMaxFreeRecordRooms);
  purge_record_bytes();
}

// A record shorter by a megabyte or more than what its room once held gives
// the pages past its end back and keeps its own bytes.
TEST(IoRecordRooms, AShorterRecordGivesThePagesPastItsEndBack) {
  purge_record_bytes();
  constexpr size_t kMiB = size_t(1) << 20;
  {
    auto r = acquire_record_bytes(3 * kMiB, "density");
    std::memset(r->room(), 0xAB, 3 * kMiB);
    r->set_size(3 * kMiB);
    EXPECT_EQ(r->touched(), 3 * kMiB);
  }
  auto r = acquire_record_bytes(3 * kMiB, "density");
  EXPECT_EQ(r->touched(), 3 * kMiB);  // the pages came along
  std::memset(r->room(), 0x5C, 1000);
  r->set_size(2 * kMiB + 100);  // less than a megabyte short: kept
  EXPECT_EQ(r->touched(), 3 * kMiB);
  r->set_size(1000);
  EXPECT_EQ(r->touched(), 1000u);
  for (size_t i = 0; i < 1000; ++i) ASSERT_EQ(r->data()[i], 0x5C) << i;
  r.reset();
  purge_record_bytes();
}

// Frames encoded one after another into the rooms of the frames before
// them (a long record's room taking a short one, and back) keep their
// values and write the files that frames of copies write.
TEST(IoCacheFrame, FramesEncodedIntoReusedRoomsKeepTheirValuesAndFiles) {
  purge_record_bytes();
  TempDir dir;
  for (uint32_t codec : {uint32_t(kCodecRle), uint32_t(kCodecPredictive)}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    MField noisy = make_field(64, 64, 48, 0.5f), sparse;
    for (size_t i = 0; i < noisy.cpu().padded_size(); ++i) noisy.cpu().data()[i] += float(i % 7) * 0.001f;
    sparse.allocate(FIELD_MEMORY_CPU, noisy.dims());
    sparse.zero();
    sparse.cpu()(3, 4, 5) = 7.0f;
    int n = 0;
    for (const MField* grid : {&noisy, &sparse, &noisy, &sparse}) {
      const std::string tag = std::to_string(codec) + "_" + std::to_string(n++);
      const std::string copied = dir.file("copied" + tag + ".bcf");
      const std::string encoded = dir.file("encoded" + tag + ".bcf");
      {
        SimulationCacheFrame f(copied, codec);
        f.add_channel(*grid, "density", {{0, 0, 0}}, kIdentity12);
        ASSERT_GT(f.write(), 0);
      }
      MField live;
      live.copy_from(*grid);
      {
        SimulationCacheFrame f(encoded, codec);
        f.copy_on_add = false;
        f.add_channel(live, "density", {{0, 0, 0}}, kIdentity12);
        f.encode_channels();
        // A run-length record takes the room of its worst case, the last
        // frame's; a predictive one a room of its length.
        if (codec == kCodecRle && n > 1) {
          EXPECT_EQ(free_record_rooms(), 0u);
        }
        live.fill(-1.0f);
        EXPECT_TRUE(same_values(f.field("density"), *grid));
        ASSERT_GT(f.write(), 0);
      }
      if (codec == kCodecRle) {
        EXPECT_EQ(free_record_rooms(), 1u);
      }
      EXPECT_EQ(read_file(encoded), read_file(copied));
    }
  }
  purge_record_bytes();
}

TEST(IoCacheFrame, LaterRecordOfSameNameWins) {
  TempDir dir;
  const std::string p = dir.file("dup.bcf");
  const double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  MField a = make_field(2, 2, 2, 1), b = make_field(3, 1, 1, 50);
  {
    BinaryContainerFile f;
    f.create(p);
    f.addFloatGrid("density", 4, {}, {}, {{0, 0, 0}}, m, a.cpu());
    f.addFloatGrid("density", 4, {}, {}, {{0, 0, 0}}, m, b.cpu());
  }
  SimulationCacheFrame r(p, 4);
  ASSERT_TRUE(r.read_index());
  EXPECT_EQ(r.channel_names().size(), 1u);
  EXPECT_TRUE(same_values(r.field("density"), b));
}

TEST(IoCacheFrame, AbortedWriteLeavesNoFile) {
  TempDir dir;
  const std::string p = dir.file("abort.bcf");
  {
    SimulationCacheFrame f(p, 4);
    f.add_channel(make_field(4, 4, 4, 0), "density", {{0, 0, 0}}, kIdentity12);
    const std::atomic<uint8_t> abort{1};
    EXPECT_EQ(f.write(&abort), 0);
    EXPECT_FALSE(f.is_stored());
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(count_files(dir.path(), ".tmp"), 0u);
    f.reset();  // do not write at destruction
  }
  SimulationCacheFrame none(p, 4);
  EXPECT_EQ(none.write(), 12);  // no channels: the header alone
  SimulationCacheFrame nopath("", 4);
  EXPECT_EQ(nopath.write(), 0);
}

// The abort flag is set by another thread while the frame is written: the
// write either stops and leaves nothing, or completes the whole file.
TEST(IoCacheFrame, AbortFromAnotherThreadStopsCleanly) {
  TempDir dir;
  const std::string p = dir.file("racing.bcf");
  std::atomic<uint8_t> abort{0};
  SimulationCacheFrame f(p, 4);
  for (int c = 0; c < 6; ++c)
    f.add_channel(make_field(24, 24, 24, float(c)), "c" + std::to_string(c), {{0, 0, 0}}, kIdentity12);
  std::thread stopper([&] { abort.store(1); });
  const int64_t size = f.write(&abort);
  stopper.join();
  EXPECT_EQ(count_files(dir.path(), ".tmp"), 0u);
  EXPECT_EQ(fs::exists(p), size > 0);
  if (size > 0) {
    EXPECT_EQ(int64_t(fs::file_size(p)), size);
  }
  f.reset();
}

TEST(IoCacheFrame, FailedWriteKeepsThePreviousFile) {
  TempDir dir;
  const std::string p = dir.file("keep.bcf");
  MField d = make_field(4, 4, 4, 3);
  {
    SimulationCacheFrame f(p, 4);
    f.add_channel(d, "density", {{0, 0, 0}}, kIdentity12);
    f.write();
  }
  const auto before = read_file(p);
  {
    SimulationCacheFrame f(p, 4);
    f.add_channel(make_field(4, 4, 4, 0), "", {{0, 0, 0}}, kIdentity12);  // an empty name fails the write
    EXPECT_THROW(f.write(), IOException);
    f.reset();
  }
  EXPECT_EQ(read_file(p), before);
  EXPECT_EQ(count_files(dir.path(), ".tmp"), 0u);
}

// A file cut short keeps the channels of its intact records: a channel
// whose record the cut runs through raises on every load, one whose header
// the cut runs through is lost, and the damage is told and logged. Ending
// exactly after a whole record is a valid, shorter file.
TEST(IoCacheFrame, CutFileKeepsItsIntactChannels) {
  TempDir dir;
  const std::string p = dir.file("whole.bcf");
  const MField density = make_field(5, 4, 3, 1), temperature = make_field(5, 4, 3, 2);
  {
    SimulationCacheFrame f(p, 4);
    f.add_channel(density, "density", {{0, 0, 0}}, kIdentity12);
    f.add_channel(temperature, "temperature", {{0, 0, 0}}, kIdentity12);
    f.write();
  }
  const auto bytes = read_file(p);
  size_t second = 0;  // where the second record starts
  {
    BinaryContainerFile bf;
    ASSERT_TRUE(bf.openInput(p));
    GridRecordHeader h;
    ASSERT_TRUE(bf.readFloatGrid(h));
    second = size_t(bf.tell()) + h.data_length + 4;
  }
  enum Second { kLost, kRaises, kLoads };
  const struct {
    const char* what;
    size_t length;
    Second temperature;
    bool damaged;
  } cuts[] = {{"inside the second header", second + 30, kLost, true},
              {"inside the second record's data", bytes.size() - 40, kRaises, true},
              {"inside the last trailer", bytes.size() - 2, kLoads, true},
              {"after a whole record", second, kLost, false}};
  const std::string cut = dir.file("cut.bcf");
  for (const auto& c : cuts) {
    SCOPED_TRACE(c.what);
    write_file(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(c.length)));
    const size_t log0 = log_size();
    SimulationCacheFrame f(cut, 4);
    ASSERT_TRUE(f.read_index());
    EXPECT_EQ(f.damage().empty(), !c.damaged) << f.damage();
    EXPECT_EQ(log_since(log0).find("Damaged cache file \"" + cut + "\": ") != std::string::npos, c.damaged);
    EXPECT_TRUE(same_values(f.field("density"), density));
    EXPECT_EQ(f.has_channel("temperature"), c.temperature != kLost);
    if (c.temperature == kRaises) {
      for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_NE(error_of([&] { f.field("temperature"); }).find("Failed to read grid from cache file"),
                  std::string::npos);
    }
    if (c.temperature == kLoads) {
      EXPECT_TRUE(same_values(f.field("temperature"), temperature));
    }
    // The frame guard loads what is intact.
    CacheFrameGuard g(1, cut, 4, nullptr);
    g.load();
    EXPECT_TRUE(g.is_loaded());
    EXPECT_TRUE(g.has_channel("density"));
  }
}

// Write failures name their file and their cause, not the stream's generic
// "iostream error".
TEST(IoCacheFrame, WriteErrorsNameFileAndCause) {
  TempDir dir;
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  FieldT<float> g(64, 64, 4);  // more than the stream buffers
  {
    test_support::FailingWrite full(dir.file("full.bcf"));
    BinaryContainerFile f;
    f.create(full.path());
    const std::string err = error_of([&] {
      f.addFloatGrid("density", 3, {}, {}, {{0, 0, 0}}, m, g);
      f.close();
    });
    EXPECT_NE(err.find("Failed to write \"" + full.path() + "\": " + full.cause()), std::string::npos) << err;
  }
  const std::string missing = dir.file("no/such/folder/f.bcf");
  SimulationCacheFrame frame(missing, 4);
  frame.add_channel(make_field(2, 2, 2, 0), "density", {{0, 0, 0}}, kIdentity12);
  const std::string err = error_of([&] { frame.write(); });
  EXPECT_NE(err.find("Failed to create \"" + missing + "."), std::string::npos) << err;
  EXPECT_NE(err.find(": No such file or directory"), std::string::npos) << err;
  frame.reset();
}

TEST(IoCacheFrame, DestructionWritesOnlyModifiedFrames) {
  TempDir dir;
  const std::string p = dir.file("d.bcf");
  { SimulationCacheFrame f(p, 4); f.add_channel(make_field(2, 2, 2, 0), "density", {{0, 0, 0}}, kIdentity12); }
  EXPECT_TRUE(fs::exists(p));
  {
    SimulationCacheFrame f(p, 4);
    ASSERT_TRUE(f.read_index());
    fs::remove(p);
  }
  EXPECT_FALSE(fs::exists(p));
}

TEST(IoCacheFrame, MissingFileAtLoadTimeIsLoggedAndEmpty) {
  TempDir dir;
  const std::string p = dir.file("gone&\"x.bcf");
  { SimulationCacheFrame f(p, 4); f.add_channel(make_field(2, 2, 2, 0), "density", {{0, 0, 0}}, kIdentity12); }
  SimulationCacheFrame r(p, 4);
  ASSERT_TRUE(r.read_index());
  fs::remove(p);
  const size_t log0 = log_size();
  EXPECT_FALSE(r.field("density").has_data());
  EXPECT_NE(log_since(log0).find("Failed to open file \"" + dir.path() + "/gone&&&\"x.bcf\""), std::string::npos);
}

TEST(IoCacheFrame, ConcurrentReadersShareOneLoad) {
  TempDir dir;
  const std::string p = dir.file("c.bcf");
  MField d = make_field(100, 30, 20, 2);
  { SimulationCacheFrame f(p, 5); f.add_channel(d, "density", {{0, 0, 0}}, kIdentity12); }
  SimulationCacheFrame r(p, 5);
  ASSERT_TRUE(r.read_index());
  std::vector<std::future<FieldT<float>*>> readers;
  for (int i = 0; i < 4; ++i)
    readers.push_back(std::async(std::launch::async, [&] { return r.field("density").cpu_ptr().get(); }));
  FieldT<float>* first = readers[0].get();
  for (size_t i = 1; i < readers.size(); ++i) EXPECT_EQ(readers[i].get(), first);
  EXPECT_TRUE(same_values(r.field("density"), d));
}

// --- sequence cache -------------------------------------------------------------

namespace {

struct Counters {
  std::atomic<int> loads{0}, stores{0};
  std::atomic<bool> stores_fail{false};  // every store fails
  std::atomic<int> fail_frame{-1};       // the store of this frame fails
  std::atomic<bool> stores_wait{false};  // stores wait while this is set
  std::atomic<int> load_ms{0};
};

class TestElement : public seqcache::Element {
 public:
  explicit TestElement(Counters& c) : c_(c) {}
  void load() override {
    ++c_.loads;
    if (c_.load_ms) std::this_thread::sleep_for(std::chrono::milliseconds(int(c_.load_ms)));
  }
  void store() override {
    while (c_.stores_wait) std::this_thread::sleep_for(1ms);
    if (c_.stores_fail || c_.fail_frame == frame)
      throw Exception("disk full for frame " + std::to_string(frame), __FILE__, __LINE__, "Exception");
    ++c_.stores;
    stored = true;
  }
  bool is_stored() override { return stored; }
  size_t memory_size() override { return 10; }
  std::atomic<bool> stored{true};

 private:
  Counters& c_;
};

SequenceCache::Factory factory_for(Counters& c) {
  return [&c](int) { return std::make_shared<TestElement>(c); };
}

void produce(SequenceCache& cache, int frame, const std::function<bool()>& abort = {}) {
  auto h = cache.put(frame, abort);
  if (auto e = h.get<TestElement>()) e->stored = false;
}

}  // namespace

TEST(IoSequenceCache, PutBlocksAtCapacityUntilFramesAreStoredAndEvicted) {
  Counters c;
  c.stores_wait = true;
  SequenceCache cache(factory_for(c));
  for (int f = 0; f < 4; ++f) produce(cache, f);
  auto fifth = std::async(std::launch::async, [&] { produce(cache, 4); });
  // Nothing is stored yet, so nothing can be evicted: the producer waits.
  EXPECT_FALSE(finishes_within(fifth, 1500ms));
  c.stores_wait = false;
  ASSERT_TRUE(finishes_within(fifth, 20000ms));
  EXPECT_GE(c.stores.load(), 1);
  EXPECT_LE(cache.size(), 4u);
}

TEST(IoSequenceCache, BlockedProducerGivesUpOnAbort) {
  Counters c;
  c.stores_wait = true;
  SequenceCache cache(factory_for(c));
  for (int f = 0; f < 4; ++f) produce(cache, f);
  std::atomic<bool> abort{false};
  auto fifth = std::async(std::launch::async, [&] { produce(cache, 4, [&] { return abort.load(); }); });
  EXPECT_FALSE(finishes_within(fifth, 300ms));
  abort = true;
  ASSERT_TRUE(finishes_within(fifth, 5000ms));
  EXPECT_THROW(fifth.get(), AbortException);
  EXPECT_EQ(cache.size(), 4u);
  c.stores_wait = false;  // let the destruction go quietly
}

TEST(IoSequenceCache, FrameThatCannotBeStoredIsSkippedAndKept) {
  Counters c;
  SequenceCache cache(factory_for(c));
  cache.stop();  // passes run by hand below
  for (int f = 0; f < 4; ++f) produce(cache, f);
  c.fail_frame = 1;
  const size_t log0 = log_size();
  EXPECT_NO_THROW(cache.store_unstored());
  EXPECT_EQ(c.stores.load(), 3);  // the frames after the failing one too
  const std::string log = log_since(log0);
  EXPECT_EQ(count_occurrences(log, "Exception in SequenceCache::timeout_loop(): "), 1u) << log;
  EXPECT_NE(log.find("disk full for frame 1"), std::string::npos) << log;
  cache.evict_idle();
  EXPECT_EQ(cache.size(), 1u);  // the unstored frame stays, with its data
  {
    auto h = cache.get(1);
    ASSERT_NE(h.get<TestElement>(), nullptr);
    EXPECT_FALSE(h.get<TestElement>()->stored);
  }
  c.fail_frame = -1;
  cache.store_unstored();
  EXPECT_EQ(c.stores.load(), 4);
}

TEST(IoSequenceCache, ProducerLearnsThatFramesCannotBeStoredInsteadOfWaiting) {
  Counters c;
  c.stores_fail = true;
  SequenceCache cache(factory_for(c));
  for (int f = 0; f < 4; ++f) produce(cache, f);
  // The abort only ends the wait should the failure never arrive.
  const auto deadline = std::chrono::steady_clock::now() + 8s;
  auto fifth = std::async(std::launch::async,
                          [&] { produce(cache, 4, [&] { return std::chrono::steady_clock::now() > deadline; }); });
  ASSERT_TRUE(finishes_within(fifth, 10000ms));
  try {
    fifth.get();
    ADD_FAILURE() << "the producer was not told";
  } catch (const AbortException& e) {
    ADD_FAILURE() << "the producer waited until it gave up: " << e.what();
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("disk full for frame"), std::string::npos) << e.what();
  }
  EXPECT_EQ(cache.size(), 4u);  // nothing inserted, nothing lost
  c.stores_fail = false;
  produce(cache, 4);  // once the frames can be stored again, producing goes on
  EXPECT_GE(c.stores.load(), 1);
}

TEST(IoSequenceCache, BackgroundThreadIsNotWokenWhileAProducerWaits) {
  Counters c;
  SequenceCache cache(factory_for(c));
  std::vector<seqcache::EntryHandle> readers;
  for (int f = 0; f < 4; ++f) readers.push_back(cache.get(f));  // the cache is full of frames in use
  const uint64_t before = cache.cycles();
  auto fifth = std::async(std::launch::async, [&] {
    const auto until = std::chrono::steady_clock::now() + 1500ms;
    produce(cache, 9, [&] { return std::chrono::steady_clock::now() > until; });
  });
  ASSERT_TRUE(finishes_within(fifth, 10000ms));
  EXPECT_THROW(fifth.get(), AbortException);
  // One cycle for the new frame's wake-up, the others once a second.
  EXPECT_LE(cache.cycles() - before, 3u);
}

TEST(IoSequenceCache, PutOfPresentFrameReturnsSameElement) {
  Counters c;
  SequenceCache cache(factory_for(c));
  std::shared_ptr<TestElement> first;
  {
    auto h = cache.put(7);
    first = h.get<TestElement>();
  }
  auto h = cache.put(7);
  EXPECT_EQ(h.get<TestElement>(), first);
  EXPECT_EQ(c.loads.load(), 0);  // put never loads
}

TEST(IoSequenceCache, TwoReadersOfAMissingFrameCauseOneLoad) {
  Counters c;
  c.load_ms = 200;
  SequenceCache cache(factory_for(c));
  auto a = std::async(std::launch::async, [&] { return cache.get(3).get<TestElement>(); });
  auto b = std::async(std::launch::async, [&] { return cache.get(3).get<TestElement>(); });
  ASSERT_TRUE(finishes_within(a, 5000ms));
  ASSERT_TRUE(finishes_within(b, 5000ms));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_EQ(c.loads.load(), 1);
}

TEST(IoSequenceCache, EvictionSparesHeldAndMostRecentEntries) {
  Counters c;
  SequenceCache cache(factory_for(c));
  cache.stop();  // passes run by hand below
  for (int f = 0; f < 3; ++f) cache.get(f);
  {
    auto held = cache.get(0);
    cache.evict_idle();  // entry 0 is in use: every idle stored entry goes
    EXPECT_EQ(cache.size(), 1u);
  }
  cache.get(1);
  std::this_thread::sleep_for(2ms);
  std::shared_ptr<seqcache::Entry> recent = cache.get(2).entry();  // the most recently used
  cache.evict_idle();
  ASSERT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.get(2).entry(), recent);
  // Entries idle for longer than 5 s are not kept.
  for (int f : {1, 2}) {
    auto h = cache.get(f);
    auto e = h.entry();
    h.release();
    e->last_use -= 6000000;
  }
  cache.evict_idle();
  EXPECT_EQ(cache.size(), 0u);
}

TEST(IoSequenceCache, UnstoredEntriesAreStoredThenEvictable) {
  Counters c;
  SequenceCache cache(factory_for(c));
  cache.stop();
  for (int f = 0; f < 3; ++f) produce(cache, f);
  cache.evict_idle();
  EXPECT_EQ(cache.size(), 3u);  // unstored entries are never evicted
  cache.store_unstored();
  EXPECT_EQ(c.stores.load(), 3);
  cache.evict_idle();
  EXPECT_EQ(cache.size(), 1u);
}

TEST(IoSequenceCache, FailingStoreIsRetriedAndLoggedEachCycle) {
  Counters c;
  c.stores_fail = true;
  const size_t log0 = log_size();
  {
    SequenceCache cache(factory_for(c));
    produce(cache, 1);
    std::this_thread::sleep_for(2600ms);
    c.stores_fail = false;
  }
  EXPECT_GE(count_occurrences(log_since(log0), "Exception in SequenceCache::timeout_loop(): "), 2u);
}

TEST(IoSequenceCache, WaitingForAnEntryDoesNotBlockOtherFrames) {
  Counters c;
  SequenceCache cache(factory_for(c));
  auto writer = cache.put(1);  // the producer is still filling frame 1
  auto reader = std::async(std::launch::async, [&] { return cache.get(1).get<TestElement>() != nullptr; });
  EXPECT_FALSE(finishes_within(reader, 200ms));
  // Meanwhile other frames are served.
  auto other = std::async(std::launch::async, [&] { return cache.get(2).get<TestElement>() != nullptr; });
  ASSERT_TRUE(finishes_within(other, 3000ms));
  EXPECT_TRUE(other.get());
  auto other_put = std::async(std::launch::async, [&] { produce(cache, 3); });
  ASSERT_TRUE(finishes_within(other_put, 3000ms));
  writer.release();
  ASSERT_TRUE(finishes_within(reader, 3000ms));
  EXPECT_TRUE(reader.get());
}

TEST(IoSequenceCache, ProducerAndReadersUnderLoadFinish) {
  Counters c;
  SequenceCache cache(factory_for(c));
  constexpr int kFrames = 30;
  std::atomic<int> produced{-1};
  auto producer = std::async(std::launch::async, [&] {
    for (int f = 0; f < kFrames; ++f) {
      produce(cache, f);
      produced = f;
    }
  });
  std::vector<std::future<void>> readers;
  for (int r = 0; r < 3; ++r)
    readers.push_back(std::async(std::launch::async, [&, r] {
      std::mt19937 rng(r);
      // Like a viewport following the run: one of the last frames, a few
      // hundred times a second.
      while (produced < kFrames - 1) {
        const int last = std::max(0, produced.load());
        {
          auto h = cache.get(std::max(0, last - int(rng() % 3)));
          EXPECT_NE(h.element(), nullptr);
        }
        std::this_thread::sleep_for(3ms);
      }
    }));
  ASSERT_TRUE(finishes_within(producer, 60000ms)) << "producer stuck at frame " << produced.load();
  for (auto& r : readers) ASSERT_TRUE(finishes_within(r, 10000ms));
}

// The memory of a cache of frame files is read while readers load the
// frames' channels (as a simulation window reads it during a run); when
// they are done it is the bytes of every loaded channel.
TEST(IoSequenceCache, MemorySizeWhileReadersLoadChannels) {
  // Free grids that earlier tests of this process left in the pool would
  // be handed out with their larger storage.
  purge_field_pools();
  TempDir dir;
  constexpr int kFrames = 4;
  const MField density = make_field(40, 12, 10, 1), fuel = make_field(30, 10, 10, 2);
  for (int f = 0; f < kFrames; ++f) {
    SimulationCacheFrame frame(dir.file("f" + std::to_string(f) + ".bcf"), 4);
    frame.add_channel(density, "density", {{0, 0, 0}}, kIdentity12);
    frame.add_channel(fuel, "fuel", {{0, 0, 0}}, kIdentity12);
  }
  SequenceCache cache([&](int n) {
    return std::make_shared<CacheFrameGuard>(n, dir.file("f" + std::to_string(n) + ".bcf"), 4, nullptr);
  });
  std::atomic<int> done{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r)
    readers.emplace_back([&, r] {
      for (int i = 0; i < kFrames; ++i) {
        const int f = (i + r) % kFrames;
        auto h = cache.get(f);
        auto guard = h.get<CacheFrameGuard>();
        ASSERT_TRUE(guard);
        (void)guard->field(r % 2 ? "density" : "fuel");
        (void)guard->field(r % 2 ? "fuel" : "density");
      }
      ++done;
    });
  // Pooled grids keep their largest storage: a channel holds at most the
  // larger grid's bytes.
  const size_t most = kFrames * 2 * density.bytes();
  size_t above = 0;
  while (done < 3)
    if (cache.memory_size() > most) ++above;
  for (auto& r : readers) r.join();
  EXPECT_EQ(above, 0u);
  size_t loaded = 0;
  for (int f = 0; f < kFrames; ++f) {
    auto guard = cache.get(f).get<CacheFrameGuard>();
    loaded += guard->field("density").bytes() + guard->field("fuel").bytes();
  }
  EXPECT_EQ(cache.memory_size(), loaded);
  cache.stop();
}

// --- frame guard ------------------------------------------------------------------

namespace {
class FakeLink : public RenderServerLink {
 public:
  FakeLink(bool ok, std::string local) : ok_(ok), local_(std::move(local)) {}
  bool request_frame_file(const std::string& path, std::string& local) override {
    asked = path;
    local = local_;
    return ok_;
  }
  std::string asked;

 private:
  bool ok_;
  std::string local_;
};
}  // namespace

TEST(IoCacheFrameGuard, MissingFileGivesNeutralAnswers) {
  TempDir dir;
  CacheFrameGuard g(3, dir.file("missing.bcf"), 4, nullptr);
  g.load();
  EXPECT_FALSE(g.is_loaded());
  EXPECT_TRUE(g.is_stored());
  EXPECT_FALSE(g.has_channel("density"));
  EXPECT_TRUE(g.channel_names().empty());
  EXPECT_FALSE(g.field("density").has_data());
  EXPECT_TRUE(g.voxel_bounds().empty());
  EXPECT_EQ(g.voxel_size(), 0.0);
  EXPECT_EQ(g.time(), 0.0);
  EXPECT_EQ(g.frame_duration(), 0.0);
  EXPECT_EQ(g.frame_time(), FrameTime());
  EXPECT_EQ(g.memory_size(), 0u);
  float lo = 1, hi = 1;
  g.channel_range("density", lo, hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);
}

TEST(IoCacheFrameGuard, ChannelRangeAndStore) {
  TempDir dir;
  const std::string p = dir.file("g.bcf");
  MField d = make_field(5, 4, 3, -2);
  {
    CacheFrameGuard g(1, p, 4, nullptr);
    g.cache_frame->add_channel(d, "density", {{0, 0, 0}}, kIdentity12);
    EXPECT_FALSE(g.is_stored());
    g.store();
    EXPECT_TRUE(g.is_stored());
  }
  CacheFrameGuard r(1, p, 4, nullptr);
  r.load();
  ASSERT_TRUE(r.is_loaded());
  float lo, hi;
  r.channel_range("density", lo, hi);
  EXPECT_EQ(lo, -2.0f);                            // x = y = z = 0
  EXPECT_EQ(hi, -2.0f + 4 + 30 + 200);             // x = 4, y = 3, z = 2
  r.channel_range("fuel", lo, hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 0.0f);

  CacheFrameGuard nowhere(2, "", 4, nullptr);
  nowhere.cache_frame->add_channel(d, "density", {{0, 0, 0}}, kIdentity12);
  const std::string err = [&] {
    try {
      nowhere.store();
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  }();
  EXPECT_NE(err.find("Failed to write "), std::string::npos);
  nowhere.cache_frame->reset();
}

TEST(IoCacheFrameGuard, RenderServerLink) {
  TempDir dir;
  const std::string remote = dir.file("remote&.bcf"), local = dir.file("local.bcf");
  { SimulationCacheFrame f(local, 4); f.add_channel(make_field(2, 2, 2, 0), "density", {{0, 0, 0}}, kIdentity12); }
  auto refuse = std::make_shared<FakeLink>(false, "");
  CacheFrameGuard g(0, remote, 4, refuse);
  const size_t log0 = log_size();
  g.load();
  EXPECT_FALSE(g.is_loaded());
  EXPECT_NE(log_since(log0).find("CacheFrameGuard::load(): render server request failed for \"" + dir.path() +
                                 "/remote&&.bcf\""),
            std::string::npos);
  auto fetch = std::make_shared<FakeLink>(true, local);
  CacheFrameGuard h(0, remote, 4, fetch);
  h.load();
  EXPECT_TRUE(h.is_loaded());
  EXPECT_TRUE(h.has_channel("density"));
  EXPECT_EQ(fetch->asked, remote);
}

// --- cache directory ----------------------------------------------------------------

TEST(IoSimulationCache, FrameNamesAndPrefix) {
  struct Case {
    int frame;
    const char* name;
  } cases[] = {
      {0, "vlx_sim_cache_0000000000.bcf"},
      {7, "vlx_sim_cache_0000000007.bcf"},
      {1234567890, "vlx_sim_cache_1234567890.bcf"},
      {-5, "vlx_sim_cache_-000000005.bcf"},
      {INT_MIN, "vlx_sim_cache_-2147483648.bcf"},
  };
  for (const auto& c : cases) EXPECT_EQ(SimulationCache::frame_file_name(c.frame), c.name);
  // MD5 digests computed independently.
  EXPECT_EQ(SimulationCache::prefix_for("D:\\cache\\run"), "5e16268253b1ec8a6d8eb46f28209459");
  EXPECT_EQ(SimulationCache::prefix_for("/cache/run"), "c7c20f1bddb6e6f672ed490af6f84810");
  EXPECT_EQ(SimulationCache::prefix_for("cache/run"), "c7c20f1bddb6e6f672ed490af6f84810");

  TempDir dir;
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir.path()));
  EXPECT_EQ(cache.get_prefix(), SimulationCache::prefix_for(dir.path()));
  EXPECT_EQ(cache.frame_path(3), dir.path() + "/" + cache.get_prefix() + "vlx_sim_cache_0000000003.bcf");
  SimulationCache slash;
  ASSERT_TRUE(slash.open(dir.path() + "/"));
  EXPECT_EQ(slash.frame_path(3), dir.path() + "/" + slash.get_prefix() + "vlx_sim_cache_0000000003.bcf");
}

TEST(IoSimulationCache, PrefixAdoption) {
  struct Case {
    const char* what;
    std::vector<std::string> files;
    bool adopt;
  } cases[] = {
      {"frame file of another prefix", {"0123456789abcdef0123456789abcdefvlx_sim_cache_0000000004.bcf"}, true},
      {"resume state only", {"LastSimState.bcf"}, false},
      {"long name that is no frame file", {"a_long_resume_state_backup_name_of_mine.bcf"}, false},
      {"unprefixed frame file", {"vlx_sim_cache_0000000001.bcf"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (const auto& f : c.files) write_file(dir.file(f), {1});
    SimulationCache cache;
    ASSERT_TRUE(cache.open(dir.path()));
    EXPECT_EQ(cache.get_prefix(), c.adopt ? std::string("0123456789abcdef0123456789abcdef")
                                          : SimulationCache::prefix_for(dir.path()));
  }
}

namespace {
// The id of a process that has ended (and been reaped).
pid_t ended_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  int status = 0;
  waitpid(pid, &status, 0);
  return pid;
}
}  // namespace

// Temporary files that a killed frame write left behind go when the folder
// is opened or scanned; those of running writers stay.
TEST(IoSimulationCache, StaleTemporaryFilesOfEndedWritersAreRemoved) {
  TempDir dir;
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir.path()));
  const std::string frame = cache.frame_path(3);
  const std::string dead = std::to_string(ended_process());
  const std::string stale = frame + "." + dead + ".0.tmp";
  const std::string stale_state = dir.file("LastSimState.bcf." + dead + ".7.tmp");
  const std::string mine = frame + "." + std::to_string(getpid()) + ".0.tmp";
  const std::string init = frame + ".1.0.tmp";  // process 1 always runs
  const std::string stale_length = dir.file("RunLength.txt." + dead + ".2.tmp");
  const std::string other = dir.file("notes." + dead + ".x.tmp");  // not of this naming
  auto make_all = [&] {
    for (const auto& f : {stale, stale_state, stale_length, mine, init, other}) write_file(f, {1, 2, 3});
  };
  auto exists = [](const std::string& f) { return fs::exists(f); };
  struct Scan {
    const char* what;
    std::function<void()> run;
  } scans[] = {
      {"open", [&] { SimulationCache again; again.open(dir.path()); }},
      {"frame range", [&] {
         int lo, hi;
         std::string lp, hp;
         cache.get_frame_range(lo, lp, hi, hp);
       }},
      {"velocity search", [&] { cache.has_velocity(); }},
  };
  for (const auto& scan : scans) {
    SCOPED_TRACE(scan.what);
    make_all();
    scan.run();
    EXPECT_FALSE(exists(stale));
    EXPECT_FALSE(exists(stale_state));
    EXPECT_FALSE(exists(stale_length));
    EXPECT_TRUE(exists(mine));
    EXPECT_TRUE(exists(init));
    EXPECT_TRUE(exists(other));
  }
}

TEST(IoSimulationCache, FrameRangeDiskSizeAndLock) {
  TempDir dir;
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir.path()));
  int lo, hi;
  std::string lp, hp;
  cache.get_frame_range(lo, lp, hi, hp);
  EXPECT_EQ(lo, 2147483647);
  EXPECT_EQ(hi, -2147483647 - 1);
  EXPECT_TRUE(lp.empty() && hp.empty());
  write_file(cache.frame_path(3), {0});
  cache.get_frame_range(lo, lp, hi, hp);
  EXPECT_EQ(lo, 3);
  EXPECT_EQ(hi, 3);
  EXPECT_EQ(lp, cache.frame_path(3));
  EXPECT_EQ(hp, lp);
  write_file(cache.frame_path(-5), {0, 0});
  write_file(cache.frame_path(12), {0, 0, 0});
  cache.get_frame_range(lo, lp, hi, hp);
  EXPECT_EQ(lo, -5);  // negative frames are found again
  EXPECT_EQ(hi, 12);
  EXPECT_EQ(cache.cache_disk_size(), 0);  // not scanned during the first 3 seconds

  EXPECT_FALSE(cache.is_cache_locked());
  cache.set_cache_lock(true);
  EXPECT_TRUE(cache.is_cache_locked());
  EXPECT_TRUE(fs::exists(dir.file("CacheLock.lck")));
  cache.set_cache_lock(false);
  EXPECT_FALSE(cache.is_cache_locked());
  const size_t log0 = log_size();
  cache.set_cache_lock(false);
  EXPECT_EQ(log_size(), log0);
}

TEST(IoSimulationCache, InvalidDirectory) {
  TempDir dir;
  SimulationCache cache;
  const size_t log0 = log_size();
  EXPECT_FALSE(cache.open(dir.file("nope")));
  EXPECT_NE(log_since(log0).find("Invalid cache directory \"" + dir.file("nope") + "\" prefix '"), std::string::npos);
}

TEST(IoSimulationCache, HasVelocity) {
  TempDir dir;
  SimulationCache cache;
  ASSERT_TRUE(cache.open(dir.path()));
  { SimulationCacheFrame f(cache.frame_path(0), 4); f.add_channel(make_field(2, 2, 2, 0), "density", {{0, 0, 0}}, kIdentity12); }
  EXPECT_FALSE(cache.has_velocity());
  {
    SimulationCacheFrame f(cache.frame_path(1), 4);
    for (const char* n : {"velocity.u", "velocity.v", "velocity.w"})
      f.add_channel(make_field(2, 2, 2, 0), n, {{0, 0, 0}}, kIdentity12);
  }
  EXPECT_TRUE(cache.has_velocity());
}

TEST(IoSimulationCache, FramesWrittenByOneCacheAreReadByANewOne) {
  TempDir dir;
  MField d = make_field(9, 5, 4, 1), u = make_field(10, 5, 4, 7);
  {
    SimulationCache writer;
    ASSERT_TRUE(writer.open(dir.path()));
    for (int frame : {-2, 5}) {
      auto h = writer.sequence.put(frame);
      auto g = h.get<CacheFrameGuard>();
      ASSERT_TRUE(g);
      g->cache_frame->add_channel(d, "density", {{0, 0, 0}}, kIdentity12);
      g->cache_frame->add_channel(u, "velocity.u", {{0, 0, 0}}, kIdentity12);
      g->cache_frame->sim_time.frame = frame;
    }
    // The background thread writes them.
    for (int i = 0; i < 100 && !(fs::exists(writer.frame_path(5)) && fs::exists(writer.frame_path(-2))); ++i)
      std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(writer.frame_path(5)));
  }
  SimulationCache reader;
  ASSERT_TRUE(reader.open(dir.path()));
  int lo, hi;
  std::string lp, hp;
  reader.get_frame_range(lo, lp, hi, hp);
  EXPECT_EQ(lo, -2);
  EXPECT_EQ(hi, 5);
  for (int frame : {-2, 5}) {
    auto h = reader.sequence.get(frame);
    auto g = h.get<CacheFrameGuard>();
    ASSERT_TRUE(g && g->is_loaded());
    EXPECT_EQ(g->cache_frame->sim_time.frame, frame);
    EXPECT_TRUE(same_values(g->field("density"), d));
    EXPECT_TRUE(same_values(g->field("velocity.u"), u));
    EXPECT_EQ(g->voxel_bounds().max, (VectorT<int, 3>{{8, 4, 3}}));
  }
  EXPECT_TRUE(reader.has_velocity() == false);  // v and w are missing
}

// A cache bound to its folder writes its frames into that folder, whatever
// its directory's name leads to: once the folder is moved away and another
// put under its name, the check names the cause, and the frames stored
// after it still go into the held folder, none into the other and none let
// go. A binding that finds another folder under the name holds nothing and
// writes nothing.
TEST(IoSimulationCache, ABoundCacheWritesItsFramesIntoTheFolderItHoldsAndNoneIntoAFolderPutInItsPlace) {
  TempDir dir;
  const std::string folder = dir.file("cache"), moved = dir.file("moved");
  fs::create_directories(folder);
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  MField d = make_field(9, 5, 4, 1);
  auto put_frame = [&](SimulationCache& cache, int frame) {
    auto h = cache.sequence.put(frame);
    auto g = h.get<CacheFrameGuard>();
    ASSERT_TRUE(g);
    g->cache_frame->add_channel(d, "density", {{0, 0, 0}}, kIdentity12);
  };
  {
    auto cache = std::make_shared<SimulationCache>();
    ASSERT_TRUE(cache->open(folder));
    cache->bind_folder(uint64_t(st.st_dev), uint64_t(st.st_ino));
    EXPECT_EQ(error_of([&] { cache->check_bound_folder(); }), "");
    EXPECT_EQ(error_of([&] { cache->check_held_folder(); }), "");
    put_frame(*cache, 0);
    cache->sequence.flush();
    ASSERT_TRUE(fs::exists(cache->frame_path(0)));

    fs::rename(folder, moved);
    fs::create_directory(folder);
    EXPECT_NE(error_of([&] { cache->check_bound_folder(); }).find("Cache directory \"" + folder + "\" was replaced"),
              std::string::npos);
    put_frame(*cache, 1);
    put_frame(*cache, 2);
    cache->sequence.flush();
    EXPECT_TRUE(fs::is_empty(folder));
    fs::remove(folder);
    EXPECT_NE(error_of([&] { cache->check_bound_folder(); }).find("No such file or directory"), std::string::npos);
    fs::create_directory(folder);
    put_frame(*cache, 3);
  }
  EXPECT_TRUE(fs::is_empty(folder)) << "a frame went into the folder put under the held folder's name";
  EXPECT_EQ(count_files(moved, ".bcf"), 4u) << "every frame stored is in the held folder";

  // Bound to the moved folder by its identity while another stands under
  // the name: nothing is held, and a frame has nowhere to go.
  struct stat moved_st {};
  ASSERT_EQ(::stat(moved.c_str(), &moved_st), 0);
  {
    auto elsewhere = std::make_shared<SimulationCache>();
    ASSERT_TRUE(elsewhere->open(folder));
    elsewhere->bind_folder(uint64_t(moved_st.st_dev), uint64_t(moved_st.st_ino));
    EXPECT_NE(error_of([&] { elsewhere->check_held_folder(); }).find("was not the folder the run started in"),
              std::string::npos);
    put_frame(*elsewhere, 4);
    elsewhere->sequence.flush();
  }
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(count_files(moved, ".bcf"), 4u);

  // Unbound, a cache writes where its directory leads.
  auto unbound = std::make_shared<SimulationCache>();
  ASSERT_TRUE(unbound->open(folder));
  unbound->bind_folder(uint64_t(st.st_dev), uint64_t(st.st_ino));
  unbound->unbind_folder();
  put_frame(*unbound, 3);
  unbound->sequence.flush();
  EXPECT_TRUE(fs::exists(unbound->frame_path(3)));
}

// --- registry ---------------------------------------------------------------------------

TEST(IoCacheHive, SameDirectoryLexically) {
  TempDir dir;
  auto hive = CacheHive::instance();
  EXPECT_EQ(hive, CacheHive::instance());
  const std::string a = dir.path() + "/b";
  fs::create_directories(a);
  fs::create_directories(dir.path() + "/c");
  auto first = hive->get(a);
  EXPECT_EQ(hive->get(dir.path() + "/./b"), first);
  EXPECT_EQ(hive->get(dir.path() + "/c/../b"), first);
  EXPECT_NE(hive->get("b"), first);
  hive->remove(a);
  auto second = hive->get(a);
  EXPECT_NE(second, first);
  EXPECT_EQ(first->get_directory(), a);  // the old holder still works
  EXPECT_EQ(first->frame_path(1), second->frame_path(1));
  hive->remove(a);
  hive->remove("b");

  const size_t log0 = log_size();
  auto missing = hive->get(dir.file("missing"));
  ASSERT_TRUE(missing);
  EXPECT_EQ(hive->get(dir.file("missing")), missing);
  EXPECT_EQ(count_occurrences(log_since(log0), "Invalid cache directory "), 1u);
  hive->remove(missing.get());
}

// A cache of a folder its caller holds open is opened through that
// descriptor: the folder's name exchanged for a link to another folder
// before the open, nothing of the open (the write check, the removal of
// the temporaries of writers that died, the frames whose prefix it takes)
// reaches the other folder; a cache opened only to read writes and removes
// nothing in its folder, whose time stamp stays as it was.
TEST(IoCacheHive, ACacheOfAHeldFolderIsOpenedThroughItsDescriptorAndReachesNothingThroughItsName) {
  TempDir dir;
  auto hive = CacheHive::instance();
  const std::string dead = std::to_string(ended_process());
  const std::string own(32, 'a'), foreign(32, 'e');
  auto fill = [&](const std::string& folder, const std::string& prefix) {
    fs::create_directories(folder);
    write_file(folder + "/" + prefix + SimulationCache::frame_file_name(0), {1});
    write_file(folder + "/" + prefix + SimulationCache::frame_file_name(0) + "." + dead + ".0.tmp", {1});
  };
  auto names = [](const std::string& folder) {
    std::vector<std::string> out;
    for (fs::directory_iterator it(folder), end; it != end; ++it) out.push_back(it->path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  };
  const std::string outside = dir.file("outside");
  fill(outside, foreign);
  const std::vector<std::string> outside_before = names(outside);
  struct Case {
    const char* what;
    SimulationCache::Access access;
  };
  for (const Case& c : {Case{"to write", SimulationCache::Access::kWrite}, Case{"to read", SimulationCache::Access::kRead}}) {
    SCOPED_TRACE(c.what);
    const std::string name = dir.file(std::string("held ") + c.what), moved = name + " moved";
    fill(name, own);
    const int fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // The folder moved away and a link to the other folder put under its
    // name between the caller's open and the cache's.
    fs::rename(name, moved);
    fs::create_directory_symlink(outside, name);
    struct stat st_before {};
    ASSERT_EQ(::stat(moved.c_str(), &st_before), 0);
    bool bound = false;
    int error = -1;
    const std::shared_ptr<SimulationCache> cache = hive->get(name, fd, c.access, bound, error);
    ::close(fd);
    ASSERT_TRUE(cache) << std::strerror(error);
    EXPECT_TRUE(bound);
    EXPECT_TRUE(cache->held_folder());
    EXPECT_EQ(cache->get_prefix(), own);
    EXPECT_EQ(names(outside), outside_before) << "the open reached the folder under the name";
    const bool stale_left = fs::exists(moved + "/" + own + SimulationCache::frame_file_name(0) + "." + dead + ".0.tmp");
    if (c.access == SimulationCache::Access::kWrite) {
      EXPECT_FALSE(stale_left) << "the held folder's stale temporary stays";
    } else {
      EXPECT_TRUE(stale_left) << "a folder opened to read had a file removed";
      struct stat st_after {};
      ASSERT_EQ(::stat(moved.c_str(), &st_after), 0);
      EXPECT_EQ(st_after.st_mtim.tv_sec, st_before.st_mtim.tv_sec);
      EXPECT_EQ(st_after.st_mtim.tv_nsec, st_before.st_mtim.tv_nsec);
    }
    // A second caller finds the cache the first opened, bound as it is.
    bool again = true;
    const int second = ::open(moved.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    EXPECT_EQ(hive->get(name, second, c.access, again, error), cache);
    ::close(second);
    EXPECT_FALSE(again);
    cache->unbind_folder();
    hive->remove(cache.get());
  }
}

// --- statistics line ----------------------------------------------------------------------

TEST(IoFieldStats, LogLine) {
  struct Case {
    const char* name;
    std::function<void(FieldT<float>&)> set;
    std::string line;
  } cases[] = {
      {"density", [](FieldT<float>& g) { (void)g; }, "density min(0) max(0) naninf(0)"},
      {"temp", [](FieldT<float>& g) { g(1, 2, 0) = 2.5f; g(0, 0, 1) = -1e-7f; }, "temp min(-1e-07) max(2.5) naninf(0)"},
      {"nan", [](FieldT<float>& g) { g(2, 1, 1) = NAN; }, "naninf(1)"},
      {"inf", [](FieldT<float>& g) { g(0, 0, 0) = -INFINITY; }, "naninf(1)"},
      {"pad", [](FieldT<float>& g) { g(3, 0, 0) = NAN; g(10, 2, 1) = INFINITY; }, "pad min(0) max(0) naninf(0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto host = std::make_shared<FieldT<float>>(3, 3, 2);
    std::fill(host->data(), host->data() + host->padded_size(), 0.0f);
    c.set(*host);
    size_t log0 = log_size();
    log_field_stats(c.name, *host);
    EXPECT_NE(log_since(log0).find(c.line), std::string::npos) << log_since(log0);
    log0 = log_size();
    log_field_stats(c.name, MField(host));
    EXPECT_NE(log_since(log0).find(c.line), std::string::npos) << log_since(log0);
  }
}
