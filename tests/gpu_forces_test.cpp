// The device rotation and force operators on the emulated device against
// their CPU twins: curl, confinement force, forces onto faces (plain, with a
// curve of a mask, weighted), noise vectors and curl noise. Per-cell parity
// on odd grids, operand checks, failed launches and the fall-back of the
// field-holder forms to the CPU when a device allocation fails.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "Core/math/cuda_spline_kernels.h"
#include "Core/math/rational_spline.h"
#include "Core/math/wavelet_noise.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/cuda_fluid_tools3d_kernels.h"
#include "Core/simulation/curl_noise.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/scaled_curl_operators.h"
#include "Core/simulation/velocity_field.h"
#include "Core/simulation/vorticity_confinement.h"
#include "Core/simulation/vorticity_operators.h"
#include "gpu_support.h"
#include "solver_support.h"

namespace {

using vlx::CUDAField;
using vlx::Field;
using vlx::MField;
using vlx::RationalSpline;
using test_support::random_grid;
using test_support::same_cells;
using test_support::to_host;

class DeviceForces : public test_support::EmulatedDevice {};

// Negative below about 0.4, a weighted rise to 2.5 at 1.5, flat to 3; one
// knot added after the last update, so its tables are stale.
std::unique_ptr<RationalSpline> stale_ramp() {
  // Each call builds a new curve, so the CPU and the device form both meet stale tables. With one
  // shared object, a refresh done by the first form would hide a missing one in the second.
  auto s = std::make_unique<RationalSpline>();
  s->add_knot(-0.5f, -1.0f, 0, 1);
  s->add_knot(0.4f, 0.0f, 1, 1);
  s->add_knot(1.5f, 2.5f, 1, 2);
  s->add_knot(3.0f, 2.5f, 1, 1);
  s->set_weight(1, 0.3f);
  s->update();
  s->add_knot(1.0f, 1.5f, 1, 1);
  return s;
}

const vlx::WaveletNoise& noise_tile() {
  // Built on first use and then shared by all cases. It is held through a pointer that is not
  // deleted, so the reference stays valid until the program ends. The size is set before
  // init_tile() builds the tile.
  static const vlx::WaveletNoise* noise = [] {
    auto* n = new vlx::WaveletNoise();
    n->size = 8;
    n->init_tile(true, false);
    return n;
  }();
  return *noise;
}

vlx::CurlNoiseSettings curl_settings() {
  // Fields that are not set here keep their defaults, for the CPU, device and field-holder forms
  // alike.
  vlx::CurlNoiseSettings s;
  s.base_frequency = 0.23f;
  s.strength = 1.2f;
  s.octaves = 2.0f;
  s.falloff = 0.5f;
  return s;
}

// The noise-vector record; the first field differs from the second (the
// angle), so a kernel that took the wrong one would show.
const float kNoiseSettings[7] = {0.9f, 0.3f, 0.37f, 1.0f, 1.5f, 2.0f, 0.5f};

// One grid of a case: a cell grid or a face grid of the case's cells, with
// values in [lo, hi] (lo == hi: that constant).
enum Kind { C, U, V, W };
// The default range from -1 to 2 gives both signs. A case narrows or widens it where an operand
// needs that, such as 0 to 3 for a magnitude or -1 to 3.5 for a mask that should pass both ends of
// the curve.
struct Grid {
  Kind kind;
  float lo = -1.0f, hi = 2.0f;
};

// One operator in up to three forms that take the same grids in the same order, so position i
// means the same operand in each. Outputs are part of the list and start with random values, which
// lets operators that add to their output be tested too.
struct Case {
  const char* what;
  std::vector<Grid> grids;
  std::function<void(std::vector<Field*>&)> cpu;
  std::function<void(std::vector<CUDAField*>&)> gpu;
  // Empty for operators tested without a field-holder form; the fall-back test skips those.
  std::function<void(std::vector<MField*>&)> holder;  // the field-holder form (dispatcher)
};

// The zero y component covers the axis on which the force adds nothing.
const vlx::VectorT<float, 3> kForce{{0.8f, 0.0f, -1.7f}};

// Other tests pick cases by position: 0 is the velocity curl and 4 the scaled center force. A new
// case belongs at the end, or those positions have to be changed with it.
const std::vector<Case>& cases() {
  // Scales are written so that all forms start from one number. double(1.3f) is about 1.29999995,
  // the value a float argument of 1.3f carries, whereas a plain 1.3 would be a slightly different
  // double. The flat magnitude case uses a constant 0.5 grid, so the magnitude has no gradient and
  // the force has no direction to normalize.
  static const std::vector<Case> all = {
      {"velocity curl",
       {{C}, {C}, {C}, {C}, {U}, {V}, {W}},
       [](auto& g) { vlx::VelocityCurl(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], *g[6], 0.37); },
       [](auto& g) { vlx::cuda_velocity_curl(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], *g[6], 0.37); },
       [](auto& g) { vlx::VelocityCurl(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], *g[6], 0.37f); }},
      {"confinement force",
       {{C}, {C}, {C}, {C, 0.0f, 3.0f}},
       [](auto& g) { vlx::VorticityConfinementForce(*g[0], *g[1], *g[2], *g[3], double(1.3f)); },
       [](auto& g) { vlx::cuda_vorticity_confinement_force(*g[0], *g[1], *g[2], *g[3], double(1.3f)); },
       [](auto& g) { vlx::VorticityConfinementForce(*g[0], *g[1], *g[2], *g[3], 1.3f); }},
      {"confinement force, flat magnitude",
       {{C}, {C}, {C}, {C, 0.5f, 0.5f}},
       [](auto& g) { vlx::VorticityConfinementForce(*g[0], *g[1], *g[2], *g[3], 2.0); },
       [](auto& g) { vlx::cuda_vorticity_confinement_force(*g[0], *g[1], *g[2], *g[3], 2.0); },
       [](auto& g) { vlx::VorticityConfinementForce(*g[0], *g[1], *g[2], *g[3], 2.0f); }},
      {"center force",
       {{U}, {V}, {W}, {C}, {C}, {C}},
       [](auto& g) { vlx::add_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], 0.3f); },
       [](auto& g) { vlx::cuda_add_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], 0.3f); },
       [](auto& g) { vlx::add_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], double(0.3f)); }},
      {"scaled center force",
       {{U}, {V}, {W}, {C}, {C}, {C}, {C, -1.0f, 3.5f}},
       [](auto& g) {
         // The temporary curve lives until the end of the full expression, so the reference stays
         // valid for the whole call but must not be kept beyond it.
         vlx::add_scaled_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], 0.3f, *g[6], *stale_ramp());
       },
       [](auto& g) {
         vlx::cuda_add_scaled_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], 0.3f, *g[6],
                                                  *stale_ramp());
       },
       [](auto& g) {
         vlx::add_scaled_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], double(0.3f), *g[6],
                                             *stale_ramp());
       }},
      {"scaled center force, no knots",
       {{U}, {V}, {W}, {C}, {C}, {C}, {C}},
       [](auto& g) {
         // A curve without knots is a legal argument, and both forms have to agree on what it
         // yields.
         RationalSpline none;
         vlx::add_scaled_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], 0.3f, *g[6], none);
       },
       [](auto& g) {
         RationalSpline none;
         vlx::cuda_add_scaled_center_force_to_mac(*g[0], *g[1], *g[2], *g[3], *g[4], *g[5], 0.3f, *g[6], none);
       },
       nullptr},
      {"scaled force",
       {{U}, {V}, {W}, {C}},
       [](auto& g) { vlx::add_scaled_force_to_mac(*g[0], *g[1], *g[2], *g[3], kForce); },
       [](auto& g) { vlx::cuda_add_scaled_force_to_mac(*g[0], *g[1], *g[2], *g[3], kForce); },
       [](auto& g) { vlx::add_scaled_force_to_mac(*g[0], *g[1], *g[2], *g[3], kForce); }},
      {"curl of a scaled field",
       {{C}, {U}, {V}, {W}},
       [](auto& g) { vlx::add_curl_of_scaled(*g[0], nullptr, *g[1], *g[2], *g[3], 0.7f); },
       [](auto& g) { vlx::cuda_add_curl_of_scaled(*g[0], nullptr, *g[1], *g[2], *g[3], 0.7f); },
       nullptr},
      {"curl of a scaled field, mapped",
       {{C}, {C, 0.0f, 2.0f}, {U}, {V}, {W}},
       [](auto& g) { vlx::add_curl_of_scaled(*g[0], g[1], *g[2], *g[3], *g[4], 0.7f); },
       [](auto& g) { vlx::cuda_add_curl_of_scaled(*g[0], g[1], *g[2], *g[3], *g[4], 0.7f); },
       nullptr},
      {"noise vectors",
       {{C}, {C}, {C}, {C}},
       [](auto& g) { vlx::noise_vectors(*g[0], *g[1], *g[2], *g[3], nullptr, *stale_ramp(), kNoiseSettings); },
       [](auto& g) { vlx::cuda_noise_vectors(*g[0], *g[1], *g[2], *g[3], nullptr, *stale_ramp(), kNoiseSettings); },
       [](auto& g) { vlx::noise_vectors(*g[0], *g[1], *g[2], *g[3], nullptr, *stale_ramp(), kNoiseSettings); }},
      {"noise vectors, masked",
       {{C}, {C}, {C}, {C}, {C, -1.0f, 3.5f}},
       [](auto& g) { vlx::noise_vectors(*g[0], *g[1], *g[2], *g[3], g[4], *stale_ramp(), kNoiseSettings); },
       [](auto& g) { vlx::cuda_noise_vectors(*g[0], *g[1], *g[2], *g[3], g[4], *stale_ramp(), kNoiseSettings); },
       [](auto& g) { vlx::noise_vectors(*g[0], *g[1], *g[2], *g[3], g[4], *stale_ramp(), kNoiseSettings); }},
      {"curl noise",
       {{C}, {C}, {C}},
       [](auto& g) { vlx::curl_noise(*g[0], *g[1], *g[2], nullptr, *stale_ramp(), noise_tile(), curl_settings()); },
       [](auto& g) {
         // The curve is new for each call while the tile is the shared one, which keeps the
         // stale-table check without building the tile again.
         vlx::cuda_curl_noise(*g[0], *g[1], *g[2], nullptr, *stale_ramp(), noise_tile(), curl_settings());
       },
       [](auto& g) { vlx::curl_noise(*g[0], *g[1], *g[2], nullptr, *stale_ramp(), noise_tile(), curl_settings()); }},
      {"curl noise, masked",
       {{C}, {C}, {C}, {C, -1.0f, 3.5f}},
       [](auto& g) { vlx::curl_noise(*g[0], *g[1], *g[2], g[3], *stale_ramp(), noise_tile(), curl_settings()); },
       [](auto& g) { vlx::cuda_curl_noise(*g[0], *g[1], *g[2], g[3], *stale_ramp(), noise_tile(), curl_settings()); },
       [](auto& g) { vlx::curl_noise(*g[0], *g[1], *g[2], g[3], *stale_ramp(), noise_tile(), curl_settings()); }},
  };
  return all;
}

