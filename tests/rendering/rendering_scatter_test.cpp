// Illumination: single scattering's grid and phase weight, the light
// propagation map against its closed form and a ray-by-ray replica, and
// multiple scattering's passes, progress, stop and restore rules.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "Core/rendering/directional_light.h"
#include "Core/rendering/light_propagation_map.h"
#include "Core/rendering/lighting.h"
#include "Core/rendering/multiple_scattering.h"
#include "Core/rendering/single_scattering.h"
#include "rendering/rendering_support.h"

using namespace vlx;
using namespace rtest;

namespace {

constexpr double kPi = 3.141592653589793;

// A light of one sample whose direction is given as is (any length).
class FixedLight : public Lighting {
 public:
  FixedLight(const Vec3d& direction, const Vec3f& colour) : direction_(direction), colour_(colour) {}
  std::shared_ptr<Lighting> clone(int) const override { return std::make_shared<FixedLight>(direction_, colour_); }
  void rewind() override { cursor_ = taken_ = 0; }
  bool done() const override { return cursor_ > 0; }
  Lighting& next() override {
    ++cursor_;
    taken_ = 0;
    return *this;
  }
  bool sample(const ShadedVolume&, const Vec3d&, Vec3f& colour, Vec3d& direction) override {
    if (taken_++) return false;
    colour = colour_;
    direction = direction_;
    return true;
  }

 private:
  Vec3d direction_;
  Vec3f colour_;
  int cursor_ = 0, taken_ = 0;
};

TestVolume box_of(const Vec3i& n, const std::function<float(int, int, int)>& density, double h = 0.1) {
  TestVolume t;
  t.voxel_size = h;
  t.frame->add("density", n, density);
  t.prepare();
  return t;
}

Ray ray_along(const Vec3d& d) { return Ray{Vec3d{{0, 0, 0}}, d, 0.0, 1e30}; }

// One medium value per voxel, as the tests define it.
using MediumFn = std::function<void(int, int, int, float&, Vec3f&, Vec3f&)>;
class FnMedium : public PropagationMedium {
 public:
  explicit FnMedium(MediumFn f) : f_(std::move(f)) {}
  void sample(int x, int y, int z, float& e, Vec3f& c, Vec3f& q) const override { f_(x, y, z, e, c, q); }

 private:
  MediumFn f_;
};

inline int floor_div(int a, int b) { return int(std::floor(double(a) / double(b))); }

// The deposits of one direction computed ray by ray: every sub-ray of every
// texel direction and entry column is traced through the whole grid by its
// own boundary crossings; where it passes a side it continues on the
// opposite side as a new, dark ray.
void replica_deposits(const Vec3i& dims, int d, int n, int m, double step, const MediumFn& medium,
                      FieldT<Vec3f>& out) {
  const int w = d % 3;
  const int u = w == 0 ? 1 : 0, v = w == 2 ? 1 : 2;
  const int W = dims[u], H = dims[v], D = dims[w];
  const double sign = d < 3 ? 1.0 : -1.0;
  for (int i = 0; i < n * n; ++i) {
    const double alpha = ((i % n + 0.5) / n * 2.0 - 1.0) * kPi / 4.0;
    const double beta = ((i / n + 0.5) / n * 2.0 - 1.0) * kPi / 4.0;
    const double p = std::cos(beta) * std::sin(alpha), q = std::sin(beta) * std::cos(alpha);
    Vec3d dir;
    dir[w] = sign * std::sqrt(1.0 - p * p - q * q);
    // (p, q, s) with the w component and the third one exchanged.
    Vec3d pqs{{p, q, 0.0}};
    std::swap(pqs[w], pqs[2]);
    dir[u] = pqs[u];
    dir[v] = pqs[v];
    for (int cv = 0; cv < H; ++cv)
      for (int cu = 0; cu < W; ++cu)
        for (int j = 0; j < m; ++j)
          for (int k = 0; k < m; ++k) {
            Vec3d P;
            P[u] = cu + (k + 0.5) / m;
            P[v] = cv + (j + 0.5) / m;
            P[w] = d < 3 ? 0.0 : double(D);
            int idx[3];
            for (int a = 0; a < 3; ++a) idx[a] = int(std::floor(P[a]));
            idx[w] = d < 3 ? 0 : D - 1;
            double t = 0.0;
            Vec3f R{{0, 0, 0}};
            int generation = 0;
            while (idx[w] >= 0 && idx[w] < D) {
              double next[3];
              for (int a = 0; a < 3; ++a) {
                if (dir[a] == 0.0) {
                  next[a] = 1e300;
                  continue;
                }
                const double boundary = dir[a] > 0.0 ? idx[a] + 1.0 : double(idx[a]);
                next[a] = (boundary - P[a]) / dir[a];
              }
              const double exit = std::min({next[0], next[1], next[2]});
              const float l = float((exit - t) * step);
              const int gu = floor_div(idx[u], W), gv = floor_div(idx[v], H);
              if (std::abs(gu) + std::abs(gv) > generation) {
                generation = std::abs(gu) + std::abs(gv);
                R = Vec3f{{0, 0, 0}};
              }
              int voxel[3] = {idx[0], idx[1], idx[2]};
              voxel[u] -= gu * W;
              voxel[v] -= gv * H;
              float e;
              Vec3f c, src;
              medium(voxel[0], voxel[1], voxel[2], e, c, src);
              if (l > 0.0f) {
                for (int ch = 0; ch < 3; ++ch) {
                  if (R[ch] > 0.0f && c[ch] > 0.0f) out(voxel[0], voxel[1], voxel[2])[ch] += R[ch] * (1.0f - std::exp(-c[ch] * l));
                  if (e > 0.0f) {
                    const float T = std::exp(-l * e);
                    R[ch] = T * R[ch] + (1.0f - T) * src[ch] / e;
                  }
                }
              }
              for (int a = 0; a < 3; ++a)
                if (next[a] <= exit + 1e-12) idx[a] += dir[a] > 0.0 ? 1 : -1;
              t = exit;
            }
          }
  }
}

}  // namespace

