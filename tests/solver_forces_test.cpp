// The rotation and force operators (curl, confinement force, face transfers,
// noise vectors, curl noise, speed measures), the vorticity confinement and
// curl noise modules, and buoyant gas through the pipeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Core/math/field_ops.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/math/rational_spline.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/curl_noise.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/scaled_curl_operators.h"
#include "Core/simulation/speed_measures.h"
#include "Core/simulation/vorticity_confinement.h"
#include "Core/simulation/vorticity_operators.h"
#include "Core/util/exception.h"
#include "device_support.h"
#include "solver_support.h"

using namespace vlx;
using namespace solvertest;

namespace {

using Grid = FieldT<float>;

// Cell grids for the four curl outputs.
struct Curl {
  Grid x, y, z, m;
  Curl(int nx, int ny, int nz) : x(nx, ny, nz), y(nx, ny, nz), z(nx, ny, nz), m(nx, ny, nz) {}
};

std::shared_ptr<Grid> copy_of(const Grid& g) {
  auto c = std::make_shared<Grid>(g.nx(), g.ny(), g.nz());
  copy_field(*c, g);
  return c;
}

// The raised error names the operator's file and line.
template <class F>
std::string error_of(const F& f) {
  try {
    f();
  } catch (const FieldDimensionMismatchException& e) {
    return e.what();
  }
  return "";
}

// A curve that maps every value to `y`.
RationalSpline flat_curve(float y) {
  RationalSpline s;
  s.add_knot(0.0f, y, 0, 0);
  s.add_knot(1.0f, y, 0, 0);
  s.update();
  return s;
}

// A ramp curve y = x on [0, 1].
RationalSpline ramp_curve() {
  RationalSpline s;
  s.add_knot(0.0f, 0.0f, 0, 0);
  s.add_knot(1.0f, 1.0f, 0, 0);
  s.update();
  return s;
}

// A float's bits, so that comparisons tell signed zeros apart.
uint32_t bits(float v) {
  uint32_t b;
  std::memcpy(&b, &v, 4);
  return b;
}

bool same(const Grid& a, const Grid& b) {
  for (int k = 0; k < a.nz(); ++k)
    for (int j = 0; j < a.ny(); ++j)
      for (int i = 0; i < a.nx(); ++i)
        if (a(i, j, k) != b(i, j, k)) return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Curl and confinement force

TEST(VelocityCurl, RigidRotationHasTwiceItsAngularVelocity) {
  const int nx = 9, ny = 8, nz = 7;
  const double h = 0.5;
  const float om[3] = {0.5f, -1.25f, 3.0f};
  Staggered s(nx, ny, nz, 1);
  // u = wy z - wz y, v = wz x - wx z, w = wx y - wy x at the face centres.
  fill(s.u, [&](int, int j, int k) { return float(h * (om[1] * k - om[2] * j)); });
  fill(s.v, [&](int i, int, int k) { return float(h * (om[2] * i - om[0] * k)); });
  fill(s.w, [&](int i, int j, int) { return float(h * (om[0] * j - om[1] * i)); });
  Curl c(nx, ny, nz);
  VelocityCurl(c.x, c.y, c.z, c.m, s.u, s.v, s.w, h);
  const double len = 2.0 * std::sqrt(om[0] * om[0] + om[1] * om[1] + om[2] * om[2]);
  // Linear fields: exact in the interior, and the zero-gradient borders copy it.
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        ASSERT_NEAR(c.x(i, j, k), 2 * om[0], 1e-4) << i << " " << j << " " << k;
        ASSERT_NEAR(c.y(i, j, k), 2 * om[1], 1e-4);
        ASSERT_NEAR(c.z(i, j, k), 2 * om[2], 1e-4);
        ASSERT_NEAR(c.m(i, j, k), len, 1e-4);
      }
  // A uniform flow has no curl anywhere.
  fill(s.u, constant(2.0f));
  fill(s.v, constant(-1.0f));
  fill(s.w, constant(0.5f));
  VelocityCurl(c.x, c.y, c.z, c.m, s.u, s.v, s.w, h);
  EXPECT_EQ(infnorm(c.x) + infnorm(c.y) + infnorm(c.z) + infnorm(c.m), 0.0f);
  // Grids that do not fit raise, naming the operator's place.
  Grid small(nx - 1, ny, nz);
  EXPECT_NE(error_of([&] { VelocityCurl(c.x, c.y, c.z, small, s.u, s.v, s.w, h); })
                .find("Core/simulation/fluid_tools3d:725"),
            std::string::npos);
  EXPECT_NE(error_of([&] { VelocityCurl(c.x, c.y, c.z, c.m, s.v, s.u, s.w, h); }), "");
}

TEST(VorticityConfinement, SwirlIsPushedAroundItsCentre) {
  const int n = 24;
  const double c = 11.5, sigma = 5.0;
  // A Gaussian swirl about the z axis through (c, c): its curl is largest on
  // the axis.
  auto vtheta = [&](double x, double y, double& ux, double& uy) {
    const double dx = x - c, dy = y - c, g = std::exp(-(dx * dx + dy * dy) / (sigma * sigma));
    ux = -dy * g;
    uy = dx * g;
  };
  Staggered s(n, n, n, 2);
  fill(s.u, [&](int i, int j, int) {
    double ux, uy;
    vtheta(i - 0.5, j, ux, uy);
    return float(ux);
  });
  fill(s.v, [&](int i, int j, int) {
    double ux, uy;
    vtheta(i, j - 0.5, ux, uy);
    return float(uy);
  });
  fill(s.w, constant(0.0f));
  Curl f(n, n, n);
  VelocityCurl(f.x, f.y, f.z, f.m, s.u, s.v, s.w, 1.0);
  const auto omega = copy_of(f.z);
  const double scale = 0.75;
  VorticityConfinementForce(f.x, f.y, f.z, f.m, scale);
  int checked = 0;
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const bool outer = std::min({i, j, k, n - 1 - i, n - 1 - j, n - 1 - k}) < 2;
        if (outer) {
          ASSERT_EQ(f.x(i, j, k), 0.0f);
          ASSERT_EQ(f.y(i, j, k), 0.0f);
          ASSERT_EQ(f.z(i, j, k), 0.0f);
          continue;
        }
        const double dx = i - c, dy = j - c, r = std::hypot(dx, dy);
        if (r < 1.5 || r > 3.5) continue;
        const double fx = f.x(i, j, k), fy = f.y(i, j, k), len = std::hypot(fx, fy);
        // Perpendicular to the axis and to the direction to the centre, along
        // the flow, of the strength of the curl times the scale.
        EXPECT_EQ(f.z(i, j, k), 0.0f);
        EXPECT_LT(std::fabs(fx * dx + fy * dy) / r, 0.02 * len);
        EXPECT_GT((-dy * fx + dx * fy) / r, 0.98 * len);
        EXPECT_NEAR(len, scale * (*omega)(i, j, k), 0.02 * len);
        ++checked;
      }
  EXPECT_GT(checked, 200);
  // A curl of constant length has no direction to push along.
  Curl flat(8, 8, 8);
  fill(flat.x, constant(1.0f));
  fill(flat.y, constant(2.0f));
  fill(flat.z, constant(3.0f));
  fill(flat.m, constant(3.7f));
  VorticityConfinementForce(flat.x, flat.y, flat.z, flat.m, 1.0);
  EXPECT_EQ(infnorm(flat.x) + infnorm(flat.y) + infnorm(flat.z), 0.0f);
  Grid wrong(8, 8, 7);
  EXPECT_THROW(VorticityConfinementForce(flat.x, flat.y, flat.z, wrong, 1.0), FieldDimensionMismatchException);
}

