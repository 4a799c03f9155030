// Channel samplers, shader lookups (pre-integrated against quadrature), the
// shaded volume's preparation and its point evaluation: displacement, fire
// and smoke, emission scale and distance curve.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "Core/rendering/channel_sampler.h"
#include "Core/rendering/render_math.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/shaded_volume.h"
#include "Core/rendering/shaders.h"
#include "Core/simulation/fluid_system.h"
#include "Core/util/cuda_api.h"
#include "Platform/cuda_emu/cuda_emu.h"
#include "rendering/rendering_support.h"

using namespace vlx;
using namespace rtest;

namespace {

MField grid_of(const Vec3i& n, const std::function<float(int, int, int)>& f) {
  auto g = std::make_shared<FieldT<float>>(n[0], n[1], n[2]);
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) (*g)(x, y, z) = f(x, y, z);
  return MField(g);
}

// A curved transfer curve on [0, 1] and a colour ramp that is not linear.
void curved_shader(ShaderBase& s) {
  s.curve = RationalSpline();
  s.curve.add_knot(0.0f, 0.0f, 1, 1);
  s.curve.add_knot(0.4f, 0.9f, 1, 1);
  s.curve.add_knot(1.0f, 0.3f, 1, 1);
  s.curve.update();
  s.color_ramp.x_min = 0.0;
  s.color_ramp.x_max = 1.0;
  s.color_ramp.width = 1.0;
  s.color_ramp.samples = {Vec3f{{0, 0, 1}}, Vec3f{{1, 0.2f, 0}}, Vec3f{{0.5f, 1, 0.5f}}};
}

// (1 / (a - b)) * integral from b to a of f, by Simpson's rule.
template <class F>
double average(F f, double b, double a) {
  const int n = 4000;
  const double h = (a - b) / n;
  double s = f(b) + f(a);
  for (int i = 1; i < n; ++i) s += (i % 2 ? 4.0 : 2.0) * f(b + i * h);
  return s * h / 3.0 / (a - b);
}

}  // namespace

TEST(ChannelSampler, AssignBindsTheCPUGridOrNothing) {
  ChannelSampler s;
  MField a = grid_of(Vec3i{{3, 3, 3}}, [](int x, int, int) { return float(x); });
  EXPECT_TRUE(s.assign(a, 1));
  EXPECT_EQ(s.grid, a.host_field());
  EXPECT_EQ(s.interpolation, 1);
  // An empty field leaves no pointer into the previous channel.
  EXPECT_FALSE(s.assign(MField(), 0));
  EXPECT_EQ(s.grid, nullptr);

  // A channel on a device is read on the CPU.
  cuda::select_backend(cuda::Backend::Emulated);
  cuda_emu::configure(cuda_emu::Config());
  select_compute_device(0, false);
  {
    MField d = grid_of(Vec3i{{4, 3, 2}}, [](int x, int y, int z) { return float(x + 10 * y + 100 * z); });
    d.set_memory_type(FIELD_MEMORY_CUDA);
    ASSERT_EQ(d.host_field(), nullptr);
    EXPECT_TRUE(s.assign(d, 0));
    ASSERT_NE(s.grid, nullptr);
    EXPECT_EQ((*s.grid)(3, 2, 1), 123.0f);
  }
  select_compute_device(-1, false);
  purge_field_pools();
}

TEST(ChannelSampler, BlurCopiesAndLeavesTheChannel) {
  MField channel = grid_of(Vec3i{{9, 9, 9}}, [](int x, int y, int z) { return x == 4 && y == 4 && z == 4 ? 1.0f : 0.0f; });
  ChannelSampler a, b;
  a.assign(channel, 2);
  b.assign(channel, 0);
  blur_channel(a, 0.0, 1.0);
  EXPECT_EQ(a.grid, channel.host_field());
  blur_channel(a, 0.02, 0.01);  // radius 2 cells
  EXPECT_NE(a.grid, channel.host_field());
  EXPECT_EQ(a.interpolation, 2);
  EXPECT_LT((*a.grid)(4, 4, 4), 0.5f);
  EXPECT_GT((*a.grid)(5, 4, 4), 0.0f);
  double sum = 0.0;
  for (int z = 0; z < 9; ++z)
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 9; ++x) sum += (*a.grid)(x, y, z);
  EXPECT_NEAR(sum, 1.0, 1e-5);
  EXPECT_EQ((*b.grid)(4, 4, 4), 1.0f);
  EXPECT_EQ((*b.grid)(5, 4, 4), 0.0f);
}