// The host grids of a case for cells (nx, ny, nz).
std::vector<Field> host_grids(const Case& c, const int n[3]) {
  std::vector<Field> g;
  // The seeds count up from a fixed start, so every grid of a case differs from its neighbours,
  // and a second call with the same case and size gives the same grids again. The tests rely on
  // this to build the start state and the expected state separately.
  uint32_t seed = 31;
  for (const Grid& s : c.grids) {
    // Each comparison gives 0 or 1, the extra layer of a face grid: for 7x5x3 cells a U grid is
    // 8x5x3, and a C grid gets no extra layer.
    const int ex = s.kind == U, ey = s.kind == V, ez = s.kind == W;
    g.push_back(random_grid(n[0] + ex, n[1] + ey, n[2] + ez, s.lo, s.hi, seed++));
  }
  return g;
}

// The CPU twin's grids after the call.
std::vector<Field> cpu_result(const Case& c, const int n[3]) {
  std::vector<Field> g = host_grids(c, n);
  std::vector<Field*> p;
  // The pointers are taken once g has its final size; growing the vector afterwards would leave
  // them dangling.
  for (Field& f : g) p.push_back(&f);
  c.cpu(p);
  return g;
}

// Odd sizes, one-cell axes, rows that need padding, the smallest grids with
// an interior for the face transfers (5) and for the confinement force (3).
const int kSizes[][3] = {{7, 5, 3}, {1, 4, 6}, {6, 1, 3}, {9, 8, 7}, {5, 5, 5}, {3, 6, 2}, {2, 2, 2}};

