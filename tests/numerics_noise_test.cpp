#include <gtest/gtest.h>

#include <boost/random/mersenne_twister.hpp>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/perlin_noise.h"
#include "Core/math/wavelet_noise.h"
#include "Core/math/wavelet_noise_kernels.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "support/emulated_device.h"
#include "support/grids.h"

using vlx::FieldT;
using vlx::Vec3f;
using vlx::WaveletNoise;
using test_support::copy_cells;
using test_support::same_cells;

namespace {



}  // namespace

TEST(WaveletFilters, ConstantAndPeriodicLines) {
  // The analysis filter sums to 0.999999: a constant line keeps (almost) its
  // value through down- and up-sampling, so its high band is (almost) 0.
  float line[16], coarse[8], back[16];
  for (float& v : line) v = 3.f;
  vlx::wavelet_downsample(true, line, coarse, 16, 1);
  for (float v : coarse) EXPECT_NEAR(v, 3.f * 0.999999f, 1e-6f);
  vlx::wavelet_upsample(true, coarse, back, 16, 1);
  for (float v : back) EXPECT_NEAR(v, 3.f * 0.999999f, 1e-6f);
  // Up-sampling weights 1/4, 3/4 and 3/4, 1/4 of the neighbouring coarse values.
  const float c[4] = {0.f, 4.f, 8.f, 12.f};
  float f[8];
  vlx::wavelet_upsample(false, c, f, 8, 1);
  const float expect[8] = {0.f, 1.f, 3.f, 5.f, 7.f, 9.f, 11.f, 12.f};
  for (int i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(f[i], expect[i]) << i;
  // A strided line reads and writes through the stride.
  float strided[32] = {};
  const float cs[2] = {1.f, 1.f};
  vlx::wavelet_upsample(true, cs, strided, 4, 8);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(strided[i], i % 8 == 0 ? 1.f : 0.f);

  FieldT<float> field(8, 8, 8), scratch;
  for (size_t i = 0; i < field.padded_size(); ++i) field.data()[i] = 2.f;
  vlx::high_pass_wavelet(field, scratch, true);
  EXPECT_TRUE(scratch.same_dims(field));
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) ASSERT_NEAR(field(x, y, z), 0.f, 2e-5f);
}

TEST(WaveletNoise, TileSizesAndReproducibility) {
  struct Case {
    int size, edge;
  };
  const Case cases[] = {{0, 4}, {3, 4}, {-4, 4}, {5, 8}, {64, 64}, {-100, 128}};
  for (const Case& c : cases) {
    WaveletNoise n;
    FieldT<float> t;
    n.generate_tile(t, c.size, c.edge <= 64, false);
    EXPECT_EQ(t.nx(), c.edge) << c.size;
    EXPECT_EQ(t.ny(), c.edge);
    EXPECT_EQ(t.nz(), c.edge <= 64 ? c.edge : 1);
  }
  // Same seed, same calls: the same tiles bit for bit; a 2-D tile has one slice.
  WaveletNoise a, b;
  a.size = b.size = 16;
  for (WaveletNoise* n : {&a, &b}) {
    n->init_tile(true, false);
    n->set_time(0.f, 2.25f);
  }
  EXPECT_TRUE(same_cells(a.tile(), b.tile()));
  EXPECT_TRUE(same_cells(a.first_tile(), b.first_tile()));
  WaveletNoise u1, u2;
  u1.size = u2.size = 8;
  u1.init_tile(false, true);
  u2.init_tile(false, true);
  EXPECT_EQ(u1.tile().nz(), 1);
  EXPECT_TRUE(u1.uniform);
  EXPECT_TRUE(same_cells(u1.tile(), u2.tile()));
  // The generator is the object's own, seeded 5489: another object's tile is
  // unaffected by draws elsewhere, and a reseeded twin starts over.
  WaveletNoise c;
  c.size = 8;
  c.init_tile(false, true);
  EXPECT_TRUE(same_cells(c.tile(), u1.tile()));
  // A tile is its own high band plus a shifted copy: its mean is about 0.
  double mean = 0.0;
  for (int z = 0; z < 16; ++z)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) mean += a.first_tile()(x, y, z);
  EXPECT_LT(std::fabs(mean / 4096.0), 0.05);
}