// ---------------------------------------------------------------------------
// Face transfers

TEST(FaceTransfer, CentreForcesReachTheInnerFacesOnly) {
  struct Case {
    const char* what;
    int nx, ny, nz;
    bool masked;
  } const cases[] = {
      {"plain", 9, 7, 6, false},
      {"masked through a ramp", 9, 7, 6, true},
      {"four cells on an axis: nothing", 9, 4, 6, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Staggered s(c.nx, c.ny, c.nz, 7);
    const auto u0 = copy_of(s.u), v0 = copy_of(s.v), w0 = copy_of(s.w);
    auto fx = grid(c.nx, c.ny, c.nz, random_fn(11)), fy = grid(c.nx, c.ny, c.nz, random_fn(12)),
         fz = grid(c.nx, c.ny, c.nz, random_fn(13)), mask = grid(c.nx, c.ny, c.nz, random_fn(14, 0.0f, 1.0f));
    const float scale = 0.3f;
    RationalSpline curve = ramp_curve();
    if (c.masked)
      add_scaled_center_force_to_mac(s.u, s.v, s.w, *fx, *fy, *fz, scale, *mask, curve);
    else
      add_center_force_to_mac(s.u, s.v, s.w, *fx, *fy, *fz, scale);
    // Reference: a plain loop over every face of every grid.
    auto inner = [&](int i, int j, int k) {
      return i >= 2 && i <= c.nx - 3 && j >= 2 && j <= c.ny - 3 && k >= 2 && k <= c.nz - 3;
    };
    auto factor = [&](int i, int j, int k) { return c.masked ? scale * curve.evaluate((*mask)(i, j, k)) : scale; };
    for (int k = 0; k < c.nz; ++k)
      for (int j = 0; j < c.ny; ++j)
        for (int i = 0; i <= c.nx; ++i) {
          const float e = inner(i, j, k) ? factor(i, j, k) * ((*fx)(i - 1, j, k) + (*fx)(i, j, k)) : 0.0f;
          ASSERT_NEAR(s.u(i, j, k), (*u0)(i, j, k) + e, 1e-6) << i << " " << j << " " << k;
        }
    for (int k = 0; k < c.nz; ++k)
      for (int j = 0; j <= c.ny; ++j)
        for (int i = 0; i < c.nx; ++i) {
          const float e = inner(i, j, k) ? factor(i, j, k) * ((*fy)(i, j - 1, k) + (*fy)(i, j, k)) : 0.0f;
          ASSERT_NEAR(s.v(i, j, k), (*v0)(i, j, k) + e, 1e-6) << i << " " << j << " " << k;
        }
    for (int k = 0; k <= c.nz; ++k)
      for (int j = 0; j < c.ny; ++j)
        for (int i = 0; i < c.nx; ++i) {
          const float e = inner(i, j, k) ? factor(i, j, k) * ((*fz)(i, j, k - 1) + (*fz)(i, j, k)) : 0.0f;
          ASSERT_NEAR(s.w(i, j, k), (*w0)(i, j, k) + e, 1e-6) << i << " " << j << " " << k;
        }
  }
  Staggered s(6, 6, 6, 1);
  Grid f(6, 6, 6), m(6, 6, 5);
  RationalSpline curve = ramp_curve();
  EXPECT_NE(error_of([&] { add_scaled_center_force_to_mac(s.u, s.v, s.w, f, f, f, 1.0f, m, curve); })
                .find("Core/simulation/fluid_tools3d:963"),
            std::string::npos);
  EXPECT_THROW(add_center_force_to_mac(s.v, s.u, s.w, f, f, f, 1.0f), FieldDimensionMismatchException);
}

TEST(FaceTransfer, WeightedForceActsWhereThereIsWeight) {
  const int nx = 7, ny = 6, nz = 8;
  Staggered s(nx, ny, nz, 3);
  const auto u0 = copy_of(s.u), v0 = copy_of(s.v), w0 = copy_of(s.w);
  // Weight in a block, negative in one cell, zero elsewhere.
  auto weight = grid(nx, ny, nz, [](int i, int j, int k) {
    if (i == 3 && j == 3 && k == 2) return -2.0f;
    return (i >= 2 && i <= 4 && j >= 2 && j <= 3 && k >= 3 && k <= 5) ? 0.5f + 0.1f * float(k) : 0.0f;
  });
  add_scaled_force_to_mac(s.u, s.v, s.w, *weight, VectorT<float, 3>{{0.0f, 0.0f, 9.8f}});
  EXPECT_TRUE(same(s.u, *u0));
  EXPECT_TRUE(same(s.v, *v0));
  int changed = 0;
  for (int k = 0; k <= nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) {
        float e = (*w0)(i, j, k);
        const bool inner = i >= 1 && i <= nx - 2 && j >= 1 && j <= ny - 2 && k >= 1 && k <= nz - 2;
        if (inner) {
          const float a = (*weight)(i, j, k - 1) + (*weight)(i, j, k);
          if (a > 0.0f) e += 4.9f * a;
        }
        ASSERT_NEAR(s.w(i, j, k), e, 1e-5) << i << " " << j << " " << k;
        changed += s.w(i, j, k) != (*w0)(i, j, k);
      }
  EXPECT_GT(changed, 10);
  Grid wrong(nx, ny, nz + 1);
  EXPECT_THROW(add_scaled_force_to_mac(s.u, s.v, s.w, wrong, VectorT<float, 3>{{1, 1, 1}}),
               FieldDimensionMismatchException);
}

// The curl of a potential added to the faces: against the formula written
// out in double, with and without a map; the added field has no divergence
// in the cells whose six faces all changed; only the faces of the cells
// 1 .. n-2 change; mismatched operands are refused before anything changes.
TEST(FaceTransfer, CurlOfAScaledFieldIsFreeOfDivergence) {
  const int nx = 8, ny = 7, nz = 6;
  const float scale = 0.6f;
  auto potential = grid(nx, ny, nz, [](int i, int j, int k) { return std::sin(0.7f * i + 0.3f * j * j - 0.5f * k); });
  auto map = grid(nx, ny, nz, [](int i, int j, int k) { return 0.5f + 0.1f * float((i * 3 + j * 5 + k) % 7); });
  for (bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "with a map" : "without a map");
    Staggered s(nx, ny, nz, 11);
    const auto u0 = copy_of(s.u), v0 = copy_of(s.v), w0 = copy_of(s.w);
    add_curl_of_scaled(*potential, mapped ? map.get() : nullptr, s.u, s.v, s.w, scale);
    const Grid& a = *potential;
    const Grid& m = *map;
    auto weight = [&](int i0, int i1, int j0, int j1, int k0, int k1) {
      if (!mapped) return 1.0;
      double sum = 0.0;
      for (int k = k0; k <= k1; ++k)
        for (int j = j0; j <= j1; ++j)
          for (int i = i0; i <= i1; ++i) sum += m(i, j, k);
      return sum / 4.0;
    };
    auto px = [&](int i, int j, int k) { return a(nx - 1 - i, j, k) * weight(i, i, j - 1, j, k - 1, k); };
    auto py = [&](int i, int j, int k) { return a(i, ny - 1 - j, k) * weight(i - 1, i, j, j, k - 1, k); };
    auto pz = [&](int i, int j, int k) { return a(i, j, nz - 1 - k) * weight(i - 1, i, j - 1, j, k, k); };
    // du, dv, dw: what was added, by face; the formula's value at the faces
    // of the cells 1 .. n-2, nothing elsewhere.
    auto du = [&](int i, int j, int k) { return double(s.u(i, j, k)) - (*u0)(i, j, k); };
    auto dv = [&](int i, int j, int k) { return double(s.v(i, j, k)) - (*v0)(i, j, k); };
    auto dw = [&](int i, int j, int k) { return double(s.w(i, j, k)) - (*w0)(i, j, k); };
    for (int k = 0; k < nz; ++k)
      for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i) {
          const bool inner = i >= 1 && j >= 1 && k >= 1 && i <= nx - 2 && j <= ny - 2 && k <= nz - 2;
          const double eu = inner ? scale * ((pz(i, j + 1, k) - pz(i, j, k)) - (py(i, j, k + 1) - py(i, j, k))) : 0.0;
          const double ev = inner ? scale * ((px(i, j, k + 1) - px(i, j, k)) - (pz(i + 1, j, k) - pz(i, j, k))) : 0.0;
          const double ew = inner ? scale * ((py(i + 1, j, k) - py(i, j, k)) - (px(i, j + 1, k) - px(i, j, k))) : 0.0;
          ASSERT_NEAR(du(i, j, k), eu, 1e-5) << i << " " << j << " " << k;
          ASSERT_NEAR(dv(i, j, k), ev, 1e-5) << i << " " << j << " " << k;
          ASSERT_NEAR(dw(i, j, k), ew, 1e-5) << i << " " << j << " " << k;
        }
    for (int j = 0; j < ny; ++j)
      for (int k = 0; k < nz; ++k) EXPECT_EQ(s.u(nx, j, k), (*u0)(nx, j, k));
    double largest = 0.0;
    for (int k = 1; k <= nz - 3; ++k)
      for (int j = 1; j <= ny - 3; ++j)
        for (int i = 1; i <= nx - 3; ++i) {
          const double div = du(i + 1, j, k) - du(i, j, k) + dv(i, j + 1, k) - dv(i, j, k) + dw(i, j, k + 1) - dw(i, j, k);
          largest = std::max(largest, std::abs(div));
        }
    EXPECT_LT(largest, 2e-5);
  }
  Staggered s(nx, ny, nz, 3);
  const auto u0 = copy_of(s.u);
  Grid wrong(nx, ny + 1, nz);
  EXPECT_NE(error_of([&] { add_curl_of_scaled(*potential, nullptr, s.u, s.v, s.v, 1.0f); }), "");
  EXPECT_NE(error_of([&] { add_curl_of_scaled(*potential, &wrong, s.u, s.v, s.w, 1.0f); }), "");
  EXPECT_TRUE(same(s.u, *u0));
}

