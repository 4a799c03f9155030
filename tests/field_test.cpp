/*
 * Checks how the grid lays out and manages its storage, how its shifted copy treats cells that
 * have no source, and what write_raw puts in a file. Tests build their own grids, so none depends
 * on what another did. fill_pattern gives cells values computed from their indices, which lets the
 * copy and dump tests work out the expected number from coordinates alone. The raw dump tests also
 * share a fixture that makes a fresh folder before each test and removes it afterwards.
 */
#include <gtest/gtest.h>

#include "Core/math/field.h"
#include "support/failing_write.h"

using vlx::FieldT;

TEST(FieldResize, StrideRuleAndCapacity) {
  struct Case {
    int nx, ny, nz, stride;
    size_t capacity;
  };
  // A width of 65 rounds up to a stride of 128, so 65x2x3 needs 128 * 2 * 3 = 768 elements. A grid
  // without cells has neither stride nor capacity.
  const Case cases[] = {{0, 5, 5, 0, 0}, {-3, 2, 2, 0, 0}, {1, 1, 1, 64, 64}, {65, 2, 3, 128, 768}};
  for (const Case& c : cases) {
    FieldT<float> f;
    f.resize(c.nx, c.ny, c.nz);
    EXPECT_EQ(f.stride(), c.stride) << c.nx;
    EXPECT_EQ(f.capacity(), c.capacity) << c.nx;
    EXPECT_EQ(f.nx(), c.nx < 0 ? 0 : c.nx);
  }
}

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <vector>

#include "Core/math/ray.h"
#include "Core/math/vector.h"

namespace {

// A 64-byte element with the renderer's ray record size; its grids are
// zero-filled when storage is obtained.
struct FakeRay {
  double v[8];
};

// Fills a grid with values that name their cell.
void fill_pattern(FieldT<float>& f) {
  // Values are unique while x and y stay below 100, and small whole numbers are exact in float, so
  // tests can compare with ==. Cell (3, 2, 1) holds 10203. Padding is not written.
  for (int z = 0; z < f.nz(); ++z)
    for (int y = 0; y < f.ny(); ++y)
      for (int x = 0; x < f.nx(); ++x) f(x, y, z) = float(x + 100 * y + 10000 * z);
}

}  // namespace

// Has to stand before the first use of FieldT<FakeRay>, because a trait may not be specialized
// after it was instantiated.
template <>
struct vlx::field_zero_fill<FakeRay> {
  static constexpr bool value = true;
};

TEST(FieldResize, NewGridIsEmptyAndNegativeDimsAreZero) {
  FieldT<float> f;
  EXPECT_EQ(f.data(), nullptr);
  EXPECT_EQ(f.allocation(), nullptr);
  EXPECT_EQ(f.capacity(), 0u);
  f.resize(0, 5, 5);
  EXPECT_EQ(f.allocation(), nullptr);
  f.resize(-3, 2, 2);
  EXPECT_EQ(f.nx(), 0);
  // The other dimensions keep their values even though the grid holds no cells.
  EXPECT_EQ(f.ny(), 2);
  EXPECT_EQ(f.allocation(), nullptr);
}

TEST(FieldResize, AlignmentOfDataAndRows) {
  FieldT<float> f;
  f.resize(1, 1, 1);
  ASSERT_NE(f.allocation(), nullptr);
  const auto d = reinterpret_cast<uintptr_t>(f.data());
  const auto a = reinterpret_cast<uintptr_t>(f.allocation());
  EXPECT_EQ(d % 16, 0u);
  EXPECT_GE(d, a);
  EXPECT_LT(d - a, 16u);  // within the 4 spare floats
  f.resize(65, 3, 2);
  const auto d65 = reinterpret_cast<uintptr_t>(f.data());
  EXPECT_EQ(d65 % 16, 0u);
  // Rows are measured from the start of the data, which itself is only checked for 16-byte
  // alignment. A stride of 128 floats puts rows 512 bytes apart.
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ((reinterpret_cast<uintptr_t>(f.row(y, z)) - d65) % 256, 0u);
}

