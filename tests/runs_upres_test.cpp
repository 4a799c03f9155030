// Up-resolution runs and the texture-coordinate channel: the finer grid
// beside the source cache, the plain refinement of the source velocity, a
// source frame without velocity, the noise octaves, and the distortion
// measure of carried coordinates.
#include <algorithm>
#include <cmath>

#include "Core/math/field.h"
#include "Core/simulation/texture_channel.h"
#include "runs_support.h"

namespace runstest {
namespace {

using test_support::LogMark;
using vlx::FieldT;

// The source velocity: linear in the world face index, so that its
// trilinear refinement is known exactly.
float su_of(float i, float j, float k) { return 0.5f + 0.1f * i + 0.05f * j - 0.02f * k; }
float sv_of(float i, float j, float k) { return 0.3f + 0.01f * i + 0.0f * j + 0.03f * k; }
float sw_of(float i, float j, float k) { return -0.2f + 0.02f * j + 0.0f * (i + k); }

// A source cache of frames 0 to `last` on [0, n-1]^3 at voxel size 0.2; the
// frames in `without_velocity` hold only "density".
void write_source(const std::string& dir, int n, int last, const std::set<int>& without_velocity = {}) {
  fs::create_directories(dir);
  const auto cache = cache_of(dir);
  auto one = [](int, int, int) { return 1.0f; };
  for (int f = 0; f <= last; ++f) {
    if (without_velocity.count(f)) {
      vlx::SimulationCacheFrame frame(cache->frame_path(f), 3);
      const double t[12] = {0.2, 0, 0, 0, 0.2, 0, 0, 0, 0.2, 0, 0, 0};
      frame.add_channel(field_of({{n, n, n}}, one), vlx::kDensityChannel, {{0, 0, 0}}, t);
      frame.scene_frame = frame_at(f);
      frame.sim_time = frame_at(f);
      ASSERT_GT(frame.write(), 0);
      continue;
    }
    write_velocity_frame(cache->frame_path(f), cube(0, n - 1), 0.2, f,
                         {[](int i, int j, int k) { return su_of(float(i), float(j), float(k)); },
                          [](int i, int j, int k) { return sv_of(float(i), float(j), float(k)); },
                          [](int i, int j, int k) { return sw_of(float(i), float(j), float(k)); }});
  }
}

// An up-resolution run of the cache folder `source` (given as typed).
std::unique_ptr<HeadlessSimulation> upres_run(const std::string& source, int n, int end, int factor, double noise) {
  auto sim = wind_run(source, n, end);
  HeadlessContainer& c = sim->headless_container();
  c.settings.wind_speed = 0.0;
  c.settings.upres_factor = factor;
  c.settings.upres_noise_strength = noise;
  // As typed by a user: the folder and its name, whatever the separator.
  c.cache_parent = fs::path(source).parent_path().string();
  c.cache_name = fs::path(source).filename().string();
  sim->parameters().upres = true;
  return sim;
}

TEST(Upres, FramesBesideTheSourceOnTheRefinedGrid) {
  TempDir tmp;
  const std::string source = tmp.file("smoke");
  write_source(source, 10, 2);
  // A trailing separator names the same folder.
  auto sim = upres_run(source + "/", 10, 2, 2, 0.0);
  sim->headless_container().cache_parent = tmp.path();
  sim->headless_container().cache_name = "smoke/";
  ASSERT_TRUE(sim->start_simulation());
  EXPECT_EQ(sim->headless_container().cache_dir(), tmp.file("smoke_upres"));
  ASSERT_TRUE(sim->step_frame());  // initial state
  ASSERT_TRUE(sim->step_frame());  // frame 0 -> 1 from source frame 1

  // n = f (N - 2) + 2 cells per axis.
  const int n = 2 * (10 - 2) + 2;
  MField u = sim->get_velocity()->u, v = sim->get_velocity()->v, w = sim->get_velocity()->w;
  ASSERT_EQ(u.dims(), (VectorT<int, 3>{{n + 1, n, n}}));
  // Without noise the velocity is the plain refinement: fine face x lies at
  // source face x/2 + 1/2 along its own axis, fine cell y at y/2 + 1/4.
  const FieldT<float>& U = u.cpu();
  const FieldT<float>& V = v.cpu();
  const FieldT<float>& W = w.cpu();
  auto at = [](int x, float shift) { return float(x) * 0.5f + shift; };
  for (int z = 2; z < n - 2; ++z)
    for (int y = 2; y < n - 2; ++y)
      for (int x = 2; x < n - 2; ++x) {
        ASSERT_NEAR(U(x, y, z), su_of(at(x, 0.5f), at(y, 0.25f), at(z, 0.25f)), 1e-5) << x << "," << y << "," << z;
        ASSERT_NEAR(V(x, y, z), sv_of(at(x, 0.25f), at(y, 0.5f), at(z, 0.25f)), 1e-5) << x << "," << y << "," << z;
        ASSERT_NEAR(W(x, y, z), sw_of(at(x, 0.25f), at(y, 0.25f), at(z, 0.5f)), 1e-5) << x << "," << y << "," << z;
      }
  step_and_finish(*sim);
  EXPECT_FALSE(fs::exists(source + "/smoke_upres"));
  EXPECT_FALSE(fs::exists(tmp.file("smoke_upres/LastSimState.bcf"))) << "an up-resolution run stores no state";
  const auto out = cache_of(tmp.file("smoke_upres"));
  // The initial state of the finer grid is a still velocity.
  const auto initial = read_frame(out->frame_path(0));
  ASSERT_TRUE(initial);
  MField u0 = initial->field(vlx::kVelocityUChannel);
  const FieldT<float>& g0 = u0.cpu();
  for (int k = 0; k < g0.nz(); ++k)
    for (int j = 0; j < g0.ny(); ++j)
      for (int i = 0; i < g0.nx(); ++i) ASSERT_EQ(g0(i, j, k), 0.0f);
  for (int f = 0; f <= 2; ++f) {
    const auto frame = read_frame(out->frame_path(f));
    ASSERT_TRUE(frame) << f;
    EXPECT_EQ(vlx::box_dims(frame->voxel_bounds()), (VectorT<int, 3>{{n, n, n}})) << f;
  }
}

TEST(Upres, FailedStartKeepsTheContainerOnItsFolder) {
  TempDir tmp;
  const std::string source = tmp.file("smoke");
  write_source(source, 10, 1);
  auto sim = upres_run(source, 10, 1, 2, 0.0);
  sim->headless_container().settings.container_bounds = cube(0, 100000);
  sim->memory_warning_answer = false;
  EXPECT_FALSE(sim->start_simulation());
  EXPECT_EQ(sim->headless_container().cache_dir(), source);
}

TEST(Upres, SourceFrameWithoutVelocityKeepsThePreviousVelocity) {
  TempDir tmp;
  const std::string source = tmp.file("smoke");
  write_source(source, 10, 2, {2});
  auto sim = upres_run(source, 10, 2, 2, 0.0);
  ASSERT_TRUE(sim->start_simulation());
  ASSERT_TRUE(sim->step_frame());
  ASSERT_TRUE(sim->step_frame());
  MField before;
  before.copy_from(sim->get_velocity()->u);
  LogMark mark;
  ASSERT_TRUE(sim->step_frame());  // frame 1 -> 2 from the source frame without velocity
  EXPECT_TRUE(mark.contains("Missing velocity cache in upres mode"));
  const FieldT<float>& a = before.cpu();
  const FieldT<float>& b = sim->get_velocity()->u.cpu();
  ASSERT_EQ(a.dims(), b.dims());
  for (int k = 0; k < a.nz(); ++k)
    for (int j = 0; j < a.ny(); ++j)
      for (int i = 0; i < a.nx(); ++i) ASSERT_EQ(a(i, j, k), b(i, j, k));
  sim->cleanup();
}

TEST(Upres, OctavesFollowTheFactorAndLaterSubstepsChangeNothing) {
  TempDir tmp;
  struct Case {
    int factor;
    int octaves;
  };
  for (const Case& c : {Case{2, 1}, Case{3, 1}, Case{4, 2}}) {
    const std::string source = tmp.file("s" + std::to_string(c.factor));
    write_source(source, 8, 1);
    auto sim = upres_run(source, 8, 1, c.factor, 1.0);
    ASSERT_TRUE(sim->start_simulation());
    ASSERT_TRUE(sim->step_frame());
    ASSERT_TRUE(sim->step_frame());
    EXPECT_EQ(int(sim->get_velocity()->noise_settings.octaves), c.octaves) << c.factor;
    EXPECT_EQ(sim->get_velocity()->noise_settings.scale, 2.0f);
    EXPECT_EQ(sim->get_velocity()->u.nx(), c.factor * 6 + 3);
    // A later substep of the frame leaves the velocity alone.
    MField before;
    before.copy_from(sim->get_velocity()->u);
    sim->parameters().substep = 1;
    sim->get_velocity()->begin_update();
    const FieldT<float>& a = before.cpu();
    const FieldT<float>& b = sim->get_velocity()->u.cpu();
    for (int k = 0; k < a.nz(); ++k)
      for (int j = 0; j < a.ny(); ++j)
        for (int i = 0; i < a.nx(); ++i) ASSERT_EQ(a(i, j, k), b(i, j, k));
    sim->parameters().substep = 0;
    sim->cleanup();
  }
}

// --- Texture coordinates ---------------------------------------------------------------

TEST(TextureCoordinates, DistortionOfKnownJacobians) {
  struct Case {
    const char* what;
    double j[9];
    double measure;
  };
  const Case cases[] = {
      {"undisturbed", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0},
      {"compressed to half along x", {2, 0, 0, 0, 1, 0, 0, 0, 1}, 2.0},
      {"stretched: the inverse of the smallest wins", {1, 0, 0, 0, 0.25, 0, 0, 0, 1}, 4.0},
      {"triangular, eigenvalues 3, 0.5, 1", {3, 1, 0, 0, 0.5, 2, 0, 0, 1}, 3.0},
      {"all below 0.001", {1e-4, 0, 0, 0, -2e-4, 0, 0, 0, 5e-4}, 10.0},
      // Eigenvalues 0, 1, 1: 2^52 for an exact 0, the huge inverse of a rounded one.
      {"one eigenvalue 0", {1, 0, 0, 0, 0, 0, 0, 0, 1}, -1e15},
      // Eigenvalues +-i and 1: the one real root stands for all three.
      {"rotation about z", {0, -1, 0, 1, 0, 0, 0, 0, 1}, 1.0},
  };
  for (const Case& c : cases) {
    const double d = vlx::coordinate_distortion(c.j);
    if (c.measure < 0)
      EXPECT_GE(d, -c.measure) << c.what;
    else
      EXPECT_NEAR(d, c.measure, 1e-9 * c.measure) << c.what;
  }
}

TEST(TextureCoordinates, CompressedCellsAreRegenerated) {
  const int n = 6;
  const VectorT<int, 3> origin{{10, 20, 30}};
  FieldT<float> tu(n, n, n), tv(n, n, n), tw(n, n, n), d(n, n, n);
  std::fill(d.data(), d.data() + d.padded_size(), 0.0f);
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        tu(i, j, k) = float(origin[0] + i);
        tv(i, j, k) = float(origin[1] + j);
        tw(i, j, k) = float(origin[2] + k);
      }
  vlx::TextureChannel::compute_eigen_values(d, tu, tv, tw);
  for (int k = 1; k < n - 1; ++k)
    for (int j = 1; j < n - 1; ++j)
      for (int i = 1; i < n - 1; ++i) ASSERT_NEAR(d(i, j, k), 1.0f, 1e-6);
  EXPECT_EQ(d(0, 2, 2), 0.0f) << "the outer layer is not written";