// The grid covers every voxel also at resolutions below 1, and a grid of a
// single point along an axis is read without leaving it.
TEST(SingleScattering, GridReachesEveryVoxel) {
  struct Case {
    Vec3i n;
    double resolution;
  };
  for (const Case& c : {Case{{{10, 3, 3}}, 0.5}, Case{{{10, 3, 3}}, 0.3}, Case{{{10, 3, 3}}, 1.0},
                        Case{{{7, 3, 3}}, 2.0}, Case{{{1, 4, 4}}, 1.0}, Case{{{4, 1, 4}}, 0.5}}) {
    TestVolume t = box_of(c.n, [](int, int, int) { return 0.5f; });
    SimpleLighting light;
    for (int mode : {1, 2}) {
      SingleScattering ss(mode, c.resolution, 0.0);
      ASSERT_TRUE(ss.init(light, *t.volume, {}));
      for (int x = 0; x < c.n[0]; ++x)
        for (const Vec3d& p : {Vec3d{{double(x), 0.0, 0.0}}, Vec3d{{x * 0.999, (c.n[1] - 1) * 0.5, double(c.n[2] - 1)}}}) {
          const Vec3f l = ss.lookup(light, ray_along(Vec3d{{0, 0, 1}}), p);
          EXPECT_NEAR(l[0], 1.0f, 1e-6) << c.n << " res " << c.resolution << " mode " << mode << " at " << p;
        }
    }
  }
}

TEST(SingleScattering, LookupRules) {
  TestVolume t = box_of(Vec3i{{6, 6, 6}}, [](int, int, int) { return 0.5f; });
  // Without shadows: the light of the renderer's empty list.
  Renderer none;
  DirectionalLight light(none, Vec3d{{0, 0, 1}}, Vec3f{{1, 0.5f, 0.25f}});
  const double g = 0.5;
  const Ray toward = ray_along(Vec3d{{0, 0, 1}}), away = ray_along(Vec3d{{0, 0, -1}});
  SingleScattering direct(3, 1.0, g);
  direct.init(light, *t.volume, {});
  // Light coming along the ray is weighted (1 + g) / (1 - g), against it (1 - g) / (1 + g).
  EXPECT_NEAR(direct.lookup(light, toward, Vec3d{{2, 2, 2}})[1], 0.5 * 3.0, 1e-6);
  EXPECT_NEAR(direct.lookup(light, away, Vec3d{{2, 2, 2}})[1], 0.5 / 3.0, 1e-6);
  // A grid point keeps the value of the ray that first needed it.
  SingleScattering grid(1, 1.0, g);
  grid.init(light, *t.volume, {});
  EXPECT_EQ(grid.lookup(light, toward, Vec3d{{2, 3, 4}}), direct.lookup(light, toward, Vec3d{{2, 3, 4}}));
  EXPECT_EQ(grid.lookup(light, away, Vec3d{{2, 3, 4}}), direct.lookup(light, toward, Vec3d{{2, 3, 4}}));
  // Outside the grid, and with an unknown mode, there is no light.
  EXPECT_EQ(grid.lookup(light, toward, Vec3d{{-0.01, 2, 2}})[0], 0.0f);
  EXPECT_EQ(grid.lookup(light, toward, Vec3d{{2, 5.01, 2}})[0], 0.0f);
  for (int mode : {0, 4}) {
    SingleScattering other(mode, 1.0, g);
    other.init(light, *t.volume, {});
    EXPECT_EQ(other.lookup(light, toward, Vec3d{{2, 2, 2}})[0], 0.0f);
  }
}