// ---------------------------------------------------------------------------
// Noise vectors, speed measures

TEST(NoiseVectors, ZeroCasesLengthsAndSizes) {
  const int n = 6;
  Grid x(n, n, n), y(n, n, n), z(n, n, n), m(n, n, n);
  auto mask = grid(n, n, n, constant(0.5f));
  RationalSpline none;
  RationalSpline zero = flat_curve(0.0f);
  // time, phase, base frequency, frequency, strength, octaves, falloff
  struct Case {
    const char* what;
    float strength, octaves;
    bool masked_to_zero;
  } const cases[] = {
      {"no strength", 0.0f, 3.0f, false},
      {"a mask curve of 0", 1.0f, 3.0f, true},
      {"fewer than one octave", 2.0f, 0.9f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fill(x, constant(7.0f));
    fill(m, constant(7.0f));
    const float settings[7] = {0.0f, 0.3f, 0.37f, 1.0f, c.strength, c.octaves, 0.5f};
    noise_vectors(x, y, z, m, c.masked_to_zero ? mask.get() : nullptr, c.masked_to_zero ? zero : none, settings);
    EXPECT_EQ(infnorm(x) + infnorm(y) + infnorm(z) + infnorm(m), 0.0f);
  }
  const float settings[7] = {0.0f, 0.3f, 0.37f, 1.0f, 1.5f, 2.0f, 0.5f};
  noise_vectors(x, y, z, m, nullptr, none, settings);
  EXPECT_GT(infnorm(m), 0.0f);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        ASSERT_NEAR(m(i, j, k), std::sqrt(x(i, j, k) * x(i, j, k) + y(i, j, k) * y(i, j, k) + z(i, j, k) * z(i, j, k)),
                    1e-5);
  // A length grid of another size raises before anything is written.
  Grid small(n, n, n - 2);
  fill(x, constant(7.0f));
  EXPECT_THROW(noise_vectors(x, y, z, small, nullptr, none, settings), FieldDimensionMismatchException);
  EXPECT_EQ(x(2, 2, 2), 7.0f);
  EXPECT_THROW(noise_vectors(x, y, z, m, &small, none, settings), FieldDimensionMismatchException);
}

TEST(SpeedMeasures, LargestCentredSpeedAndSquaredSpeed) {
  const int nx = 6, ny = 5, nz = 4;
  struct Case {
    const char* what;
    int axis, i, j, k;  // one face set to -3 (axis -1: none)
    float expect;
  } const cases[] = {
      {"at rest", -1, 0, 0, 0, 0.0f},
      {"an interior u face", 0, 3, 2, 2, 3.0f},
      {"a w face of the top layer counts", 2, 2, 2, nz, 3.0f},
      {"a u face of the border rows does not", 0, 3, 0, 2, 0.0f},
      {"a v face of the last x column does not", 1, nx - 1, 2, 2, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Grid u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1);
    for (Grid* g : {&u, &v, &w}) fill(*g, constant(0.0f));
    if (c.axis >= 0) (c.axis == 0 ? u : c.axis == 1 ? v : w)(c.i, c.j, c.k) = -3.0f;
    EXPECT_EQ(max_centered_velocity(u, v, w), c.expect);
  }
  // Grids read from a file may not fit together: an error, no stray read.
  Grid u(nx + 1, ny, nz), v(nx, ny + 1, nz), w(nx, ny, nz + 1), short_w(nx, ny, nz), wide_v(nx + 3, ny + 1, nz);
  for (Grid* g : {&u, &v, &w, &short_w, &wide_v}) fill(*g, constant(1.0f));
  EXPECT_THROW(max_centered_velocity(u, v, short_w), FieldDimensionMismatchException);
  EXPECT_THROW(max_centered_velocity(u, wide_v, w), FieldDimensionMismatchException);
  EXPECT_THROW(max_centered_velocity(v, u, w), FieldDimensionMismatchException);

  fill(v, constant(0.0f));
  fill(w, constant(0.0f));
  Grid q(nx, ny, nz);
  velocity_sqrnorm(q, u, v, w);
  for (int k = 0; k < nz; ++k)
    for (int j = 0; j < ny; ++j)
      for (int i = 0; i < nx; ++i) ASSERT_EQ(q(i, j, k), 1.0f);
  EXPECT_THROW(velocity_sqrnorm(q, u, v, short_w), FieldDimensionMismatchException);
}

// ---------------------------------------------------------------------------
// Curl noise

TEST(CurlNoise, DivergenceFreeAndWholeOctaves) {
  const int n = 20;
  WaveletNoise noise;
  noise.init_tile(true, false);
  RationalSpline none;
  auto sample = [&](float octaves, Grid& x, Grid& y, Grid& z) {
    CurlNoiseSettings s;
    s.base_frequency = 0.15f;
    s.strength = 1.0f;
    s.octaves = octaves;
    s.falloff = 0.5f;
    curl_noise(x, y, z, nullptr, none, noise, s);
  };
  Grid x(n, n, n), y(n, n, n), z(n, n, n);
  sample(1.0f, x, y, z);
  // Central differences of the sampled field against its size: small. (The
  // frequency is low, so the difference stencil resolves the noise.)
  double div2 = 0.0, mag2 = 0.0;
  for (int k = 1; k < n - 1; ++k)
    for (int j = 1; j < n - 1; ++j)
      for (int i = 1; i < n - 1; ++i) {
        const double d = 0.5 * ((x(i + 1, j, k) - x(i - 1, j, k)) + (y(i, j + 1, k) - y(i, j - 1, k)) +
                                (z(i, j, k + 1) - z(i, j, k - 1)));
        // The size of the field's gradient: the same differences per component.
        const double g =
            0.5 * (std::fabs(x(i + 1, j, k) - x(i - 1, j, k)) + std::fabs(y(i, j + 1, k) - y(i, j - 1, k)) +
                   std::fabs(z(i, j, k + 1) - z(i, j, k - 1)) + std::fabs(x(i, j + 1, k) - x(i, j - 1, k)) +
                   std::fabs(y(i + 1, j, k) - y(i - 1, j, k)));
        div2 += d * d;
        mag2 += g * g;
      }
  EXPECT_GT(mag2, 0.0);
  EXPECT_LT(std::sqrt(div2 / mag2), 0.05);

  // 2.7 octaves are 2; 0.9 are none.
  Grid a(n, n, n), b(n, n, n), c(n, n, n);
  sample(2.0f, x, y, z);
  sample(2.7f, a, b, c);
  EXPECT_TRUE(same(x, a) && same(y, b) && same(z, c));
  sample(3.0f, a, b, c);
  EXPECT_FALSE(same(x, a));
  sample(0.9f, a, b, c);
  EXPECT_EQ(infnorm(a) + infnorm(b) + infnorm(c), 0.0f);
  // A mask curve of 0 silences it; outputs and mask must fit.
  auto mask = grid(n, n, n, constant(1.0f));
  RationalSpline zero = flat_curve(0.0f);
  CurlNoiseSettings s;
  curl_noise(a, b, c, mask.get(), zero, noise, s);
  EXPECT_EQ(infnorm(a) + infnorm(b) + infnorm(c), 0.0f);
  Grid small(n, n, n - 1);
  EXPECT_THROW(curl_noise(a, b, small, nullptr, none, noise, s), FieldDimensionMismatchException);
}

// The operator's row loops (eight cells at a time in vector lanes where the
// processor has them, one at a time elsewhere) against a plain loop of the
// formula itself: per cell and octave l the noise gradients at 2^l (x f +
// 997, y f, z f), 2^l (x f, y f + 997, z f) and 2^l (x f, y f, z f + 997),
// curled and summed with the amplitude falling by the falloff. Random
// settings put the points anywhere in the tile: slow and fast frequencies
// (taps of eight cells in one window of a tile row, filling it, and spread
// beyond it),
// negative ones (taps running backwards), octaves that lift coordinates
// beyond the lattice's fast range, rows shorter than a vector and of every
// remainder, and masks whose curve gives cells no amplitude. The largest
// difference found is 0: every value bit for bit.
TEST(CurlNoise, RowLoopsEqualTheFormulaCellByCell) {
  WaveletNoise noise;
  noise.init_tile(true, false);
  std::mt19937 gen(17);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  struct Case {
    int nx, ny, nz;
    float frequency, octaves;
    bool masked;
  };
  const Case cases[] = {{13, 5, 4, 0.19f, 1.0f, false}, {16, 3, 3, 0.05f, 3.0f, true},  {37, 4, 3, 0.7f, 2.0f, false},
                        {21, 3, 3, 0.86f, 1.0f, false}, {19, 3, 3, 1.0f, 1.0f, true},  {9, 4, 5, 1.9f, 2.0f, true},
                        {24, 3, 4, -0.3f, 2.0f, false}, {5, 6, 3, 0.25f, 1.0f, false}, {11, 3, 3, 0.4f, 26.0f, false},
                        {29, 3, 3, 3.0e6f, 1.0f, false}};
  double largest = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nx << "x" << c.ny << "x" << c.nz << " frequency " << c.frequency
                                      << " octaves " << c.octaves);
    CurlNoiseSettings s;
    s.base_frequency = c.frequency;
    s.octaves = c.octaves;
    s.strength = 0.5f + unit(gen);
    s.falloff = 0.3f + 0.6f * unit(gen);
    Grid mask(c.nx, c.ny, c.nz);
    for (int k = 0; k < c.nz; ++k)
      for (int j = 0; j < c.ny; ++j)
        for (int i = 0; i < c.nx; ++i) mask(i, j, k) = unit(gen) < 0.3f ? -0.5f : unit(gen);
    // A curve negative below 0: the cells of those mask values get none.
    RationalSpline curve;
    curve.add_knot(-1.0f, -1.0f, 0, 0);
    curve.add_knot(1.0f, 1.0f, 0, 0);
    curve.update();
    Grid x(c.nx, c.ny, c.nz), y(c.nx, c.ny, c.nz), z(c.nx, c.ny, c.nz);
    for (Grid* g : {&x, &y, &z}) std::fill(g->data(), g->data() + g->padded_size(), -7.0f);
    curl_noise(x, y, z, c.masked ? &mask : nullptr, curve, noise, s);
    // The rows' padding is not written.
    for (Grid* g : {&x, &y, &z})
      for (int k = 0; k < c.nz; ++k)
        for (int j = 0; j < c.ny; ++j)
          for (int i = c.nx; i < g->stride(); ++i) ASSERT_EQ(g->data()[g->index(i, j, k)], -7.0f);
    const int octaves = int(c.octaves);
    for (int k = 0; k < c.nz; ++k)
      for (int j = 0; j < c.ny; ++j)
        for (int i = 0; i < c.nx; ++i) {
          float a = c.masked ? s.strength * curve.evaluate(mask(i, j, k)) : s.strength;
          float sum[3] = {0.0f, 0.0f, 0.0f};
          if (a > 0.0f) {
            const float px = float(i) * s.base_frequency, py = float(j) * s.base_frequency,
                        pz = float(k) * s.base_frequency;
            float scale = 1.0f;
            for (int l = 0; l < octaves; ++l) {
              const VectorT<float, 3> g1 = noise.gradient(scale * (px + 997.0f), scale * py, scale * pz);
              const VectorT<float, 3> g2 = noise.gradient(scale * px, scale * (py + 997.0f), scale * pz);
              const VectorT<float, 3> g3 = noise.gradient(scale * px, scale * py, scale * (pz + 997.0f));
              sum[0] += a * (g3[1] - g2[2]);
              sum[1] += a * (g1[2] - g3[0]);
              sum[2] += a * (g2[0] - g1[1]);
              a *= s.falloff;
              scale *= 2.0f;
            }
          }
          const float got[3] = {x(i, j, k), y(i, j, k), z(i, j, k)};
          for (int d = 0; d < 3; ++d) {
            largest = std::max(largest, double(std::fabs(got[d] - sum[d])));
            ASSERT_EQ(bits(got[d]), bits(sum[d])) << "component " << d << " at " << i << " " << j << " " << k;
          }
        }
  }
  RecordProperty("largest_difference", std::to_string(largest));
  EXPECT_EQ(largest, 0.0);
}