TEST(WaveletNoise, TimeStepsReuseTiles) {
  WaveletNoise n;
  n.size = 8;
  n.init_tile(true, false);
  n.set_time(0.f, 5.25f);
  EXPECT_EQ(n.time_index(), 5);
  FieldT<float> first, second;
  copy_cells(first, n.first_tile());
  copy_cells(second, n.second_tile());
  // Same unit: no new tiles, only the blend; at a whole time the blend is
  // the first tile exactly.
  n.set_time(0.f, 5.0f);
  EXPECT_TRUE(same_cells(n.first_tile(), first));
  EXPECT_TRUE(same_cells(n.second_tile(), second));
  EXPECT_TRUE(same_cells(n.tile(), first));
  n.set_time(0.f, 5.5f);
  for (int x = 0; x < 8; ++x)
    EXPECT_FLOAT_EQ(n.tile()(x, 3, 2), 0.5f * first(x, 3, 2) + 0.5f * second(x, 3, 2));
  // 5 -> 6: the old second becomes the first; 6 -> 5: the old first becomes
  // the second.
  n.set_time(0.f, 6.0f);
  EXPECT_TRUE(same_cells(n.first_tile(), second));
  EXPECT_FALSE(same_cells(n.second_tile(), second));
  FieldT<float> six_first;
  copy_cells(six_first, n.first_tile());
  n.set_time(0.f, 5.0f);
  EXPECT_TRUE(same_cells(n.second_tile(), six_first));
  // t and -t give the same tile.
  WaveletNoise p, m;
  p.size = m.size = 8;
  p.init_tile(true, false);
  m.init_tile(true, false);
  p.set_time(0.f, 2.5f);
  m.set_time(0.f, -2.5f);
  EXPECT_TRUE(same_cells(p.tile(), m.tile()));
}

// A jump discards n*n*(n or 1) normal samples per whole unit of (t - s)
// before making both tiles. With a 2-D tile of edge 64 a tile draws exactly
// n*n samples, so generating three throw-away tiles reproduces the skip.
TEST(WaveletNoise, JumpSkipsSamplesInProportionToTheDistance) {
  WaveletNoise a, b;
  for (WaveletNoise* n : {&a, &b}) {
    n->init_tile(false, false);  // 2-D, edge 64
  }
  a.set_time(0.5f, 3.75f);  // skips trunc(3.25) = 3 tiles of samples
  FieldT<float> scratch, first, second;
  for (int k = 0; k < 3; ++k) b.generate_tile(scratch, 64, false, false);
  b.generate_tile(first, 64, false, false);
  b.generate_tile(second, 64, false, false);
  EXPECT_TRUE(same_cells(a.first_tile(), first));
  EXPECT_TRUE(same_cells(a.second_tile(), second));
  // 5 -> 9 regenerates both tiles by a jump.
  FieldT<float> before;
  copy_cells(before, a.second_tile());
  a.set_time(0.f, 9.f);
  EXPECT_FALSE(same_cells(a.first_tile(), before));
  EXPECT_FALSE(same_cells(a.second_tile(), before));
  EXPECT_EQ(a.time_index(), 9);
}

TEST(WaveletNoise, EvaluationWeightsWrappingAndGradient) {
  WaveletNoise n;
  n.size = 16;
  n.init_tile(true, false);
  // Periodic in every axis.
  for (float x : {0.25f, 3.5f, -2.75f})
    EXPECT_EQ(n.evaluate(0, x, 1.5f, 7.125f), n.evaluate(0, x + 16.f, 1.5f - 16.f, 7.125f + 32.f));
  // The value is the B-spline blend of the 27 taps, written out here.
  const float px = 5.3f, py = 2.6f, pz = 11.9f;
  auto weights = [](float p, int idx[3], double w[3]) {
    const int mid = int(std::ceil(p - 0.5f));
    const double t = double(mid) - (double(p) - 0.5);
    w[0] = t * t / 2;
    w[2] = (1 - t) * (1 - t) / 2;
    w[1] = 1 - w[0] - w[2];
    for (int k = 0; k < 3; ++k) idx[k] = (mid - 1 + k) & 15;
  };
  int ix[3], iy[3], iz[3];
  double wx[3], wy[3], wz[3];
  weights(px, ix, wx);
  weights(py, iy, wy);
  weights(pz, iz, wz);
  double expect = 0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) expect += wx[i] * wy[j] * wz[k] * n.tile()(ix[i], iy[j], iz[k]);
  EXPECT_NEAR(n.evaluate(0, px, py, pz), expect, 1e-5);
  // The derivative results are minus the spatial derivative of the value.
  const Vec3f g = n.gradient(px, py, pz);
  const float h = 1e-2f;
  const float fd[3] = {(n.evaluate(0, px + h, py, pz) - n.evaluate(0, px - h, py, pz)) / (2 * h),
                       (n.evaluate(0, px, py + h, pz) - n.evaluate(0, px, py - h, pz)) / (2 * h),
                       (n.evaluate(0, px, py, pz + h) - n.evaluate(0, px, py, pz - h)) / (2 * h)};
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(g[a], n.evaluate(a + 1, px, py, pz), 1e-5) << a;
    EXPECT_NEAR(g[a], -fd[a], 2e-2 * (1.f + std::fabs(fd[a]))) << a;
  }
  // Constant tile: value the constant, zero derivatives; a tile rising along
  // x has a negative x derivative result.
  FieldT<float> tile(8, 8, 8);
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) tile(x, y, z) = 1.5f;
  const vlx::GridView constant = vlx::view_of(tile);
  EXPECT_FLOAT_EQ(vlx::wavelet_evaluate(constant, 0, 3.3f, 4.1f, 2.2f), 1.5f);
  for (int s = 1; s <= 3; ++s) EXPECT_NEAR(vlx::wavelet_evaluate(constant, s, 3.3f, 4.1f, 2.2f), 0.f, 1e-6f);
  for (int z = 0; z < 8; ++z)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) tile(x, y, z) = float(x);
  float grad[3];
  vlx::wavelet_gradient(constant, 3.3f, 4.1f, 2.2f, grad);
  EXPECT_NEAR(grad[0], -1.f, 1e-5f);
  // The 2-D form reads the first slice.
  EXPECT_NEAR(vlx::wavelet_evaluate_2d(constant, 0, 3.5f, 1.25f), 3.5f, 1e-5f);  // reproduces linear data
}