TEST(ChannelSampler, TextureCoordinates) {
  TextureCoordinateSampler t;
  const Vec3i n{{4, 3, 5}};
  MField u = grid_of(n, [](int x, int y, int z) { return float(x * y + z); });
  MField v = grid_of(n, [](int x, int, int z) { return float(2 * x - z); });
  MField w = grid_of(n, [](int, int y, int) { return float(y * y); });
  t.assign(u, v, MField(), grid_of(n, [](int, int, int) { return 0.0f; }));
  EXPECT_FALSE(t.valid);
  t.assign(u, v, w, MField());
  ASSERT_TRUE(t.valid);
  EXPECT_FALSE(t.max_eigen_value);
  for (const Vec3d& p : {Vec3d{{1.25, 0.5, 3.75}}, Vec3d{{2.9, 1.9, 0.1}}}) {
    const Vec3f c = t.sample(p);
    EXPECT_NEAR(c[0], reference_trilinear(u.cpu(), p[0], p[1], p[2]), 1e-5);
    EXPECT_NEAR(c[1], reference_trilinear(v.cpu(), p[0], p[1], p[2]), 1e-5);
    EXPECT_NEAR(c[2], reference_trilinear(w.cpu(), p[0], p[1], p[2]), 1e-5);
  }
  // Outside the grid the coordinates are those of its border.
  EXPECT_NEAR(t.sample(Vec3d{{-3, 1, 9}})[0], reference_trilinear(u.cpu(), 0, 1, 4), 1e-5);
}

TEST(ChannelSampler, CubicBSpline) {
  MField field = grid_of(Vec3i{{6, 6, 6}}, [](int x, int y, int z) {
    return float(std::sin(x * 0.9) + y * y * 0.1 - z * 0.3);
  });
  const FieldT<float>& g = field.cpu();
  auto b = [](double t, int k) {  // the uniform cubic B-spline basis
    const double s = 1.0 - t;
    const double w[4] = {s * s * s / 6, (3 * t * t * t - 6 * t * t + 4) / 6, (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6,
                         t * t * t / 6};
    return w[k];
  };
  const double x = 1.3, y = 2.6, z = 1.05;
  double expect = 0.0;
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 4; ++i)
        expect += b(x - 1, i) * b(y - 2, j) * b(z - 1, k) * g(i, 1 + j, k);
  EXPECT_NEAR(sample_cubic_bspline(g, float(x), float(y), float(z)), expect, 1e-5);
  // Near the border the read falls back to (clamped) trilinear.
  EXPECT_NEAR(sample_cubic_bspline(g, 0.5f, 2.5f, 2.5f), reference_trilinear(g, 0.5, 2.5, 2.5), 1e-5);
  EXPECT_NEAR(sample_cubic_bspline(g, -1.0f, 2.5f, 9.0f), reference_trilinear(g, 0.0, 2.5, 5.0), 1e-5);
}

// The cubic reads sum their 64 cells along x, then y, then z, each sum from
// 0 in the order of the cells: the plain loop below, in single precision,
// gives the same bits at any point of a grid whose rows are padded, for the
// B-spline and the Catmull-Rom weights alike (the pictures' bytes rest on
// it).
TEST(ChannelSampler, CubicReadsGiveTheBitsOfThePlainSumsEverywhere) {
  MField field = grid_of(Vec3i{{9, 7, 8}}, [](int x, int y, int z) {
    return float(std::sin(x * 1.7 + y * 0.3) * 3.0 + std::cos(z * 2.1 - x) + 1e-3 * y * z);
  });
  const FieldT<float>& g = field.cpu();
  ASSERT_GT(g.stride(), g.nx());
  auto plain = [&](void (*weights)(float, float[4]), float x, float y, float z) {
    const int i = int(x), j = int(y), k = int(z);
    float wx[4], wy[4], wz[4];
    weights(x - float(i), wx);
    weights(y - float(j), wy);
    weights(z - float(k), wz);
    float sum = 0.0f;
    for (int c = 0; c < 4; ++c) {
      float plane = 0.0f;
      for (int b = 0; b < 4; ++b) {
        float line = 0.0f;
        for (int a = 0; a < 4; ++a) {
          const float term = wx[a] * g(i - 1 + a, j - 1 + b, k - 1 + c);
          line = a == 0 ? term : line + term;
        }
        plane += wy[b] * line;
      }
      sum += wz[c] * plane;
    }
    return sum;
  };
  uint32_t state = 12345u;
  auto unit = [&] {
    state = state * 1664525u + 1013904223u;
    return float(state >> 8) / 16777216.0f;
  };
  for (int n = 0; n < 2000; ++n) {
    // Points whose 4x4x4 cells lie inside (1 <= trunc < n - 2 on each axis),
    // whole cells among them.
    const float x = 1.0f + unit() * 5.999f, y = 1.0f + unit() * 3.999f, z = 1.0f + unit() * 4.999f;
    const float xs = n % 7 == 0 ? std::trunc(x) : x;
    SCOPED_TRACE(testing::Message() << xs << " " << y << " " << z);
    EXPECT_EQ(sample_cubic_bspline(g, xs, y, z), plain(bspline_weights<float>, xs, y, z));
    EXPECT_EQ(sample_catmull_rom(g, xs, y, z), plain(catmull_rom_weights<float>, xs, y, z));
  }
}