// Runs each case on each size and compares all grids, inputs included, without a tolerance. An
// operand that a kernel should only read is therefore covered as well as the outputs.
TEST_F(DeviceForces, LaunchersMatchTheirCpuTwinsBitForBit) {
  for (const Case& c : cases()) {
    for (const auto& n : kSizes) {
      SCOPED_TRACE(::testing::Message() << c.what << " " << n[0] << "x" << n[1] << "x" << n[2]);
      const std::vector<Field> expect = cpu_result(c, n);
      const std::vector<Field> start = host_grids(c, n);
      std::vector<std::unique_ptr<CUDAField>> d;
      std::vector<CUDAField*> p;
      for (const Field& h : start) {
        // The fields sit behind unique_ptr, so the raw pointers in p stay valid while d grows.
        d.push_back(std::make_unique<CUDAField>());
        d.back()->upload(h);
        p.push_back(d.back().get());
      }
      const int launches = cuda_emu::launch_count();
      c.gpu(p);
      // Even the sizes without an interior must launch something. Otherwise a launcher that
      // returned early could pass whenever the CPU twin leaves the grids as they were.
      EXPECT_GT(cuda_emu::launch_count(), launches);
      for (size_t i = 0; i < d.size(); ++i) EXPECT_TRUE(same_cells(to_host(*d[i]), expect[i])) << "grid " << i;
    }
  }
}