// ---------------------------------------------------------------------------
// The modules

namespace {

// Faces of a velocity field that changed, against copies.
struct FaceCopy {
  std::shared_ptr<Grid> u, v, w;
  explicit FaceCopy(VelocityField& vel) : u(copy_of(vel.u.cpu())), v(copy_of(vel.v.cpu())), w(copy_of(vel.w.cpu())) {}
  bool unchanged(VelocityField& vel) const {
    return same(vel.u.cpu(), *u) && same(vel.v.cpu(), *v) && same(vel.w.cpu(), *w);
  }
};

// The emitters that the manager made: confinement, then curl noise.
template <class T>
T& emitter(HeadlessManager& m) {
  for (const auto& e : m.get_emitters())
    if (auto* t = dynamic_cast<T*>(e.get())) return *t;
  throw std::runtime_error("no such emitter");
}

// A random swirling velocity in a 14^3 container with a density channel of
// 0.7 to mask by.
struct EmitterRun {
  HeadlessManager m;
  std::shared_ptr<ScalarFluidChannel> density;
  EmitterRun() {
    m.parameters().container_bounds = box(0, 0, 0, 13, 13, 13);
    m.parameters().adaptive_container = false;
    m.parameters().start_frame.rate = Rational(24, 1);
    density = std::make_shared<ScalarFluidChannel>(&m, kDensityChannel);
    m.add_module(density);
    m.parameters().simulated_channels.insert(kDensityChannel);
    m.create_default_modules();
    m.adapt_container(AABBoxT<int, 3>());
    fill(density->value.cpu(), constant(0.7f));
    m.parameters().step_duration = 1.0 / 24.0;
    VelocityField& vel = *m.get_velocity();
    fill(vel.u.cpu(), random_fn(21));
    fill(vel.v.cpu(), random_fn(22));
    fill(vel.w.cpu(), random_fn(23));
    vel.velocity_is_zero = false;
  }
};

}  // namespace

