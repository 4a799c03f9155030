// The ray caster: transmittance and emission against closed forms, the
// single-scattering image against a brute-force integral, walks through
// several volumes, exclusion, empty-space skipping, the camera and its ray
// cache, and the pixel encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "Core/rendering/cuda_image_sampler.h"
#include "Core/rendering/directional_light.h"
#include "Core/rendering/lighting.h"
#include "Core/rendering/renderer.h"
#include "Core/rendering/single_scattering.h"
#include "Core/rendering/view_geometry.h"
#include "rendering/rendering_support.h"

using namespace vlx;
using namespace rtest;

namespace {

constexpr double kBig = std::numeric_limits<double>::max();

// The renderer's 8-bit image and the GPU image path's device image are two
// types that one unit can use side by side.
static_assert(!std::is_same_v<PixelImage, DevicePixelImage>);
static_assert(std::is_same_v<decltype(PixelImage::pixels), uint8_t*>);

// A box of n^3 voxels of size h whose shaded density is `density` and whose
// light (emitted and scattered, per unit of extinction) is `colour`,
// whatever the channel holds: constant curve and constant ramp, so that
// pre-integration is exact everywhere.
TestVolume homogeneous_box(int n, double h, float density, float colour, double e) {
  TestVolume t;
  t.voxel_size = h;
  t.extinction = e;
  t.frame->add("density", Vec3i{{n, n, n}}, [](int, int, int) { return 0.5f; });
  t.prepare();
  ShadedVolume& v = *t.volume;
  linear_curve(v.smoke_shader.curve, density, density);
  constant_ramp(v.smoke_shader.color_ramp, Vec3f{{colour, colour, colour}});
  v.smoke_shader.density_scale = 1.0f;
  v.prepare(false, e, 1.0, 24.0, 0.0);
  return t;
}

// A renderer of the volumes (it cannot be copied: it is set up in place).
struct TestRenderer : Renderer {
  TestRenderer(std::initializer_list<std::shared_ptr<ShadedVolume>> list, bool adaptive) {
    volumes = list;
    adaptive_steps = adaptive;
    update_flags();
  }
};

RayContext context_for(const Renderer& r, const Vec3d& origin, const Vec3d& dir, uint64_t seed) {
  RayContext ctx(int(r.volumes.size()));
  ctx.kind = kRayCamera;
  ctx.ray = Ray{origin, dir / length(dir), 0.0, kBig};
  ctx.random.seed(seed);
  ctx.begin_ray();
  return ctx;
}

}  // namespace

// Beer-Lambert and the closed form of emission with absorption through a
// homogeneous box, by both marches and by shadow rays, on axis and oblique
// rays: T = exp(-e sigma L), C = c (1 - T) / sigma, and for sigma = 0 the
// limit C = c e L.
TEST(RayCaster, HomogeneousBoxMatchesClosedForms) {
  struct Case {
    float sigma, colour;
    bool adaptive;
    Vec3d origin, dir;
  };
  const int n = 16;
  const double h = 0.1, e = 2.0, side = (n - 1) * h;
  const std::vector<Case> cases = {
      {0.5f, 0.8f, false, {{-1.0, 0.75, 0.75}}, {{1, 0, 0}}},
      {0.5f, 0.8f, true, {{-1.0, 0.75, 0.75}}, {{1, 0, 0}}},
      {0.5f, 0.8f, true, {{-1.0, -0.4, 0.3}}, {{1.0, 0.8, 0.2}}},
      {1.3f, 0.3f, false, {{0.2, 2.5, 1.1}}, {{0.1, -1.0, -0.3}}},
      {1.3f, 0.3f, true, {{0.2, 2.5, 1.1}}, {{0.1, -1.0, -0.3}}},
      {0.0f, 0.6f, false, {{-1.0, 0.75, 0.75}}, {{1, 0, 0}}},  // emission only
      {0.0f, 0.6f, true, {{-1.0, -0.4, 0.3}}, {{1.0, 0.8, 0.2}}},
  };
  for (const Case& c : cases) {
    TestVolume box = homogeneous_box(n, h, c.sigma, c.colour, e);
    TestRenderer r({box.volume}, c.adaptive);
    double t0, t1;
    const Vec3d dir = c.dir / length(c.dir);
    ASSERT_TRUE(reference_box_hit(c.origin, dir, Vec3d{{0, 0, 0}}, Vec3d{{side, side, side}}, t0, t1));
    const double L = t1 - t0;
    const double T = std::exp(-e * c.sigma * L);
    const double C = c.sigma > 0.0f ? c.colour * (1.0 - T) / c.sigma : c.colour * e * L;
    for (uint64_t seed : {1u, 2u, 3u}) {
      RayContext cam = context_for(r, c.origin, dir, seed);
      ASSERT_TRUE(r.trace_ray(cam));
      EXPECT_NEAR(cam.transmittance[0], T, 2e-5 * T + 1e-7) << c.sigma << " adaptive " << c.adaptive;
      EXPECT_NEAR(cam.colour[1], C, 1e-5 * C + 1e-7) << c.sigma << " adaptive " << c.adaptive;
      RayContext shadow = context_for(r, c.origin, dir, seed);
      shadow.kind = kRayShadow;
      ASSERT_TRUE(r.trace_transmittance(shadow));
      EXPECT_NEAR(shadow.transmittance[2], T, 2e-5 * T + 1e-7);
      EXPECT_EQ(shadow.colour[0], 0.0f);
    }
  }
}