// Each call has an operand that does not fit, and must throw without a launch and without leaving
// device memory behind. Fitting grids with no cells are then shown to pass and launch nothing.
TEST_F(DeviceForces, OperandDimensionsAreComparedBeforeAnyLaunch) {
  const int nx = 6, ny = 5, nz = 4;
  auto grid = [](int x, int y, int z) { return test_support::upload(Field(x, y, z)); };
  auto c = grid(nx, ny, nz), c2 = grid(nx, ny, nz), c3 = grid(nx, ny, nz), c4 = grid(nx, ny, nz);
  auto u = grid(nx + 1, ny, nz), v = grid(nx, ny + 1, nz), w = grid(nx, ny, nz + 1);
  // 6x5x5, the shape of w, passed below where a 6x5x4 cell grid is due.
  auto other = grid(nx, ny, nz + 1);
  // An empty launch grid whose partners do not fit still throws.
  auto e = grid(0, ny, nz), eu = grid(1, ny, nz), ev = grid(0, ny + 1, nz), ew = grid(0, ny, nz + 1);
  RationalSpline none;
  const float* settings = kNoiseSettings;
  const vlx::CurlNoiseSettings cs = curl_settings();
  // The text a launcher is expected to put in its error, with the line closed by a colon so that
  // 283 does not match a longer number. The scaled center force reports from the spline unit
  // instead, hence the separate constant.
  auto fluid = [](int line) { return "Core/simulation/cuda_fluid_tools3d_kernels:" + std::to_string(line) + ":"; };
  const std::string spline = "Core/math/cuda_rational_spline_kernels:78:";
  struct Bad {
    const char* what;
    std::string unit;  // and line
    std::function<void()> call;
  };
  // The rows with an empty launch grid mix in one partner sized for 6x5x4 cells. In the empty
  // curl, for example, u is 7x5x4 where 1x5x4 would fit. They fail if a launcher returns for empty
  // work before it compares the operands.
  const Bad bad[] = {
      {"curl magnitude", fluid(283), [&] { vlx::cuda_velocity_curl(*c, *c2, *c3, *other, *u, *v, *w, 1.0); }},
      {"curl face", fluid(283), [&] { vlx::cuda_velocity_curl(*c, *c2, *c3, *c4, *u, *u, *w, 1.0); }},
      {"empty curl", fluid(283), [&] { vlx::cuda_velocity_curl(*e, *e, *e, *e, *u, *ev, *ew, 1.0); }},
      {"confinement magnitude", fluid(333),
       [&] { vlx::cuda_vorticity_confinement_force(*c, *c2, *c3, *other, 1.0); }},
      {"confinement cz", fluid(333), [&] { vlx::cuda_vorticity_confinement_force(*c, *c2, *other, *c4, 1.0); }},
      {"center force fz", fluid(379),
       [&] { vlx::cuda_add_center_force_to_mac(*u, *v, *w, *c, *c2, *other, 1.0f); }},
      {"center force w", fluid(379), [&] { vlx::cuda_add_center_force_to_mac(*u, *v, *v, *c, *c2, *c3, 1.0f); }},
      {"empty center force", fluid(379),
       [&] { vlx::cuda_add_center_force_to_mac(*eu, *ev, *w, *e, *e, *e, 1.0f); }},
      {"scaled center force mask", spline,
       [&] { vlx::cuda_add_scaled_center_force_to_mac(*u, *v, *w, *c, *c2, *c3, 1.0f, *other, none); }},
      {"scaled center force u", spline,
       [&] { vlx::cuda_add_scaled_center_force_to_mac(*c, *v, *w, *c, *c2, *c3, 1.0f, *c4, none); }},
      {"empty scaled center force", spline,
       [&] { vlx::cuda_add_scaled_center_force_to_mac(*eu, *ev, *ew, *e, *e, *e, 1.0f, *c, none); }},
      {"scaled force v", fluid(426), [&] { vlx::cuda_add_scaled_force_to_mac(*u, *w, *w, *c, kForce); }},
      {"empty scaled force", fluid(426), [&] { vlx::cuda_add_scaled_force_to_mac(*u, *ev, *ew, *e, kForce); }},
      {"curl of scaled w", fluid(530), [&] { vlx::cuda_add_curl_of_scaled(*c, nullptr, *u, *v, *v, 1.0f); }},
      {"curl of scaled map", fluid(530), [&] { vlx::cuda_add_curl_of_scaled(*c, other.get(), *u, *v, *w, 1.0f); }},
      {"empty curl of scaled", fluid(530), [&] { vlx::cuda_add_curl_of_scaled(*e, nullptr, *u, *ev, *ew, 1.0f); }},
      {"noise vector length", fluid(722),
       [&] { vlx::cuda_noise_vectors(*c, *c2, *c3, *other, nullptr, none, settings); }},
      {"noise vector mask", fluid(722),
       [&] { vlx::cuda_noise_vectors(*c, *c2, *c3, *c4, other.get(), none, settings); }},
      {"empty noise vectors", fluid(722),
       [&] { vlx::cuda_noise_vectors(*e, *e, *e, *c, nullptr, none, settings); }},
      {"curl noise cz", fluid(625),
       [&] { vlx::cuda_curl_noise(*c, *c2, *other, nullptr, none, noise_tile(), cs); }},
      {"curl noise mask", fluid(625),
       [&] { vlx::cuda_curl_noise(*c, *c2, *c3, other.get(), none, noise_tile(), cs); }},
      {"empty curl noise", fluid(625),
       [&] { vlx::cuda_curl_noise(*e, *e, *e, c.get(), none, noise_tile(), cs); }},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.what);
    // Both counters are read just before the call, so the checks after it concern this case alone.
    const int launches = cuda_emu::launch_count(), allocations = cuda_emu::live_allocations();
    try {
      b.call();
      ADD_FAILURE() << "no exception";
    } catch (const vlx::FieldDimensionMismatchException& x) {
      EXPECT_TRUE(test_support::contains(x.what(), b.unit)) << x.what();
    }
    EXPECT_EQ(cuda_emu::launch_count(), launches);
    // A launcher that copies curve or tile data to the device must either compare the operands
    // first or give the memory back when it throws.
    EXPECT_EQ(cuda_emu::live_allocations(), allocations);
  }
  // Fitting empty grids are no error and queue nothing.
  const int launches = cuda_emu::launch_count();
  EXPECT_NO_THROW(vlx::cuda_velocity_curl(*e, *e, *e, *e, *eu, *ev, *ew, 1.0));
  EXPECT_NO_THROW(vlx::cuda_vorticity_confinement_force(*e, *e, *e, *e, 1.0));
  EXPECT_NO_THROW(vlx::cuda_add_scaled_center_force_to_mac(*eu, *ev, *ew, *e, *e, *e, 1.0f, *e, none));
  EXPECT_NO_THROW(vlx::cuda_curl_noise(*e, *e, *e, nullptr, none, noise_tile(), cs));
  // The mask has no cells either, and as it fits the other grids it is accepted.
  EXPECT_NO_THROW(vlx::cuda_noise_vectors(*e, *e, *e, *e, e.get(), none, settings));
  EXPECT_EQ(cuda_emu::launch_count(), launches);
}