TEST(ForceModules, WhatTheyChange) {
  struct Case {
    const char* what;
    double vorticity;
    float noise;
    float octaves;
    const char* mask;  // mask channel of both modules
    float mask_curve;  // the curve's constant value
    bool changes;
  } const cases[] = {
      {"both off", 0.0, 0.0f, 1.0f, "", 0.0f, false},
      {"confinement", 1.5, 0.0f, 1.0f, "", 0.0f, true},
      {"confinement, a mask no field answers", 1.5, 0.0f, 1.0f, "smoke", 0.0f, true},
      {"confinement, a mask curve of 0", 1.5, 0.0f, 1.0f, "density", 0.0f, false},
      {"confinement, a mask curve of 1", 1.5, 0.0f, 1.0f, "density", 1.0f, true},
      {"curl noise", 0.0, 2.0f, 2.0f, "", 0.0f, true},
      {"curl noise of 0.9 octaves", 0.0, 2.0f, 0.9f, "", 0.0f, false},
      {"curl noise, a mask curve of 0", 0.0, 2.0f, 2.0f, "density", 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EmitterRun run;
    SimulationParameters& p = run.m.parameters();
    p.vorticity_strength = c.vorticity;
    p.curl_noise_strength = c.noise;
    p.curl_noise_octaves = c.octaves;
    p.vorticity_mask_channel = p.curl_noise_mask_channel = c.mask;
    p.vorticity_mask_curve = p.curl_noise_mask_curve = flat_curve(c.mask_curve);
    VelocityField& vel = *run.m.get_velocity();
    const FaceCopy before(vel);
    emitter<VorticityConfinement>(run.m).apply(vel);
    emitter<CurlNoise>(run.m).apply(vel);
    EXPECT_EQ(!before.unchanged(vel), c.changes);
    // Only the face layers 2 .. n-3 along every axis ever change.
    const int n = 14;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i <= n; ++i) {
          const bool inner = i >= 2 && i <= n - 3 && j >= 2 && j <= n - 3 && k >= 2 && k <= n - 3;
          if (inner) continue;
          ASSERT_EQ(vel.u.cpu()(i, j, k), (*before.u)(i, j, k)) << i << " " << j << " " << k;
          // The same rule in the layout of v and w (the test is symmetric).
          if (i < n) {
            ASSERT_EQ(vel.v.cpu()(k, i, j), (*before.v)(k, i, j));
            ASSERT_EQ(vel.w.cpu()(j, k, i), (*before.w)(j, k, i));
          }
        }
    MField div(grid(n, n, n, constant(0.0f)));
    EXPECT_FALSE(emitter<VorticityConfinement>(run.m).add_divergence(div));
    EXPECT_FALSE(emitter<CurlNoise>(run.m).add_divergence(div));
    EXPECT_EQ(infnorm(div), 0.0f);
  }
}