// Volumes met one after another, overlapping or not: the walk marches each
// stretch with the volumes present there, so the depths add up.
TEST(RayCaster, WalkThroughSeveralVolumesAddsTheirDepths) {
  const double h = 0.1, e = 1.0;
  TestVolume a = homogeneous_box(11, h, 0.4f, 0.0f, e);  // x in [0, 1]
  TestVolume b = homogeneous_box(11, h, 0.9f, 0.0f, e);
  struct Case {
    double shift;   // b's offset along x
    double expect;  // optical depth along the ray
  };
  const Case cases[] = {{1.0, 0.4 + 0.9}, {0.5, 0.4 + 0.9}, {3.0, 0.4 + 0.9}, {0.0, 0.4 + 0.9}};
  for (const Case& c : cases) {
    b.volume->world_to_voxel.translation() = Vec3d{{-c.shift / h, 0, 0}};
    b.volume->prepare(false, e, 1.0, 24.0, 0.0);
    for (bool adaptive : {false, true}) {
      TestRenderer r({a.volume, b.volume}, adaptive);
      RayContext ctx = context_for(r, Vec3d{{-1, 0.5, 0.5}}, Vec3d{{1, 0, 0}}, 7);
      ASSERT_TRUE(r.trace_ray(ctx));
      EXPECT_NEAR(ctx.transmittance[0], std::exp(-c.expect), 1e-5) << c.shift;
      EXPECT_DOUBLE_EQ(ctx.ray.start, 1.0);
      EXPECT_DOUBLE_EQ(ctx.ray.end, 1.0 + std::max(1.0, c.shift + 1.0));
    }
  }
  // Two volumes with different steps: the overlap takes the finer one.
  b.volume->world_to_voxel.translation() = Vec3d{{-0.5 / h, 0, 0}};
  b.volume->prepare(false, e, 1.0, 24.0, 0.0);
  a.volume->camera_step = 1.0;  // 0.1 world
  b.volume->camera_step = 0.4;  // 0.04 world
  TestRenderer r({a.volume, b.volume}, false);
  RayContext ctx = context_for(r, Vec3d{{-1, 0.5, 0.5}}, Vec3d{{1, 0, 0}}, 7);
  r.trace_ray(ctx);
  // [0, 0.5] a alone: 5 steps; [0.5, 1] both: 13 steps of two samples; [1, 1.5] b: 13 steps.
  EXPECT_EQ(ctx.samples, 5u + 2u * 13u + 13u);
}

// Which rays see which volume: the context's mask, and the volume's
// exclusion mask chosen by bit 128 of the ray kind.
TEST(RayCaster, ExclusionMasks) {
  TestVolume box = homogeneous_box(8, 0.1, 1.0f, 0.0f, 1.0);
  ShadedVolume& v = *box.volume;
  v.exclude_mask = kRayShadow;
  v.exclude_mask_flagged = 4;
  TestRenderer r({box.volume}, true);
  struct Case {
    int kind;
    int mask;
    bool seen;
  };
  const Case cases[] = {{kRayCamera, -1, true},
                        {kRayShadow, -1, false},
                        {kRayShadow | kRayLightSample, -1, true},
                        {4 | kRayLightSample, -1, false},
                        {4, -1, true},
                        {kRayCamera, 0, false}};
  for (const Case& c : cases) {
    RayContext ctx = context_for(r, Vec3d{{-1, 0.35, 0.35}}, Vec3d{{1, 0, 0}}, 3);
    ctx.kind = c.kind;
    ctx.volume_mask[0] = c.mask;
    EXPECT_EQ(r.trace_transmittance(ctx), c.seen) << c.kind;
    EXPECT_EQ(ctx.transmittance[0] < 1.0f, c.seen) << c.kind;
  }
}

// A fixed-step march of a segment of length 1 with step 0.3 takes 4 samples.
TEST(RayCaster, FixedStepsCoverTheSegmentEvenly) {
  TestVolume box = homogeneous_box(11, 0.1, 0.5f, 0.5f, 1.0);
  box.volume->camera_step = 3.0;
  box.volume->shadow_step = 3.0;
  TestRenderer r({box.volume}, false);
  RayContext cam = context_for(r, Vec3d{{-1, 0.5, 0.5}}, Vec3d{{1, 0, 0}}, 11);
  r.trace_ray(cam);
  EXPECT_EQ(cam.samples, 4u);
  RayContext shadow = context_for(r, Vec3d{{-1, 0.5, 0.5}}, Vec3d{{1, 0, 0}}, 11);
  r.trace_transmittance(shadow);
  EXPECT_EQ(shadow.samples, 4u);
}

