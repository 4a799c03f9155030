// Lossless round trips of every codec and grid shape, and damaged files:
// truncation at every byte offset and flipped bytes must end in an error or
// a clean "false", never a crash or garbage presented as data.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "Core/io/binary_container_file.h"
#include "Core/io/compression.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/exception.h"
#include "Core/util/parallel.h"
#include "io/io_test_util.h"

using namespace vlx;
using namespace iotest;

namespace {

const VectorT<int, 3> kShapes[] = {
    {{1, 1, 1}}, {{3, 2, 2}}, {{63, 1, 2}}, {{64, 2, 2}}, {{65, 3, 2}}, {{130, 4, 3}}, {{1, 67, 2}}, {{2, 1, 70}},
};
const Pattern kPatterns[] = {Pattern::Zero, Pattern::Special, Pattern::RandomBits, Pattern::Smooth, Pattern::Runs};

// Padding sentinel: the decoders must leave it alone (predictive) or
// restore it as stored (run-length of the padded rows).
constexpr uint32_t kPad = 0xDEADBEEFu;

void fill_padding(FieldT<float>& g, uint32_t u) {
  for (int z = 0; z < g.nz(); ++z)
    for (int y = 0; y < g.ny(); ++y)
      for (int x = g.nx(); x < g.stride(); ++x) g(x, y, z) = float_of(u);
}

bool padding_is(const FieldT<float>& g, uint32_t u) {
  for (int z = 0; z < g.nz(); ++z)
    for (int y = 0; y < g.ny(); ++y)
      for (int x = g.nx(); x < g.stride(); ++x)
        if (bits_of(g(x, y, z)) != u) return false;
  return true;
}

}  // namespace

TEST(IoRoundTrip, CodecsAreBitExactForEveryShapeAndPattern) {
  std::vector<uint8_t> buf;
  uint32_t seed = 1;
  for (const auto& s : kShapes)
    for (Pattern p : kPatterns) {
      SCOPED_TRACE(std::string(pattern_name(p)) + " " + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "x" +
                   std::to_string(s[2]));
      FieldT<float> in(s[0], s[1], s[2]);
      fill(in, p, seed++);

      // Run-length covers the padded rows: the voxels bit for bit, the
      // padding (filled with the pattern too) as +0.0.
      const size_t n = compress_rle(in, buf);
      EXPECT_LE(n, 4 * in.padded_size() + 4);
      FieldT<float> out(s[0], s[1], s[2]);
      fill_padding(out, kPad);
      EXPECT_EQ(decompress_rle(buf.data(), n, out), in.padded_size());
      EXPECT_TRUE(same_voxel_bits(in, out));
      EXPECT_TRUE(padding_is(out, 0u));

      // Predictive covers the voxels and leaves the padding alone.
      const size_t m = compress_predictive(in, buf);
      FieldT<float> pout(s[0], s[1], s[2]);
      fill_padding(pout, kPad);
      decompress_predictive(buf.data(), m, pout);
      EXPECT_TRUE(same_voxel_bits(in, pout));
      EXPECT_TRUE(padding_is(pout, kPad));
    }
}

