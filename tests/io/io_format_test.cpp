// Byte formats: the codecs' worked examples, the container file's layout,
// versions, legacy records and frame-time fields, and the frame time itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "Core/io/binary_container_file.h"
#include "Core/io/compression.h"
#include "Core/io/frame_time.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/exception.h"
#include "io/io_test_util.h"

using namespace vlx;
using namespace iotest;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the low byte first by shifting, so the result does not depend on the machine's byte
// order. A negative count cast to uint32_t comes out in two's complement: -3 gives FD FF FF FF.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void putf(Bytes& b, float f) { put32(b, bits_of(f)); }
// The cast to unsigned makes the shift of a negative value plain bit movement, so -1 becomes eight
// FF bytes, low byte first like put32.
void put64(Bytes& b, int64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(uint64_t(v) >> (8 * i)));
}
void putd(Bytes& b, double d) {
  // Copies the bits of the double rather than its value, so that what is stored is the exact IEEE
  // pattern.
  int64_t v;
  std::memcpy(&v, &d, 8);
  put64(b, v);
}

// The twelve bytes are ten characters, a zero byte and the version byte. Tests pass 0x86 for
// version 6 and 0x87 for version 7, or other values to have the file refused.
Bytes file_header(uint8_t version_byte) {
  Bytes b = {'k', 'o', 'r', 'v', 'e', 'l', ' ', 'b', 'c', 'f', 0, version_byte};
  return b;
}

// One record built by hand. v6 takes the name index, v7 the name.
struct RawRecord {
  // Must agree with the version byte of the file the record goes into, since it decides whether
  // append writes a one-byte index or a length and a name.
  int version = 7;
  std::string name = "density";
  uint8_t index = 2;
  // Codec 3 is raw data in padded rows, so the default 1 x 1 x 1 grid needs 64 floats, 256 bytes,
  // before its data decodes. Codec 0 takes the same voxel as 4 bytes.
  uint8_t codec = 3;
  // Two groups of four: the simulation time, then the frame time. Each is a time in seconds as
  // numerator and denominator, then the duration of one frame in seconds the same way, so 1, 3, 1,
  // 30 is frame 10 at 30 frames per second.
  int64_t times[8] = {0, 1, 1, 1, 0, 1, 1, 1};
  int32_t offset[3] = {0, 0, 0};
  int32_t size[3] = {1, 1, 1};
  Bytes data;
};

// Fields are written in file order, without padding. Without the name, a version 7 header takes 4
// + 4 + 1 + 64 + 12 + 12 + 128 = 225 bytes; a version 6 header takes 222, as one index byte
// replaces the name's length. Tests that check offsets or patch bytes rely on these sums.
void append(Bytes& b, const RawRecord& r) {
  put32(b, uint32_t(r.data.size()));
  if (r.version == 6) {
    b.push_back(r.index);
  } else {
    put32(b, uint32_t(r.name.size()));
    b.insert(b.end(), r.name.begin(), r.name.end());
  }
  b.push_back(r.codec);
  for (int64_t t : r.times) put64(b, t);
  for (int32_t v : r.offset) put32(b, uint32_t(v));
  for (int32_t v : r.size) put32(b, uint32_t(v));
  // Indices 0, 5, 10 and 15 are the diagonal of a 4 x 4 matrix, so this writes the identity as 16
  // doubles.
  for (int i = 0; i < 16; ++i) putd(b, (i % 5 == 0) ? 1.0 : 0.0);
  b.insert(b.end(), r.data.begin(), r.data.end());
  // The data length stands at both ends of the record, and both copies have to agree for a
  // well-formed record.
  put32(b, uint32_t(r.data.size()));
}

const double kIdentity16[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Writes a version-7 file of the one record and decodes the record into
// `g`; answers the error text, "" when it decoded.
std::string decode_single_record(const std::string& path, const RawRecord& r, FieldT<float>& g) {
  // The header is fixed at version 7, so `r.version` must be left at 7 or the fields after the
  // data length would be read at the wrong places.
  Bytes b = file_header(0x87);
  append(b, r);
  write_file(path, b);
  BinaryContainerFile f;
  if (!f.openInput(path)) return "not opened";
  GridRecordHeader h;
  // A refused header is reported by a false return with the reason in damage(), whereas a failure
  // to decode is thrown. The two end up as different texts here, so a test can tell them apart.
  if (!f.readFloatGrid(h)) return "header refused: " + f.damage();
  // After the header is read the file stands at the first data byte, and that position is what the
  // decoding overload takes.
  const int64_t off = f.tell();
  return error_of([&] { f.readFloatGrid(off, h, g); });
}

}  // namespace