// A small non-uniform plume lit by a self-shadowing light: the colours of a
// few camera rays against a brute-force integral of the volume-rendering
// equation (own sampler, thousands of steps, own shadow integral), for
// direct single scattering; the grid modes against the direct mode within
// their interpolation error.
TEST(RayCaster, SingleScatteringMatchesBruteForceIntegral) {
  TestVolume t;
  const int n = 12;
  t.voxel_size = 0.1;
  t.extinction = 4.0;
  t.albedo = 0.8f;
  t.frame->add("density", Vec3i{{n, n, n}}, [](int x, int y, int z) {
    const double r2 = (x - 5.5) * (x - 5.5) + (y - 5.0) * (y - 5.0) + (z - 6.0) * (z - 6.0);
    return float(std::max(0.0, 1.0 - r2 / 20.0) * (0.6 + 0.05 * x));
  });
  t.prepare();
  ShadedVolume& v = *t.volume;
  v.camera_step = 0.1;
  v.shadow_step = 0.1;
  TestRenderer r({t.volume}, true);
  const Vec3d toward_light = Vec3d{{-0.6, 0.7, -0.4}} / length(Vec3d{{-0.6, 0.7, -0.4}});
  DirectionalLight shadow_rays(r, toward_light, Vec3f{{1, 1, 1}});
  DirectionalLight tabulated_shadows(r, toward_light, Vec3f{{1, 1, 1}});
  ASSERT_TRUE(tabulated_shadows.precompute_shadows());
  DirectionalLight* light = &shadow_rays;

  struct Pixel {
    Vec3d origin, dir;
  };
  const std::vector<Pixel> pixels = {{{{0.55, 0.5, -1.0}}, {{0, 0, 1}}},
                                     {{{0.3, 0.6, -1.0}}, {{0.05, -0.02, 1}}},
                                     {{{0.75, 0.35, -1.0}}, {{-0.03, 0.04, 1}}},
                                     {{{-1.0, 0.45, 0.6}}, {{1, 0.01, 0}}}};
  std::vector<double> reference;
  for (const Pixel& p : pixels) {
    const Vec3d d = p.dir / length(p.dir);
    reference.push_back(reference_radiance(t.frame->channels["density"].cpu(), t.voxel_size, t.extinction, 1.0,
                                           t.albedo, p.origin, d, toward_light, 2000));
    ASSERT_GT(reference.back(), 0.02);
  }
  auto render = [&](int mode) {
    v.smoke_shader.illumination = std::make_shared<SingleScattering>(mode, 1.0, 0.0);
    v.smoke_shader.illumination->init(*light, v, {});
    std::vector<double> out;
    for (const Pixel& p : pixels) {
      double mean = 0.0;
      for (uint64_t seed = 0; seed < 8; ++seed) {
        auto clone = light->clone(0);
        RayContext ctx = context_for(r, p.origin, p.dir, 100 + seed);
        ctx.lighting = clone.get();
        r.trace_ray(ctx);
        mean += ctx.colour[0] / 8.0;
      }
      out.push_back(mean);
    }
    return out;
  };
  const std::vector<double> direct = render(3);
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(direct[i], reference[i], 0.02 * reference[i]) << i;
  // The light's shadows marched through its precomputed extinction grid.
  light = &tabulated_shadows;
  const std::vector<double> tabulated = render(3);
  for (size_t i = 0; i < pixels.size(); ++i) EXPECT_NEAR(tabulated[i], reference[i], 0.02 * reference[i]) << i;
  light = &shadow_rays;
  const std::vector<double> trilinear = render(1);
  const std::vector<double> cubic = render(2);
  for (size_t i = 0; i < pixels.size(); ++i) {
    EXPECT_NEAR(trilinear[i], direct[i], 0.04 * direct[i]) << i;
    EXPECT_NEAR(cubic[i], direct[i], 0.08 * direct[i]) << i;
  }
}

// A ball of smoke in a box of n voxels of size h, lit by a shadowing light
// and seen by a perspective camera of w x h pixels; each render makes a new
// single-scattering grid.
struct LitBall {
  TestVolume t;
  std::unique_ptr<TestRenderer> r;
  std::unique_ptr<DirectionalLight> light;
  int width, height;
  LitBall(int n, double voxel, double extinction, const Vec3d& centre, double radius, int w, int h)
      : width(w), height(h) {
    t.voxel_size = voxel;
    t.extinction = extinction;
    t.frame->add("density", Vec3i{{n, n, n}}, [=](int x, int y, int z) {
      const double r2 = (x - centre[0]) * (x - centre[0]) + (y - centre[1]) * (y - centre[1]) +
                        (z - centre[2]) * (z - centre[2]);
      return float(std::max(0.0, 1.0 - r2 / (radius * radius)));
    });
    t.prepare();
    r = std::unique_ptr<TestRenderer>(new TestRenderer({t.volume}, true));
    r->left_handed = false;
    r->camera_position = Vec3d{{0.5, 0.45, -1.5}};
    r->view_direction = Vec3d{{0, 0, 1}};
    r->set_perspective(unsigned(w), unsigned(h), 1.0, 40.0);
    light = std::make_unique<DirectionalLight>(*r, Vec3d{{-1, 1, -0.5}}, Vec3f{{1, 1, 1}});
  }
  std::vector<uint8_t> render() {
    ShadedVolume& v = *t.volume;
    v.smoke_shader.illumination = std::make_shared<SingleScattering>(1, 1.0, 0.0);
    v.smoke_shader.illumination->init(*light, v, {});
    std::vector<uint8_t> px(size_t(width * height * 4));
    r->rayCasting(PixelImage{width * 4, width, height, px.data()}, PixelRect{0, 0, width, height}, nullptr,
                  light.get());
    return px;
  }
  static int lit_pixels(const std::vector<uint8_t>& px) {
    int lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) lit += px[i] > 20;
    return lit;
  }
};

// Empty-space skipping over the grid that prepare built moves the march past
// empty space without changing the image.
TEST(RayCaster, EmptySpaceSkippingLeavesTheImageUnchanged) {
  LitBall ball(20, 0.05, 6.0, Vec3d{{12.0, 8.0, 9.0}}, 4.0, 48, 36);
  ShadedVolume& v = *ball.t.volume;
  ASSERT_TRUE(v.distance_field);
  const PooledFieldGuard built = v.distance_field;
  v.distance_field.reset();
  const std::vector<uint8_t> plain = ball.render();
  const uint64_t plain_samples = ball.r->last_sample_count();
  v.distance_field = built;
  const std::vector<uint8_t> skipped = ball.render();
  EXPECT_LT(ball.r->last_sample_count(), plain_samples / 2);
  int worst = 0;
  for (size_t i = 0; i < plain.size(); ++i) worst = std::max(worst, std::abs(int(plain[i]) - int(skipped[i])));
  EXPECT_GT(LitBall::lit_pixels(plain), 40);
  // The skipped march starts elsewhere, so its samples fall between the
  // plain march's: a level at most.
  EXPECT_LE(worst, 1);
}