TEST(IoRoundTrip, ContainerFileRecordsAreBitExactForEveryWrittenCodec) {
  TempDir dir;
  for (uint32_t codec : {3u, 4u, 5u}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    const std::string path = dir.file("rt" + std::to_string(codec) + ".bcf");
    std::vector<FieldT<float>> grids;
    uint32_t seed = 100;
    for (const auto& s : kShapes) {
      grids.emplace_back(s[0], s[1], s[2]);
      fill(grids.back(), kPatterns[seed % 5], seed);
      ++seed;
    }
    FrameTime t;
    t.frame = 12;
    t.fraction = Rational(1, 3);
    t.rate = Rational(24, 1);
    double m[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, -1, -2, -3, 1};
    {
      BinaryContainerFile f;
      ASSERT_TRUE(f.create(path));
      for (size_t i = 0; i < grids.size(); ++i)
        f.addFloatGrid("g" + std::to_string(i), codec, t, t, {{int(i), -1, 2}}, m, grids[i]);
      f.close();
    }
    BinaryContainerFile f;
    ASSERT_TRUE(f.openInput(path));
    std::vector<std::pair<int64_t, GridRecordHeader>> index;
    GridRecordHeader h;
    while (f.readFloatGrid(h)) index.emplace_back(f.tell(), h);
    ASSERT_EQ(index.size(), grids.size());
    for (size_t i = 0; i < grids.size(); ++i) {
      const auto& [off, hh] = index[i];
      EXPECT_EQ(hh.name, "g" + std::to_string(i));
      EXPECT_EQ(hh.codec, codec);
      EXPECT_EQ(hh.sim_time, t);
      EXPECT_EQ(hh.offset[0], int(i));
      EXPECT_EQ(0, std::memcmp(hh.transform, m, sizeof m));
      FieldT<float> g;
      f.readFloatGrid(off, hh, g);
      EXPECT_TRUE(same_voxel_bits(grids[i], g)) << "grid " << i;
    }
  }
}

// Two frames of the same voxels whose grids' row padding holds different
// leftovers are stored as the same bytes, with every written codec.
TEST(IoRoundTrip, FileBytesDependOnTheVoxelsAlone) {
  TempDir dir;
  for (uint32_t codec : {3u, 4u, 5u}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    std::vector<uint8_t> files[2];
    for (int k = 0; k < 2; ++k) {
      const std::string path = dir.file("frame" + std::to_string(k) + ".bcf");
      {
        SimulationCacheFrame frame(path, codec);
        const double t12[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 0, 0, 0};
        uint32_t seed = 40;
        for (const auto& s : kShapes) {
          auto host = std::make_shared<FieldT<float>>(s[0], s[1], s[2]);
          fill(*host, Pattern::Smooth, seed++);
          fill_padding(*host, k == 0 ? kPad : 0x7FC00000u);
          frame.add_channel(MField(host), "g" + std::to_string(seed), {{0, 0, 0}}, t12);
        }
        frame.sim_time.frame = 1;
        frame.sim_time.rate = Rational(24, 1);
        ASSERT_GT(frame.write(), 12);
      }
      files[k] = read_file(path);
    }
    EXPECT_TRUE(files[0] == files[1]);
  }
}

// --- damaged files ---------------------------------------------------------

namespace {

struct Reference {
  std::map<std::string, FieldT<float>> grids;
};

// A frame of three small channels written with the codec; answers its bytes.
std::vector<uint8_t> make_frame_file(const std::string& path, uint32_t codec, Reference& ref) {
  const VectorT<int, 3> dims[] = {{{5, 1, 2}}, {{3, 2, 1}}, {{7, 1, 1}}};
  const char* names[] = {"density", "temperature", "velocity.u"};
  const Pattern pats[] = {Pattern::Smooth, Pattern::Special, Pattern::Runs};
  {
    SimulationCacheFrame frame(path, codec);
    const double t12[12] = {0.5, 0, 0, 0, 0.5, 0, 0, 0, 0.5, 1, 2, 3};
    for (int i = 0; i < 3; ++i) {
      auto host = std::make_shared<FieldT<float>>(dims[i][0], dims[i][1], dims[i][2]);
      fill(*host, pats[i], 7 + i);
      MField f(host);
      frame.add_channel(f, names[i], {{0, 0, 0}}, t12);
      auto& r = ref.grids[names[i]];
      r.resize(dims[i]);
      std::memcpy(r.data(), host->data(), 4 * host->padded_size());
    }
    frame.sim_time.frame = 3;
    frame.sim_time.rate = Rational(25, 1);
    EXPECT_GT(frame.write(), 12);
  }
  return read_file(path);
}

// Reads the whole frame; answers true when everything it holds came back
// intact, false when the read failed somewhere (by false or an exception,
// which sets `raised`). Data that comes back must be exactly the written
// data.
bool read_whole_frame(const std::string& path, const Reference& ref, bool& wrong_data, bool& raised) {
  SimulationCacheFrame frame(path, 4);
  try {
    if (!frame.read_index()) return false;
  } catch (const Exception&) {
    raised = true;  // a damaged file: refused as a whole
    EXPECT_TRUE(frame.channel_names().empty());
    return false;
  }
  bool complete = frame.channel_names().size() == ref.grids.size();
  for (const std::string& name : frame.channel_names()) {
    MField f;
    try {
      f = frame.field(name);
    } catch (const Exception&) {
      raised = true;
      complete = false;
      continue;
    }
    if (!f.has_data()) {
      complete = false;
      continue;
    }
    auto it = ref.grids.find(name);
    if (it == ref.grids.end() || !same_voxel_bits(it->second, f.cpu())) wrong_data = true;
  }
  return complete;
}

}  // namespace