  // u compressed to half its spacing: measure 2, so every interior cell gets
  // its own coordinates back and the outer layer copies its neighbour.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) tu(i, j, k) = 2.0f * float(i);
  vlx::TextureChannel::compute_eigen_values(d, tu, tv, tw);
  EXPECT_NEAR(d(2, 3, 3), 2.0f, 1e-6);
  vlx::TextureChannel::regen_distorted(tu, tv, tw, d, AABBoxT<int, 3>(origin, {{15, 25, 35}}));
  EXPECT_EQ(tu(2, 3, 3), 12.0f);
  EXPECT_EQ(tu(0, 3, 3), 11.0f);
  EXPECT_EQ(tu(n - 1, 3, 3), 14.0f);
  EXPECT_EQ(tv(3, 0, 3), 21.0f);
}

class NamedTextureChannel : public vlx::TextureChannel {
 public:
  using TextureChannel::TextureChannel;
  const std::string& name() const override { return name_; }

 private:
  std::string name_ = "texture";
};

TEST(TextureCoordinates, ChannelStartsAtWorldVoxelsAndSavesItsDistortion) {
  TempDir tmp;
  auto sim = wind_run(tmp.file("cache"), 8, 1);
  sim->parameters().voxel_bounds = AABBoxT<int, 3>({{3, 4, 5}}, {{9, 9, 9}});
  sim->parameters().simulated_channels = {vlx::kTextureUChannel};
  sim->parameters().cached_channels = {vlx::kTextureUChannel};
  NamedTextureChannel channel(sim.get());
  channel.begin_update();
  ASSERT_TRUE(channel.texture_u.has_data());
  EXPECT_EQ(channel.texture_u.cpu()(2, 1, 1), 5.0f);
  EXPECT_EQ(channel.texture_w.cpu()(2, 1, 4), 9.0f);
  channel.max_eigen_value.allocate(vlx::FIELD_MEMORY_CPU, channel.texture_u.dims());
  channel.max_eigen_value.zero();
  vlx::SimulationCacheFrame frame(tmp.file("t.bcf"), 3);
  channel.save(&frame, sim->parameters());
  for (const std::string& name :
       {vlx::kTextureUChannel, vlx::kTextureVChannel, vlx::kTextureWChannel, vlx::kTextureDistortionChannel})
    EXPECT_TRUE(frame.has_channel(name)) << name;
  EXPECT_FALSE(channel.field(vlx::kTextureDistortionChannel).has_data());
  EXPECT_TRUE(channel.field(vlx::kTextureVChannel).has_data());
  frame.reset();
}

}  // namespace
}  // namespace runstest