// --- codecs ---------------------------------------------------------------

TEST(IoCodecFormat, PredictiveWorkedExamples) {
  struct Case {
    float value;
    Bytes bytes;
  } cases[] = {
      {0.0f, {0x7E, 0x0F, 0x81, 0xF0}},
      {1.0f, {0xF4, 0x2F, 0x0F, 0xAF, 0x44, 0x00, 0x00, 0x00}},
  };
  for (const auto& c : cases) {
    FieldT<float> g(1, 1, 1);
    g(0, 0, 0) = c.value;
    Bytes buf;
    const size_t n = compress_predictive(g, buf);
    // The encoder may leave the buffer larger than the stream, so only the first n bytes it
    // reports are compared.
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + long(n)), c.bytes) << c.value;
    FieldT<float> out(1, 1, 1);
    // Preset to a value neither case expects, so a decoder that writes nothing cannot pass, not
    // even in the case of 0.0.
    out(0, 0, 0) = -7.0f;
    decompress_predictive(c.bytes.data(), c.bytes.size(), out);
    EXPECT_EQ(bits_of(out(0, 0, 0)), bits_of(c.value));
  }
}

TEST(IoCodecFormat, PredictiveStreamStartingWithFFFFIsCorrupt) {
  // Eight bytes are more than the four a single 0.0 takes, so it is the leading FF FF that is
  // refused and not a lack of input.
  const Bytes bad = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  FieldT<float> out(1, 1, 1);
  const std::string err = error_of([&] { decompress_predictive(bad.data(), bad.size(), out); });
  EXPECT_NE(err.find("IOException"), std::string::npos);
  EXPECT_NE(err.find(kCorruptVoxelData), std::string::npos);
}

TEST(IoCodecFormat, RunLengthStreams) {
  // Each grid has nx = 64 or less, ny = nz = 1; the stream covers 64 values.
  struct Case {
    const char* what;
    std::vector<float> values;  // the 64 padded values
    Bytes expected;
  };
  // A block of literals is a positive count followed by that many floats.
  auto lit = [](Bytes& b, std::initializer_list<float> v) {
    put32(b, uint32_t(v.size()));
    for (float f : v) putf(b, f);
  };
  // A run is a negative count followed by the one value it repeats, eight bytes whatever its
  // length.
  auto run = [](Bytes& b, int n, float v) {
    put32(b, uint32_t(-n));
    putf(b, v);
  };
  std::vector<Case> cases;
  {
    Case c{"all zero", std::vector<float>(64, 0.0f), {}};
    run(c.expected, 64, 0.0f);
    cases.push_back(c);
  }
  {
    Case c{"1 1 2 2 2 3 then padding", {1, 1, 2, 2, 2, 3}, {}};
    // The 58 values after the first six stand for row padding. The codec covers whole padded rows,
    // so they are encoded as well, here as one run.
    c.values.resize(64, 9.0f);
    // Two equal values with more data after them stay literal, while the three 2s that follow are
    // enough to make a run.
    lit(c.expected, {1, 1});
    run(c.expected, 3, 2);
    lit(c.expected, {3});
    run(c.expected, 58, 9);
    cases.push_back(c);
  }
  {
    Case c{"inner pair literal, final pair a run", {}, {}};
    // The pair of 100s lies inside the literals. Writing it as a run would take 8 bytes and then 4
    // more for the count of a new literal block, against 8 bytes as literals, so one block of 62
    // is expected.
    for (int i = 0; i < 62; ++i) c.values.push_back(i == 3 || i == 4 ? 100.0f : float(i));
    c.values.push_back(5);
    c.values.push_back(5);
    put32(c.expected, 62);
    for (int i = 0; i < 62; ++i) putf(c.expected, c.values[size_t(i)]);
    // At the very end no literal block has to be reopened, so the last pair costs 8 bytes either
    // way, and the encoder is expected to write it as a run.
    run(c.expected, 2, 5);
    cases.push_back(c);
  }
  {
    // A NaN is unequal to itself, so equal bits must not be taken for a run here. An encoder
    // comparing bit patterns alone would write one block of 8 bytes instead of 64 literals.
    Case c{"NaN run stays literal", std::vector<float>(64, float_of(0x7FC01234u)), {}};
    put32(c.expected, 64);
    for (int i = 0; i < 64; ++i) put32(c.expected, 0x7FC01234u);
    cases.push_back(c);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FieldT<float> g(64, 1, 1);
    std::memcpy(g.data(), c.values.data(), 4 * 64);
    Bytes buf;
    const size_t n = compress_rle(g, buf);
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + long(n)), c.expected);
    FieldT<float> out(64, 1, 1);
    EXPECT_EQ(decompress_rle(c.expected.data(), c.expected.size(), out), 64u);
    // Compared as bytes, since a float comparison would fail on the NaN case even when each bit
    // came back.
    EXPECT_EQ(0, std::memcmp(out.data(), g.data(), 4 * 64));
  }
}

