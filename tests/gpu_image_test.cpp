// Host side of the sample generator, the image filter and the thin-lens
// camera record. Their kernels use the cuRAND device API, which has no host
// form: the emulated device refuses their launches, so these tests cover
// what the host does around them.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "Core/rendering/cuda_image_sampler.h"
#include "device_support.h"
#include "support/python_reference.h"

using namespace vlx;
using test_support::count_of;
using test_support::read_log;

namespace {

// Builds samplers, seeds their random states on the emulated device, filters them into images, and
// checks the buffers, launch shapes and pixel bits that result. A Sampler starts as plain settings
// without states; cuda_init_samples allocates and seeds them, and cuda_filter then draws from them
// to fill an image, so the tests call the two in that order. The size and ownership checks read
// the emulator's allocation and launch counters. Two further tests cover the pitched handle under
// injected failures and the values the camera record derives.
class ImageKernels : public test_support::EmulatedDevice {};

TEST_F(ImageKernels, SamplerSettings) {
  // The 4 x 2 samples of a pixel are stacked as rows, so the state grid keeps the image width and
  // has 480 * 8 = 3840 rows. Spacing is the reciprocal of the count on its axis, and the interval
  // from 0.25 to 0.75 splits into eight steps of 0.0625.
  const Sampler s(640, 480, 4, 2, true, 0.25f, 0.75f);
  EXPECT_EQ(s.state_width, 640);
  EXPECT_EQ(s.state_height, 480 * 8);
  EXPECT_EQ(s.spacing_x, 0.25f);
  EXPECT_EQ(s.spacing_y, 0.5f);
  EXPECT_EQ(s.time_step, 0.5f / 8.f);
  EXPECT_TRUE(s.flag);
  // Construction allocates nothing: the states stay null and the launch grid zero until
  // cuda_init_samples runs.
  EXPECT_EQ(s.states.get(), nullptr);
  EXPECT_EQ(s.image_grid.x, 0u);
}

TEST_F(ImageKernels, InitSamplesChecksItsSettingsAndSizesTheStates) {
  // One setting is wrong per row: zero width, zero height, zero samples in x, negative samples in
  // y, then an interval that ends before it starts.
  struct Bad {
    int w, h, sx, sy;
    float t0, t1;
  } bad[] = {{0, 480, 2, 2, 0.f, 1.f}, {640, 0, 2, 2, 0.f, 1.f}, {640, 480, 0, 2, 0.f, 1.f},
             {640, 480, 2, -1, 0.f, 1.f}, {640, 480, 2, 2, 1.f, 0.5f}};
  for (const Bad& b : bad) {
    Sampler s(b.w, b.h, b.sx, b.sy, false, b.t0, b.t1);
    EXPECT_FALSE(cuda_init_samples(s));
    EXPECT_EQ(s.states.get(), nullptr);
  }
  EXPECT_EQ(cuda_emu::live_allocations(), 0);

  // Six samples per pixel give 40 * 6 = 240 state rows. The equal times are accepted, so an empty
  // interval is valid while a reversed one is not.
  Sampler s(100, 40, 3, 2, false, 0.f, 0.f);
  const int launches = cuda_emu::launch_count();
  ASSERT_TRUE(cuda_init_samples(s));
  EXPECT_EQ(cuda_emu::launch_count(), launches + 1);
  size_t grid[3], block[3], shared = 1;
  // Block counts round up so that partial blocks at the edges are covered: 100 / 32 gives 4 and 40
  // / 16 gives 3.
  cuda_emu::last_launch(grid, block, &shared);
  EXPECT_EQ(grid[0], 4u);  // the image grid, not the state grid
  EXPECT_EQ(grid[1], 3u);
  EXPECT_EQ(block[0], 32u);
  EXPECT_EQ(block[1], 16u);
  EXPECT_EQ(shared, 0u);
  EXPECT_EQ(s.image_grid.x, 4u);
  EXPECT_EQ(s.image_grid.y, 3u);
  EXPECT_EQ(s.image_block.x, 32u);
  EXPECT_EQ(s.image_block.y, 16u);
  EXPECT_EQ(s.state_grid.x, 4u);
  EXPECT_EQ(s.state_grid.y, 15u);  // 240 state rows
  ASSERT_NE(s.states.get(), nullptr);
  // Rows may be padded, so the pitch is only bounded from below, and the byte total is pitch times
  // rows rather than width times rows.
  EXPECT_GE(s.states.pitch(), 100 * sizeof(SampleState));
  EXPECT_EQ(s.states.use_count(), 1);  // the launch's copy is gone
  EXPECT_EQ(cuda_emu::bytes_in_use(0), s.states.pitch() * 240);

  // A second set-up replaces the states; the filter sizes its image.
  ASSERT_TRUE(cuda_init_samples(s));
  EXPECT_EQ(cuda_emu::live_allocations(), 1);
  DevicePixelImage image;
  cuda_filter(image, s);
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 40);
  EXPECT_GE(image.pixels.pitch(), 100 * sizeof(Pixel));
  EXPECT_EQ(image.pixels.use_count(), 1);
  EXPECT_EQ(cuda_emu::live_allocations(), 2);
}