TEST(ForceModules, ConfinementOfAnUnknownMaskEqualsNoMask) {
  EmitterRun a, b;
  a.m.parameters().vorticity_strength = b.m.parameters().vorticity_strength = 0.8;
  b.m.parameters().vorticity_mask_channel = "nothing";
  emitter<VorticityConfinement>(a.m).apply(*a.m.get_velocity());
  emitter<VorticityConfinement>(b.m).apply(*b.m.get_velocity());
  EXPECT_TRUE(same(a.m.get_velocity()->u.cpu(), b.m.get_velocity()->u.cpu()));
  EXPECT_TRUE(same(a.m.get_velocity()->w.cpu(), b.m.get_velocity()->w.cpu()));
  // The curl noise moves with time: a later substep gives another field.
  a.m.parameters().curl_noise_strength = b.m.parameters().curl_noise_strength = 1.0f;
  b.m.parameters().frame_elapsed = 0.4;
  emitter<CurlNoise>(a.m).apply(*a.m.get_velocity());
  emitter<CurlNoise>(b.m).apply(*b.m.get_velocity());
  EXPECT_FLOAT_EQ(emitter<CurlNoise>(b.m).time, 0.4f);
  EXPECT_FALSE(same(a.m.get_velocity()->u.cpu(), b.m.get_velocity()->u.cpu()));
}