TEST(IoCodecFormat, RunLengthKeepsNegativeZeroApartFromPositiveZero) {
  FieldT<float> g(64, 1, 1);
  // Sixteen groups of four with alternating sign. Each group is long enough for a run, and as
  // -0.0f == 0.0f holds, an encoder that compared by value alone would merge them all into one run
  // and lose the signs.
  for (int i = 0; i < 64; ++i) g(i, 0, 0) = (i / 4) % 2 ? -0.0f : 0.0f;
  Bytes buf;
  const size_t n = compress_rle(g, buf);
  FieldT<float> out(64, 1, 1);
  decompress_rle(buf.data(), n, out);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(std::signbit(out(i, 0, 0)), std::signbit(g(i, 0, 0))) << i;
}

TEST(IoCodecFormat, RunLengthDecoderEdgeCases) {
  struct Case {
    const char* what;
    Bytes stream;
    bool corrupt;
    // The number of values the decoder returns; it has no meaning for the corrupt cases, which
    // throw.
    size_t decoded;
  };
  std::vector<Case> cases;
  {
    Bytes b;
    put32(b, 0);
    put32(b, uint32_t(-64));
    putf(b, 2.0f);
    cases.push_back({"zero count skipped", b, false, 64});
  }
  {
    Bytes b;
    put32(b, 2);
    putf(b, 1);
    putf(b, 1);
    // Input that stops exactly between two blocks is no error for the decoder itself: it returns 2
    // and leaves the rest to its caller. A record that falls short in this way is refused, as
    // RecordsAreCheckedAgainstWhatTheirBytesCanHold shows.
    cases.push_back({"input ends early", b, false, 2});
  }
  {
    Bytes b;
    put32(b, uint32_t(-65));
    putf(b, 1);
    cases.push_back({"run past the grid", b, true, 0});
  }
  {
    Bytes b;
    put32(b, 65);
    // All 65 values are present, so it is the size of the grid that stops the decoder and not the
    // end of the input.
    for (int i = 0; i < 65; ++i) putf(b, 1);
    cases.push_back({"literals past the grid", b, true, 0});
  }
  {
    Bytes b;
    put32(b, 3);
    putf(b, 1);
    cases.push_back({"literals beyond the input", b, true, 0});
  }
  {
    Bytes b;
    put32(b, uint32_t(-3));
    b.push_back(0);
    cases.push_back({"run block cut short", b, true, 0});
  }
  {
    Bytes b;
    put32(b, 1);
    putf(b, 1);
    b.push_back(0);
    b.push_back(0);
    // Two bytes are left where a four-byte count should start. Unlike an end between blocks, this
    // is corrupt while the output is not yet full.
    cases.push_back({"partial block count", b, true, 0});
  }
  {
    Bytes b;
    put32(b, uint32_t(-64));
    putf(b, 2.0f);
    put32(b, 1000);  // a block that would overflow, after the output is full
    b.push_back(7);
    cases.push_back({"input after a full output ignored", b, false, 64});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FieldT<float> out(64, 1, 1);
    // The marker shows which values the decoder left alone: from `decoded` on, each must still be
    // -1.
    for (int i = 0; i < 64; ++i) out(i, 0, 0) = -1.0f;
    if (c.corrupt) {
      const std::string err = error_of([&] { decompress_rle(c.stream.data(), c.stream.size(), out); });
      EXPECT_NE(err.find(kCorruptVoxelData), std::string::npos);
    } else {
      EXPECT_EQ(decompress_rle(c.stream.data(), c.stream.size(), out), c.decoded);
      for (size_t i = c.decoded; i < 64; ++i) EXPECT_EQ(out(int(i), 0, 0), -1.0f);
    }
  }
}

// --- frame time -------------------------------------------------------------

TEST(IoFrameTime, MakeFrameTime) {
  struct Case {
    Rational time, rate;
    int64_t frame;
    Rational fraction;
  } cases[] = {
      {{7, 2}, {2, 1}, 7, {0, 1}},
      {{-1, 4}, {1, 1}, -1, {3, 4}},
      {{0, 1}, {30000, 1001}, 0, {0, 1}},
      {{1, 48}, {24, 1}, 0, {1, 2}},
      {{-1, 48}, {24, 1}, -1, {1, 2}},
      {{-5, 2}, {1, 1}, -3, {1, 2}},
  };
  for (const auto& c : cases) {
    const FrameTime t = make_frame_time(c.time, c.rate);
    EXPECT_EQ(t.frame, c.frame) << c.time.num << "/" << c.time.den;
    EXPECT_EQ(t.fraction, c.fraction) << c.time.num << "/" << c.time.den;
    EXPECT_EQ(t.rate, c.rate);
  }
}