TEST_F(DeviceForces, FailedLaunchRaisesAtTheLauncher) {
  const int n[3] = {7, 6, 5};
  struct Expect {
    // Position in cases(), which has to follow if the list is reordered.
    size_t index;
    const char* unit;
  };
  // The curl (a main kernel, then border kernels) and the spline launcher.
  for (const Expect& x : {Expect{0, "Core/simulation/cuda_fluid_tools3d_kernels:"},
                          Expect{4, "Core/math/cuda_rational_spline_kernels:78"}}) {
    const Case& c = cases()[x.index];
    SCOPED_TRACE(c.what);
    const std::vector<Field> start = host_grids(c, n);
    std::vector<std::unique_ptr<CUDAField>> d;
    std::vector<CUDAField*> p;
    for (const Field& h : start) {
      d.push_back(std::make_unique<CUDAField>());
      d.back()->upload(h);
      p.push_back(d.back().get());
    }
    // The successful call has already changed the outputs, so the reference is read back after it
    // and not taken from the start grids.
    c.gpu(p);  // attributes cached, views in place
    std::vector<Field> before;
    for (auto& f : d) before.push_back(to_host(*f));
    // The spline copy's two allocations and uploads come first.
    cuda_emu::fail_calls(vlx::cuda::kErrorLaunchConfig, x.index == 4 ? 4 : 0);
    try {
      c.gpu(p);
      ADD_FAILURE() << "the failed launch went unnoticed";
    } catch (const vlx::CUDAException& e) {
      // The code must pass through from the failed launch and not be replaced by a general one.
      EXPECT_EQ(e.code(), vlx::cuda::kErrorLaunchConfig);
      EXPECT_TRUE(test_support::contains(e.what(), x.unit)) << e.what();
    }
    // Faults are cleared before the grids are read back, since the copies to the host are device
    // calls too.
    cuda_emu::clear_faults();
    // All grids are compared. For the curl this also shows that no border kernel ran after the
    // main kernel was refused.
    for (size_t i = 0; i < d.size(); ++i) EXPECT_TRUE(same_cells(to_host(*d[i]), before[i])) << "grid " << i;
  }
}