// ---------------------------------------------------------------------------
// Through the pipeline

namespace {

// A closed, non-adaptive box of n^3 voxels with the four channels, started
// and initialised; the caller sets a blob and steps frames.
struct GasRun {
  HeadlessManager m;
  std::map<std::string, std::shared_ptr<ScalarFluidChannel>> ch;

  GasRun(int n, const std::function<void(SimulationParameters&)>& configure) {
    m.parameters().container_bounds = box(0, 0, 0, n - 1, n - 1, n - 1);
    m.parameters().adaptive_container = false;
    for (int& s : m.parameters().open_sides) s = 0;
    m.parameters().start_frame.rate = Rational(24, 1);
    m.parameters().pressure_cycles = 20;
    m.parameters().pressure_tolerance = 1e-4;
    m.parameters().max_substeps = 3;
    for (const std::string& name : {kTemperatureChannel, kDensityChannel, kFuelChannel, kBurnChannel}) {
      auto c = std::make_shared<ScalarFluidChannel>(&m, name);
      m.add_module(c);
      m.parameters().simulated_channels.insert(name);
      ch[name] = c;
    }
    configure(m.parameters());
    m.start_run(20);
    m.set_store_initial_frame(true);
    EXPECT_TRUE(m.step_frame());
  }
  FieldT<float>& value(const std::string& name) { return ch.at(name)->value.cpu(); }
  void blob(const std::string& name, float v, int lo, int hi) {
    for (int k = lo; k <= hi; ++k)
      for (int j = lo; j <= hi; ++j)
        for (int i = lo; i <= hi; ++i) value(name)(i, j, k) = v;
  }
  // Mass-weighted mean height of a channel.
  double height(const std::string& name) {
    const FieldT<float>& g = value(name);
    double mass = 0.0, y = 0.0;
    for (int k = 0; k < g.nz(); ++k)
      for (int j = 0; j < g.ny(); ++j)
        for (int i = 0; i < g.nx(); ++i) {
          mass += g(i, j, k);
          y += double(g(i, j, k)) * j;
        }
    return mass > 0.0 ? y / mass : 0.0;
  }
  double total(const std::string& name) {
    const FieldT<float>& g = value(name);
    double s = 0.0;
    for (int k = 0; k < g.nz(); ++k)
      for (int j = 0; j < g.ny(); ++j)
        for (int i = 0; i < g.nx(); ++i) s += g(i, j, k);
    return s;
  }
};

}  // namespace