// --- container file ---------------------------------------------------------

TEST(IoContainerFile, NewFileIsTheTwelveHeaderBytes) {
  TempDir dir;
  const std::string p = dir.file("a.bcf");
  {
    // The inner scope ends before the file is read back, so the writer has been closed by its
    // destructor.
    BinaryContainerFile f;
    EXPECT_TRUE(f.create(p));
  }
  EXPECT_EQ(read_file(p), file_header(0x87));
}

TEST(IoContainerFile, EmptyGridHasZeroLengthRecord) {
  TempDir dir;
  const std::string p = dir.file("a.bcf");
  {
    BinaryContainerFile f;
    f.create(p);
    FieldT<float> empty(4, 0, 3);
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    f.addFloatGrid("fuel", 4, FrameTime(), FrameTime(), {{0, 0, 0}}, m, empty);
  }
  const Bytes b = read_file(p);
  // The header of 12 bytes, 225 bytes of fixed record fields, 4 for the name "fuel", no data, and
  // 4 for the closing length.
  ASSERT_EQ(b.size(), 12u + 225 + 4 + 4);
  EXPECT_EQ(b[12], 0);  // L = 0
  EXPECT_EQ(Bytes(b.end() - 4, b.end()), Bytes(4, 0));
  BinaryContainerFile f;
  ASSERT_TRUE(f.openInput(p));
  GridRecordHeader h;
  ASSERT_TRUE(f.readFloatGrid(h));
  EXPECT_EQ(h.name, "fuel");
  EXPECT_EQ(h.size[1], 0);
  FieldT<float> g;
  f.readFloatGrid(f.tell(), h, g);
  EXPECT_EQ(g.voxel_count(), 0u);
  // With no data to skip, the next header would start right after the closing length; the file
  // ends there, so false means no further record.
  EXPECT_FALSE(f.readFloatGrid(h));
}

TEST(IoContainerFile, HeaderVersions) {
  TempDir dir;
  struct Case {
    Bytes header;
    bool ok;
    int version;
  } cases[] = {
      {file_header(0x86), true, 6},
      {file_header(0x87), true, 7},
      {file_header(0x05), false, 0},
      {file_header(0x85), false, 0},
      {file_header(0x88), false, 0},
      {{'k', 'o', 'r', 'v', 'e', 'l', ' ', 'b', 'c', 'f', 1, 0x87}, false, 0},
      {{'k', 'o', 'r', 'v', 'e', 'l'}, false, 0},
  };
  const std::string p = dir.file("v.bcf");
  for (const auto& c : cases) {
    write_file(p, c.header);
    BinaryContainerFile f;
    EXPECT_EQ(f.openInput(p), c.ok) << int(c.header.back());
    if (c.ok) {
      EXPECT_EQ(f.version(), c.version);
    }
  }
  BinaryContainerFile f;
  // A missing file is answered with false like a foreign header, without an exception.
  EXPECT_FALSE(f.openInput(dir.file("missing.bcf")));
}