// Pre-integrated lookups: the average of the transfer function between two
// consecutive samples, the curve directly when they are (nearly) equal, and
// from 0 at the start of a ray.
TEST(Shaders, LookupsArePreIntegratedAverages) {
  ShaderBase s;
  s.primary_channel.assign(grid_of(Vec3i{{8, 2, 2}}, [](int x, int, int) { return x / 7.0f; }), 0);
  curved_shader(s);
  s.density_scale = 2.0f;
  s.tabulate();
  auto colour_at = [&](double v, int c) { return double(s.color_ramp.evaluate(s.curve.evaluate(float(v)))[c]); };
  auto curve_at = [&](double v) { return double(s.curve.evaluate(float(v))); };

  SampleRecord r;
  Vec3f colour;
  float density;
  s.lookup(r, Vec3d{{3.5, 0, 0}}, colour, density);  // first sample: from 0
  const double a = 3.5 / 7.0;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], average([&](double v) { return colour_at(v, c); }, 0.0, a), 2e-3);
  EXPECT_NEAR(density, 2.0 * average(curve_at, 0.0, a), 2e-3);
  r.exchange();
  s.lookup(r, Vec3d{{6.0, 0, 0}}, colour, density);
  const double b = 6.0 / 7.0;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(colour[c], average([&](double v) { return colour_at(v, c); }, a, b), 2e-3);
  EXPECT_NEAR(density, 2.0 * average(curve_at, a, b), 2e-3);
  r.exchange();
  EXPECT_NEAR(s.lookup_density(r, Vec3d{{6.00002, 1, 1}}), 2.0 * curve_at(b), 1e-5);  // nearly equal: direct
  r.exchange();
  s.lookup(r, Vec3d{{6.0, 0, 0}}, colour, density);  // equal: no division by 0
  EXPECT_NEAR(colour[0], colour_at(b, 0), 1e-5);
  EXPECT_NEAR(density, 2.0 * curve_at(b), 1e-5);

  // A secondary channel drives the density through its own curve.
  s.secondary_channel.assign(grid_of(Vec3i{{8, 2, 2}}, [](int, int, int) { return 0.25f; }), 0);
  linear_curve(s.secondary_curve, 0.0f, 4.0f);
  s.tabulate();
  SampleRecord fresh;
  EXPECT_NEAR(s.lookup_density(fresh, Vec3d{{2, 0, 0}}), 2.0 * 0.5, 1e-4);  // from 0: average of 4x over [0, 0.25]
  Vec3f sc;
  float se;
  s.sample_point(Vec3d{{2, 0, 0}}, sc, se);
  EXPECT_NEAR(se, 2.0 * 1.0, 1e-5);
  EXPECT_NEAR(sc[1], colour_at(2.0 / 7.0, 1), 1e-5);
}

// The volume withdraws shaders without data, tabulates fire before smoke
// and divides the fire's consumption by its density scale.
TEST(ShadedVolumePrepare, SettingsAndTables) {
  TestVolume t;
  t.frame->add("density", Vec3i{{5, 4, 3}}, [](int, int, int) { return 0.5f; });
  t.prepare();
  ShadedVolume& v = *t.volume;
  EXPECT_EQ(v.voxel_box.max, (Vec3d{{4, 3, 2}}));
  EXPECT_DOUBLE_EQ(v.voxel_size, 0.1);
  EXPECT_DOUBLE_EQ(v.voxel_to_world.apply(Vec3d{{1, 2, 3}})[2], 0.3);
  EXPECT_FALSE(v.velocity_u);  // nothing moves

  v.has_fire = true;  // flagged, but no channel
  v.fire_shader.density_scale = 4.0f;
  v.fire_shader.smoke_consumption = 2.0f;
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  EXPECT_FALSE(v.has_fire);
  EXPECT_EQ(v.fire_shader.smoke_consumption, 2.0f);
  v.fire_shader.primary_channel.assign(t.frame->field("density"), 0);
  v.has_fire = true;
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  EXPECT_TRUE(v.has_fire);
  EXPECT_EQ(v.fire_shader.smoke_consumption, 0.5f);
  v.fire_shader.density_scale = 0.0f;
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  EXPECT_EQ(v.fire_shader.smoke_consumption, 0.5f);

  MemoryFrame empty;
  v.frame_set = &empty;
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  EXPECT_EQ(v.voxel_box.min, (Vec3d{{0, 0, 0}}));
  EXPECT_EQ(v.voxel_box.max, (Vec3d{{-1, -1, -1}}));
  v.world_to_voxel.col[0] = Vec3d{{0, 0, 0}};
  v.frame_set = t.frame.get();
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  EXPECT_EQ(v.voxel_size, 4503599627370496.0);

  v.release_frame();
  v.release_frame();
  EXPECT_FALSE(v.renderable);
  EXPECT_EQ(v.frame_set, nullptr);
  v.smoke_noise.amplitude = 1.0f;
  v.camera_step = 0.1;
  v.begin_frame();
  EXPECT_EQ(v.smoke_noise.amplitude, 0.0f);
  EXPECT_EQ(v.camera_step, 0.5);
}