TEST(FieldResize, BufferOnlyGrows) {
  FieldT<float> f;
  f.resize(64, 64, 64);
  EXPECT_EQ(f.capacity(), size_t(64) * 64 * 64);
  f.resize(100, 64, 64);
  EXPECT_EQ(f.stride(), 128);
  EXPECT_EQ(f.capacity(), size_t(128) * 64 * 64);
  // Taken after the growth, so the later comparison shows that shrinking neither frees nor moves
  // the buffer; only the stride follows the new width.
  float* const grown = f.allocation();
  f.resize(64, 64, 64);
  EXPECT_EQ(f.stride(), 64);
  EXPECT_EQ(f.capacity(), size_t(128) * 64 * 64);
  EXPECT_EQ(f.allocation(), grown);
}

TEST(FieldResize, StrideOfOtherElementTypes) {
  FieldT<vlx::VectorT<float, 3>> v3;
  v3.resize(10, 1, 1);
  EXPECT_EQ(v3.stride(), 64);
  FieldT<vlx::VectorT<float, 4>> v4;
  v4.resize(10, 1, 1);
  EXPECT_EQ(v4.stride(), 16);
  FieldT<unsigned int> u;
  u.resize(10, 1, 1);
  EXPECT_EQ(u.stride(), 64);
  static_assert(sizeof(FakeRay) == 64);
  FieldT<FakeRay> r;
  r.resize(10, 2, 1);
  // Ten elements of 64 bytes round up to 12, which is 768 bytes or three blocks of 256. For
  // unsigned int one such block is 64 elements.
  EXPECT_EQ(r.stride(), 12);
  for (size_t i = 0; i < r.capacity(); ++i)
    for (double d : r.data()[i].v) ASSERT_EQ(d, 0.0);
}

// The renderer's ray records come zero-filled from this header alone. The
// heap is dirtied first so that reused memory cannot pass for zeroed.
TEST(FieldResize, RayRecordStorageIsZeroFilled) {
  using Ray = vlx::RayT<double, 3>;
  for (int nx : {1, 3, 10, 33}) {
    // Two padded rows plus the spare elements, the size the grid is expected to request, so the
    // allocator is likely to hand the dirtied block back.
    const size_t bytes = (FieldT<Ray>::wide_stride_for(nx) * 2 + FieldT<Ray>::spare) * sizeof(Ray);
    for (int i = 0; i < 4; ++i) {
      char* junk = new char[bytes];
      std::memset(junk, 0xAB, bytes);
      delete[] junk;
    }
    FieldT<Ray> r;
    r.resize(nx, 2, 1);
    // Guards the loop below, which would pass without checking the rows if the capacity were too
    // small.
    ASSERT_GE(r.capacity(), size_t(2 * r.stride()));
    const unsigned char* p = reinterpret_cast<const unsigned char*>(r.data());
    // Bytes are compared because a double of -0.0 would also equal zero.
    for (size_t b = 0; b < r.capacity() * sizeof(Ray); ++b) ASSERT_EQ(p[b], 0) << "nx " << nx << " byte " << b;
  }
}

TEST(FieldResize, OverflowingRequestFailsAndLeavesGridEmpty) {
  FieldT<float> f;
  // Starts with storage, so the checks show that a failed resize gives up the old grid instead of
  // keeping it.
  f.resize(4, 4, 4);
  ASSERT_NE(f.allocation(), nullptr);
  EXPECT_THROW(f.resize(INT32_MAX, INT32_MAX, INT32_MAX), std::bad_alloc);
  EXPECT_EQ(f.allocation(), nullptr);
  EXPECT_EQ(f.capacity(), 0u);
  EXPECT_EQ(f.nx(), 0);
  EXPECT_EQ(f.stride(), 0);
  // The largest nx rounds past the int32 range of the stride.
  EXPECT_THROW(f.resize(INT32_MAX, 1, 1), std::bad_alloc);
  f.resize(2, 2, 2);  // usable again
  EXPECT_EQ(f.stride(), 64);
}

TEST(FieldCopy, ShiftedCopyMatchesPlainLoop) {
  struct Case {
    int ox, oy, oz;
  };
  const Case cases[] = {{0, 0, 0}, {-1, 0, 0}, {1, 0, 0}, {0, 2, -1}, {3, -2, 1},
                        {5, 0, 0}, {-5, 0, 0}, {0, 0, 7},  {100, 100, 100}};
  FieldT<float> src(5, 4, 3);
  fill_pattern(src);
  for (const Case& c : cases) {
    FieldT<float> dst(5, 4, 3);
    // Cell x of dst reads cell x + ox of src. With ox = 1, dst(0) takes src(1) and dst(4) has no
    // source, so it gets -7.
    dst.copy(src, vlx::Vec3i{{c.ox, c.oy, c.oz}}, -7.0f);
    for (int z = 0; z < 3; ++z)
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 5; ++x) {
          const int sx = x + c.ox, sy = y + c.oy, sz = z + c.oz;
          const bool inside = sx >= 0 && sx < 5 && sy >= 0 && sy < 4 && sz >= 0 && sz < 3;
          const float expect = inside ? float(sx + 100 * sy + 10000 * sz) : -7.0f;
          ASSERT_EQ(dst(x, y, z), expect) << c.ox << "," << c.oy << "," << c.oz << " at " << x << "," << y << "," << z;
        }
  }
}