// A legacy record with a name index outside the table names no channel: it
// is left out, it never takes the previous record's name, and the records
// after it are read on.
TEST(IoContainerFile, LegacyNameIndexAndUnknownIndexLeftOut) {
  TempDir dir;
  const std::string p = dir.file("v6.bcf");
  Bytes b = file_header(0x86);
  RawRecord r;
  r.version = 6;
  r.index = 28;
  r.codec = 0;
  putf(r.data, 4.5f);
  append(b, r);
  r.index = 36;
  // The record is reused, so its data must be cleared first; otherwise codec 0 would get 8 bytes
  // for its one voxel.
  r.data.clear();
  putf(r.data, -1.0f);
  append(b, r);
  r.index = 4;
  r.data.clear();
  putf(r.data, 7.0f);
  append(b, r);
  write_file(p, b);

  BinaryContainerFile f;
  ASSERT_TRUE(f.openInput(p));
  GridRecordHeader h;
  ASSERT_TRUE(f.readFloatGrid(h));
  EXPECT_EQ(h.name, "divergence");
  EXPECT_TRUE(f.record_check().damage.empty());
  const int64_t off = f.tell();
  // A version 6 header has the same length for each channel, 222 bytes, so the data of the first
  // record starts at byte 234.
  EXPECT_EQ(off, 12 + 222);
  // The header of the unnamed record is still read successfully. False here would end the caller's
  // loop and lose "fuel" behind it.
  ASSERT_TRUE(f.readFloatGrid(h));
  EXPECT_FALSE(f.record_check().named);
  EXPECT_NE(h.name, "divergence");
  EXPECT_NE(f.record_check().damage.find("unknown channel name index 36"), std::string::npos)
      << f.record_check().damage;
  ASSERT_TRUE(f.readFloatGrid(h));
  EXPECT_EQ(h.name, "fuel");
  EXPECT_FALSE(f.readFloatGrid(h));
  // The unknown index is told in record_check(), which belongs to the record just read, and not in
  // damage(), which speaks for the file.
  EXPECT_TRUE(f.damage().empty());

  SimulationCacheFrame frame(p, 4);
  ASSERT_TRUE(frame.read_index());
  EXPECT_EQ(frame.channel_names(), (std::vector<std::string>{"divergence", "fuel"}));
  EXPECT_NE(frame.damage().find("unknown channel name index 36"), std::string::npos) << frame.damage();
  EXPECT_EQ(frame.field("divergence").cpu()(0, 0, 0), 4.5f);
  EXPECT_EQ(frame.field("fuel").cpu()(0, 0, 0), 7.0f);
}

TEST(IoContainerFile, FrameTimeFields) {
  TempDir dir;
  const std::string p = dir.file("t.bcf");
  FrameTime t;
  t.frame = 10;
  t.rate = Rational(30, 1);
  {
    BinaryContainerFile f;
    f.create(p);
    FieldT<float> g(1, 1, 1);
    g(0, 0, 0) = 1;
    double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    f.addFloatGrid("d", 3, t, t, {{0, 0, 0}}, m, g);
  }
  const Bytes b = read_file(p);
  // sim time at 12 + 4 (L) + 4 (name length) + 1 (name) + 1 (codec)
  Bytes expect;
  // Frame 10 at 30 fps is 1/3 s, stored in lowest terms, followed by the frame duration 1/30 s
  // rather than the rate.
  put64(expect, 1);
  put64(expect, 3);
  put64(expect, 1);
  put64(expect, 30);
  EXPECT_EQ(Bytes(b.begin() + 22, b.begin() + 54), expect);

  struct Case {
    int64_t v[4];
    int64_t frame;
    Rational fraction, rate;
  } cases[] = {
      {{1, 3, 1, 30}, 10, {0, 1}, {30, 1}},
      {{1, 48, 1, 24}, 0, {1, 2}, {24, 1}},
      {{-1, 48, 1, 24}, -1, {1, 2}, {24, 1}},
      {{2, 4, 2, 48}, 12, {0, 1}, {24, 1}},
  };
  for (const auto& c : cases) {
    Bytes f = file_header(0x87);
    RawRecord r;
    for (int i = 0; i < 4; ++i) r.times[i] = r.times[4 + i] = c.v[i];
    putf(r.data, 0.f);
    // Codec 3 holds the whole padded row, so the single voxel is followed by 63 zero floats.
    r.data.resize(4 * 64);
    append(f, r);
    write_file(p, f);
    BinaryContainerFile in;
    ASSERT_TRUE(in.openInput(p));
    GridRecordHeader h;
    ASSERT_TRUE(in.readFloatGrid(h));
    EXPECT_EQ(h.sim_time.frame, c.frame);
    EXPECT_EQ(h.sim_time.fraction, c.fraction);
    EXPECT_EQ(h.sim_time.rate, c.rate);
    EXPECT_EQ(h.frame_time, h.sim_time);
  }
}

TEST(IoContainerFile, FrameTimesRoundTripExactly) {
  TempDir dir;
  const std::string p = dir.file("t.bcf");
  // Fields of 2^31 and more: substeps near frame 10000 at 30000/1001 fps,
  // and positions far beyond, up to what the 64-bit fields hold.
  const FrameTime times[] = {
      {0, {0, 1}, {1, 1}},         {-7, {3, 5}, {24, 1}},   {123456, {1, 7}, {30000, 1001}},
      {5, {0, 1}, {25, 2}},        {-1, {1, 2}, {24, 1}},   {10000, {3, 1000}, {30000, 1001}},
      {int64_t(1) << 40, {0, 1}, {30000, 1001}},            {-(int64_t(1) << 50), {1, 3}, {24, 1}},
      {INT64_MAX / 2, {0, 1}, {1, 1}},                      {0, {1, INT64_MAX}, {1, 1}},
  };
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  {
    BinaryContainerFile f;
    f.create(p);
    FieldT<float> g(2, 1, 1);
    for (const auto& t : times) f.addFloatGrid("x", 4, t, t, {{0, 0, 0}}, m, g);
  }
  BinaryContainerFile f;
  ASSERT_TRUE(f.openInput(p));
  GridRecordHeader h;
  for (const auto& t : times) {
    ASSERT_TRUE(f.readFloatGrid(h));
    EXPECT_EQ(h.sim_time, t) << t.frame;
  }
}