// For a rotated, scaled and shifted container the voxel-to-world map of
// prepare is the map the world-to-voxel one was made from: world = h R v + t
// for a rotation R about (1, 2, 2) / 3, and the voxel size is h.
TEST(ShadedVolumePrepare, VoxelToWorldInvertsTheContainerMap) {
  TestVolume t;
  t.frame->add("density", Vec3i{{4, 4, 4}}, [](int, int, int) { return 0.5f; });
  t.prepare();
  ShadedVolume& v = *t.volume;
  const double h = 0.25, angle = 0.7;
  const Vec3d k{{1.0 / 3, 2.0 / 3, 2.0 / 3}}, shift{{3, -1, 2}};
  // Rodrigues' formula: the columns of R are the rotated unit steps.
  Vec3d R[3];
  for (int c = 0; c < 3; ++c) {
    Vec3d e{{0, 0, 0}};
    e[c] = 1.0;
    R[c] = e * std::cos(angle) + cross(k, e) * std::sin(angle) + k * (dot(k, e) * (1.0 - std::cos(angle)));
  }
  // world_to_voxel = R^T (world - t) / h, column by column.
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) v.world_to_voxel.col[c][r] = R[r][c] / h;
  for (int r = 0; r < 3; ++r) v.world_to_voxel.col[3][r] = -dot(R[r], shift) / h;
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  EXPECT_NEAR(v.voxel_size, h, 1e-12);
  for (int c = 0; c < 3; ++c)
    for (int r = 0; r < 3; ++r) EXPECT_NEAR(v.voxel_to_world.col[c][r], h * R[c][r], 1e-12) << r << " " << c;
  for (int r = 0; r < 3; ++r) EXPECT_NEAR(v.voxel_to_world.col[3][r], shift[r], 1e-12);
}

// The empty-space grid of prepare against exact distances computed here by
// brute force: outside the matter the distance to the nearest visible
// interior voxel, inside minus the distance to the nearest visible voxel on
// the matter's surface, both lowered by 3.5.
TEST(ShadedVolumePrepare, DistanceGridMatchesExactDistances) {
  TestVolume t;
  const Vec3i n{{18, 14, 12}};
  auto visible = [](int x, int y, int z) {
    const bool ball = (x - 6) * (x - 6) + (y - 6) * (y - 6) + (z - 5) * (z - 5) <= 9;
    const bool bar = x >= 12 && x <= 14 && y == 9 && z >= 3 && z <= 8;
    return ball || bar;
  };
  t.frame->add("density", n, [&](int x, int y, int z) { return visible(x, y, z) ? 0.7f : 0.0f; });
  t.prepare();
  ShadedVolume& v = *t.volume;
  ASSERT_TRUE(v.distance_field);
  const FieldT<float>& d = *v.distance_field;
  ASSERT_EQ(Vec3i({{d.nx(), d.ny(), d.nz()}}), n);

  std::vector<Vec3i> matter, surface;
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) {
        if (!visible(x, y, z)) continue;
        matter.push_back(Vec3i{{x, y, z}});
        bool inner = true;
        for (int k = 0; k < 27; ++k) inner = inner && visible(x + k % 3 - 1, y + k / 3 % 3 - 1, z + k / 9 - 1);
        if (!inner) surface.push_back(Vec3i{{x, y, z}});
      }
  auto nearest = [](const std::vector<Vec3i>& set, int x, int y, int z) {
    double best = 1e30;
    for (const Vec3i& q : set) best = std::min(best, std::hypot(double(q[0] - x), double(q[1] - y), double(q[2] - z)));
    return best;
  };
  double worst = 0.0;
  int deep = 0;
  for (int z = 0; z < n[2]; ++z)
    for (int y = 0; y < n[1]; ++y)
      for (int x = 0; x < n[0]; ++x) {
        const bool in = visible(x, y, z);
        const double exact = in ? -nearest(surface, x, y, z) : nearest(matter, x, y, z);
        worst = std::max(worst, std::abs(double(d(x, y, z)) - (exact - 3.5)));
        deep += in && exact < -0.5;
      }
  EXPECT_GT(deep, 0);  // the ball has voxels below its surface
  // The sweeps pass vectors between face neighbours only, which can miss a
  // diagonal nearest voxel by up to 2 - sqrt(3).
  EXPECT_LT(worst, 0.27);
}

