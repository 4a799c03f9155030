// The scalar channels: removal and dissipation per substep, the couplings
// between channels and into the projection, the sources' share, diffusion,
// buoyancy, the grid's life with the container, and saving and loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/scalar_fluid_channel.h"
#include "Core/simulation/simulation_object.h"
#include "solver_support.h"

using namespace vlx;
using namespace solvertest;

namespace {

// A non-adaptive container of n^3 voxels (or the given box) at 24 frames per
// second with the named channels simulated; their grids cover the box.
struct ChannelRun {
  HeadlessManager m;
  std::map<std::string, std::shared_ptr<ScalarFluidChannel>> ch;

  // `configure` sets the channels' parameters before the modules are made
  // (and the channels sorted), as a run's start-up does.
  explicit ChannelRun(int n, const std::vector<std::string>& names = {kDensityChannel},
                      const std::function<void(ChannelRun&)>& configure = {},
                      const AABBoxT<int, 3>& where = AABBoxT<int, 3>()) {
    m.parameters().container_bounds = where.empty() ? box(0, 0, 0, n - 1, n - 1, n - 1) : where;
    m.parameters().adaptive_container = false;
    m.parameters().start_frame.rate = Rational(24, 1);
    m.parameters().frame_duration = 1.0 / 24.0;
    m.parameters().pressure_cycles = 30;
    m.parameters().pressure_tolerance = 1e-5;
    for (const std::string& name : names) {
      auto c = std::make_shared<ScalarFluidChannel>(&m, name);
      m.add_module(c);
      m.parameters().simulated_channels.insert(name);
      ch[name] = c;
    }
    if (configure) configure(*this);
    m.create_default_modules();
    m.adapt_container(AABBoxT<int, 3>());
  }

  ChannelParameters& settings(const std::string& name) { return m.parameters().channel_parameters[name]; }
  FieldT<float>& value(const std::string& name) { return ch.at(name)->value.cpu(); }