TEST(IoContainerFile, FrameTimesBeyondTheFieldsAreRefused) {
  TempDir dir;
  const std::string p = dir.file("t.bcf");
  FieldT<float> g(2, 1, 1);
  {
    // Half a frame per second: the time in seconds overflows 64 bits.
    BinaryContainerFile f;
    f.create(p);
    // At 1/2 fps a frame lasts 2 s, so the stored time would be 2 x INT64_MAX seconds.
    const FrameTime t{INT64_MAX, {0, 1}, {1, 2}};
    EXPECT_NE(error_of([&] { f.addFloatGrid("x", 4, t, t, {{0, 0, 0}}, kIdentity16, g); })
                  .find("frame time out of range"),
              std::string::npos);
  }
  EXPECT_EQ(read_file(p).size(), 12u);  // nothing of the record written
  // Fields whose frame position does not fit 64 bits: the header is read
  // whole and said to be damaged, its times are left unset, and its data
  // still decodes.
  RawRecord r;
  const int64_t v[4] = {INT64_MAX, 1, 1, INT64_MAX};  // INT64_MAX s at INT64_MAX fps
  // The last four fields keep their defaults, so the simulation time alone is out of range.
  for (int i = 0; i < 4; ++i) r.times[i] = v[i];
  r.data.assign(4 * 64, 0);
  Bytes b = file_header(0x87);
  append(b, r);
  write_file(p, b);
  BinaryContainerFile f;
  ASSERT_TRUE(f.openInput(p));
  GridRecordHeader h;
  ASSERT_TRUE(f.readFloatGrid(h));
  EXPECT_FALSE(f.record_check().timed);
  EXPECT_NE(f.record_check().damage.find("frame time out of range"), std::string::npos) << f.record_check().damage;
  EXPECT_EQ(h.sim_time, FrameTime());
  const int64_t off = f.tell();
  // The grid passed in was 2 x 1 x 1 and the record is 1 x 1 x 1; decoding takes its size from the
  // header.
  EXPECT_EQ(error_of([&] { f.readFloatGrid(off, h, g); }), "");
}

TEST(IoContainerFile, GridSizesOfRecordHeaders) {
  const struct {
    int32_t nx, ny, nz;
    bool valid;
  } cases[] = {
      {5, 0, 2, true},                        // empty grids of any size
      {1 << 30, 1 << 17, 0, true},
      {64, 1 << 12, (1 << 13) - 1, true},     // below 2^31 padded values
      {64, 1 << 12, 1 << 13, false},          // 2^31
      {1 << 30, 1 << 17, 1 << 17, false},     // 2^64: wraps to 0 in 64 bits
      {INT32_MAX, 0, 5, false},               // a row stride no grid can have
      {-1, 1, 1, false},
  };
  for (const auto& c : cases) {
    GridRecordHeader h;
    h.size = {{c.nx, c.ny, c.nz}};
    EXPECT_EQ(error_of([&] { BinaryContainerFile::check_record(h); }).empty(), c.valid)
        << c.nx << " x " << c.ny << " x " << c.nz;
  }
}