TEST(WaveletNoise, GridFillAndOctaves) {
  WaveletNoise n;
  n.size = 16;
  n.init_tile(true, false);
  const Vec3f off{{0.5f, -3.f, 2.f}};
  FieldT<float> g(7, 6, 5);
  for (size_t i = 0; i < g.padded_size(); ++i) g.data()[i] = 1.f;
  n.noise_field(g, off, 0.7f, 2.f);
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 7; ++x)
        ASSERT_FLOAT_EQ(g(x, y, z), 1.f + 2.f * n.evaluate(0, (x + 0.5f) * 0.7f, (y - 3.f) * 0.7f, (z + 2.f) * 0.7f));
  EXPECT_EQ(g.data()[10], 1.f);  // padding untouched

  struct Case {
    float octaves;
    std::vector<std::pair<float, float>> seq;  // (scale, amplitude)
  };
  const float s = 0.3f, A = 1.5f, gain = 0.6f;
  const Case cases[] = {{1.f, {{s, A}}},
                        {2.5f, {{s, A}, {2 * s, A * gain}, {4 * s, A * gain * 0.5f * gain}}},
                        {0.5f, {{s, A}, {2 * s, A * 0.5f * gain}}}};
  for (const Case& c : cases) {
    FieldT<float> ref(7, 6, 5);
    for (size_t i = 0; i < ref.padded_size(); ++i) ref.data()[i] = 0.f;
    for (auto& o : c.seq) n.noise_field(ref, off, o.first, o.second);
    auto host = std::make_shared<FieldT<float>>(7, 6, 5);
    for (size_t i = 0; i < host->padded_size(); ++i) host->data()[i] = 9.f;
    vlx::MField m(host);
    n.noise_field(m, true, s, A, c.octaves, gain, off);
    for (int z = 0; z < 5; ++z)
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 7; ++x) ASSERT_NEAR(m.cpu()(x, y, z), ref(x, y, z), 1e-6f) << c.octaves;
  }
}

class WaveletNoiseOnDevice : public test_support::EmulatedDevice {};

TEST_F(WaveletNoiseOnDevice, DeviceOctavesAgreeWithTheCpu) {
  ASSERT_TRUE(test_support::on_gpu());
  WaveletNoise n;
  n.size = 8;
  n.init_tile(true, false);
  const Vec3f off{{1.f, 2.f, 3.f}};
  FieldT<float> ref(9, 7, 5);
  for (size_t i = 0; i < ref.padded_size(); ++i) ref.data()[i] = 0.f;
  n.noise_field(ref, off, 0.4f, 1.f);
  n.noise_field(ref, off, 0.8f, 0.5f);
  auto host = std::make_shared<FieldT<float>>(9, 7, 5);
  vlx::MField m(host);
  n.noise_field(m, true, 0.4f, 1.f, 2.f, 0.5f, off);
  EXPECT_EQ(m.memory_type(), vlx::FIELD_MEMORY_CUDA);
  FieldT<float>& got = m.cpu();
  for (int z = 0; z < 5; ++z)
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_EQ(got(x, y, z), ref(x, y, z));
}