TEST(FieldCopy, DifferentSizesAndPaddingUntouched) {
  FieldT<float> src(3, 2, 2);
  fill_pattern(src);
  FieldT<float> dst(6, 3, 2);
  // Marks the padding as well. With stride 64 and width 6, 58 elements per row must still hold 42
  // after the copy.
  for (size_t i = 0; i < dst.padded_size(); ++i) dst.data()[i] = 42.0f;
  dst.copy(src, vlx::Vec3i{{-1, 0, 0}}, 0.5f);
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 6; ++x) {
        const int sx = x - 1;
        const bool inside = sx >= 0 && sx < 3 && y < 2;
        EXPECT_EQ(dst(x, y, z), inside ? float(sx + 100 * y + 10000 * z) : 0.5f);
      }
      for (int x = 6; x < dst.stride(); ++x) EXPECT_EQ(dst.row(y, z)[x], 42.0f);  // padding kept
    }
}

class FieldRawTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a writable array.
    char tmpl[] = "/tmp/solvane-raw-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  std::vector<char> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, which the callers' size checks then
    // catch.
    return std::vector<char>(std::istreambuf_iterator<char>(in), {});
  }
  std::string dir_;
};

TEST_F(FieldRawTest, OneVoxelGridIs268Bytes) {
  FieldT<float> f(1, 1, 1);
  // Fills the whole padded row of 64, so the file is 12 bytes of dimensions plus 64 * 4 = 268
  // bytes.
  for (int i = 0; i < 64; ++i) f.data()[i] = float(i);
  const std::string path = dir_ + "/one.raw";
  ASSERT_TRUE(f.write_raw(path));
  const std::vector<char> bytes = read(path);
  ASSERT_EQ(bytes.size(), 268u);
  int32_t dims[3];
  std::memcpy(dims, bytes.data(), 12);
  EXPECT_EQ(dims[0], 1);
  EXPECT_EQ(dims[1], 1);
  EXPECT_EQ(dims[2], 1);
  float last;
  std::memcpy(&last, bytes.data() + 12 + 63 * 4, 4);
  EXPECT_EQ(last, 63.0f);  // padding is part of the dump
}

TEST_F(FieldRawTest, RowsInYThenZOrderAndStrideFromNx) {
  FieldT<float> f(65, 2, 3);
  // fill_pattern skips the padding, which is dumped too, so it gets a defined value first.
  for (size_t i = 0; i < f.padded_size(); ++i) f.data()[i] = 0.0f;
  fill_pattern(f);
  const std::string path = dir_ + "/g.raw";
  ASSERT_TRUE(f.write_raw(path));
  const std::vector<char> bytes = read(path);
  ASSERT_EQ(bytes.size(), 12u + 128u * 2 * 3 * 4);
  // A reader recovers stride 128 from nx = 65.
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 65; x += 16) {
        float v;
        // Cell (16, 1, 2) is float 16 + 128 * (1 + 2 * 2) = 656, at byte 12 + 2624 = 2636.
        std::memcpy(&v, bytes.data() + 12 + 4 * (x + 128 * (y + 2 * z)), 4);
        EXPECT_EQ(v, float(x + 100 * y + 10000 * z));
      }
}

TEST_F(FieldRawTest, FailuresReportFalse) {
  FieldT<float> f(2, 2, 2);
  EXPECT_FALSE(f.write_raw(dir_ + "/no/such/folder/g.raw"));
  {
    test_support::FailingWrite full(dir_ + "/full.raw");
    EXPECT_FALSE(f.write_raw(full.path()));
  }
  FieldT<float> empty;
  ASSERT_TRUE(empty.write_raw(dir_ + "/empty.raw"));
  // Without cells, just the three dimensions are written.
  EXPECT_EQ(read(dir_ + "/empty.raw").size(), 12u);
}