// Two renders of one frame, each with a new lazily filled light grid and
// shadowing light, on several threads, give the same bytes: a grid point's
// light does not depend on the thread, clone or ray that asked first.
TEST(RayCaster, TwoRendersOfAFrameAreIdentical) {
  LitBall ball(16, 0.0625, 8.0, Vec3d{{8.0, 7.0, 8.5}}, 6.0, 40, 30);
  const int threads = parallel_max_threads();
  set_parallel_max_threads(4);
  const std::vector<uint8_t> first = ball.render();
  EXPECT_GT(LitBall::lit_pixels(first), 40);
  for (int k = 0; k < 3; ++k) EXPECT_TRUE(ball.render() == first) << "render " << k + 2;
  set_parallel_max_threads(threads);
}

// The light's precomputed shadows: through homogeneous boxes Beer-Lambert
// over the stretches of every volume that shadows the light (one excluded
// from our light samples casts none); through a ball of smoke read by
// cubics with a curved transfer the renderer's shadow rays within their own
// noise and without a bias; clones keep the grids; with motion blur the
// light keeps the shadow rays, which sample the volumes at the ray's times.
TEST(DirectionalLight, PrecomputedShadowsFollowTheShadowRays) {
  {
    const double h = 0.1, e = 1.5;
    TestVolume a = homogeneous_box(11, h, 0.4f, 0.0f, e);  // x in [0, 1]
    TestVolume b = homogeneous_box(11, h, 0.9f, 0.0f, e);
    b.volume->world_to_voxel.translation() = Vec3d{{-1.5 / h, 0, 0}};  // x in [1.5, 2.5]
    b.volume->prepare(false, e, 1.0, 24.0, 0.0);
    TestRenderer r({a.volume, b.volume}, true);
    DirectionalLight light(r, Vec3d{{1, 0, 0}}, Vec3f{{2, 2, 2}});
    ASSERT_TRUE(light.precompute_shadows());
    ASSERT_EQ(light.shadow_grids().size(), 2u);
    struct Case {
      Vec3d point;
      double depth;
    };
    const Case cases[] = {{{{-1, 0.5, 0.5}}, 0.4 + 0.9}, {{{0.25, 0.5, 0.5}}, 0.75 * 0.4 + 0.9},
                          {{{1.25, 0.3, 0.6}}, 0.9}, {{{2.0, 0.5, 0.5}}, 0.5 * 0.9}, {{{3.0, 0.5, 0.5}}, 0.0},
                          {{{-1, 2.0, 0.5}}, 0.0}};
    auto sample = [](Lighting& l, const ShadedVolume& v, const Vec3d& p) {
      Vec3f colour;
      Vec3d direction;
      l.rewind();
      EXPECT_TRUE(l.sample(v, p, colour, direction));
      Vec3f again;
      EXPECT_FALSE(l.sample(v, p, again, direction));
      return colour[0];
    };
    std::shared_ptr<Lighting> clone = light.clone(3);
    for (const Case& c : cases) {
      const double expect = 2.0 * std::exp(-e * c.depth);
      EXPECT_NEAR(sample(light, *a.volume, c.point), expect, 2e-5 * expect) << c.point[0];
      EXPECT_EQ(sample(*clone, *a.volume, c.point), sample(light, *a.volume, c.point));
    }
    b.volume->exclude_mask_flagged = kRayShadow;
    ASSERT_TRUE(light.precompute_shadows());
    EXPECT_EQ(light.shadow_grids().size(), 1u);
    EXPECT_NEAR(sample(light, *a.volume, Vec3d{{-1, 0.5, 0.5}}), 2.0 * std::exp(-e * 0.4), 1e-4);
  }

  TestVolume t;
  const int n = 20;
  t.voxel_size = 0.05;
  t.extinction = 6.0;
  t.frame->add("density", Vec3i{{n, n, n}}, [](int x, int y, int z) {
    const double r2 = (x - 9.5) * (x - 9.5) + (y - 8.0) * (y - 8.0) + (z - 10.0) * (z - 10.0);
    return float(std::max(0.0, 1.0 - r2 / 40.0) * (0.7 + 0.03 * x));
  });
  t.prepare();
  ShadedVolume& v = *t.volume;
  RationalSpline& curve = v.smoke_shader.curve;
  curve = RationalSpline();
  curve.add_knot(0.0f, 0.0f, 1, 1);
  curve.add_knot(0.5f, 0.8f, 1, 1);
  curve.add_knot(1.0f, 1.0f, 1, 1);
  curve.update();
  v.smoke_shader.primary_channel.interpolation = 1;
  v.prepare(false, t.extinction, 1.0, 24.0, 0.0);
  TestRenderer r({t.volume}, true);
  const Vec3d toward{{-1, 1, -0.5}};
  DirectionalLight rays(r, toward, Vec3f{{1, 1, 1}});
  DirectionalLight tabulated(r, toward, Vec3f{{1, 1, 1}});
  ASSERT_TRUE(tabulated.precompute_shadows());
  auto light_at = [&](DirectionalLight& l, const Vec3d& p) {
    Vec3f c;
    Vec3d d;
    l.rewind();
    l.sample(v, p, c, d);
    return double(c[0]);
  };
  // The yardstick: the shadow rays' own noise, against shadow rays from
  // points a rounding step away (other start offsets).
  double bias = 0.0, error = 0.0, worst = 0.0, noise = 0.0, worst_noise = 0.0, shadowed = 0.0;
  int count = 0;
  for (int z = 3; z < n - 3; ++z)
    for (int y = 3; y < n - 3; ++y)
      for (int x = 3; x < n - 3; ++x) {
        const Vec3d p = v.voxel_to_world.apply(Vec3d{{x + 0.3, y + 0.6, z + 0.45}});
        Vec3d q = p;
        q[0] = std::nextafter(q[0], 1e9);
        const double ray = light_at(rays, p), other = light_at(rays, q), tab = light_at(tabulated, p);
        bias += tab - ray;
        error += std::fabs(tab - ray);
        worst = std::max(worst, std::fabs(tab - ray));
        noise += std::fabs(other - ray);
        worst_noise = std::max(worst_noise, std::fabs(other - ray));
        shadowed += 1.0 - ray;
        ++count;
      }
  EXPECT_GT(shadowed / count, 0.2);  // the ball shadows itself
  EXPECT_LT(std::fabs(bias / count), 0.003);
  EXPECT_LT(error, 1.25 * noise);
  EXPECT_LT(worst, worst_noise);

  r.shutter_length = 0.5;
  EXPECT_FALSE(tabulated.precompute_shadows());
  EXPECT_TRUE(tabulated.shadow_grids().empty());
  const Vec3d p = v.voxel_to_world.apply(Vec3d{{9.5, 8.0, 10.0}});
  EXPECT_EQ(light_at(tabulated, p), light_at(rays, p));
}