// The phase weight averages to 1 over the sphere, and directions of any
// length give the weight of their unit vectors.
TEST(SingleScattering, PhaseWeightIsNormalised) {
  for (double g : {-0.9, -0.3, 0.0, 0.5, 0.9}) {
    const int n = 20000;  // Simpson over the cosine: mean = (1/2) * integral over [-1, 1]
    double sum = phase_weight(g, -1.0) + phase_weight(g, 1.0);
    for (int i = 1; i < n; ++i) sum += (i % 2 ? 4.0 : 2.0) * phase_weight(g, -1.0 + 2.0 * i / n);
    EXPECT_NEAR(0.5 * sum * (2.0 / n) / 3.0, 1.0, 1e-4) << g;
  }
  TestVolume t = box_of(Vec3i{{4, 4, 4}}, [](int, int, int) { return 0.5f; });
  const double g = 0.6;
  FixedLight light(Vec3d{{0, 0, -5}}, Vec3f{{1, 1, 1}});
  SingleScattering ss(3, 1.0, g);
  ss.init(light, *t.volume, {});
  const Ray ray = Ray{Vec3d{{0, 0, 0}}, Vec3d{{0, 0, -3}}, 0.0, 1e30};
  EXPECT_NEAR(ss.scattered_light(light, ray, Vec3d{{1, 1, 1}})[0], (1 + g) / (1 - g), 1e-5);
}

// Uniform medium along the axis (one texel, one sub-ray): the ray entering
// the k-th layer carries S (1 - T^k), S = q / sigma, T = exp(-sigma step),
// and the layer takes R (1 - exp(-c step)) out of it.
TEST(LightPropagationMap, UniformMediumMatchesClosedForm) {
  const Vec3i dims{{6, 5, 4}};
  const float sigma = 0.7f;
  const Vec3f c{{0.3f, 0.5f, 0.9f}}, q{{1.0f, 2.0f, 3.0f}};
  const double step = 0.8;
  const FnMedium medium([&](int, int, int, float& e, Vec3f& loss, Vec3f& src) {
    e = sigma;
    loss = c;
    src = q;
  });
  for (int d = 0; d < 6; ++d)
    for (bool by_slice : {true, false}) {
      LightPropagationMap map(1, 1);
      FieldT<Vec3f> out(dims[0], dims[1], dims[2]);
      fill_storage(out, Vec3f{{0, 0, 0}});
      map.setup(dims, d);
      const int count = dims[d % 3];
      if (by_slice) {
        for (int s = 0; s < count; ++s) {
          map.prepare_slice(s, step);
          map.update(medium, out);
        }
      } else {
        map.propagate(medium, out, 0, 2, step);
        map.propagate(medium, out, 2, count, step);
      }
      const double T = std::exp(-sigma * step);
      for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
          for (int x = 0; x < dims[0]; ++x) {
            const int along = Vec3i{{x, y, z}}[d % 3];
            const int k = d < 3 ? along : count - 1 - along;
            for (int ch = 0; ch < 3; ++ch) {
              const double expect = q[ch] / sigma * (1.0 - std::pow(T, k)) * (1.0 - std::exp(-c[ch] * step));
              ASSERT_NEAR(out(x, y, z)[ch], expect, 1e-5 * expect + 1e-7) << d << " " << x << y << z;
            }
          }
    }
}