// Runs each field-holder form with device allocations failing in turn. The expected grids are the
// same for either side, as the device forms match the CPU twins exactly, so no check of the final
// side is needed.
TEST_F(DeviceForces, FieldHolderFormsRunOnTheDeviceAndFallBack) {
  const int n[3] = {7, 6, 5};
  for (const Case& c : cases()) {
    if (!c.holder) continue;
    SCOPED_TRACE(c.what);
    const std::vector<Field> expect = cpu_result(c, n);
    const int allocations = test_support::fail_each_allocation(
        [&] {
          auto g = std::make_unique<std::vector<MField>>();
          // The holders are rebuilt from the fixed seeds for every run, so a partly finished
          // attempt cannot affect the next one.
          for (const Field& h : host_grids(c, n)) g->push_back(test_support::mfield_of(h));
          return g;
        },
        [&](std::unique_ptr<std::vector<MField>>& g) {
          // Pointers are collected here, inside the run, because each run has its own vector of
          // holders.
          std::vector<MField*> p;
          for (MField& f : *g) p.push_back(&f);
          c.holder(p);
        },
        [&](std::unique_ptr<std::vector<MField>>& g) {
          // Inputs are compared as well, so data lost or altered on the way to the device and back
          // would show.
          for (size_t i = 0; i < g->size(); ++i) EXPECT_TRUE(same_cells((*g)[i].cpu(), expect[i])) << "grid " << i;
        });
    // Every operand moves to the device (the spline launchers add their
    // tables and curl noise its tile).
    EXPECT_GE(allocations, int(c.grids.size()));
  }
}

// On a thread set to the CPU the dispatcher must not touch the device: the launch counter stays
// put and the result is that of the CPU twin.
TEST_F(DeviceForces, CpuThreadRunsTheTwin) {
  const test_support::ComputeOn compute(false);
  const int n[3] = {7, 6, 5};
  const Case& c = cases()[0];
  const std::vector<Field> expect = cpu_result(c, n);
  std::vector<MField> g;
  for (const Field& h : host_grids(c, n)) g.push_back(test_support::mfield_of(h));
  std::vector<MField*> p;
  for (MField& f : g) p.push_back(&f);
  const int launches = cuda_emu::launch_count();
  c.holder(p);
  EXPECT_EQ(cuda_emu::launch_count(), launches);
  for (size_t i = 0; i < g.size(); ++i) EXPECT_TRUE(same_cells(g[i].cpu(), expect[i])) << "grid " << i;
}