TEST(RayCaster, DistanceGridTrimsBothEnds) {
  TestVolume t;
  t.voxel_size = 1.0;
  t.frame->add("density", Vec3i{{30, 5, 5}}, [](int x, int, int) { return x >= 14 && x <= 16 ? 1.0f : 0.0f; });
  t.prepare();
  ShadedVolume& v = *t.volume;
  ASSERT_TRUE(v.distance_field);
  const PooledFieldGuard built = v.distance_field;
  v.distance_field.reset();
  Ray ray{Vec3d{{-5, 2, 2}}, Vec3d{{1, 0, 0}}, 0.0, kBig};
  double remaining;
  ASSERT_TRUE(v.clip_ray(ray, remaining));
  EXPECT_DOUBLE_EQ(ray.start, 5.0);  // no distance grid: the whole box
  EXPECT_DOUBLE_EQ(ray.end, 34.0);
  v.distance_field = built;
  ray = Ray{Vec3d{{-5, 2, 2}}, Vec3d{{1, 0, 0}}, 0.0, kBig};
  ASSERT_TRUE(v.clip_ray(ray, remaining));
  // Never past the matter at x = 14 .. 16 (t = 19 .. 21), and well into the
  // empty space before and after it.
  EXPECT_LE(ray.start, 19.0);
  EXPECT_GE(ray.start, 12.0);
  EXPECT_GE(ray.end, 21.0);
  EXPECT_LE(ray.end, 28.0);
  EXPECT_DOUBLE_EQ(remaining, ray.end - ray.start);
  // A ray that meets no matter is trimmed away entirely.
  ray = Ray{Vec3d{{8, -3, 2}}, Vec3d{{0, 1, 0}}, 0.0, kBig};
  EXPECT_FALSE(v.clip_ray(ray, remaining));
}

// Clipping a ray to a box (slab method).
TEST(RayCaster, ClipRayToBox) {
  const AABBoxT<double, 3> box(Vec3d{{0, 0, 0}}, Vec3d{{2, 3, 4}});
  struct Case {
    Vec3d o, d;
    bool hit;
    double t0, t1;
  };
  const Case cases[] = {{{{-1, 1, 1}}, {{1, 0, 0}}, true, 1.0, 3.0},
                        {{{-1, 5, 1}}, {{1, 0, 0}}, false, 0, 0},  // parallel, outside on y
                        {{{1, 1, 1}}, {{0, 0, 1}}, true, 0.0, 3.0},  // starts inside
                        {{{1, 1, 9}}, {{0, 0, 1}}, false, 0, 0},   // box behind
                        {{{-2, -2, 0}}, {{1, 1, 0}}, true, 2.0, 4.0}};
  for (const Case& c : cases) {
    Ray r{c.o, c.d, 0.0, kBig};
    EXPECT_EQ(clip_ray_to_box(box, r), c.hit);
    if (c.hit) {
      EXPECT_DOUBLE_EQ(r.start, c.t0);
      EXPECT_DOUBLE_EQ(r.end, c.t1);
    }
  }
  Ray r{Vec3d{{0, 0, 0}}, Vec3d{{1, 0, 0}}, 0.0, 1.0};
  EXPECT_FALSE(clip_ray_to_box(AABBoxT<double, 3>(), r));
}