// Oblique texel directions and several sub-rays through a non-uniform
// medium, with rays leaving through the sides: the map against the
// ray-by-ray replica.
TEST(LightPropagationMap, MatchesRayByRayReplica) {
  const Vec3i dims{{5, 4, 3}};
  const MediumFn fn = [](int x, int y, int z, float& e, Vec3f& c, Vec3f& q) {
    e = (x + 2 * y + 3 * z) % 4 == 0 ? 0.0f : 0.2f + 0.1f * x;  // some voxels without extinction
    c = Vec3f{{0.1f + 0.05f * y, 0.3f, 0.02f * z}};
    q = Vec3f{{1.0f + x, 0.5f * y, 2.0f}};
  };
  const FnMedium medium(fn);
  for (const auto& [n, m] : {std::pair{2, 2}, std::pair{3, 1}, std::pair{1, 3}})
    for (int d : {0, 2, 4}) {
      LightPropagationMap map(m, n);
      FieldT<Vec3f> out(dims[0], dims[1], dims[2]), expect(dims[0], dims[1], dims[2]);
      fill_storage(out, Vec3f{{0, 0, 0}});
      fill_storage(expect, Vec3f{{0, 0, 0}});
      map.setup(dims, d);
      map.propagate(medium, out, 0, dims[d % 3], 1.3);
      replica_deposits(dims, d, n, m, 1.3, fn, expect);
      for (int z = 0; z < dims[2]; ++z)
        for (int y = 0; y < dims[1]; ++y)
          for (int x = 0; x < dims[0]; ++x)
            for (int ch = 0; ch < 3; ++ch)
              ASSERT_NEAR(out(x, y, z)[ch], expect(x, y, z)[ch], 1e-5 * std::fabs(expect(x, y, z)[ch]) + 1e-6)
                  << "n " << n << " m " << m << " d " << d << " at " << x << y << z;
    }
}

TEST(LightPropagationMap, AxisTexelHasOnePiecePerSlice) {
  LightPropagationMap map(2, 3);
  map.setup(Vec3i{{4, 4, 4}}, 1);
  map.prepare_slice(2, 0.5);
  const LightPropagationMap::Cell& centre = map.cells[4];
  EXPECT_EQ(centre.direction, (Vec3d{{0, 1, 0}}));
  for (int k = 0; k < 4; ++k) {
    EXPECT_DOUBLE_EQ(centre.segments[size_t(3 * k)].length, 0.5);
    EXPECT_EQ(centre.segments[size_t(3 * k + 1)].length, 0.0);
    EXPECT_EQ(centre.segments[size_t(3 * k + 2)].length, 0.0);
  }
  for (const LightPropagationMap::Cell& cell : map.cells) EXPECT_NEAR(length(cell.direction), 1.0, 1e-12);
}

namespace {

// A small plume lit by a light, for multiple scattering: shadowed by the
// plume, or (deterministic) not.
struct LitPlume {
  TestVolume t;
  Renderer renderer;
  std::unique_ptr<DirectionalLight> light;

  explicit LitPlume(const Vec3i& n = Vec3i{{6, 5, 4}}, bool shadows = true, double h = 0.1, double e = 5.0) {
    t.voxel_size = h;
    t.extinction = e;
    t.albedo = 0.8f;
    t.frame->add("density", n, [](int x, int y, int z) { return 0.2f + 0.1f * ((x * 3 + y * 5 + z * 7) % 7); });
    t.prepare();
    t.volume->shadow_step = 0.02;
    renderer.volumes = {t.volume};
    renderer.update_flags();
    light = std::make_unique<DirectionalLight>(renderer, Vec3d{{-0.5, 0.8, 0.3}}, Vec3f{{1, 0.9f, 0.8f}}, shadows);
  }
};

}  // namespace

