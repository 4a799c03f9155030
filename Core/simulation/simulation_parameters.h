#pragma once
// The parameter record of a simulation run: what the run is configured with,
// and the run state that the modules read while a frame is computed. A plain
// structure with public fields; the pipeline manager owns one, every module
// reaches it through its manager.
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "Core/io/frame_time.h"
#include "Core/io/sequence_cache.h"
#include "Core/math/aabbox.h"
#include "Core/math/rational_spline.h"
#include "Core/math/vector.h"
#include "Core/simulation/channel_coupling.h"

namespace vlx {

class SimulationCache;

// Settings of one channel, kept by channel name in the record.
struct ChannelParameters {
  std::string curve_channel;
  RationalSpline curve;
  int32_t dissipation_mode = 1;  // 1 exponential, 0 linear
  double dissipation = 0.0;      // rate per frame
  double diffusion = 0.0;        // world units squared per second
  double buoyancy = 0.0;
  double threshold = 0.001;  // content threshold of the adaptive box
  double curve_blur_radius = 1.0;
  VectorT<double, 3> buoyancy_direction{{0.0, 1.0, 0.0}};
  std::map<std::string, ChannelCoupling> couplings;  // by target channel
};

// The leading part of the record: the channel sets and settings, the
// container's settings and the scene's current frame time, which an
// interactive run takes over from the scene between its substeps.
struct SimulationSettings {
  std::set<std::string> cached_channels;
  std::set<std::string> simulated_channels;
  std::map<std::string, ChannelParameters> channel_parameters;
  // The whole container box in voxels (inclusive).
  AABBoxT<int, 3> container_bounds;
  // Edge length of one voxel in world units.
  double voxel_size = 1.0;
  bool adaptive_container = true;
  // Face speed above which the velocity counts as content (negative: never).
  double velocity_threshold = 0.5;
  double time_scale = 1.0;
  FrameTime current_frame;
  // Schemes (AdvectionScheme: 1 MacCormack, other values semi-Lagrangian).
  int32_t velocity_advection = 0;
  int32_t channel_advection = 0;
  // AdvectionInterpolation: 0 linear, 1 cubic.
  int32_t advection_interpolation = 1;
  // AdvectionTracer: 1 RK2, 2 adaptive.
  int32_t advection_tracer = 1;
  double cfl_factor = 1.0;
  double tracer_parameter = 1.0;
  // Per container side, order -x, +x, -y, +y, -z, +z: 1 open, 0 closed.
  int32_t open_sides[6] = {1, 1, 1, 1, 1, 1};
  int32_t pressure_solid_iterations = 10;
  int32_t pressure_cycles = 1;
  int32_t max_substeps = 1;
  double pressure_tolerance = 0.01;
  double vorticity_strength = 0.0;
  std::string vorticity_mask_channel;
  RationalSpline vorticity_mask_curve;
  // Curl-noise settings block.
  float curl_noise_time = 0.0f;
  float curl_noise_phase = 0.0f;
  float curl_noise_base_frequency = 1.0f;
  float curl_noise_frequency = 1.0f;
  float curl_noise_strength = 0.0f;
  float curl_noise_octaves = 1.0f;
  float curl_noise_falloff = 0.5612310171f;  // 2^(-5/6)
  std::string curl_noise_mask_channel;
  RationalSpline curl_noise_mask_curve;
  bool upres = false;
  double upres_noise_strength = 1.0;
  double upres_noise_falloff = 0.5612310241546865;
  double damping = 0.0;
  // Low-memory mode: departure points are traced on the fly.
  bool low_memory = false;
  bool clamp_velocity = false;
  bool extrapolate_into_solids = false;
  bool snap_closed_sides = true;
  // Unit wind direction and wind speed (world units per second).
  VectorT<double, 3> wind_direction{{1.0, 0.0, 0.0}};
  double wind_speed = 0.0;
};

// Fills the curl-noise block's octaves, base frequency, strength and
// frequency from a turbulence given as a container gives it: its strength,
// two scale bounds in world units (the octaves span them, doubling the
// frequency, the smallest scale at least a voxel of `s.voxel_size`) and the
// period of its change in seconds (0 or less: it does not change). A
// negative strength counts as 0; without any scale (a voxel size of 0) there
// is one octave at ratio 1.
void set_turbulence(SimulationSettings& s, double strength, double scale_a, double scale_b, double period);

// The octaves between a turbulence's two scale bounds on a grid of voxel
// size `voxel` (negative values count as 0): the smaller bound raised to at
// least a voxel, the larger to at least the smaller, and log2 of their
// ratio plus one, the ratio of a power of two giving its whole number even
// where the quotient is a hair below it (a smaller bound of 0 divides by
// the double-precision machine epsilon).
struct OctaveSpan {
  double smaller = 0.0;
  double larger = 0.0;
  double octaves = 1.0;
};
OctaveSpan turbulence_octave_span(double scale_a, double scale_b, double voxel);

// The seconds of `frames` frames at `rate` frames per second, times the time
// scale, exactly (a scale that is no binary fraction is taken as the nearest
// one with a denominator of at most 2^30, Rational::from_double).
Rational scaled_seconds(const Rational& frames, Rational rate, double time_scale);
// The frame position of a moment `t` as a number of frames (frame + fraction).
Rational frames_of(const FrameTime& t);

struct SimulationParameters : SimulationSettings {
  std::shared_ptr<SimulationCache> cache;
  std::shared_ptr<SimulationCache> upres_source;
  // Seconds at the start of the current frame, already simulated of it, of
  // one frame, and of the current substep.
  double time = 0.0;
  double frame_elapsed = 0.0;
  double frame_duration = 0.0;
  double step_duration = 1.0 / 24.0;
  // `time` and `frame_duration` as exact fractions of a second: the time
  // grows by whole frame durations, so that frame n of a run ends n frame
  // durations after its start to the last bit, whether the run was made
  // at once, stopped and resumed, or lengthened. The doubles above are
  // their values, as the modules read them (set_time keeps both).
  Rational exact_time{0, 1};
  Rational exact_frame_duration{0, 1};
  FrameTime resume_frame;
  FrameTime start_frame;
  FrameTime end_frame;
  int32_t substep = 0;
  // The active simulation box in voxels (inclusive).
  AABBoxT<int, 3> voxel_bounds;
  int32_t box_margin = 0;
  bool continue_run = false;
  bool skip_initial_state = true;
  bool resume_at_state_frame = true;
  std::string initial_state_file;
  int32_t upres_factor = 2;
  int32_t cache_codec = 4;
  // The name of the simulated container object (for the run's messages).
  std::string container_name;

  // Sets the time and the frame duration from their exact values.
  void set_time(const Rational& seconds, const Rational& duration);

  // Prepares an up-resolution run from its source cache: the voxel size and
  // the frame range come from the source's first and last frame. True when
  // the run may go on (always when this is no up-resolution run).
  bool check_upres_source();
  // Takes the leading part of `o`; the cache pointers and everything after
  // them stay.
  void assign_leading_part(const SimulationParameters& o) { static_cast<SimulationSettings&>(*this) = o; }
  // A read handle on the source frame one above the current frame number;
  // empty without a source cache.
  seqcache::EntryHandle get_upres_source_frame() const;
};

}  // namespace vlx