// Cameras and lights that make no sense still end every ray: rays that
// are not finite or start too far for a step to move them meet nothing, a
// camera looking along its up vector still sees the volume, and the
// empty-space skip and both marches end on each of them.
TEST(RayCaster, DegenerateCamerasAndLightsEndEveryRay) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    Vec3d camera, view, toward_light;
    bool adaptive;
    bool shows_volume;
  };
  const Case cases[] = {
      {"looking straight down", {{0.5, 3.0, 0.5}}, {{0, -1, 0}}, {{-1, 1, -0.5}}, true, true},
      {"looking straight up, fixed steps", {{0.5, -3.0, 0.5}}, {{0, 1, 0}}, {{-1, 1, -0.5}}, false, true},
      {"camera at NaN", {{nan, 0.5, -1.5}}, {{0, 0, 1}}, {{-1, 1, -0.5}}, true, false},
      {"camera at infinity", {{0.5, 0.5, -inf}}, {{0, 0, 1}}, {{-1, 1, -0.5}}, true, false},
      {"camera absurdly far", {{0.5, 0.5, -1e300}}, {{0, 0, 1}}, {{-1, 1, -0.5}}, false, false},
      {"no view direction", {{0.5, 0.5, -1.5}}, {{0, 0, 0}}, {{-1, 1, -0.5}}, true, false},
      {"light of NaN", {{0.5, 0.45, -1.5}}, {{0, 0, 1}}, {{nan, 1, 0}}, true, true},
      {"light without direction", {{0.5, 0.45, -1.5}}, {{0, 0, 1}}, {{0, 0, 0}}, false, true},
  };
  for (const Case& c : cases) {
    for (const bool tabulated : {false, true}) {
      SCOPED_TRACE(c.what);
      SCOPED_TRACE(tabulated ? "precomputed shadows" : "shadow rays");
      LitBall ball(20, 0.05, 6.0, Vec3d{{10.0, 9.0, 10.0}}, 5.0, 24, 18);
      ASSERT_TRUE(ball.t.volume->distance_field);
      ball.r->adaptive_steps = c.adaptive;
      ball.r->camera_position = c.camera;
      ball.r->view_direction = c.view;
      ball.r->camera_up = Vec3d{{0, 1, 0}};
      ball.light = std::make_unique<DirectionalLight>(*ball.r, c.toward_light, Vec3f{{1, 1, 1}});
      if (tabulated) {
        ASSERT_TRUE(ball.light->precompute_shadows());
      }
      const std::vector<uint8_t> px = ball.render();
      int shown = 0;
      for (size_t i = 0; i < px.size(); i += 4) shown += px[i] > 0 || px[i + 1] > 0 || px[i + 2] > 0;
      if (c.shows_volume) {
        EXPECT_GT(shown, 10);
      } else {
        EXPECT_EQ(shown, 0);
      }
    }
  }
  // The clipping alone.
  TestVolume t = homogeneous_box(4, 0.1, 1.0f, 0.0f, 1.0);
  for (const Ray& ray : {Ray{Vec3d{{nan, 0.2, 0.2}}, Vec3d{{1, 0, 0}}, 0.0, kBig},
                         Ray{Vec3d{{-1, 0.2, 0.2}}, Vec3d{{inf, 0, 0}}, 0.0, kBig},
                         Ray{Vec3d{{-1, 0.2, 0.2}}, Vec3d{{0, 0, 0}}, 0.0, kBig},
                         Ray{Vec3d{{-1e290, 0.2, 0.2}}, Vec3d{{1, 0, 0}}, 0.0, kBig}}) {
    Ray r = ray;
    double remaining = 1.0;
    EXPECT_FALSE(t.volume->clip_ray(r, remaining));
    EXPECT_EQ(remaining, 0.0);
  }
  Ray straight{Vec3d{{-1, 0.2, 0.2}}, Vec3d{{1, 0, 0}}, 0.0, kBig};
  double remaining = 0.0;
  EXPECT_TRUE(t.volume->clip_ray(straight, remaining));
  EXPECT_NEAR(remaining, 0.3, 1e-12);  // the box spans 3 voxels of 0.1
}

TEST(RayCaster, CameraSetUps) {
  Renderer r;
  EXPECT_EQ(r.time_samples, 4);
  EXPECT_DOUBLE_EQ(r.pixel_width, 2.0 * std::tan(35.0 * 3.141592653589793 / 180.0) * 0.05 / 200.0);
  r.set_perspective(640, 480, 1.0, 90.0);
  EXPECT_DOUBLE_EQ(r.pixel_width, 2.0 / 480.0);
  EXPECT_DOUBLE_EQ(r.pixel_height, 2.0 / 480.0);
  EXPECT_EQ(r.image_centre[0], 320.0);
  EXPECT_EQ(r.image_centre[1], 240.0);
  r.set_perspective(641, 480, 1.0, 90.0);
  EXPECT_EQ(r.image_centre[0], 320.0);

  // Motion blur stays on only when some frame has velocity.
  TestVolume box = homogeneous_box(4, 0.1, 1.0f, 0.0f, 1.0);
  struct Case {
    bool velocity;
    int time_samples;
    double expect;
  };
  for (const Case& c : {Case{false, 4, 0.0}, Case{true, 0, 0.0}, Case{true, 4, 0.5}}) {
    if (c.velocity) box.frame->add("velocity.u", Vec3i{{5, 4, 4}}, [](int, int, int) { return 0.0f; });
    Renderer m;
    m.volumes = {box.volume};
    m.shutter_length = 0.5;
    m.time_samples = c.time_samples;
    m.update_flags();
    EXPECT_TRUE(m.has_content);
    EXPECT_EQ(m.shutter_length, c.expect);
  }
  Renderer m;
  m.volumes = {box.volume};
  box.volume->camera_step = 0.2;
  m.begin_frame();
  EXPECT_EQ(m.cutoff, 0.001);
  EXPECT_EQ(m.log_cutoff, -6.907755278982137);
  EXPECT_EQ(box.volume->camera_step, 0.5);
}

