/*
 * Computes the time, turbulence and up-resolution values of a run's parameter record. Times are
 * worked out as exact fractions and turned into doubles only in set_time, so rounding does not
 * build up. Turbulence scales become an octave span, from which set_turbulence fills the
 * curl-noise settings; check_upres_source takes voxel size and frame range from a source cache.
 */
#include "Core/simulation/simulation_parameters.h"

#include <algorithm>
#include <cmath>
#include <locale>
#include <sstream>
#include <string>

#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/util/logger.h"

namespace vlx {
namespace {

// Codec with which the source frames' indexes are read.
constexpr uint32_t kSourceIndexCodec = 3;

}  // namespace

// Multiplies in 128 bits before building the result. 48 frames at 24 per second with time scale
// 0.5 give 1 second; a rate with a zero numerator or denominator gives 0 seconds.
Rational scaled_seconds(const Rational& frames, Rational rate, double time_scale) {
  rate.normalize();
  if (rate.num == 0 || rate.den == 0) return Rational(0, 1);
  const Rational scale = Rational::from_double(time_scale);
  return Rational::of_wide(__int128(frames.num) * rate.den * scale.num, __int128(frames.den) * rate.num * scale.den);
}

Rational frames_of(const FrameTime& t) {
  Rational fraction = t.fraction;
  fraction.normalize();
  // A fraction without a valid denominator counts as the start of the frame.
  if (fraction.den == 0) fraction = Rational(0, 1);
  return Rational(t.frame, 1) + fraction;
}

void SimulationParameters::set_time(const Rational& seconds, const Rational& duration) {
  exact_time = seconds;
  exact_frame_duration = duration;
  time = seconds.to_double();
  frame_duration = duration.to_double();
}

OctaveSpan turbulence_octave_span(double scale_a, double scale_b, double voxel) {
  const double a = std::max(scale_a, 0.0), b = std::max(scale_b, 0.0), v = std::max(voxel, 0.0);
  OctaveSpan span;
  span.smaller = std::max(std::min(a, b), v);
  span.larger = std::max(std::max(a, b), span.smaller);
  // Bounds 8 and 1 with voxel 2 give smaller = 2, larger = 8 and log2(4) + 1 = 3 octaves.
  span.octaves = std::log2(span.larger / (span.smaller > 0.0 ? span.smaller : 2.220446049250313e-16)) + 1.0;
  const double whole = std::round(span.octaves);
  if (std::fabs(span.octaves - whole) <= 1e-9 * std::max(1.0, whole)) span.octaves = whole;
  return span;
}

void set_turbulence(SimulationSettings& s, double strength, double scale_a, double scale_b, double period) {
  const double v = std::max(s.voxel_size, 0.0);
  const OctaveSpan span = turbulence_octave_span(scale_a, scale_b, v);
  const double hi = span.larger;
  // When `hi` is 0 the span's octave count is minus infinity, so the fixed values must replace it.
  s.curl_noise_octaves = hi > 0.0 ? float(span.octaves) : 1.f;
  s.curl_noise_base_frequency = hi > 0.0 ? float(v / hi) : 1.f;
  s.curl_noise_strength = float(std::max(strength, 0.0));
  s.curl_noise_frequency = period > 0.0 ? float(1.0 / period) : 0.f;
}

// Fields are written as the source frames are read, so a false result can leave resume_frame and
// voxel_size already changed.
bool SimulationParameters::check_upres_source() {
  if (!upres) return true;
  if (!upres_source) return false;
  int lowest = 0, highest = 0;
  std::string lowest_path, highest_path;
  upres_source->get_frame_range(lowest, lowest_path, highest, highest_path);

  SimulationCacheFrame first(lowest_path, kSourceIndexCodec);
  if (lowest_path.empty() || !first.read_index()) return false;
  resume_frame = first.frame_time();
  const double source_voxel_size = first.voxel_size();
  voxel_size = source_voxel_size / double(upres_factor);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "upres from " << source_voxel_size << " to " << voxel_size;
  log_message(os.str(), LogLevel::Detail);

  SimulationCacheFrame last(highest_path, kSourceIndexCodec);
  if (highest_path.empty() || !last.read_index()) return false;
  const FrameTime last_frame = last.frame_time();
  // The end only ever moves earlier: a source ending at frame 80 cuts a run to 100 down to 80.
  // Fractions of a frame are not compared.
  if (last_frame.frame < end_frame.frame) end_frame = last_frame;
  return true;
}

seqcache::EntryHandle SimulationParameters::get_upres_source_frame() const {
  if (!upres_source) return seqcache::EntryHandle();
  return upres_source->sequence.get(int(current_frame.frame + 1));
}

}  // namespace vlx