// --- Gradient noise ------------------------------------------------------------

TEST(PerlinNoise, ReferenceValueLatticeZerosAndPeriod) {
  // The reference implementation's well-known value at (3.14, 42, 7).
  EXPECT_NEAR(vlx::PerlinNoise::noise(0, 3.14f, 42.f, 7.f), 0.136919958784, 1e-5);
  for (int i : {0, 3, -7, 255})
    EXPECT_EQ(vlx::PerlinNoise::noise(0, float(i), float(2 * i), float(-i)), 0.f) << i;
  for (float x : {0.3f, 17.6f})
    EXPECT_NEAR(vlx::PerlinNoise::noise(0, x, 1.7f, 2.2f), vlx::PerlinNoise::noise(0, x + 256.f, 1.7f, 2.2f - 256.f),
                1e-4f);
  EXPECT_EQ(vlx::PerlinNoise::noise4(0, 3.f, 4.f, 5.f, 6.f), 0.f);
  float a = 0.f, b = 0.f;
  vlx::PerlinNoise::noise_partials(1, 3, a, b, 0.3f, 0.6f, 0.9f);
  EXPECT_EQ(a, vlx::PerlinNoise::noise(1, 0.3f, 0.6f, 0.9f));
  EXPECT_EQ(b, vlx::PerlinNoise::noise(3, 0.3f, 0.6f, 0.9f));
}

TEST(PerlinNoise, GridOperationsAddAndKeepPadding) {
  FieldT<float> g(5, 4, 3);
  for (size_t i = 0; i < g.padded_size(); ++i) g.data()[i] = 2.f;
  vlx::PerlinNoise::noise_field(g, Vec3f{{0.f, 0.f, 0.f}}, 0.37f, 0.f);
  for (size_t i = 0; i < g.padded_size(); ++i) ASSERT_EQ(g.data()[i], 2.f);
  const Vec3f off{{0.5f, 1.f, 1.5f}};
  vlx::PerlinNoise::noise_field(g, off, 0.37f, 3.f);
  vlx::PerlinNoise::noise_field(g, off, 0.25f, 0.37f, -1.f);
  for (int z = 0; z < 3; ++z)
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        const float p[3] = {(x + 0.5f) * 0.37f, (y + 1.f) * 0.37f, (z + 1.5f) * 0.37f};
        const float e = 2.f + 3.f * vlx::PerlinNoise::noise(0, p[0], p[1], p[2]) -
                        vlx::PerlinNoise::noise4(0, p[0], p[1], p[2], 0.25f);
        ASSERT_NEAR(g(x, y, z), e, 1e-6f);
      }
      for (int x = 5; x < g.stride(); ++x) ASSERT_EQ(g(x, y, z), 2.f);
    }
}

TEST(SimplexNoise, LatticeZerosAndAnalyticDerivatives) {
  const float G2 = 0.21132487f;
  for (int i : {0, 2, -3})
    for (int j : {0, 1, 5}) {
      const float x = float(i) - float(i + j) * G2, y = float(j) - float(i + j) * G2;
      EXPECT_NEAR(vlx::simplex_noise_2d(0, x, y), 0.f, 1e-5f);
    }
  const float G3 = 1.f / 6.f;
  for (int i : {0, 4})
    for (int k : {1, -2}) {
      const float t = float(i + 1 + k) * G3;
      EXPECT_NEAR(vlx::simplex_noise_3d(0, float(i) - t, 1.f - t, float(k) - t), 0.f, 1e-5f);
    }
  // The derivatives are those of the value.
  const float h = 1e-3f;
  for (float x : {0.3f, 2.71f})
    for (float y : {-1.2f, 0.45f}) {
      const float dx = (vlx::simplex_noise_2d(0, x + h, y) - vlx::simplex_noise_2d(0, x - h, y)) / (2 * h);
      const float dy = (vlx::simplex_noise_2d(0, x, y + h) - vlx::simplex_noise_2d(0, x, y - h)) / (2 * h);
      EXPECT_NEAR(vlx::simplex_noise_2d(1, x, y), dx, 2e-2f);
      EXPECT_NEAR(vlx::simplex_noise_2d(2, x, y), dy, 2e-2f);
    }
  for (float angle : {0.f, 0.37f}) {
    const vlx::Vec3f p{{0.4f, 1.3f, -0.7f}};
    vlx::Vec3f g;
    const float v = vlx::simplex_noise_3d(p, &g, angle);
    float a = angle;
    vlx::Vec3f g2;
    EXPECT_EQ(vlx::simplex_noise_3d_grad(a, &g2, p[0], p[1], p[2]), v);
    for (int c = 0; c < 3; ++c) {
      vlx::Vec3f q = p, r = p;
      q[c] += h;
      r[c] -= h;
      const float fd = (vlx::simplex_noise_3d(q, nullptr, angle) - vlx::simplex_noise_3d(r, nullptr, angle)) / (2 * h);
      EXPECT_NEAR(g[c], fd, 2e-2f) << angle << " " << c;
      EXPECT_EQ(g2[c], g[c]);
      EXPECT_EQ(vlx::simplex_noise_3d(c + 1, p[0], p[1], p[2], angle), g[c]);
    }
    if (angle == 0.f) {
      EXPECT_EQ(vlx::simplex_noise_3d(0, p[0], p[1], p[2]), v);
    }
  }
}