TEST(IoDamagedFile, TruncationAtEveryOffsetFailsCleanly) {
  vlx::set_parallel_max_threads(1);  // thousands of reads of tiny grids: parallel start-up would dominate
  TempDir dir;
  for (uint32_t codec : {3u, 4u, 5u}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    Reference ref;
    const std::vector<uint8_t> bytes = make_frame_file(dir.file("full.bcf"), codec, ref);
    bool dummy = false, raised = false;
    ASSERT_TRUE(read_whole_frame(dir.file("full.bcf"), ref, dummy, raised));
    std::set<size_t> boundaries = {12};
    {
      BinaryContainerFile f;
      ASSERT_TRUE(f.openInput(dir.file("full.bcf")));
      GridRecordHeader h;
      while (f.readFloatGrid(h)) boundaries.insert(size_t(f.tell()) + h.data_length + 4);
    }
    const std::string cut = dir.file("cut.bcf");
    for (size_t len = 0; len < bytes.size(); ++len) {
      write_file(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(len)));
      const size_t log0 = log_size();
      bool wrong = false, raised = false;
      const bool complete = read_whole_frame(cut, ref, wrong, raised);
      EXPECT_FALSE(wrong) << "garbage returned as data at length " << len;
      // Only the last record's trailer may be cut without losing anything.
      if (len + 4 < bytes.size()) {
        EXPECT_FALSE(complete) << "length " << len;
      }
      // A cut past the file header is reported (an error or a log line),
      // except where the file ends exactly between two records (a shorter,
      // valid file).
      if (!complete && len > 12 && !boundaries.count(len)) {
        EXPECT_TRUE(raised || log_size() > log0) << "silent failure at length " << len;
      }
    }
  }
}