// Only the first order: the direct light at every grid point against its
// own shadow integral; the progress calls and the closing log line.
TEST(MultipleScattering, FirstOrderIsTheShadowedLight) {
  LitPlume p;
  MultipleScattering ms(1, 0, 1, 2, 1.0, 100.0, 1.0, 1.0, 0.01);
  std::vector<std::tuple<int, int, int, int>> calls;
  ASSERT_TRUE(ms.init(*p.light, *p.t.volume, [&](int a, int b, int c, int d) {
    calls.emplace_back(a, b, c, d);
    return false;
  }));
  const std::vector<std::tuple<int, int, int, int>> expect = {{0, 1, 1, 2}, {1, 1, 1, 2}, {0, 0, 2, 2}, {0, 0, 2, 2}};
  EXPECT_EQ(calls, expect);
  const FieldT<float>& rho = p.t.frame->channels["density"].cpu();
  const Vec3d toward = p.light->direction();
  ASSERT_EQ(ms.light_grid.dims(), rho.dims());
  for (int z = 0; z < rho.nz(); ++z)
    for (int y = 0; y < rho.ny(); ++y)
      for (int x = 0; x < rho.nx(); ++x) {
        const Vec3d w{{x * 0.1, y * 0.1, z * 0.1}};
        double t0, t1;
        reference_box_hit(w, toward, Vec3d{{0, 0, 0}}, Vec3d{{0.5, 0.4, 0.3}}, t0, t1);
        double depth = 0.0;
        const int steps = 4000;
        for (int k = 0; k < steps; ++k) {
          const Vec3d s = w + toward * (t0 + (k + 0.5) * (t1 - t0) / steps);
          depth += reference_trilinear(rho, s[0] * 10, s[1] * 10, s[2] * 10) * (t1 - t0) / steps;
        }
        const double T = std::exp(-5.0 * depth);
        EXPECT_NEAR(ms.light_grid(x, y, z)[0], T, 0.01 * T) << x << y << z;
        EXPECT_NEAR(ms.light_grid(x, y, z)[2], 0.8 * T, 0.01 * T);
      }
  EXPECT_TRUE(ms.scattered.empty());
}

// One sweep adds the second order: the first order carried along the six
// directions through the medium, as the ray-by-ray replica computes it,
// times the weight of one direction's share.
TEST(MultipleScattering, OneSweepAddsTheCarriedOrder) {
  // Voxels of 10 scene units (a step of 0.1 in the propagation's unit) in a
  // thin medium, so that the second order is well visible; an unshadowed
  // light makes the first order exact.
  LitPlume p(Vec3i{{6, 5, 4}}, false, 10.0, 0.05);
  const int n = 2, m = 1;
  const double ext = 2.0, length_scale = 0.01;
  MultipleScattering first(1, 0, m, n, 1.0, ext, 1.0, 1.0, length_scale);
  first.init(*p.light, *p.t.volume, [](int, int, int, int) { return false; });
  MultipleScattering two(1, 1, m, n, 1.0, ext, 1.0, 1.0, length_scale);
  two.init(*p.light, *p.t.volume, [](int, int, int, int) { return false; });

  const FieldT<float>& rho = p.t.frame->channels["density"].cpu();
  const Vec3i dims = rho.dims();
  const MediumFn medium = [&](int x, int y, int z, float& e, Vec3f& c, Vec3f& q) {
    const float r = rho(x, y, z);
    e = float(ext) * r;                          // density scale 1, linear curve
    c = Vec3f{{0.8f * r, 0.8f * r, 0.8f * r}};  // the smoke colour
    q = first.light_grid(x, y, z);
  };
  FieldT<Vec3f> carried(dims[0], dims[1], dims[2]);
  fill_storage(carried, Vec3f{{0, 0, 0}});
  const double step = 1.0 * length_scale * p.t.voxel_size;
  for (int d = 0; d < 6; ++d) replica_deposits(dims, d, n, m, step, medium, carried);
  const double share = (1.0 / (6.0 * n * n)) * (step / m) * (step / m) / (step * step * step);
  double largest = 0.0;
  for (int z = 0; z < dims[2]; ++z)
    for (int y = 0; y < dims[1]; ++y)
      for (int x = 0; x < dims[0]; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          const double expect = first.light_grid(x, y, z)[ch] + share * carried(x, y, z)[ch];
          largest = std::max(largest, share * carried(x, y, z)[ch]);
          EXPECT_NEAR(two.light_grid(x, y, z)[ch], expect, 1e-4 * expect + 1e-6);
        }
  EXPECT_GT(largest, 0.05);  // the second order is visible
}