// A coordinate that is NaN or infinite counts as 0 on that axis in every
// noise, on the CPU and in the device kernels' shared code; coordinates far
// outside the int range wrap with the lattice's period.
TEST(NoiseCoordinates, NonFiniteCountsAsZeroAndHugeValuesWrap) {
  WaveletNoise w;
  w.size = 16;
  w.init_tile(true, false);
  const vlx::GridView tile = vlx::view_of(w.tile());
  using Sample = std::function<float(float x, float y, float z)>;
  const struct {
    const char* name;
    Sample f;
  } noises[] = {
      {"wavelet", [&](float x, float y, float z) { return w.evaluate(0, x, y, z); }},
      {"wavelet d/dy", [&](float x, float y, float z) { return vlx::wavelet_evaluate(tile, 2, x, y, z); }},
      {"wavelet gradient",
       [&](float x, float y, float z) {
         float g[3];
         vlx::wavelet_gradient(tile, x, y, z, g);
         return g[0] + 2.f * g[1] + 3.f * g[2];
       }},
      {"wavelet 2d", [&](float x, float y, float) { return w.evaluate(1, x, y); }},
      {"perlin", [](float x, float y, float z) { return vlx::PerlinNoise::noise(0, x, y, z); }},
      {"perlin d/dz", [](float x, float y, float z) { return vlx::PerlinNoise::noise(3, x, y, z); }},
      {"perlin 4d", [](float x, float y, float z) { return vlx::PerlinNoise::noise4(0, x, y, z, 0.3f); }},
      {"perlin 4d w", [](float x, float y, float z) { return vlx::PerlinNoise::noise4(0, 0.3f, y, z, x); }},
      {"simplex 2d", [](float x, float y, float) { return vlx::simplex_noise_2d(0, x, y); }},
      {"simplex 3d", [](float x, float y, float z) { return vlx::simplex_noise_3d(0, x, y, z); }},
      {"simplex 3d gradient", [](float x, float y, float z) { return vlx::simplex_noise_3d(2, x, y, z, 0.2f); }},
  };
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (const auto& n : noises) {
    SCOPED_TRACE(n.name);
    const float at_zero[3] = {n.f(0.f, 0.35f, 0.8f), n.f(0.6f, 0.f, 0.8f), n.f(0.6f, 0.35f, 0.f)};
    for (float v : bad) {
      EXPECT_EQ(n.f(v, 0.35f, 0.8f), at_zero[0]) << v;
      EXPECT_EQ(n.f(0.6f, v, 0.8f), at_zero[1]) << v;
      EXPECT_EQ(n.f(0.6f, 0.35f, v), at_zero[2]) << v;
    }
  }
  // 3 * 2^31 is a multiple of both periods (16 for the tile, 256 for the
  // gradient-noise lattice): the same as 0.5 for the tile (whose samples sit
  // at half-integers) and 0 for the lattice.
  const float huge = 6442450944.f;
  EXPECT_EQ(w.evaluate(0, huge + 0.5f, 2.25f, 3.5f), w.evaluate(0, 0.5f, 2.25f, 3.5f));
  EXPECT_EQ(w.evaluate(0, -huge + 0.5f, 2.25f, 3.5f), w.evaluate(0, 0.5f, 2.25f, 3.5f));
  EXPECT_EQ(vlx::PerlinNoise::noise(0, huge, 2.25f, 3.5f), vlx::PerlinNoise::noise(0, 0.f, 2.25f, 3.5f));
  EXPECT_EQ(vlx::PerlinNoise::noise(0, -huge, 2.25f, 3.5f), vlx::PerlinNoise::noise(0, 0.f, 2.25f, 3.5f));
}