// Which voxels count as matter: colour or density above 0 by the raw
// curves, the density from the secondary channel when it holds data, smoke
// or fire alone; no matter gives 1.75 x the largest dimension - 3.5
// everywhere. A grid too thin to have interior voxels gets no grid at all,
// so that nothing of it is skipped.
TEST(ShadedVolumePrepare, DistanceGridSeeds) {
  const Vec3i n{{11, 9, 10}};
  const Vec3i spot{{5, 4, 4}};
  auto at_spot = [&](int x, int y, int z) { return x == spot[0] && y == spot[1] && z == spot[2] ? 0.6f : 0.0f; };
  auto zero = [](int, int, int) { return 0.0f; };
  struct Case {
    const char* name;
    bool seeded;
    std::function<void(TestVolume&)> setup;
  };
  const Case cases[] = {
      {"density without colour", true,
       [&](TestVolume& t) {
         t.frame->add("density", n, at_spot);
         t.prepare();
         constant_ramp(t.volume->smoke_shader.color_ramp, Vec3f{{0, 0, 0}});
       }},
      {"colour without density", true,
       [&](TestVolume& t) {
         t.density_scale = 0.0f;
         t.frame->add("density", n, at_spot);
         t.prepare();
       }},
      {"neither colour nor density", false,
       [&](TestVolume& t) {
         t.frame->add("density", n, at_spot);
         t.prepare();
         t.volume->smoke_shader.density_scale = 0.0f;
         constant_ramp(t.volume->smoke_shader.color_ramp, Vec3f{{0, 0, 0}});
       }},
      {"density from the secondary channel", true,
       [&](TestVolume& t) {
         t.frame->add("density", n, zero);
         t.frame->add("fuel", n, at_spot);
         t.prepare();
         SmokeShader& s = t.volume->smoke_shader;
         s.secondary_channel.assign(t.frame->field("fuel"), 0);
         linear_curve(s.secondary_curve);
       }},
      {"the secondary channel empty where the primary is set", false,
       [&](TestVolume& t) {
         t.frame->add("density", n, at_spot);
         t.frame->add("fuel", n, zero);
         t.prepare();
         SmokeShader& s = t.volume->smoke_shader;
         constant_ramp(s.color_ramp, Vec3f{{0, 0, 0}});
         s.secondary_channel.assign(t.frame->field("fuel"), 0);
         linear_curve(s.secondary_curve);
       }},
      {"fire alone", true,
       [&](TestVolume& t) {
         t.frame->add("temperature", n, at_spot);
         t.prepare();  // no density: no smoke
         ShadedVolume& v = *t.volume;
         v.has_fire = v.fire_shader.primary_channel.assign(t.frame->field("temperature"), 0);
         linear_curve(v.fire_shader.curve);
         linear_ramp(v.fire_shader.color_ramp, Vec3f{{1, 0.5f, 0}});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestVolume t;
    c.setup(t);
    t.volume->prepare(false, 1.0, 1.0, 24.0, 0.0);
    ShadedVolume& v = *t.volume;
    ASSERT_TRUE(v.has_smoke || v.has_fire);
    ASSERT_TRUE(v.distance_field);
    const FieldT<float>& d = *v.distance_field;
    if (c.seeded) {
      EXPECT_FLOAT_EQ(d(spot[0], spot[1], spot[2]), -3.5f);
      EXPECT_FLOAT_EQ(d(spot[0], spot[1], spot[2] + 4), 0.5f);
      EXPECT_FLOAT_EQ(d(spot[0] + 3, spot[1] + 4, spot[2]), 1.5f);
    } else {
      for (int z = 0; z < n[2]; ++z)
        for (int y = 0; y < n[1]; ++y)
          for (int x = 0; x < n[0]; ++x) ASSERT_FLOAT_EQ(d(x, y, z), 1.75f * 11 - 3.5f);
    }
  }

  // Switched off, or a grid without interior voxels: no distance grid.
  TestVolume off;
  off.frame->add("density", n, at_spot);
  off.volume->skip_empty_space = false;
  off.prepare();
  EXPECT_FALSE(off.volume->distance_field);
  TestVolume thin;
  thin.frame->add("density", Vec3i{{12, 2, 6}}, [](int x, int, int) { return x == 6 ? 1.0f : 0.0f; });
  thin.prepare();
  EXPECT_FALSE(thin.volume->distance_field);

  // A kept grid survives a frame whose matter moved.
  TestVolume kept;
  kept.frame->add("density", n, at_spot);
  kept.prepare();
  ShadedVolume& v = *kept.volume;
  const float before = (*v.distance_field)(spot[0], spot[1], spot[2]);
  kept.frame->add("density", n, zero);
  v.smoke_shader.primary_channel.assign(kept.frame->field("density"), 0);
  v.prepare(true, 1.0, 1.0, 24.0, 0.0);
  EXPECT_EQ((*v.distance_field)(spot[0], spot[1], spot[2]), before);
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  EXPECT_FLOAT_EQ((*v.distance_field)(spot[0], spot[1], spot[2]), 1.75f * 11 - 3.5f);
}

// Traces of matter far below what shows (a simulated frame holds some in
// most of its box) count as matter only above the volume's visibility
// threshold: with the threshold at 0 every voxel that holds anything is
// matter, so nothing is skipped; with a threshold above the traces only
// the voxel that shows is, and above that too there is no matter at all.
TEST(ShadedVolumePrepare, TracesBelowTheVisibilityThresholdAreEmpty) {
  const Vec3i n{{11, 9, 10}};
  const Vec3i spot{{5, 4, 4}};
  auto traces = [&](int x, int y, int z) { return x == spot[0] && y == spot[1] && z == spot[2] ? 0.6f : 1e-9f; };
  enum Matter { kEverywhere, kSpot, kNone };
  struct Case {
    float threshold;
    Matter matter;
  };
  const Case cases[] = {{0.0f, kEverywhere}, {1e-10f, kEverywhere}, {1e-6f, kSpot}, {0.1f, kSpot}, {0.7f, kNone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threshold);
    TestVolume t;
    t.frame->add("density", n, traces);
    t.volume->visibility_threshold = c.threshold;
    t.prepare();
    ASSERT_TRUE(t.volume->distance_field);
    const FieldT<float>& d = *t.volume->distance_field;
    switch (c.matter) {
      case kEverywhere:
        EXPECT_FLOAT_EQ(d(1, 1, 1), -3.5f);
        EXPECT_FLOAT_EQ(d(spot[0], spot[1], spot[2] + 4), -3.5f);
        break;
      case kSpot:
        EXPECT_FLOAT_EQ(d(spot[0], spot[1], spot[2]), -3.5f);
        EXPECT_FLOAT_EQ(d(spot[0], spot[1], spot[2] + 4), 0.5f);
        EXPECT_GT(d(1, 1, 1), 2.0f);
        break;
      case kNone:
        EXPECT_FLOAT_EQ(d(spot[0], spot[1], spot[2]), 1.75f * 11 - 3.5f);
        break;
    }
  }
}

// Motion lowers the distance grid everywhere by the reach of the displaced
// samples: the larger time offset of the present shaders (not yet folded
// in) and the shutter, each times the largest cell-centred speed. Here the
// speed is 3 and one cache length unit per second is 100 voxels per second,
// so a shutter of 2 frames at 24 frames per second reaches 25 voxels and a
// shift of 2.4 frames 30.
TEST(ShadedVolumePrepare, MotionWidensTheDistanceGrid) {
  const Vec3i n{{10, 8, 8}};
  struct Case {
    const char* name;
    double smoke_shift, fire_shift;
    bool fire;
    double shutter;
    float lowered;
  };
  const Case cases[] = {
      {"still", 0.0, 0.0, false, 0.0, 0.0f},
      {"shutter of 2 frames", 0.0, 0.0, false, 2.0, 25.0f},
      {"smoke shifted", 2.4, 0.0, false, 0.0, 30.0f},
      {"fire shifted further back", 2.4, -4.8, true, 0.0, 60.0f},
      {"the shift of an absent fire", 2.4, 9.6, false, 0.0, 30.0f},
      {"shift and shutter", 2.4, 0.0, false, 2.0, 55.0f},
  };
  auto build = [&](const Case& c, TestVolume& t) {
    t.frame->add("density", n, [](int x, int y, int z) { return x == 4 && y == 4 && z == 3 ? 1.0f : 0.0f; });
    t.frame->add("temperature", n, [](int x, int y, int z) { return x == 4 && y == 4 && z == 3 ? 1.0f : 0.0f; });
    t.frame->add("velocity.u", Vec3i{{n[0] + 1, n[1], n[2]}}, [](int, int, int) { return 3.0f; });
    t.frame->add("velocity.v", Vec3i{{n[0], n[1] + 1, n[2]}}, [](int, int, int) { return 0.0f; });
    t.frame->add("velocity.w", Vec3i{{n[0], n[1], n[2] + 1}}, [](int, int, int) { return 0.0f; });
    t.frame->bounds = AABBoxT<int, 3>(Vec3i{{0, 0, 0}}, Vec3i{{n[0] - 1, n[1] - 1, n[2] - 1}});
    t.prepare();
    ShadedVolume& v = *t.volume;
    if (c.fire) {
      v.has_fire = v.fire_shader.primary_channel.assign(t.frame->field("temperature"), 0);
      linear_curve(v.fire_shader.curve);
      linear_ramp(v.fire_shader.color_ramp, Vec3f{{1, 0.5f, 0}});
    }
    v.smoke_time_shift = c.smoke_shift;
    v.fire_time_shift = c.fire_shift;
    v.prepare(false, 1.0, 0.1, 24.0, c.shutter);  // voxel size 0.1: 100 voxels per unit
  };
  TestVolume still;
  build(cases[0], still);
  const FieldT<float>& reference = *still.volume->distance_field;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestVolume t;
    build(c, t);
    ShadedVolume& v = *t.volume;
    ASSERT_DOUBLE_EQ(v.velocity_to_voxels, 100.0);
    const FieldT<float>& d = *v.distance_field;
    for (int z = 0; z < n[2]; ++z)
      for (int y = 0; y < n[1]; ++y)
        for (int x = 0; x < n[0]; ++x) ASSERT_NEAR(d(x, y, z), reference(x, y, z) - c.lowered, 1e-4f);
  }

  // A kept grid is widened only by the offset not yet folded in (and again
  // by the shutter).
  TestVolume kept;
  build(cases[2], kept);
  ShadedVolume& v = *kept.volume;
  EXPECT_NEAR(v.applied_motion_offset, 10.0, 1e-9);
  v.smoke_time_shift = 4.8;
  v.prepare(true, 1.0, 0.1, 24.0, 0.0);
  EXPECT_NEAR(v.applied_motion_offset, 20.0, 1e-9);
  EXPECT_NEAR((*v.distance_field)(0, 0, 0), reference(0, 0, 0) - 60.0f, 1e-4f);
  v.prepare(true, 1.0, 0.1, 24.0, 0.0);
  EXPECT_NEAR((*v.distance_field)(0, 0, 0), reference(0, 0, 0) - 60.0f, 1e-4f);
}

// The curl grid of a rigid rotation about z at rate w is 2 w inside, 0 on
// the outermost layer, at most fps, and fps where the velocity is not a
// number. It is built only when a noise displaces samples.
TEST(ShadedVolumePrepare, CurlGrid) {
  const Vec3i n{{9, 9, 6}};
  const double h = 0.1, unit = 0.5, s = h * unit;  // one voxel in cache length units
  auto volume_rotating_at = [&](TestVolume& t, float w, float amplitude) {
    t.voxel_size = h;
    // The u faces lie at x - 0.5, the v faces at y - 0.5; positions about
    // the centre (4, 4) in cache length units.
    t.frame->add("density", n, [](int, int, int) { return 0.5f; });
    t.frame->add("velocity.u", Vec3i{{n[0] + 1, n[1], n[2]}},
                 [&](int, int y, int) { return float(-w * (y - 4) * s); });
    t.frame->add("velocity.v", Vec3i{{n[0], n[1] + 1, n[2]}},
                 [&](int x, int, int) { return float(w * (x - 4) * s); });
    t.frame->add("velocity.w", Vec3i{{n[0], n[1], n[2] + 1}}, [](int, int, int) { return 0.0f; });
    t.frame->bounds = AABBoxT<int, 3>(Vec3i{{0, 0, 0}}, Vec3i{{n[0] - 1, n[1] - 1, n[2] - 1}});
    t.prepare();
    t.volume->smoke_noise.amplitude = amplitude;
    t.volume->prepare(false, 1.0, unit, 24.0, 0.0);
  };
  struct Case {
    float rate;
    float expected;
  };
  for (const Case& c : {Case{5.0f, 10.0f}, Case{20.0f, 24.0f}}) {
    SCOPED_TRACE(c.rate);
    TestVolume t;
    volume_rotating_at(t, c.rate, 1.0f);
    ASSERT_TRUE(t.volume->curl_field);
    const FieldT<float>& curl = *t.volume->curl_field;
    ASSERT_EQ(Vec3i({{curl.nx(), curl.ny(), curl.nz()}}), n);
    for (int z = 0; z < n[2]; ++z)
      for (int y = 0; y < n[1]; ++y)
        for (int x = 0; x < n[0]; ++x) {
          const bool border = x == 0 || y == 0 || z == 0 || x == n[0] - 1 || y == n[1] - 1 || z == n[2] - 1;
          ASSERT_NEAR(curl(x, y, z), border ? 0.0f : c.expected, 1e-3f) << x << " " << y << " " << z;
        }
  }

  TestVolume broken;
  volume_rotating_at(broken, 5.0f, 0.0f);
  EXPECT_FALSE(broken.volume->curl_field);  // no noise: no curl
  broken.frame->channels["velocity.u"].cpu()(4, 5, 3) = std::nanf("");  // read by cell (4, 4, 3)
  broken.volume->smoke_noise.amplitude = 1.0f;
  broken.volume->prepare(false, 1.0, unit, 24.0, 0.0);
  ASSERT_TRUE(broken.volume->curl_field);
  EXPECT_EQ((*broken.volume->curl_field)(4, 4, 3), 24.0f);
  EXPECT_NEAR((*broken.volume->curl_field)(6, 6, 3), 10.0f, 1e-3f);
}

// Points of the volume: fire removes smoke, motion displaces samples along
// the velocity, rays of kind 32 see the emission scale, and the distance
// curve scales camera samples only.
TEST(ShadedVolumeSampling, FireMotionAndScales) {
  TestVolume t;
  const Vec3i n{{8, 8, 8}};
  t.frame->add("density", n, [](int x, int, int) { return x <= 3 ? 0.8f : 0.2f; });
  t.frame->add("temperature", n, [](int, int, int z) { return z >= 4 ? 1.0f : 0.0f; });
  t.frame->add("velocity.u", Vec3i{{9, 8, 8}}, [](int, int, int) { return 2.0f; });
  t.frame->add("velocity.v", Vec3i{{8, 9, 8}}, [](int, int, int) { return 0.0f; });
  t.frame->add("velocity.w", Vec3i{{8, 8, 9}}, [](int, int, int) { return 0.0f; });
  t.frame->bounds = AABBoxT<int, 3>(Vec3i{{0, 0, 0}}, Vec3i{{7, 7, 7}});
  t.prepare();
  ShadedVolume& v = *t.volume;
  FireShader& fire = v.fire_shader;
  v.has_fire = fire.primary_channel.assign(t.frame->field("temperature"), 0);
  linear_curve(fire.curve);
  linear_ramp(fire.color_ramp, Vec3f{{3, 1, 0}});
  fire.density_scale = 0.5f;
  fire.smoke_consumption = 4.0f;  // divided by 0.5: any fire density >= 0.125 removes all smoke
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);

  RayContext ctx(1);
  ctx.kind = kRayCamera;
  // The values at a point: a first sample there primes the records, so
  // that the second is shaded from the curves directly.
  auto twice = [&](const std::function<void()>& f) {
    ctx.reset_previous_samples();
    f();
    ctx.fire_records[0].exchange();
    ctx.smoke_records[0].exchange();
    f();
  };
  auto shade_at = [&](const Vec3d& p, Vec3f& e) {
    Vec3f x;
    twice([&] { v.shade(ctx, e, x, p); });
    return x[0];
  };
  auto extinction_at = [&](const Vec3d& p) {
    Vec3f x;
    twice([&] { v.extinction(ctx, x, p); });
    return x[0];
  };
  Vec3f e;
  EXPECT_NEAR(shade_at(Vec3d{{2, 3, 1}}, e), 0.8f, 1e-5);  // smoke only
  EXPECT_NEAR(e[0], 0.8f, 1e-5);                          // unlit: the ramp's colour
  // Where the fire burns the smoke is gone: the extinction is the fire's own.
  const float fire_ext = shade_at(Vec3d{{2, 3, 6}}, e);
  EXPECT_NEAR(fire_ext, 0.5f, 1e-5);
  EXPECT_NEAR(e[0], 3.0f, 1e-5);
  EXPECT_NEAR(extinction_at(Vec3d{{2, 3, 6}}), fire_ext, 1e-6);
  // From the start of a ray the first segment integrates from 0.
  ctx.reset_previous_samples();
  Vec3f ext;
  v.extinction(ctx, ext, Vec3d{{2, 3, 1}});
  EXPECT_NEAR(ext[0], 0.4f, 1e-4);

  // Kind 32 scales the emission; the distance curve scales camera samples.
  v.emission_scale = 2.0;
  ctx.kind = kRayCamera | kRayScaledEmission;
  shade_at(Vec3d{{2, 3, 6}}, e);
  EXPECT_NEAR(e[0], 6.0f, 1e-5);
  ctx.kind = kRayCamera;
  v.distance_curve = std::make_shared<RationalSpline>();
  linear_curve(*v.distance_curve, 0.25f, 0.25f);
  ctx.sample_t = 3.0;
  EXPECT_NEAR(shade_at(Vec3d{{2, 3, 6}}, e), 0.25f * fire_ext, 1e-6);
  EXPECT_NEAR(e[0], 0.75f, 1e-5);
  EXPECT_NEAR(extinction_at(Vec3d{{2, 3, 6}}), fire_ext, 1e-6);
  v.distance_curve.reset();

  // Motion: with a time offset the sample is taken back along the velocity
  // (2 cache units per second, 0.1 per voxel: 20 voxels per second).
  EXPECT_EQ(v.displaced_position(Vec3d{{5, 2, 2}}, v.smoke_noise, 0.0), (Vec3d{{5, 2, 2}}));
  v.smoke_time_shift = 2.4;  // frames: 0.1 s at 24 fps, 2 voxels
  v.prepare(false, 1.0, 1.0, 24.0, 0.0);
  ASSERT_TRUE(v.velocity_u);
  const Vec3d q = v.displaced_position(Vec3d{{5, 2, 2}}, v.smoke_noise, v.smoke_time(ctx));
  EXPECT_NEAR(q[0], 5.0 - 2.0, 1e-5);
  EXPECT_NEAR(q[1], 2.0, 1e-6);
  EXPECT_NEAR(shade_at(Vec3d{{5, 3, 1}}, e), 0.8f, 1e-5);  // sees the dense part at x = 1
}