// A stop request in the sweeps, and an exception anywhere, leave the
// volume with its own samplers; the working grids go.
TEST(MultipleScattering, StopsAndFailuresRestoreTheVolume) {
  LitPlume p(Vec3i{{8, 8, 8}});
  ShadedVolume& v = *p.t.volume;
  p.t.frame->add("velocity.u", Vec3i{{9, 8, 8}}, [](int, int, int) { return 1.0f; });
  p.t.frame->add("velocity.v", Vec3i{{8, 9, 8}}, [](int, int, int) { return 0.0f; });
  p.t.frame->add("velocity.w", Vec3i{{8, 8, 9}}, [](int, int, int) { return 0.0f; });
  p.t.frame->bounds = AABBoxT<int, 3>(Vec3i{{0, 0, 0}}, Vec3i{{7, 7, 7}});
  v.smoke_time_shift = 2.0;  // displaced copies while init runs
  v.prepare(false, p.t.extinction, 1.0, 24.0, 0.0);
  ASSERT_TRUE(v.velocity_u);
  const FieldT<float>* own = v.smoke_shader.primary_channel.grid;

  bool displaced_seen = false;
  MultipleScattering stopping(1, 4, 1, 2, 1.0, 100.0, 1.0, 1.0, 0.01);
  EXPECT_FALSE(stopping.init(*p.light, v, [&](int, int, int pass, int) {
    displaced_seen = displaced_seen || v.smoke_shader.primary_channel.grid != own;
    return pass == 2;
  }));
  EXPECT_TRUE(displaced_seen);
  EXPECT_EQ(v.smoke_shader.primary_channel.grid, own);
  EXPECT_TRUE(stopping.scattered.empty());
  EXPECT_TRUE(stopping.map.cells.empty());
  EXPECT_FALSE(stopping.light_grid.empty());  // the first order stays

  MultipleScattering failing(1, 4, 1, 2, 1.0, 100.0, 1.0, 1.0, 0.01);
  EXPECT_THROW(failing.init(*p.light, v,
                            [&](int done, int total, int, int) -> bool {
                              if (done == 1 && total == 1) throw std::runtime_error("cancelled");
                              return false;
                            }),
               std::runtime_error);
  EXPECT_EQ(v.smoke_shader.primary_channel.grid, own);
  EXPECT_TRUE(failing.scattered.empty());

  EXPECT_FALSE(stopping.init(*p.light, *std::make_shared<ShadedVolume>(), [](int, int, int, int) { return false; }));
}

// A channel whose dims differ from the frame's box is interpolated, not
// read past its end: the same light as the channel padded with zeros.
TEST(MultipleScattering, ChannelOfOtherDimsIsInterpolated) {
  auto run = [](bool padded) {
    LitPlume p(Vec3i{{4, 4, 4}}, false);
    if (padded) {
      p.t.frame->add("density", Vec3i{{6, 6, 6}}, [](int x, int y, int z) {
        return x < 4 && y < 4 && z < 4 ? 0.2f + 0.1f * ((x * 3 + y * 5 + z * 7) % 7) : 0.0f;
      });
    }
    p.t.frame->add("temperature", Vec3i{{6, 6, 6}}, [](int, int, int) { return 0.0f; });
    p.t.prepare();
    MultipleScattering ms(1, 2, 1, 2, 1.0, 100.0, 1.0, 1.0, 0.01);
    ms.init(*p.light, *p.t.volume, [](int, int, int, int) { return false; });
    return std::move(ms.light_grid);
  };
  const FieldT<Vec3f> a = run(false), b = run(true);
  ASSERT_EQ(a.dims(), (Vec3i{{6, 6, 6}}));
  for (int z = 0; z < 6; ++z)
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 6; ++x) EXPECT_NEAR(a(x, y, z)[0], b(x, y, z)[0], 1e-5) << x << y << z;
}

TEST(MultipleScattering, LookupAndGridOperations) {
  LitPlume p(Vec3i{{1, 3, 3}});
  for (int mode : {1, 2}) {
    MultipleScattering ms(mode, 0, 1, 1, 1.0, 100.0, 1.0, 1.0, 0.01);
    ms.init(*p.light, *p.t.volume, [](int, int, int, int) { return false; });
    ASSERT_EQ(ms.light_grid.nx(), 1);
    const Vec3f at = ms.lookup(*p.light, ray_along(Vec3d{{1, 0, 0}}), Vec3d{{0, 1, 1}});
    EXPECT_EQ(at, ms.light_grid(0, 1, 1)) << mode;
  }
  FieldT<Vec3f> a(3, 2, 2), b(3, 2, 2);
  fill_storage(a, Vec3f{{1, -2, 0.5f}});
  fill_storage(b, Vec3f{{0.5f, 0.5f, 0.5f}});
  a(2, 1, 1) = Vec3f{{-7, 3, 1}};
  EXPECT_EQ(infnorm(a), 7.0f);
  EXPECT_EQ(min(a), -7.0f);
  add(a, b);
  scale(a, 2.0f);
  EXPECT_EQ(a(0, 0, 0), (Vec3f{{3, -3, 2}}));
  EXPECT_EQ(infnorm(FieldT<Vec3f>()), 0.0f);
  FieldT<Vec3f> c(2, 2, 2);
  EXPECT_THROW(add(a, c), FieldDimensionMismatchException);
}