TEST(Gas, HotBlobRisesInAClosedBox) {
  GasRun run(16, [](SimulationParameters& p) {
    ChannelParameters& t = p.channel_parameters[kTemperatureChannel];
    t.buoyancy = 150.0;
  });
  run.blob(kTemperatureChannel, 1.0f, 5, 8);
  const double start = run.height(kTemperatureChannel);
  for (int f = 0; f < 4; ++f) ASSERT_TRUE(run.m.step_frame());
  EXPECT_GT(run.height(kTemperatureChannel), start + 0.5);
  EXPECT_GT(run.m.get_velocity()->v.cpu()(7, 8, 7), 0.0f);
  // The closed walls hold the gas: no face through the floor or the roof moves.
  EXPECT_EQ(run.m.get_velocity()->v.cpu()(7, 0, 7), 0.0f);
  EXPECT_EQ(run.m.get_velocity()->v.cpu()(7, 16, 7), 0.0f);
}

namespace {

// The burning run's settings.
void burning(SimulationParameters& p) {
  p.vorticity_strength = 0.5;
  ChannelParameters& t = p.channel_parameters[kTemperatureChannel];
  t.buoyancy = 250.0;
  t.dissipation = 0.2;
  ChannelParameters& f = p.channel_parameters[kFuelChannel];
  f.dissipation_mode = 0;
  f.dissipation = 0.5;
  f.couplings[kBurnChannel] = ChannelCoupling{1.0, false};
  f.couplings[kTemperatureChannel] = ChannelCoupling{1.0, false};
  f.couplings[kDensityChannel] = ChannelCoupling{1.0, true};
  f.couplings[kDivergenceChannel] = ChannelCoupling{0.2, true};
  ChannelParameters& b = p.channel_parameters[kBurnChannel];
  b.dissipation = 0.5;
}

// A blob of fuel in a little smoke and warmth.
void light(GasRun& run) {
  run.blob(kFuelChannel, 1.0f, 6, 8);
  run.blob(kDensityChannel, 0.2f, 6, 8);
  run.blob(kTemperatureChannel, 0.5f, 6, 8);
}

}  // namespace

TEST(Gas, FuelBurnsAndTheSmokeRises) {
  GasRun run(16, burning);
  light(run);
  const double fuel0 = run.total(kFuelChannel), density0 = run.total(kDensityChannel);
  const double rise0 = run.height(kDensityChannel);
  ASSERT_TRUE(run.m.step_frame());
  EXPECT_GT(run.total(kBurnChannel), 0.0);  // burning
  for (int f = 0; f < 5; ++f) ASSERT_TRUE(run.m.step_frame());
  EXPECT_LT(run.total(kFuelChannel), 0.5 * fuel0);        // the fuel burns away
  EXPECT_GT(run.total(kDensityChannel), density0 + 1.0);  // into smoke
  EXPECT_GT(run.height(kDensityChannel), rise0 + 0.5);    // which rises
  EXPECT_FALSE(run.m.get_velocity()->velocity_is_zero);
}

// On a thread that computes on a device the run takes the same course (the
// operators without device kernels run on the host).
class GasOnDevice : public test_support::EmulatedDevice {};

TEST_F(GasOnDevice, BurnsAsOnTheCpu) {
  std::map<std::string, std::shared_ptr<FieldT<float>>> result[2];
  for (int gpu : {0, 1}) {
    const test_support::ComputeOn compute(gpu);
    GasRun run(12, burning);
    for (const std::string& name : {kFuelChannel, kDensityChannel, kTemperatureChannel}) {
      FieldT<float>& g = run.value(name);
      for (int k = 4; k <= 6; ++k)
        for (int j = 4; j <= 6; ++j)
          for (int i = 4; i <= 6; ++i) g(i, j, k) = name == kFuelChannel ? 1.0f : 0.3f;
    }
    for (int f = 0; f < 2; ++f) ASSERT_TRUE(run.m.step_frame());
    EXPECT_EQ(thread_uses_gpu(current_thread_id()), gpu == 1);
    for (const std::string& name : {kBurnChannel, kDensityChannel, kTemperatureChannel})
      result[gpu][name] = copy_of(run.value(name));
  }
  for (const auto& [name, cpu] : result[0]) {
    SCOPED_TRACE(name);
    const FieldT<float>& dev = *result[1][name];
    EXPECT_GT(infnorm(*cpu), 0.1f);
    double worst = 0.0;
    for (int k = 0; k < 12; ++k)
      for (int j = 0; j < 12; ++j)
        for (int i = 0; i < 12; ++i) worst = std::max(worst, double(std::fabs((*cpu)(i, j, k) - dev(i, j, k))));
    EXPECT_LT(worst, 1e-4);
  }
}