// With motion blur every time sample is traced at its own time and the
// answers are averaged: a volume moving out of the ray's way halfway
// through the shutter is seen half the time.
TEST(RayCaster, MotionBlurAveragesTimeSamples) {
  TestVolume t;
  const int n = 10;
  t.voxel_size = 1.0;
  t.extinction = 0.5;
  t.frame->add("density", Vec3i{{n, n, n}}, [](int x, int, int) { return x <= 4 ? 1.0f : 0.0f; });
  t.frame->add("velocity.u", Vec3i{{n + 1, n, n}}, [](int, int, int) { return 1.0f; });
  t.frame->add("velocity.v", Vec3i{{n, n + 1, n}}, [](int, int, int) { return 0.0f; });
  t.frame->add("velocity.w", Vec3i{{n, n, n + 1}}, [](int, int, int) { return 0.0f; });
  t.frame->bounds = AABBoxT<int, 3>(Vec3i{{0, 0, 0}}, Vec3i{{n - 1, n - 1, n - 1}});
  t.frame->duration = 1.0;
  t.prepare();
  ShadedVolume& v = *t.volume;
  v.prepare(false, t.extinction, 1.0, 24.0, 8.0);  // a shutter binds the velocity
  ASSERT_TRUE(v.velocity_u);
  TestRenderer r({t.volume}, false);
  r.shutter_length = 8.0;
  r.time_samples = 64;
  r.update_flags();
  ASSERT_EQ(r.shutter_length, 8.0);
  // A ray along z through x = 6.5: the matter (x <= 4, density falling
  // linearly to 0 at x = 5) moves by +1 voxel per frame, so the density on
  // the ray is clamp(tau - 1.5, 0, 1) at frame time tau until the matter's
  // back edge passes at tau = 6.5 (sampled outside the grid: 0). Averaged
  // over the 8-frame shutter, with the first step of the fixed march
  // integrating from density 0 (depth 0.5 * rho * 8.75):
  const double full = std::exp(-4.375);
  const double expect = (3.0 + (1.0 - full) / 4.375 + 4.0 * full) / 8.0;
  double mean = 0.0;
  const int rays = 16;
  for (int k = 0; k < rays; ++k) {
    RayContext ctx = context_for(r, Vec3d{{6.5, 4.5, -2}}, Vec3d{{0, 0, 1}}, 500 + k);
    r.trace_ray(ctx);
    mean += ctx.transmittance[0] / rays;
  }
  EXPECT_NEAR(mean, expect, 0.01);
  // Without a shutter the matter stays where it is and the ray misses it.
  r.shutter_length = 0.0;
  RayContext still = context_for(r, Vec3d{{6.5, 4.5, -2}}, Vec3d{{0, 0, 1}}, 9);
  r.trace_ray(still);
  EXPECT_EQ(still.transmittance[0], 1.0f);
}

TEST(RayCaster, SRGBEncoding) {
  struct Case {
    float linear;
    uint32_t byte;
  };
  for (const Case& c : {Case{0.0f, 0}, Case{0.0031308f, 10}, Case{0.18f, 117}, Case{0.5f, 187}, Case{1.0f, 255},
                        Case{2.0f, 255}, Case{-0.5f, 0}})
    EXPECT_EQ(encode_srgb8(c.linear), c.byte) << c.linear;
  // Decoding with the standard's inverse lands within one step everywhere.
  for (int i = 0; i <= 1000; ++i) {
    const double l = i / 1000.0;
    const double v = (encode_srgb8(float(l)) + 0.5) / 255.0;
    const double back = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    const double next = (encode_srgb8(float(l)) + 1.5) / 255.0;
    const double back_next = next <= 0.04045 ? next / 12.92 : std::pow((next + 0.055) / 1.055, 2.4);
    EXPECT_LE(std::fabs(back - l), std::fabs(back_next - back) + 1e-9) << l;
  }
}

// The highlight compression keeps what lies below its knee, leaves the knee
// smoothly, and keeps bright values apart and below white where a clamp at 1
// makes them one; at a knee of 1 (the renderer's default) it is the clamp.
TEST(RayCaster, HighlightCompressionGradesBrightValuesBelowWhite) {
  const float knee = 0.3f;
  for (const float c : {0.0f, 0.1f, 0.3f, -0.5f}) EXPECT_EQ(compress_highlights(c, knee), c) << c;
  const float step = 1e-3f;
  EXPECT_NEAR((compress_highlights(knee + step, knee) - knee) / step, 1.0f, 0.01f);
  // Rising to far above any fire, and below white up to a million.
  float previous = knee;
  for (float c = 0.31f; c < 1e6f; c *= 1.1f) {
    const float v = compress_highlights(c, knee);
    if (c < 1e3f) {
      EXPECT_GT(v, previous) << c;
    }
    EXPECT_LT(v, 1.0f) << c;
    EXPECT_LT(encode_srgb8(v), 255u) << c;
    previous = v;
  }
  // Fire at 5, 10 and 20 times white: three bytes apart, where the clamp
  // gives 255 thrice.
  const uint32_t b5 = encode_srgb8(compress_highlights(5.0f, knee));
  const uint32_t b10 = encode_srgb8(compress_highlights(10.0f, knee));
  const uint32_t b20 = encode_srgb8(compress_highlights(20.0f, knee));
  EXPECT_LT(b5, b10);
  EXPECT_LT(b10, b20);
  for (const float c : {0.5f, 1.0f, 5.0f}) EXPECT_EQ(compress_highlights(c, 1.0f), c) << c;
  EXPECT_EQ(encode_srgb8(compress_highlights(5.0f, 1.0f)), 255u);
}

TEST(RayCaster, RayCastingWritesEveryStartedRow) {
  TestVolume box = homogeneous_box(8, 0.1, 2.0f, 0.7f, 3.0);
  TestRenderer r({box.volume}, true);
  r.left_handed = false;
  r.camera_position = Vec3d{{0.35, 0.35, -2.0}};
  r.view_direction = Vec3d{{0, 0, 1}};
  r.set_perspective(16, 12, 1.0, 60.0);
  std::vector<uint8_t> px(16 * 12 * 4, 7);
  r.rayCasting(PixelImage{16 * 4, 16, 12, px.data()}, PixelRect{0, 0, 16, 12}, nullptr);
  // Every pixel is opaque; the corners miss the box and stay black.
  for (size_t i = 3; i < px.size(); i += 4) EXPECT_EQ(px[i], 255);
  EXPECT_EQ(px[0] + px[1] + px[2], 0);
  const size_t centre = (6 * 16 + 8) * 4;
  EXPECT_GT(px[centre], 100);
  std::atomic<bool> stop{true};
  std::vector<uint8_t> untouched(16 * 12 * 4, 7);
  r.rayCasting(PixelImage{16 * 4, 16, 12, untouched.data()}, PixelRect{0, 0, 16, 12}, &stop);
  for (uint8_t b : untouched) ASSERT_EQ(b, 7);
}