// The emitter of type T that the manager made.
template <class T>
T& emitter(solvertest::HeadlessManager& m) {
  // Returns the first emitter whose dynamic type fits. The manager keeps ownership, so the
  // reference is good only while m and its emitter list live. A missing emitter throws, as there
  // is no object to return a reference to.
  for (const auto& e : m.get_emitters())
    if (auto* t = dynamic_cast<T*>(e.get())) return *t;
  throw std::runtime_error("no such emitter");
}

TEST_F(DeviceForces, ForceModulesOnAGpuThreadFollowTheCpuThread) {
  // Confinement and curl noise, both masked by a density channel through a
  // curve, in a 13 x 11 x 12 container with a swirling velocity.
  struct Velocity {
    Field u, v, w;
  };
  // Builds a complete manager for one side, applies the two force modules and returns copies of
  // the velocity. Everything that differs between the two runs comes from the gpu flag.
  auto run = [](bool gpu) {
    const test_support::ComputeOn compute(gpu);
    solvertest::HeadlessManager m;
    m.parameters().container_bounds = solvertest::box(0, 0, 0, 12, 10, 11);
    m.parameters().adaptive_container = false;
    m.parameters().start_frame.rate = vlx::Rational(24, 1);
    // The channel is shared with the manager, and the local pointer is kept so that its values can
    // be filled further down.
    auto density = std::make_shared<vlx::ScalarFluidChannel>(&m, vlx::kDensityChannel);
    m.add_module(density);
    m.parameters().simulated_channels.insert(vlx::kDensityChannel);
    m.create_default_modules();
    m.adapt_container(vlx::AABBoxT<int, 3>());
    // Filled after adapt_container(), the last call here that sets up the container, so the values
    // are written to the grid the modules will read.
    solvertest::fill(density->value.cpu(), solvertest::random_fn(20, 0.0f, 1.0f));
    m.parameters().step_duration = 1.0 / 24.0;
    m.parameters().vorticity_strength = 1.5;
    m.parameters().curl_noise_strength = 2.0f;
    m.parameters().curl_noise_octaves = 2.0f;
    m.parameters().vorticity_mask_channel = m.parameters().curl_noise_mask_channel = vlx::kDensityChannel;
    // One curve is built and assigned to both settings, so the two modules use the same mapping of
    // the density.
    m.parameters().vorticity_mask_curve = m.parameters().curl_noise_mask_curve = *stale_ramp();
    vlx::VelocityField& vel = *m.get_velocity();
    solvertest::fill(vel.u.cpu(), solvertest::random_fn(21));
    solvertest::fill(vel.v.cpu(), solvertest::random_fn(22));
    solvertest::fill(vel.w.cpu(), solvertest::random_fn(23));
    vel.velocity_is_zero = false;
    // Counted from here, so that launches made while the manager was set up do not matter.
    const int launches = cuda_emu::launch_count();
    // Curl noise is applied to the velocity that confinement has already changed. Both runs keep
    // this order, which the exact comparison depends on.
    emitter<vlx::VorticityConfinement>(m).apply(vel);
    emitter<vlx::CurlNoise>(m).apply(vel);
    EXPECT_EQ(test_support::on_gpu(), gpu);
    // Checks both directions: the CPU run must launch nothing, and the GPU run at least one
    // kernel. Together with the check above, a silent fall-back cannot pass as a device result.
    EXPECT_EQ(cuda_emu::launch_count() > launches, gpu);
    // The copies outlive the manager, which is destroyed with its fields when the lambda returns.
    auto copy = [](const Field& h) {
      Field c(h.nx(), h.ny(), h.nz());
      vlx::copy_field(c, h);
      return c;
    };
    return Velocity{copy(vel.u.cpu()), copy(vel.v.cpu()), copy(vel.w.cpu())};
  };
  const Velocity cpu = run(false), gpu = run(true);
  Field start(cpu.u.nx(), cpu.u.ny(), cpu.u.nz());
  // Seed 21 is the one used for u in the run, so this rebuilds u as it was before the forces.
  solvertest::fill(start, solvertest::random_fn(21));
  // Shows that the forces had an effect, because two runs that both did nothing would also match.
  EXPECT_FALSE(same_cells(cpu.u, start)) << "the forces moved nothing";
  EXPECT_TRUE(same_cells(gpu.u, cpu.u));
  EXPECT_TRUE(same_cells(gpu.v, cpu.v));
  EXPECT_TRUE(same_cells(gpu.w, cpu.w));
}

}  // namespace