// A flipped byte (every byte of the file, two masks) never crashes a read,
// and every record the flip cannot reach reads back bit for bit: those
// before it, and, when it lies in a record's data or trailer, every other
// record (a flipped header may lose the records after it).
TEST(IoDamagedFile, FlippedBytesNeverCrashAndIntactRecordsReadBack) {
  vlx::set_parallel_max_threads(1);  // thousands of reads of tiny grids: parallel start-up would dominate
  TempDir dir;
  for (uint32_t codec : {3u, 4u, 5u}) {
    SCOPED_TRACE("codec " + std::to_string(codec));
    Reference ref;
    const std::vector<uint8_t> bytes = make_frame_file(dir.file("full.bcf"), codec, ref);
    struct Span {
      std::string name;
      size_t begin, data, end;  // header, data, one past the trailer
    };
    std::vector<Span> spans;
    {
      BinaryContainerFile f;
      ASSERT_TRUE(f.openInput(dir.file("full.bcf")));
      GridRecordHeader h;
      size_t begin = 12;
      while (f.readFloatGrid(h)) {
        const size_t data = size_t(f.tell());
        spans.push_back({h.name, begin, data, data + h.data_length + 4});
        begin = spans.back().end;
      }
    }
    ASSERT_EQ(spans.size(), ref.grids.size());
    ASSERT_EQ(spans.back().end, bytes.size());
    const std::string bad = dir.file("flip.bcf");
    for (uint8_t mask : {uint8_t(0xFF), uint8_t(0x01)}) {
      for (size_t i = 0; i < bytes.size(); ++i) {
        std::vector<uint8_t> b = bytes;
        b[i] ^= mask;
        write_file(bad, b);
        const Span* hit = nullptr;
        for (const Span& s : spans)
          if (s.begin <= i && i < s.end) hit = &s;
        const bool in_body = hit && i >= hit->data;
        SimulationCacheFrame frame(bad, 4);
        try {
          frame.read_index();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "flip at " << i << ": " << e.what();
          continue;
        }
        for (const Span& s : spans) {
          if (!(s.end <= i || (in_body && &s != hit))) continue;
          SCOPED_TRACE("flip at " + std::to_string(i) + " of mask " + std::to_string(mask) + ", record " + s.name);
          ASSERT_TRUE(frame.has_channel(s.name));
          MField f;
          EXPECT_NO_THROW(f = frame.field(s.name));
          ASSERT_TRUE(f.has_data());
          EXPECT_TRUE(same_voxel_bits(ref.grids.at(s.name), f.cpu()));
        }
        // The flipped record itself may decode, raise or read as other
        // values (raw data carries no check); it must only not crash.
        if (hit && frame.has_channel(hit->name)) {
          try {
            (void)frame.field(hit->name);
          } catch (const Exception&) {
          }
        }
      }
    }
  }
}

TEST(IoDamagedFile, GarbagePredictiveAndRunLengthStreamsRaiseOrDecode) {
  std::mt19937 rng(42);
  FieldT<float> g(9, 5, 4);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> junk(rng() % 200);
    for (auto& c : junk) c = uint8_t(rng());
    try {
      decompress_predictive(junk.data(), junk.size(), g);
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find(kCorruptVoxelData), std::string::npos);
    }
    try {
      decompress_rle(junk.data(), junk.size(), g);
    } catch (const IOException& e) {
      EXPECT_NE(std::string(e.what()).find(kCorruptVoxelData), std::string::npos);
    }
  }
}

TEST(IoDamagedFile, EveryTruncatedPredictiveStreamIsReportedCorrupt) {
  FieldT<float> in(70, 3, 2);
  fill(in, Pattern::Smooth, 3);
  std::vector<uint8_t> buf;
  const size_t n = compress_predictive(in, buf);
  for (size_t len = 0; len < n; ++len) {
    FieldT<float> out(70, 3, 2);
    EXPECT_THROW(decompress_predictive(buf.data(), len, out), IOException) << "length " << len;
  }
}

namespace {

// The voxel box of channels as a plain loop over their offsets and sizes,
// in 64 bits: a face channel ends one voxel before its grid along its
// axis; a channel that is empty, or does not end inside the range of voxel
// indices, has no place in it. False when no channel has one.
struct Box64 {
  int64_t lo[3], hi[3];
};
bool reference_box(const std::vector<GridRecordHeader>& channels, Box64& box) {
  bool any = false;
  for (const GridRecordHeader& h : channels) {
    int64_t lo[3], hi[3];
    bool placed = true;
    for (int i = 0; i < 3; ++i) {
      lo[i] = h.offset[i];
      hi[i] = int64_t(h.offset[i]) + h.size[i] - 1 - (h.name == std::string("velocity.") + char('u' + i) ? 1 : 0);
      if (hi[i] < lo[i] || hi[i] < INT32_MIN || hi[i] > INT32_MAX) placed = false;
    }
    if (!placed) continue;
    for (int i = 0; i < 3; ++i) {
      box.lo[i] = any ? std::min(box.lo[i], lo[i]) : lo[i];
      box.hi[i] = any ? std::max(box.hi[i], hi[i]) : hi[i];
    }
    any = true;
  }
  return any;
}

void expect_box(SimulationCacheFrame& frame, const std::vector<GridRecordHeader>& channels) {
  Box64 expected{};
  const bool placed = reference_box(channels, expected);
  const AABBoxT<int, 3> box = frame.voxel_bounds();
  ASSERT_EQ(!box.empty(), placed);
  if (!placed) return;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(int64_t(box.min[i]), expected.lo[i]) << "axis " << i;
    EXPECT_EQ(int64_t(box.max[i]), expected.hi[i]) << "axis " << i;
  }
}

}  // namespace