  // The channel hooks of one substep of `frames` frames: begin,
  // removal and advection, dissipation in list order, the sources' end and
  // the substep's end.
  void substep(double frames) {
    m.parameters().step_duration = frames / 24.0;
    for (const auto& mod : m.get_modules()) mod->begin_update();
    for (const auto& mod : m.get_modules()) mod->begin_advection();
    for (const auto& c : m.get_channels()) c->advect(*m.get_velocity());
    for (const auto& mod : m.get_modules()) mod->end_advection();
    for (const auto& c : m.get_channels()) c->dissipate();
    for (const auto& mod : m.get_modules()) mod->after_sources();
    for (const auto& mod : m.get_modules()) mod->end_update();
  }
};

// A curve through (0, 0) and (1, 1) with secant tangents: y = x on [0, 1].
RationalSpline identity_curve() {
  RationalSpline s;
  s.add_knot(0.0f, 0.0f, 0, 0);
  s.add_knot(1.0f, 1.0f, 0, 0);
  s.update();
  return s;
}

// A deep copy of a grid.
std::shared_ptr<FieldT<float>> snapshot(const FieldT<float>& g) {
  auto c = std::make_shared<FieldT<float>>(g.nx(), g.ny(), g.nz());
  copy_field(*c, g);
  return c;
}

RationalSpline zero_curve() {
  RationalSpline s;
  s.add_knot(0.0f, 0.0f, 0, 0);
  s.add_knot(1.0f, 0.0f, 0, 0);
  s.update();
  return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Removal per substep

TEST(ScalarChannel, DissipationOverSubsteps) {
  struct Case {
    const char* what;
    int mode;
    double rate;
    int substeps;  // equal parts of one frame
    bool zero_curve;
    float before, after;
  } const cases[] = {
      {"exponential 0.5 over two half frames", 1, 0.5, 2, false, 1.0f, 0.5f},
      {"exponential 0.5 over four quarter frames", 1, 0.5, 4, false, 0.4f, 0.2f},
      {"any non-zero mode is exponential", 3, 0.5, 2, false, 1.0f, 0.5f},
      {"linear 0.2: a small cell empties", 0, 0.2, 1, false, 0.1f, 0.0f},
      {"linear 0.2: a full cell loses 0.2", 0, 0.2, 1, false, 1.0f, 0.8f},
      {"linear 0.2 in two halves", 0, 0.2, 2, false, 1.0f, 0.8f},
      {"a zero curve limits the removal to nothing", 0, 0.2, 1, true, 1.0f, 1.0f},
      {"no dissipation", 1, 0.0, 1, false, 0.7f, 0.7f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelRun run(8, {kDensityChannel, kTemperatureChannel});
    ChannelParameters& cp = run.settings(kDensityChannel);
    cp.dissipation_mode = c.mode;
    cp.dissipation = c.rate;
    if (c.zero_curve) {
      cp.curve_channel = kTemperatureChannel;
      cp.curve = zero_curve();
      cp.curve_blur_radius = 0.0;
      cp.couplings[kBurnChannel] = ChannelCoupling{1.0, true};
    }
    run.value(kDensityChannel)(3, 4, 4) = c.before;
    run.value(kTemperatureChannel)(3, 4, 4) = 0.5f;
    for (int s = 0; s < c.substeps; ++s) run.substep(1.0 / c.substeps);
    // The removal of a substep happens in the next one's advection.
    run.m.parameters().step_duration = 0.0;
    EXPECT_NEAR(run.value(kDensityChannel)(3, 4, 4), c.after, 1e-6);
    if (c.zero_curve) {
      // Nothing removed, nothing handed on.
      run.substep(1.0);
      EXPECT_FALSE(run.ch[kDensityChannel]->coupled_amount.has_data() &&
                   infnorm(run.ch[kDensityChannel]->coupled_amount) > 0.0f);
    }
  }
}

TEST(ScalarChannel, NoDissipationComputesNoCoupledAmount) {
  ChannelRun run(8, {kFuelChannel, kBurnChannel}, [](ChannelRun& r) {
    ChannelParameters& cp = r.settings(kFuelChannel);
    cp.dissipation = 0.0;
    cp.couplings[kBurnChannel] = ChannelCoupling{1.0, true};
    cp.couplings[kDivergenceChannel] = ChannelCoupling{1.0, true};
  });
  run.value(kFuelChannel)(4, 4, 4) = 1.0f;
  run.m.parameters().step_duration = 1.0 / 24.0;
  for (const auto& mod : run.m.get_modules()) mod->begin_update();
  for (const auto& c : run.m.get_channels()) c->dissipate();
  EXPECT_FALSE(run.ch[kFuelChannel]->coupled_amount.has_data());
  EXPECT_EQ(run.value(kBurnChannel)(4, 4, 4), 0.0f);
  MField div(grid(8, 8, 8, constant(0.0f)));
  EXPECT_FALSE(run.ch[kFuelChannel]->add_divergence(div));
  EXPECT_EQ(infnorm(div), 0.0f);
}

TEST(ScalarChannel, DissipateClampsAndClearsTheOuterFaces) {
  ChannelRun run(7);
  fill(run.value(kDensityChannel), random_fn(3, -1.0f, 1.0f));
  run.m.parameters().step_duration = 1.0 / 24.0;
  run.ch[kDensityChannel]->begin_update();
  run.ch[kDensityChannel]->dissipate();
  const FieldT<float>& v = run.value(kDensityChannel);
  int positive = 0;
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) {
        const bool outer = i == 0 || j == 0 || k == 0 || i == 6 || j == 6 || k == 6;
        ASSERT_GE(v(i, j, k), 0.0f);
        if (outer) {
          ASSERT_EQ(v(i, j, k), 0.0f) << i << " " << j << " " << k;
        }
        positive += v(i, j, k) > 0.0f;
      }
  EXPECT_GT(positive, 20);  // the interior keeps its positive cells
}

// ---------------------------------------------------------------------------
// Couplings

TEST(ScalarChannel, MaximumCouplingRaisesTheTargetToTheSourceLevel) {
  struct Case {
    const char* what;
    int mode;
    double frames;
  } const cases[] = {
      {"whole frame", 1, 1.0},
      {"half frame", 1, 0.5},
      {"a tenth of a frame", 1, 0.1},
      // Every non-zero mode dissipates exponentially, and so converts back.
      {"mode 2, half frame", 2, 0.5},
      {"mode -1, a fifth of a frame", -1, 0.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelRun run(8, {kFuelChannel, kBurnChannel}, [&](ChannelRun& r) {
      ChannelParameters& cp = r.settings(kFuelChannel);
      cp.dissipation_mode = c.mode;
      cp.dissipation = 0.5;
      cp.couplings[kBurnChannel] = ChannelCoupling{1.0, false};
    });
    run.value(kFuelChannel)(3, 3, 3) = 0.8f;
    run.value(kFuelChannel)(4, 4, 4) = 0.8f;
    run.value(kBurnChannel)(3, 3, 3) = 0.3f;  // lower: raised
    run.value(kBurnChannel)(4, 4, 4) = 0.9f;  // higher: kept
    run.value(kBurnChannel)(5, 5, 5) = 0.2f;  // no fuel: kept
    run.substep(c.frames);
    // The level of the fuel when its share is computed: after this
    // substep's removal.
    const float fuel = run.value(kFuelChannel)(3, 3, 3);
    EXPECT_NEAR(fuel, 0.8 * std::pow(0.5, c.frames), 1e-6);
    EXPECT_NEAR(run.value(kBurnChannel)(3, 3, 3), fuel, 1e-6);
    EXPECT_EQ(run.value(kBurnChannel)(4, 4, 4), 0.9f);
    EXPECT_EQ(run.value(kBurnChannel)(5, 5, 5), 0.2f);
  }
}

TEST(ScalarChannel, FuelFeedsBurnTemperatureDensityAndTheProjection) {
  const double kDivergence = 0.5, kTemperature = 2.0, kDensity = 0.25;
  ChannelRun run(12, {kTemperatureChannel, kDensityChannel, kFuelChannel, kBurnChannel}, [&](ChannelRun& r) {
    // The container's fuel settings: linear dissipation and four couplings.
    ChannelParameters& cp = r.settings(kFuelChannel);
    cp.dissipation_mode = 0;
    cp.dissipation = 1.0;
    cp.couplings[kBurnChannel] = ChannelCoupling{1.0, false};
    cp.couplings[kDivergenceChannel] = ChannelCoupling{kDivergence, true};
    cp.couplings[kTemperatureChannel] = ChannelCoupling{kTemperature, false};
    cp.couplings[kDensityChannel] = ChannelCoupling{kDensity, true};
  });
  ASSERT_EQ(run.m.get_channels().front()->name(), kFuelChannel);  // the feeder goes first
  // A 2^3 fuel blob of 0.5 in the middle; density already 0.1 there.
  for (int k = 5; k <= 6; ++k)
    for (int j = 5; j <= 6; ++j)
      for (int i = 5; i <= 6; ++i) {
        run.value(kFuelChannel)(i, j, k) = 0.5f;
        run.value(kDensityChannel)(i, j, k) = 0.1f;
      }
  const double dt = 1.0 / 24.0;
  run.m.parameters().step_duration = dt;
  for (const auto& mod : run.m.get_modules()) mod->begin_update();
  for (const auto& c : run.m.get_channels()) c->dissipate();
  // One whole frame of linear rate 1 hands on the whole 0.5.
  EXPECT_NEAR(run.value(kBurnChannel)(5, 5, 5), 0.5f, 1e-6);
  EXPECT_NEAR(run.value(kTemperatureChannel)(6, 5, 6), kTemperature * 0.5, 1e-6);
  EXPECT_NEAR(run.value(kDensityChannel)(5, 6, 5), 0.1 + kDensity * 0.5, 1e-6);
  EXPECT_EQ(run.value(kBurnChannel)(4, 5, 5), 0.0f);

  // The divergence coupling keeps the amount for this substep's projection.
  for (const auto& mod : run.m.get_modules()) mod->after_sources();
  ASSERT_TRUE(run.ch[kFuelChannel]->coupled_amount.has_data());
  MField div(grid(12, 12, 12, constant(0.0f)));
  ASSERT_TRUE(run.m.add_divergence(div));
  EXPECT_NEAR(div.cpu()(5, 5, 5), kDivergence / dt * 0.5, 1e-3);
  EXPECT_EQ(div.cpu()(3, 3, 3), 0.0f);

  // Through the projection the blob pushes the gas outwards.
  VelocityField& vel = *run.m.get_velocity();
  vel.project(*run.m.velocity_projection(), run.m);
  EXPECT_FALSE(vel.velocity_is_zero);
  EXPECT_GT(vel.u.cpu()(7, 5, 5), 0.0f);  // right of the blob
  EXPECT_LT(vel.u.cpu()(5, 5, 5), 0.0f);  // left of it
  EXPECT_GT(vel.v.cpu()(5, 7, 6), 0.0f);
  EXPECT_LT(vel.w.cpu()(6, 6, 5), 0.0f);
  for (const auto& mod : run.m.get_modules()) mod->end_update();
  EXPECT_FALSE(run.ch[kFuelChannel]->coupled_amount.has_data());

  // The next substep's advection removes what was handed on.
  run.substep(0.5);
  EXPECT_NEAR(run.value(kFuelChannel)(5, 5, 5), 0.0f, 1e-6);
}

TEST(ScalarChannel, PendingAmountIsRemovedOneSubstepLater) {
  ChannelRun run(10, {kFuelChannel, kBurnChannel, kTemperatureChannel}, [](ChannelRun& r) {
    ChannelParameters& cp = r.settings(kFuelChannel);
    cp.dissipation_mode = 0;
    cp.dissipation = 1.0;
    cp.curve_channel = kTemperatureChannel;
    cp.curve = identity_curve();
    cp.curve_blur_radius = 1.0;  // voxel size 1: one cell
    cp.couplings[kBurnChannel] = ChannelCoupling{1.0, true};
  });
  fill(run.value(kFuelChannel), constant(0.9f));
  fill(run.value(kTemperatureChannel), [](int i, int j, int k) { return 0.05f * float(i + j + k); });
  run.substep(0.5);
  ASSERT_TRUE(run.ch[kFuelChannel]->coupled_amount.has_data());  // kept for the next substep
  const auto fuel_ptr = snapshot(run.value(kFuelChannel));
  const auto burn_ptr = snapshot(run.value(kBurnChannel));
  const FieldT<float>& fuel = *fuel_ptr;
  const FieldT<float>& burn = *burn_ptr;
  // The curve channel changes before the next substep: the removal is still
  // what was handed on, not a new dissipation.
  fill(run.value(kTemperatureChannel), constant(0.0f));
  fill(run.value(kBurnChannel), constant(0.0f));
  run.m.parameters().step_duration = 0.5 / 24.0;
  for (const auto& mod : run.m.get_modules()) mod->begin_update();
  run.ch[kFuelChannel]->advect(*run.m.get_velocity());
  int moved = 0;
  for (int k = 1; k < 9; ++k)
    for (int j = 1; j < 9; ++j)
      for (int i = 1; i < 9; ++i) {
        const float lost = fuel(i, j, k) - run.value(kFuelChannel)(i, j, k);
        ASSERT_NEAR(lost, burn(i, j, k), 1e-7) << i << " " << j << " " << k;
        moved += burn(i, j, k) > 0.01f;
      }
  EXPECT_GT(moved, 100);
}

TEST(ScalarChannel, SourcesShareByEntry) {
  struct Case {
    const char* what;
    bool entry, additive, simulated;
    double amount;
    float expect_low, expect_high;  // after two substeps, cells at 0.2 and 0.9 of a field of 0.6
  } const cases[] = {
      {"additive half, twice", true, true, true, 0.5, 0.2f + 0.6f, 0.9f + 0.6f},
      {"maximum 1", true, false, true, 1.0, 0.6f, 0.9f},
      {"amount 0", true, true, true, 0.0, 0.2f, 0.9f},
      {"no entry", false, true, true, 1.0, 0.2f, 0.9f},
      {"inactive channel", true, true, false, 1.0, 0.2f, 0.9f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelRun run(6);
    run.value(kDensityChannel)(2, 2, 2) = 0.2f;
    run.value(kDensityChannel)(3, 3, 3) = 0.9f;
    if (!c.simulated) run.m.parameters().simulated_channels.clear();
    auto group = std::make_shared<SimulationObjectGroup>(nullptr);
    if (c.entry) group->channel_emission[kDensityChannel] = ChannelCoupling{c.amount, c.additive};
    group->channel_emission[kTemperatureChannel] = ChannelCoupling{5.0, true};  // another channel's
    MField emission(grid(6, 6, 6, constant(0.6f)));
    for (int s = 0; s < 2; ++s) run.ch[kDensityChannel]->apply_coupling(group, emission);
    EXPECT_NEAR(run.value(kDensityChannel)(2, 2, 2), c.expect_low, 1e-6);
    EXPECT_NEAR(run.value(kDensityChannel)(3, 3, 3), c.expect_high, 1e-6);
  }
}

// ---------------------------------------------------------------------------
// Diffusion and buoyancy

TEST(ScalarChannel, DiffusionSpreadsAPointByTheErrorFunction) {
  const int n = 31, c = 15;
  const double D = 0.5, dt = 4.0;  // variance 2 D t = 4 voxels^2 per axis
  ChannelRun run(n);
  run.settings(kDensityChannel).diffusion = D;
  run.value(kDensityChannel)(c, c, c) = 1.0f;
  run.m.parameters().step_duration = dt;
  ScalarFluidChannel& ch = *run.ch[kDensityChannel];
  ch.diffuse();
  const FieldT<float>& v = run.value(kDensityChannel);

  // Taps from scipy: the mass of a normal distribution of variance 2 D t on
  // each cell.
  const std::string dir = scratch_dir("channel-diffusion");
  ASSERT_TRUE(run_python(dir, R"PY(
import numpy as np
from scipy.special import erf
z = lambda i: (i + 0.5) * 1.0 * 0.5 / np.sqrt(0.5 * 4.0)
taps = [erf(z(0))] + [0.5 * (erf(z(i)) - erf(z(i - 1))) for i in range(1, 8)]
np.savetxt('taps.txt', np.array(taps))
)PY")) << "python3 with numpy and scipy is needed (scripts/setup.sh installs them)";
  std::ifstream in(dir + "/taps.txt");
  std::vector<double> taps;
  for (double t; in >> t;) taps.push_back(t);
  ASSERT_EQ(taps.size(), 8u);
  for (int i = 0; i < 6; ++i) {
    // A point of mass 1 becomes the product of the taps of its offsets.
    EXPECT_NEAR(v(c + i, c, c), taps[size_t(i)] * taps[0] * taps[0], 1e-6) << i;
    EXPECT_NEAR(v(c, c - i, c + 1), taps[size_t(i)] * taps[0] * taps[1], 1e-6) << i;
  }
  // The variance along each axis grows by about 2 D t.
  double mass = 0.0, var[3] = {0.0, 0.0, 0.0};
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double m = v(i, j, k);
        mass += m;
        var[0] += m * (i - c) * (i - c);
        var[1] += m * (j - c) * (j - c);
        var[2] += m * (k - c) * (k - c);
      }
  EXPECT_NEAR(mass, 1.0, 1e-4);
  for (double s : var) EXPECT_NEAR(s / mass, 2.0 * D * dt, 0.25);

  // Equal settings keep the kernel; a new step duration rebuilds it.
  const FieldT<float>& k1 = ch.kernel_cache.kernel();
  const int width = k1.nx();
  const float tap1 = k1(1, 0, 0);
  ch.diffuse();
  EXPECT_EQ(ch.kernel_cache.kernel().nx(), width);
  EXPECT_EQ(ch.kernel_cache.kernel()(1, 0, 0), tap1);
  run.m.parameters().step_duration = 1.0;
  ch.diffuse();
  EXPECT_LT(ch.kernel_cache.kernel().nx(), width);
  // Nothing diffuses in a step of no time.
  const auto before_ptr = snapshot(v);
  const FieldT<float>& before = *before_ptr;
  run.m.parameters().step_duration = 0.0;
  ch.diffuse();
  EXPECT_EQ(run.value(kDensityChannel)(c, c, c), before(c, c, c));
}

TEST(ScalarChannel, BuoyancyPushesByTheClampedValue) {
  struct Case {
    const char* what;
    VectorT<double, 3> direction;
    float value;
    double buoyancy;
    float dv;  // change of the v face between two cells of the value
  } const cases[] = {
      {"up", {{0, 1, 0}}, 1.0f, 2.0, float(2.0 / 24.0)},
      {"a value of 5 pushes as hard as 1", {{0, 1, 0}}, 5.0f, 2.0, float(2.0 / 24.0)},
      {"a longer direction is normalised", {{0, 3, 0}}, 0.5f, 2.0, float(0.5 * 2.0 / 24.0)},
      {"no direction", {{0, 0, 0}}, 1.0f, 2.0, 0.0f},
      {"no buoyancy", {{0, 1, 0}}, 1.0f, 0.0, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ChannelRun run(8, {kTemperatureChannel});
    ChannelParameters& cp = run.settings(kTemperatureChannel);
    cp.buoyancy = c.buoyancy;
    cp.buoyancy_direction = c.direction;
    fill(run.value(kTemperatureChannel), constant(c.value));
    run.m.parameters().step_duration = 1.0 / 24.0;
    VelocityField& vel = *run.m.get_velocity();
    run.ch[kTemperatureChannel]->apply(vel);
    EXPECT_NEAR(vel.v.cpu()(4, 4, 4), c.dv, 1e-7);
    EXPECT_EQ(infnorm(vel.u), 0.0f);
    EXPECT_EQ(infnorm(vel.w), 0.0f);
  }
}

// ---------------------------------------------------------------------------
// The grid's life, lookup, saving and loading

TEST(ScalarChannel, ContentBoundsInWorldVoxels) {
  ChannelRun run(0, {kDensityChannel}, {}, box(10, 10, 10, 19, 19, 19));
  ScalarFluidChannel& ch = *run.ch[kDensityChannel];
  run.value(kDensityChannel)(1, 1, 1) = 0.5f;
  AABBoxT<int, 3> b;
  ch.content_bounds(b);
  EXPECT_EQ(b, box(10, 10, 10, 12, 12, 12));
  // Only the border layer above the threshold: nothing.
  run.value(kDensityChannel)(1, 1, 1) = 0.0f;
  run.value(kDensityChannel)(0, 4, 4) = 0.5f;
  run.value(kDensityChannel)(4, 4, 4) = 0.0005f;  // below the threshold
  b = AABBoxT<int, 3>();
  ch.content_bounds(b);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(b, (AABBoxT<int, 3>()));
}

TEST(ScalarChannel, FollowsTheContainer) {
  HeadlessManager m;
  m.parameters().container_bounds = box(-10, -10, -10, 30, 30, 30);
  m.parameters().start_frame.rate = Rational(24, 1);
  auto ch = std::make_shared<ScalarFluidChannel>(&m, kDensityChannel);
  m.add_module(ch);
  m.parameters().simulated_channels.insert(kDensityChannel);
  m.create_default_modules();
  EXPECT_FALSE(ch->value.has_data());
  ch->begin_update();  // an empty box: still nothing
  EXPECT_FALSE(ch->value.has_data());
  m.adapt_container(box(0, 0, 0, 9, 9, 9));
  ASSERT_EQ(ch->value.dims(), (VectorT<int, 3>{{10, 10, 10}}));
  fill(ch->value.cpu(), [](int i, int, int) { return float(i + 1); });
  MField solid_marker(grid(10, 10, 10, constant(1.0f)));
  ch->set_solid(&solid_marker);
  m.adapt_container(box(2, 0, 0, 11, 9, 9));
  EXPECT_EQ(ch->solid, nullptr);
  const FieldT<float>& v = ch->value.cpu();
  EXPECT_EQ(v(0, 3, 3), 3.0f);  // the cell that was at x = 2
  EXPECT_EQ(v(7, 3, 3), 10.0f);
  EXPECT_EQ(v(8, 3, 3), 0.0f);
  EXPECT_EQ(v(9, 3, 3), 0.0f);
  ch->value.zero();
  m.update_container_bounds(AABBoxT<int, 3>(), 0.0);  // nothing left: the grid goes
  EXPECT_FALSE(ch->value.has_data());
}

TEST(ScalarChannel, InactiveChannelDoesNoWork) {
  ChannelRun run(6, {kDensityChannel, kFuelChannel});
  run.m.parameters().simulated_channels = {kDensityChannel};
  ScalarFluidChannel& fuel = *run.ch[kFuelChannel];
  run.m.adapt_container(box(0, 0, 0, 4, 4, 4));  // the inactive channel does not follow
  EXPECT_EQ(fuel.value.dims(), (VectorT<int, 3>{{6, 6, 6}}));
  run.ch[kFuelChannel]->value.clear();
  run.m.parameters().step_duration = 1.0 / 24.0;
  fuel.begin_update();
  EXPECT_FALSE(fuel.value.has_data());
  EXPECT_NEAR(fuel.step_fraction, 1.0, 1e-12);  // set all the same
  SimulationCacheFrame frame("", 4);
  SimulationParameters p = run.m.parameters();
  p.cached_channels = {kDensityChannel, kFuelChannel};
  fuel.save(&frame, p);
  EXPECT_FALSE(frame.has_channel(kFuelChannel));
  // load still acts on it.
  CacheFrameGuard guard(1, "", 4, nullptr);
  guard.cache_frame->add_channel(MField(grid(3, 3, 3, constant(2.0f))), kFuelChannel, VectorT<int, 3>{{0, 0, 0}},
                                 std::array<double, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}.data());
  fuel.load(guard);
  ASSERT_TRUE(fuel.value.has_data());
  EXPECT_EQ(fuel.value.cpu()(1, 1, 1), 2.0f);
}

TEST(ScalarChannel, FieldsSavingAndLoading) {
  ChannelRun run(6, {kDensityChannel, kTemperatureChannel}, {}, box(3, 4, 5, 8, 9, 10));
  ScalarFluidChannel& t = *run.ch[kTemperatureChannel];
  fill(run.value(kTemperatureChannel), [](int i, int j, int k) { return float(i + 10 * j + 100 * k); });
  // field(): only the channel's own name, sharing its grid.
  EXPECT_FALSE(t.field(kDensityChannel).has_data());
  EXPECT_EQ(&t.field(kTemperatureChannel).cpu(), &run.value(kTemperatureChannel));

  SimulationParameters p = run.m.parameters();
  p.voxel_size = 0.25;
  p.cached_channels = {kTemperatureChannel};
  {
    SimulationCacheFrame frame("", 4);
    t.save(&frame, p);
    run.ch[kDensityChannel]->save(&frame, p);  // not cached
    EXPECT_FALSE(frame.has_channel(kDensityChannel));
    ASSERT_TRUE(frame.has_channel(kTemperatureChannel));
    EXPECT_EQ(frame.field(kTemperatureChannel).cpu()(2, 3, 4), 432.0f);
    EXPECT_EQ(frame.voxel_bounds().min, (VectorT<int, 3>{{3, 4, 5}}));
  }

  // With extrapolation the stored copy is filled inside the solid; the live
  // grid keeps its values. A solid whose field was released since counts as
  // none.
  MField solid(grid(6, 6, 6, [](int i, int, int) { return i >= 3 ? -1.0f : 1.0f; }));
  t.solid = &solid;
  p.extrapolate_into_solids = true;
  {
    SimulationCacheFrame frame("", 4);
    t.save(&frame, p);
    EXPECT_NE(frame.field(kTemperatureChannel).cpu()(3, 2, 2), run.value(kTemperatureChannel)(3, 2, 2));
    EXPECT_EQ(run.value(kTemperatureChannel)(3, 2, 2), 223.0f);
  }
  solid.clear();
  {
    SimulationCacheFrame frame("", 4);
    t.save(&frame, p);
    ASSERT_TRUE(frame.has_channel(kTemperatureChannel));
    EXPECT_EQ(frame.field(kTemperatureChannel).cpu()(3, 2, 2), 223.0f);
  }

  // set_solid zeroes the solid cells.
  MField solid2(grid(6, 6, 6, [](int i, int, int) { return i >= 3 ? -1.0f : 1.0f; }));
  t.set_solid(&solid2);
  EXPECT_EQ(run.value(kTemperatureChannel)(3, 2, 2), 0.0f);
  EXPECT_EQ(run.value(kTemperatureChannel)(2, 2, 2), 222.0f);
  EXPECT_EQ(t.solid, &solid2);
  t.end_frame();
  EXPECT_EQ(t.solid, nullptr);

  // load: a deep copy of the stored channel, or zeroes when it is missing.
  CacheFrameGuard guard(1, "", 4, nullptr);
  auto stored = grid(6, 6, 6, constant(4.0f));
  guard.cache_frame->add_channel(MField(stored), kTemperatureChannel, VectorT<int, 3>{{3, 4, 5}},
                                 std::array<double, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}.data());
  t.load(guard);
  (*stored)(1, 1, 1) = 9.0f;
  EXPECT_EQ(run.value(kTemperatureChannel)(1, 1, 1), 4.0f);
  run.ch[kDensityChannel]->load(guard);  // the frame has no density
  EXPECT_EQ(infnorm(run.ch[kDensityChannel]->value), 0.0f);
  EXPECT_EQ(run.ch[kDensityChannel]->value.dims(), (VectorT<int, 3>{{6, 6, 6}}));
}

TEST(ScalarChannel, AdvectionWaitsForTimeAndMovesWithTheFlow) {
  ChannelRun run(12);
  ScalarFluidChannel& d = *run.ch[kDensityChannel];
  run.settings(kDensityChannel).dissipation = 0.5;
  run.value(kDensityChannel)(5, 6, 6) = 1.0f;
  VelocityField& vel = *run.m.get_velocity();
  fill(vel.u.cpu(), constant(24.0f));  // one voxel per frame along +x
  vel.velocity_is_zero = false;
  // The initialisation pass has no time: nothing moves, nothing dissipates.
  run.m.parameters().step_duration = 0.0;
  d.begin_update();
  vel.begin_advection();
  d.advect(vel);
  EXPECT_EQ(run.value(kDensityChannel)(5, 6, 6), 1.0f);
  run.m.parameters().step_duration = 1.0 / 24.0;
  d.begin_update();
  vel.begin_advection();
  d.advect(vel);
  vel.end_advection();
  EXPECT_NEAR(run.value(kDensityChannel)(6, 6, 6), 0.5f, 1e-3);
  EXPECT_NEAR(run.value(kDensityChannel)(5, 6, 6), 0.0f, 1e-3);
}

// The channels queued and advected together end exactly as when each is
// advected on its own turn: in one pass where no removal reads another
// channel, and where one reads another channel's value through its curve
// (it reads it advected, as on its own turn).
TEST(ScalarChannel, ChannelsAdvectedTogetherEndAsEachOnItsTurn) {
  const std::vector<std::string> names{kDensityChannel, kTemperatureChannel, kFuelChannel};
  auto configure = [](bool curves) {
    return [curves](ChannelRun& r) {
      // Each removal reads another channel, so whatever the order one of
      // them reads a channel advected before it.
      const std::pair<std::string, std::string> reads[] = {{kDensityChannel, kTemperatureChannel},
                                                           {kTemperatureChannel, kDensityChannel},
                                                           {kFuelChannel, kTemperatureChannel}};
      for (const auto& [channel, curve] : reads) {
        ChannelParameters& cp = r.settings(channel);
        cp.dissipation = 0.3;
        if (!curves) continue;
        cp.curve_channel = curve;
        cp.curve = identity_curve();
        cp.curve_blur_radius = 0.0;
      }
    };
  };
  for (bool curves : {false, true})
    for (int scheme : {ADVECTION_SEMI_LAGRANGIAN, ADVECTION_MACCORMACK}) {
      SCOPED_TRACE("scheme " + std::to_string(scheme) + (curves ? ", removal through curves" : ""));
      ChannelRun turn(12, names, configure(curves)), together(12, names, configure(curves));
      for (ChannelRun* r : {&turn, &together}) {
        r->m.parameters().channel_advection = scheme;
        r->m.parameters().advection_interpolation = 1;
        r->m.parameters().step_duration = 1.0 / 24.0;
        unsigned seed = 5;
        for (const std::string& n : names) fill(r->value(n), random_fn(seed++, 0.0f, 1.0f));
        VelocityField& vel = *r->m.get_velocity();
        fill(vel.u.cpu(), [](int, int j, int k) { return 30.0f + 20.0f * std::sin(0.5f * j + 0.2f * k); });
        fill(vel.v.cpu(), [](int i, int, int k) { return 15.0f * std::cos(0.4f * i - 0.3f * k); });
        fill(vel.w.cpu(), random_fn(9, -10.0f, 10.0f));
        vel.velocity_is_zero = false;
        for (const auto& mod : r->m.get_modules()) mod->begin_update();
        for (const auto& mod : r->m.get_modules()) mod->begin_advection();
      }
      std::map<std::string, std::shared_ptr<FieldT<float>>> start;
      for (const std::string& n : names) start[n] = snapshot(turn.value(n));
      for (const auto& c : turn.m.get_channels()) {
        c->advect(*turn.m.get_velocity());
        turn.m.get_velocity()->advect_queued_channels();
      }
      for (const auto& c : together.m.get_channels()) c->advect(*together.m.get_velocity());
      together.m.get_velocity()->advect_queued_channels();
      for (ChannelRun* r : {&turn, &together})
        for (const auto& mod : r->m.get_modules()) mod->end_advection();
      for (const std::string& n : names) {
        const FieldT<float>& a = turn.value(n);
        const FieldT<float>& b = together.value(n);
        ASSERT_EQ(a.dims(), b.dims());
        // Bit for bit, and not where it started.
        int differ = 0, moved = 0;
        for (int k = 0; k < a.nz(); ++k)
          for (int j = 0; j < a.ny(); ++j)
            for (int i = 0; i < a.nx(); ++i) {
              differ += std::memcmp(&a(i, j, k), &b(i, j, k), sizeof(float)) != 0;
              moved += a(i, j, k) != (*start.at(n))(i, j, k);
            }
        EXPECT_EQ(differ, 0) << n;
        EXPECT_GT(moved, 0) << n;
      }
    }
}