namespace {

// The reference: per state (x, y, k) its seeded state (d, v0 .. v4) and per
// pixel the filter's first and second image, as float bits.
const char* const kXorwowReference = R"PY(
import numpy as np
W, H, SX, SY, SEED = 5, 3, 2, 1, 5489
N = SX * SY
M = 0xFFFFFFFF

def linear(v):  # the generator's step on its five words (d apart)
    t = v[0] ^ (v[0] >> 2)
    return [v[1], v[2], v[3], v[4], (v[4] ^ ((v[4] << 4) & M)) ^ (t ^ ((t << 1) & M))]

def to_bits(v):
    return np.array([(v[w] >> b) & 1 for w in range(5) for b in range(32)], dtype=np.int64)

def to_words(bits):
    return [int(sum(int(bits[32 * w + b]) << b for b in range(32))) for w in range(5)]

# The step as a 160 x 160 matrix over GF(2), and a subsequence's jump of
# 2^67 steps by squaring it 67 times.
T = np.zeros((160, 160), dtype=np.int64)
for j in range(160):
    e = [0] * 5
    e[j // 32] = 1 << (j % 32)
    T[:, j] = to_bits(linear(e))
J = T.copy()
for _ in range(67):
    J = (J @ J) % 2

s0 = (SEED & M) ^ 0xaad26b49
s1 = ((SEED >> 32) & M) ^ 0xf7dcefdd
t0 = (1099087573 * s0) & M
t1 = (2591861531 * s1) & M
d0 = (6615241 + t1 + t0) & M
v0 = [(123456789 + t0) & M, 362436069 ^ t0, (521288629 + t1) & M, 88675123 ^ t1, (5783321 + t0) & M]

inv = np.float32(2.3283064e-10)
half = inv / np.float32(2.0)
weight = np.float32(np.float32(1.0) / np.float32(SX)) * np.float32(np.float32(1.0) / np.float32(SY))

states = {}
bits = to_bits(v0)
for seq in range((H * N) * W):
    states[seq] = (d0, to_words(bits))
    bits = (J @ bits) % 2

with open("states.txt", "w") as f, open("images.txt", "w") as g:
    sums = {}
    for y in range(H):
        for x in range(W):
            first = np.float32(0.0)
            second = np.float32(0.0)
            for k in range(N):
                d, v = states[(y * N + k) * W + x]
                f.write("%d %d %d %d %d %d %d %d %d\n" % (x, y, k, d, v[0], v[1], v[2], v[3], v[4]))
                draws = []
                for _ in range(2):
                    v = linear(v)
                    d = (d + 362437) & M
                    draws.append(np.float32(np.float32((v[4] + d) & M) * inv) + half)
                first = np.float32(first + np.float32(weight * draws[0]))
                second = np.float32(second + np.float32(weight * draws[1]))
            g.write("%d %d %d %d\n" % (x, y, first.view(np.uint32), second.view(np.uint32)))
)PY";

// Copies the representation with memcpy, since reading a float through an integer pointer breaks
// the aliasing rules. Comparing bits also tells 0 from -0, which == does not.
uint32_t bits_of(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

// The kernels on the emulated device: every sample's state as the reference
// seeds it, and two filtered images, each sample's first and then second
// uniform draw weighted and summed, bit for bit.
TEST_F(ImageKernels, SamplesAndFilterFollowTheirXorwowSequences) {
  const std::string dir = test_support::scratch_dir("solvane-xorwow");
  ASSERT_TRUE(test_support::run_python(dir, kXorwowReference)) << dir << "/python.log";
  // These sizes and sample counts are repeated in the Python text, so both places must change
  // together.
  const int W = 5, H = 3, SX = 2, SY = 1, N = SX * SY;
  Sampler s(W, H, SX, SY, false, 0.f, 1.f);
  ASSERT_TRUE(cuda_init_samples(s));
  // The states are copied back before any filtering, because cuda_filter advances them and the
  // reference lists them as seeded.
  std::vector<uint8_t> rows(s.states.pitch() * size_t(s.state_height));
  ASSERT_EQ(cuda::memcpy(rows.data(), s.states.get(), rows.size(), CudaCopyKind::DeviceToHost), 0);
  std::ifstream states(dir + "/states.txt");
  int count = 0;
  for (int x, y, k; states >> x >> y >> k;) {
    uint32_t want[6];
    for (uint32_t& w : want) states >> w;
    uint32_t got[6];  // d, then v[0] .. v[4]: the first 24 bytes of a state
    // A state's row is y * N + k and its column is x, with the pitch as row stride. Sample 1 of
    // pixel (3, 2) is at row 5, column 3, which the reference takes from subsequence 5 * 5 + 3 =
    // 28.
    std::memcpy(got, rows.data() + size_t(y * N + k) * s.states.pitch() + size_t(x) * sizeof(SampleState), 24);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(got[i], want[i]) << "sample " << k << " of pixel " << x << "," << y << " word " << i;
    ++count;
  }
  // An empty or truncated file merely ends the loop early, so the count of 30 keeps the test from
  // passing on missing comparisons.
  EXPECT_EQ(count, W * H * N);

  DevicePixelImage first, second;
  // The order matters: the first call uses up one draw per state and leaves the state advanced, so
  // the second call gets the next draw. With two samples per pixel a draw has weight 0.5.
  cuda_filter(first, s);
  cuda_filter(second, s);
  auto pixels = [&](const DevicePixelImage& image) {
    std::vector<uint8_t> bytes(image.pixels.pitch() * size_t(H));
    // EXPECT is needed here because a fatal ASSERT returns void, and this lambda returns a vector.
    EXPECT_EQ(cuda::memcpy(bytes.data(), image.pixels.get(), bytes.size(), CudaCopyKind::DeviceToHost), 0);
    return bytes;
  };
  const std::vector<uint8_t> a = pixels(first), b = pixels(second);
  std::ifstream images(dir + "/images.txt");
  count = 0;
  for (int x, y; images >> x >> y;) {
    // The file holds floats as integer bit patterns, so no decimal rounding enters the comparison.
    uint32_t want_first, want_second;
    images >> want_first >> want_second;
    Pixel p, q;
    std::memcpy(&p, a.data() + size_t(y) * first.pixels.pitch() + size_t(x) * sizeof(Pixel), sizeof p);
    std::memcpy(&q, b.data() + size_t(y) * second.pixels.pitch() + size_t(x) * sizeof(Pixel), sizeof q);
    EXPECT_EQ(bits_of(p.r), want_first) << x << "," << y;
    EXPECT_EQ(bits_of(p.g), want_first) << x << "," << y;
    EXPECT_EQ(bits_of(p.b), want_first) << x << "," << y;
    EXPECT_EQ(p.a, 1.0f);
    EXPECT_EQ(bits_of(q.r), want_second) << x << "," << y;
    ++count;
  }
  EXPECT_EQ(count, W * H);
  EXPECT_EQ(test_support::count_of(cuda_emu::launched_kernels().back(), "d_filter"), 1);
}

TEST_F(ImageKernels, PitchedHandlesLogAFailedFree) {
  const std::string before = read_log();
  {
    shared_pitched_ptr<Pixel> a;
    a.allocate(16, 4);
    shared_pitched_ptr<Pixel> b(a);
    EXPECT_EQ(a.use_count(), 2);
    // This leaves b as the sole owner, so its destructor performs the actual free. With a still
    // holding the buffer, b would merely drop a reference.
    a.release();
    EXPECT_EQ(b.use_count(), 1);
    cuda_emu::fail_calls(700);  // the free of b, in its destructor
  }
  // A failed free in the destructor is logged, not thrown. Only text added since the snapshot is
  // searched, and the match includes the location number, so a changed location must be carried
  // over here.
  EXPECT_EQ(count_of(read_log().substr(before.size()), "CUDAError(700) in Core/util/cuda_host_util(318)"), 1);
  cuda_emu::clear_faults();
  shared_pitched_ptr<Pixel> c;
  // With zero further allocations allowed, the next one fails. Unlike the free, allocate throws,
  // and the handle has to stay null.
  cuda_emu::fail_allocations_after(0);
  try {
    c.allocate(8, 8);
    FAIL();
  } catch (const CUDAException& e) {
    EXPECT_EQ(e.code(), 2);
    EXPECT_NE(std::string(e.what()).find("Core/util/cuda_host_util:336"), std::string::npos);
  }
  EXPECT_EQ(c.get(), nullptr);
}

TEST_F(ImageKernels, ThinLensRecord) {
  const Sampler s(200, 100, 2, 2, false, 0.f, 1.f);
  const ThinLensCamera cam(s, 200, 100, 36.f, 24.f, 1.f, -2.f, 50.f, 1000.f, 2.f);
  // The map scales pixels to film units, flips y and centres the film on the offset (1, -2). Pixel
  // (0, 0) lands on (-17, 10) and pixel (200, 100) on (19, -14).
  const float expect_map[6] = {36.f / 200.f, 0.f, 0.f, -24.f / 100.f, 1.f - 18.f, -2.f + 12.f};
  for (int i = 0; i < 6; ++i) EXPECT_FLOAT_EQ(cam.film_map[i], expect_map[i]) << i;
  EXPECT_EQ(cam.near_clip, 0.5f);
  EXPECT_EQ(cam.far_clip, FLT_MAX);
  EXPECT_EQ(cam.focus_distance, 1000.f);
  // The thin-lens equation with focal length 50 and focus at 1000 gives about 52.632. The aperture
  // radius is the focal length over twice the f-number, 50 / (2 * 2) = 12.5.
  EXPECT_NEAR(cam.image_distance, 1.0 / (1.0 / 50.0 - 1.0 / 1000.0), 1e-3);
  EXPECT_FLOAT_EQ(cam.aperture_radius, 12.5f);
  EXPECT_EQ(cam.settings.state_height, 400);
}

}  // namespace