// A crafted frame (found by the fuzz target of the container file) whose
// "velocity.u" channel begins at the lowest voxel index, so that its last
// voxel lies one before the range of voxel indices: the reader leaves it
// out of the box instead of overflowing, and the box is the one of the
// other channels.
TEST(IoDamagedFile, ACraftedChannelWhoseEndLeavesTheRangeOfVoxelIndicesIsLeftOutOfTheBox) {
  const std::string path = std::string(VLX_IO_TEST_DATA) + "voxel_bounds_overflow.bcf";
  std::vector<GridRecordHeader> headers;
  {
    BinaryContainerFile file;
    ASSERT_TRUE(file.openInput(path)) << path;
    GridRecordHeader h;
    while (file.readFloatGrid(h)) headers.push_back(h);
  }
  ASSERT_FALSE(headers.empty());
  bool crafted = false;
  for (const GridRecordHeader& h : headers)
    if (h.name == "velocity.u" && h.offset[0] == INT32_MIN) crafted = true;
  ASSERT_TRUE(crafted) << "the file no longer holds the crafted channel";
  SimulationCacheFrame frame(path, kCodecRle);
  ASSERT_TRUE(frame.read_index());
  expect_box(frame, headers);
}

// Channels written at the ends of the range of voxel indices beside an
// ordinary one: those whose last voxel still lies inside the range widen
// the box to it, the others are left out.
TEST(IoDamagedFile, ChannelsAtTheEndsOfTheVoxelIndicesWidenTheBoxOnlyWhileTheyEndInsideIt) {
  struct Case {
    const char* name;
    VectorT<int, 3> offset, size;
  };
  const Case cases[] = {
      {"velocity.u", {{INT32_MIN, 0, 0}}, {{1, 2, 2}}},      // ends one before the range
      {"velocity.v", {{0, INT32_MIN, 0}}, {{2, 1, 2}}},      // ends one before the range
      {"velocity.w", {{0, 0, INT32_MIN}}, {{1, 1, 2}}},      // ends at its first index
      {"density", {{INT32_MAX, 0, 0}}, {{2, 1, 1}}},         // ends one past the range
      {"density", {{INT32_MAX, 0, 0}}, {{1, 1, 1}}},         // ends at the last index
      {"fuel", {{INT32_MIN, INT32_MIN, 0}}, {{3, 1, 1}}},    // begins at the first index
      {"temperature", {{-1, 0, INT32_MAX - 1}}, {{1, 1, 3}}} // ends one past the range
  };
  TempDir dir;
  const double identity[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(c.offset[0]) + " " + std::to_string(c.offset[1]) +
                 " " + std::to_string(c.offset[2]));
    const std::string path = dir.file("edge" + std::to_string(n++) + ".bcf");
    std::vector<GridRecordHeader> channels(2);
    channels[0].name = "burn";
    channels[0].offset = {{0, 0, 0}};
    channels[0].size = {{2, 2, 2}};
    channels[1].name = c.name;
    channels[1].offset = c.offset;
    channels[1].size = c.size;
    {
      SimulationCacheFrame frame(path, kCodecRle);
      for (const GridRecordHeader& h : channels) {
        auto grid = std::make_shared<FieldT<float>>(h.size[0], h.size[1], h.size[2]);
        frame.add_channel(MField(grid), h.name, h.offset, identity);
      }
      ASSERT_GT(frame.write(), 12);
    }
    SimulationCacheFrame frame(path, kCodecRle);
    ASSERT_TRUE(frame.read_index());
    expect_box(frame, channels);
  }
}