// Records whose header announces grids that their data cannot encode: no
// reader may loop over or allocate for what the bytes cannot hold.
TEST(IoContainerFile, RecordsAreCheckedAgainstWhatTheirBytesCanHold) {
  TempDir dir;
  const std::string p = dir.file("r.bcf");
  const int32_t huge = INT32_MAX;
  Bytes rle_with_tail;  // a full 64-value run, then bytes past the output
  put32(rle_with_tail, uint32_t(-64));
  putf(rle_with_tail, 2.5f);
  put32(rle_with_tail, 77);
  rle_with_tail.push_back(1);
  Bytes short_rle;  // 63 of 64 values
  put32(short_rle, uint32_t(-63));
  putf(short_rle, 2.5f);
  // About 2 KB of a whole predictive stream of 1 x 7 x 70 voxels: few enough
  // bytes for the values of 1 x 7 x 524291 by their count alone, whose
  // padded rows take 940 MB.
  FieldT<float> small(1, 7, 70);
  fill(small, Pattern::RandomBits, 5);
  Bytes short_predictive;
  // The encoder grows the buffer as it needs and returns the stream's length; the resize then cuts
  // off the unused end.
  short_predictive.resize(compress_predictive(small, short_predictive));
  ASSERT_GT(short_predictive.size(), 1500u);
  ASSERT_LT(short_predictive.size(), 2500u);
  struct Case {
    const char* what;
    uint8_t codec;
    int32_t nx, ny, nz;
    Bytes data;
    bool corrupt;
  } cases[] = {
      {"raw rows of no voxels", 0, 0, huge, huge, {}, false},
      {"run-length rows of no voxels", 1, 0, huge, huge, {}, false},
      {"predictive, more values than 8 bytes hold", 5, 1, 8 * 5677 + 1, 1, Bytes(8, 0), true},
      {"legacy predictive, the same", 2, 1, 8 * 5677 + 1, 1, Bytes(8, 0), true},
      {"predictive, shorter than its flush", 5, 1, 1, 1, Bytes(3, 0), true},
      {"predictive, a stream that ends long before its voxels", 5, 1, 7, 524291, short_predictive, true},
      {"legacy predictive, the same", 2, 1, 7, 524291, short_predictive, true},
      {"run-length with bytes after its output", 4, 10, 1, 1, rle_with_tail, false},
      {"run-length one value short", 4, 10, 1, 1, short_rle, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawRecord r;
    r.codec = c.codec;
    r.size[0] = c.nx;
    r.size[1] = c.ny;
    r.size[2] = c.nz;
    r.data = c.data;
    FieldT<float> g;
    const std::string err = decode_single_record(p, r, g);
    if (c.corrupt) {
      EXPECT_NE(err.find(kCorruptVoxelData), std::string::npos) << err;
      // The field starts out empty, so a capacity of 0 proves that the refusal came before any
      // memory was taken for the announced size.
      EXPECT_EQ(g.capacity(), 0u) << "allocated before the check";
    } else {
      EXPECT_EQ(err, "");
      EXPECT_EQ(g.nx(), c.nx);
      EXPECT_EQ(g.ny(), c.ny);
      if (g.nx() > 0) {
        for (int x = 0; x < 10; ++x) EXPECT_EQ(g(x, 0, 0), 2.5f);
      }
    }
  }
}

TEST(IoContainerFile, RecordErrors) {
  TempDir dir;
  const std::string p = dir.file("e.bcf");
  struct Case {
    const char* what;
    uint8_t codec;
    size_t data_bytes;
    const char* message;
  } cases[] = {
      {"raw length mismatch", 0, 8, "BCF: invalid raw grid size"},
      {"padded raw length mismatch", 3, 4, "BCF: invalid raw grid size"},
      {"codec 6", 6, 4, "Unknown codec"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RawRecord r;
    r.codec = c.codec;
    r.data.assign(c.data_bytes, 0);
    FieldT<float> g;
    EXPECT_NE(decode_single_record(p, r, g).find(c.message), std::string::npos);
  }
}

// A record whose name runs past the end of its file is damage, told in the
// error's own words with the file named: the place in the source that
// raised the error is no part of a text the user is shown.
TEST(IoContainerFile, ANameBeyondTheFilesEndIsDamageToldInTheErrorsOwnWords) {
  TempDir dir;
  const std::string p = dir.file("n.bcf");
  Bytes b = file_header(0x87);
  RawRecord r;
  r.data.assign(4, 0);
  append(b, r);
  // The name's length follows the data length of the record at byte 12.
  const uint32_t too_long = 0x7f000000u;
  // Overwrites bytes 16 to 19 in place, low byte first as put32 writes them; the rest of the
  // record stays well formed.
  for (int i = 0; i < 4; ++i) b[16 + size_t(i)] = uint8_t(too_long >> (8 * i));
  write_file(p, b);
  BinaryContainerFile f;
  ASSERT_TRUE(f.openInput(p));
  GridRecordHeader h;
  // A header that cannot be read gives false just as the end of the file does, so a caller has to
  // look at damage() to tell the two apart.
  EXPECT_FALSE(f.readFloatGrid(h));
  EXPECT_EQ(f.damage(), "record at byte 12: BCF: invalid name length in " + p);
}

TEST(IoContainerFile, LegacyCodecsAreReLaidIntoPaddedRows) {
  TempDir dir;
  const std::string p = dir.file("l.bcf");
  // 3 x 2 x 2 values 0..11 in unpadded rows.
  RawRecord raw;
  raw.codec = 0;
  raw.size[0] = 3;
  raw.size[1] = 2;
  raw.size[2] = 2;
  for (int i = 0; i < 12; ++i) putf(raw.data, float(i));
  RawRecord rle = raw;
  rle.codec = 1;
  rle.name = "rle";
  rle.data.clear();
  // The blocks of 4 and 8 values do not match the rows of 3, so the decoder has to carry a block
  // over from one row to the next while it skips the padding.
  put32(rle.data, 4);
  for (int i = 0; i < 4; ++i) putf(rle.data, float(i));
  put32(rle.data, 8);
  for (int i = 4; i < 12; ++i) putf(rle.data, float(i));
  // Codec 2 is the predictive stream of codec 5.
  FieldT<float> src(3, 2, 2);
  // x runs fastest, then y, then z: value 7 belongs at (1, 0, 1).
  for (int i = 0; i < 12; ++i) src(i % 3, (i / 3) % 2, i / 6) = float(i);
  Bytes pred;
  const size_t n = compress_predictive(src, pred);
  RawRecord legacy = raw;
  legacy.codec = 2;
  legacy.data.assign(pred.begin(), pred.begin() + long(n));
  Bytes b = file_header(0x87);
  append(b, raw);
  append(b, rle);
  append(b, legacy);
  write_file(p, b);
  BinaryContainerFile f;
  ASSERT_TRUE(f.openInput(p));
  GridRecordHeader h;
  for (int rec = 0; rec < 3; ++rec) {
    ASSERT_TRUE(f.readFloatGrid(h));
    // The data is decoded through a second reader, so `f` keeps its place in the sequence of
    // headers.
    BinaryContainerFile g2;
    ASSERT_TRUE(g2.openInput(p));
    FieldT<float> g;
    g2.readFloatGrid(f.tell(), h, g);
    ASSERT_EQ(g.stride(), 64);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(g(i % 3, (i / 3) % 2, i / 6), float(i)) << "record " << rec;
  }
}

TEST(IoContainerFile, WriterErrors) {
  TempDir dir;
  const std::string p = dir.file("w.bcf");
  double m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  FieldT<float> g(2, 2, 2);
  BinaryContainerFile f;
  EXPECT_NE(error_of([&] { f.addFloatGrid("a", 4, {}, {}, {{0, 0, 0}}, m, g); })
                .find("Failed to add float grid. No file opened for writing"),
            std::string::npos);
  f.create(p);
  EXPECT_NE(error_of([&] { f.addFloatGrid("", 4, {}, {}, {{0, 0, 0}}, m, g); }).find("Invalid grid name"),
            std::string::npos);
  // A record longer than the 32-bit length field is refused, nothing written.
  const uint8_t byte = 0;
  EXPECT_NE(error_of([&] {
              // There is just one byte behind the pointer, so the length must be refused before
              // any data is read.
              f.addFloatGrid("big", 3, {}, {}, {{0, 0, 0}}, m, {{1, 1, 1}}, &byte, uint64_t(1) << 32);
            }).find("too long"),
            std::string::npos);
  f.close();
  // Covers the empty name as well: neither refused call may leave part of a record after the
  // header.
  EXPECT_EQ(read_file(p).size(), 12u);
  BinaryContainerFile r;
  ASSERT_TRUE(r.openInput(p));
  // Opening a file for reading does not make it writable, so this gives the same error as a file
  // that was never opened.
  EXPECT_NE(error_of([&] { r.addFloatGrid("a", 4, {}, {}, {{0, 0, 0}}, m, g); })
                .find("Failed to add float grid. No file opened for writing"),
            std::string::npos);
  GridRecordHeader h;
  BinaryContainerFile closed;
  EXPECT_NE(error_of([&] { closed.readFloatGrid(h); }).find("No file opened for reading"), std::string::npos);
}

TEST(IoContainerFile, PredictiveBufferGrowsForIncompressibleGrids) {
  // Random bits cost more than four bytes per value in the predictive
  // stream; the encoder must grow its buffer rather than overrun it.
  FieldT<float> g(200, 20, 5);
  fill(g, Pattern::RandomBits, 5);
  Bytes buf;
  const size_t n = compress_predictive(g, buf);
  // 20000 voxels have to take more than 80000 bytes, or the test would not reach the case it is
  // meant for.
  EXPECT_GT(n, 4 * g.voxel_count());
  EXPECT_LE(n, buf.size());
  FieldT<float> out(200, 20, 5);
  decompress_predictive(buf.data(), n, out);
  // Random bits include NaN patterns, so the voxels are compared by their bits.
  EXPECT_TRUE(same_voxel_bits(g, out));
}