TEST(ViewGeometry, RayCacheFollowsTheCamera) {
  Renderer r;
  VolumeRayCache cache;
  cache.updateCPU(r, PixelRect{0, 0, 200, 200}, true);
  ASSERT_EQ(cache.pixel_rays.nx(), 200);
  const Vec3d d = r.view_direction / length(r.view_direction);
  const Ray& c = cache.ray(100, 100);
  EXPECT_EQ(c.origin, r.camera_position);
  EXPECT_EQ(c.start, 0.0);
  EXPECT_EQ(c.end, kBig);
  // Half a pixel right (left-handed: -(d x up)) and half a pixel below.
  const Vec3d side = cross(d, r.camera_up);
  const Vec3d right = -(side / length(side)), up = cross(side, d) / length(side);
  const Vec3d expect = d * r.image_distance + right * (0.5 * r.pixel_width) - up * (0.5 * r.pixel_height);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(c.direction[a], (expect / length(expect))[a], 1e-12);
  const Ray before = cache.ray(3, 7);
  cache.pixel_rays(3, 7, 0).start = 42.0;  // unchanged camera: not rebuilt
  cache.updateCPU(r, PixelRect{0, 0, 200, 200}, true);
  EXPECT_EQ(cache.ray(3, 7).start, 42.0);
  cache.updateCPU(r, PixelRect{0, 0, 100, 200}, true);  // another size: rebuilt
  EXPECT_EQ(cache.ray(3, 7).start, 0.0);
  EXPECT_EQ(cache.ray(3, 7).direction, before.direction);
  VolumeRayCache shifted;
  shifted.updateCPU(r, PixelRect{10, 0, 50, 20}, true);
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(shifted.ray(0, 5).direction[a], cache.ray(10, 5).direction[a], 1e-12);
  // A narrower image in the same storage: the rows keep their padded
  // length, and what lies beyond the new width is zero rays again.
  VolumeRayCache narrow;
  narrow.updateCPU(r, PixelRect{0, 0, 8, 3}, true);
  r.camera_position = Vec3d{{0.5, 1, 2}};
  narrow.updateCPU(r, PixelRect{0, 0, 7, 3}, true);
  ASSERT_EQ(narrow.pixel_rays.stride(), 8);
  for (int y = 0; y < 3; ++y) {
    const Ray& pad = narrow.pixel_rays.row(y, 0)[7];
    EXPECT_EQ(pad.origin, (Vec3d{{0, 0, 0}}));
    EXPECT_EQ(pad.direction, (Vec3d{{0, 0, 0}}));
    EXPECT_EQ(pad.start, 0.0);
    EXPECT_EQ(pad.end, 0.0);
    EXPECT_EQ(narrow.ray(6, y).origin, r.camera_position);
  }
}

TEST(ViewGeometry, MatricesAxesAndSlices) {
  Matrix4d m{};
  const double values[16] = {2, 0.5, 0, 1, -1, 3, 0.25, 0, 0, 1, 4, -2, 0.5, 0, 0, 1};
  for (int i = 0; i < 16; ++i) m[i / 4][i % 4] = values[i];
  const Matrix4d inv = inverse(m);
  const Matrix4d product = m * inv;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(product[r][c], r == c ? 1.0 : 0.0, 1e-12);
  Matrix4d perm{};
  perm[0][2] = perm[1][0] = perm[2][3] = perm[3][1] = 1.0;
  const Matrix4d pinv = inverse(perm);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(pinv[r][c], perm[c][r]);
  Matrix4d singular = Matrix4d::identity();
  singular[0][1] = singular[1][1] = singular[2][1] = singular[3][1] = 0.0;
  const Matrix4d bad = inverse(singular);
  uint64_t bits;
  std::memcpy(&bits, &bad[2][3], 8);
  EXPECT_EQ(bits, 0x7FF4000000000000ull);

  EXPECT_EQ(major_view_axis(Matrix4d::identity(), false), -3);
  EXPECT_EQ(major_view_axis(Matrix4d::identity(), true), 3);
  // A model-view whose inverse has the view direction (0.5, 0.5, -0.25):
  // x and y parts of equal size, larger than z.
  Matrix4d mv = Matrix4d::identity();
  mv[0][2] = 2.0;
  mv[1][2] = 2.0;
  mv[2][2] = 4.0;
  EXPECT_EQ(major_view_axis(mv, false), 1);

  std::vector<Vec3f> quad;
  const AABBoxT<double, 3> box(Vec3d{{0, 0, 0}}, Vec3d{{2, 4, 8}});
  slice_quads(2, quad, box, 0.25f);
  slice_quads(3, quad, box, 0.25f);
  ASSERT_EQ(quad.size(), 4u);
  const Vec3f expect[4] = {{{0, 0, 2}}, {{2, 0, 2}}, {{2, 4, 2}}, {{0, 4, 2}}};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(quad[size_t(i)], expect[i]);

  const Matrix4f unit = box_to_unit_cube(AABBoxT<double, 3>(Vec3d{{1, 2, 3}}, Vec3d{{3, 6, 11}}));
  for (const auto& [p, q] : {std::pair<Vec3d, double>{{{1, 2, 3}}, 0.0}, {{{3, 6, 11}}, 1.0}})
    for (int r = 0; r < 3; ++r)
      EXPECT_NEAR(unit[r][0] * p[0] + unit[r][1] * p[1] + unit[r][2] * p[2] + unit[r][3], q, 1e-6);
}
