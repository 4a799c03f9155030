// The fluid container's parameters: the table of the plain values, the
// defaults of a new container and the reading of the table into a run's
// record.
#include "C4D/object/fluid_container_params.h"

#include <algorithm>
#include <cmath>

#include "C4D/common/plugin_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/object/scene_version.h"
#include "Core/util/logger.h"

namespace {

// The nearest float of a decimal, widened (how the reals marked so are
// stored).
constexpr double f32(double v) { return double(float(v)); }

using K = ParameterKind;
using R = Reader;
using C = Conversion;
using P = vlx::SimulationParameters;
using Ch = vlx::ChannelParameters;

constexpr double kLossLimit = 0.999999;

// In the order in which a new container has always written them.
const ContainerParameter kParameters[] = {
    // Container geometry and run.
    {kFcSize, K::kVector, {400.0, 400.0, 400.0}},
    {kFcOffset, K::kVector, {0.0, 0.0, 0.0}},
    {.id = kFcVoxelSize, .kind = K::kReal, .value = {2.0}, .reader = R::kUpres, .member = {.real = &P::voxel_size},
     .scale = 0.01},
    {.id = kFcUncachedAdvection, .kind = K::kFlag, .value = {0.0}, .reader = R::kRunAndUpres,
     .member = {.flag = &P::low_memory}},
    {.id = kFcUpresFactor, .kind = K::kReal, .value = {2.0}, .reader = R::kUpres,
     .member = {.integer = &P::upres_factor}, .conversion = C::kTruncate, .read_default = 2.0},
    {kFcLegacySceneScale, K::kReal, {f32(0.01)}},
    {kFcPlaybackScale, K::kReal, {1.0}},
    {kFcPlaybackOffset, K::kReal, {0.0}},
    {.id = kFcTimeScale, .kind = K::kReal, .value = {1.0}, .reader = R::kRun, .member = {.real = &P::time_scale},
     .read_default = 1.0},
    {.id = kFcMaxSubsteps, .kind = K::kReal, .value = {1.0}, .reader = R::kRun,
     .member = {.integer = &P::max_substeps}, .conversion = C::kTruncate, .read_default = 1.0},
    {.id = kFcPressureCycles, .kind = K::kReal, .value = {1.0}, .reader = R::kRun,
     .member = {.integer = &P::pressure_cycles}, .conversion = C::kTruncateAtLeastOne},
    {.id = kFcUpresNoiseScale, .kind = K::kReal, .value = {3.0}, .reader = R::kRun,
     .member = {.real = &P::upres_noise_strength}, .scale = 0.01, .read_default = 1.0},
    {.id = kFcUpresNoiseRoughness, .kind = K::kReal, .value = {f32(0.56)}, .reader = R::kRun,
     .member = {.real = &P::upres_noise_falloff}, .conversion = C::kClamp, .low = 0.0, .high = 1.0,
     .read_default = 0.5612310171127319},
    // Velocity and forces.
    {.id = kFcInitialVelocitySpeed, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.real = &P::wind_speed}, .scale = 0.01},
    {.id = kFcVelocityContentThreshold, .kind = K::kReal, .value = {1000.0}, .reader = R::kRun,
     .member = {.real = &P::velocity_threshold}, .scale = 0.01, .read_default = 1.0},
    {.id = kFcVelocityDamping, .kind = K::kReal, .value = {0.0}, .reader = R::kRun, .member = {.real = &P::damping},
     .conversion = C::kClamp, .low = 0.0, .high = 1.0},
    {.id = kFcVorticity, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.real = &P::vorticity_strength}},
    {kFcTurbulenceIntensity, K::kReal, {0.0}},
    {kFcTurbulenceScaleFirst, K::kReal, {4.0}},
    {kFcTurbulenceScaleSecond, K::kReal, {4.0}},
    {.id = kFcTurbulencePersistence, .kind = K::kReal, .value = {f32(0.56)}, .reader = R::kRun,
     .member = {.single = &P::curl_noise_falloff}},
    {kFcLegacyTurbulenceScale, K::kReal, {20.0}},
    {kFcLegacyTurbulenceOctaves, K::kReal, {1.0}},
    {kFcTurbulenceGroupValue, K::kReal, {1.0}},
    {kFcParticleInfluence, K::kReal, {0.0}},
    // Channel settings (the loss rates with their half-lives come last).
    {.id = kFcTemperatureDiffusion, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kTemperatureChannel, .channel_real = &Ch::diffusion}, .scale = 0.01,
     .conversion = C::kPositive},
    {.id = kFcTemperatureBuoyancy, .kind = K::kReal, .value = {20.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kTemperatureChannel, .channel_real = &Ch::buoyancy}, .scale = 0.01,
     .per_frame_rate = true, .conversion = C::kPositive, .read_default = 4.0},
    {.id = kFcTemperatureThreshold, .kind = K::kReal, .value = {f32(0.001)}, .reader = R::kRun,
     .member = {.channel = &vlx::kTemperatureChannel, .channel_real = &Ch::threshold}, .read_default = f32(0.001)},
    {.id = kFcDensityDiffusion, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kDensityChannel, .channel_real = &Ch::diffusion}, .scale = 0.01,
     .conversion = C::kPositive},
    {.id = kFcDensityBuoyancy, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kDensityChannel, .channel_real = &Ch::buoyancy}, .scale = 0.01,
     .per_frame_rate = true, .conversion = C::kPositive, .read_default = 1.0},
    {.id = kFcDensityThreshold, .kind = K::kReal, .value = {f32(0.001)}, .reader = R::kRun,
     .member = {.channel = &vlx::kDensityChannel, .channel_real = &Ch::threshold}, .read_default = f32(0.001)},
    {.id = kFcFuelLoss, .kind = K::kReal, .value = {1.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kFuelChannel, .channel_real = &Ch::dissipation}, .read_default = 1.0},
    {.id = kFcFuelDiffusion, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kFuelChannel, .channel_real = &Ch::diffusion}, .scale = 0.01,
     .conversion = C::kPositive},
    {kFcFuelToDivergence, K::kReal, {0.0}},
    {kFcFuelToTemperature, K::kReal, {1.0}},
    {kFcFuelToDensity, K::kReal, {1.0}},
    {.id = kFcFuelCurveBlur, .kind = K::kReal, .value = {2.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kFuelChannel, .channel_real = &Ch::curve_blur_radius}, .scale = 0.01},
    {.id = kFcFuelThreshold, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kFuelChannel, .channel_real = &Ch::threshold}, .read_default = f32(0.001)},
    {kFcFuelGroupValue, K::kReal, {1.0}},
    {kFcBurnLinearLoss, K::kReal, {f32(0.1)}},
    {.id = kFcBurnDiffusion, .kind = K::kReal, .value = {0.0}, .reader = R::kRun,
     .member = {.channel = &vlx::kBurnChannel, .channel_real = &Ch::diffusion}, .scale = 0.01,
     .conversion = C::kPositive},
    {.id = kFcBurnThreshold, .kind = K::kReal, .value = {f32(0.001)}, .reader = R::kRun,
     .member = {.channel = &vlx::kBurnChannel, .channel_real = &Ch::threshold}, .read_default = f32(0.001)},
    // Viewport display.
    {kFcSlicePosition, K::kReal, {0.0}},
    {kFcSliceDensity, K::kReal, {1.0}},
    {kFcDisplayDensityScale, K::kReal, {50.0}},
    {kFcValueRangeLow, K::kReal, {0.0}},
    {kFcValueRangeHigh, K::kReal, {1.0}},
    // Fire shading.
    {kFcFireDensityScale, K::kReal, {2.0}},
    {kFcFireColourIntensity, K::kReal, {1.0}},
    {kFcBlackBodyLow, K::kReal, {600.0}},
    {kFcBlackBodyHigh, K::kReal, {2200.0}},
    {kFcBlackBodyScale, K::kReal, {1.0}},
    {kFcBlackBodyFalloff, K::kReal, {5.0}},
    {kFcBlackBodyTintRed, K::kReal, {1.0}},
    {kFcBlackBodyTintGreen, K::kReal, {1.0}},
    {kFcBlackBodyTintBlue, K::kReal, {1.0}},
    {kFcFireSecondBlur, K::kReal, {0.0}},
    {kFcFireSmokeMask, K::kReal, {1.0}},
    {kFcFireBlur, K::kReal, {0.0}},
    {kFcFireDisplacementRate, K::kReal, {0.0}},
    {kFcFireDetailAmplitude, K::kReal, {0.0}},
    {kFcFireDetailScaleFirst, K::kReal, {2.0}},
    {kFcFireDetailScaleSecond, K::kReal, {2.0}},
    {kFcFireDetailPersistence, K::kReal, {f32(0.56)}},
    {kFcFireShadingValue, K::kReal, {f32(0.3)}},
    // Smoke shading.
    {kFcSmokeColourScale, K::kReal, {15.0}},
    {kFcSmokeColourFactor, K::kReal, {1.0}},
    {kFcScatteringFactorFirst, K::kReal, {1.0}},
    {kFcScatteringFactorSecond, K::kReal, {1.0}},
    {kFcScatteringFactorThird, K::kReal, {1.0}},
    {kFcSmokeSecondBlur, K::kReal, {0.0}},
    {kFcSmokeDisplacementRate, K::kReal, {0.0}},
    {kFcScatteringAnisotropy, K::kReal, {0.0}},
    {kFcSmokeBlur, K::kReal, {0.0}},
    {kFcSmokeDetailAmplitude, K::kReal, {0.0}},
    {kFcIlluminationResolution, K::kReal, {1.0}},
    {kFcSmokeDetailScaleFirst, K::kReal, {2.0}},
    {kFcSmokeDetailScaleSecond, K::kReal, {2.0}},
    {kFcSmokeDetailPersistence, K::kReal, {f32(0.56)}},
    // Other shading values.
    {kFcRayStepFactor, K::kReal, {0.5}},
    {kFcShadowStepFactor, K::kReal, {0.5}},
    // Choices and integers.
    {kFcTimeRange, K::kInteger, {kTimeRangeDocument}},
    {kFcVelocityAdvection, K::kInteger, {kAdvectionSemiLagrangian}},
    {kFcChannelAdvection, K::kInteger, {kAdvectionSemiLagrangian}},
    {kFcVorticityMaskChannel, K::kInteger, {kChannelNone}},
    {kFcTurbulenceMaskChannel, K::kInteger, {kChannelNone}},
    {kFcFuelCurveChannel, K::kInteger, {kChannelNone}},
    {kFcChannelGroupChoice, K::kInteger, {kChannelGroupDefault}},
    {kFcFuelGroupChoice, K::kInteger, {kChannelGroupDefault}},
    {kFcBurnLossMode, K::kInteger, {kBurnLossLinear}},
    {kFcDisplayMode, K::kInteger, {kDisplayVolume}},
    {kFcDisplayChannel, K::kInteger, {kChannelTemperature}},
    {kFcSliceOrientation, K::kInteger, {kSliceOrientationView}},
    {kFcDisplayColourMode, K::kInteger, {kDisplayColourValueRange}},
    {kFcFireChannel, K::kInteger, {kChannelTemperature}},
    {kFcFireColourMode, K::kInteger, {kFireColourBlackBody}},
    {kFcFireSecondChannel, K::kInteger, {kChannelNone}},
    {kFcSmokeChannel, K::kInteger, {kChannelNone}},
    {kFcSmokeIllumination, K::kInteger, {kIlluminationTrilinearGrid}},
    {kFcScatteringSweeps, K::kInteger, {1}},
    {kFcLightMapLevels, K::kInteger, {3}},
    {kFcSmokeSecondChannel, K::kInteger, {kChannelNone}},
    {kFcSamplingMode, K::kInteger, {kSamplingCubicBSpline}},
    // Switches.
    {.id = kFcAdaptiveContainer, .kind = K::kFlag, .value = {1.0}, .reader = R::kRunAndUpres,
     .member = {.flag = &P::adaptive_container}},
    {kFcClosedSideNegX, K::kFlag, {0.0}},
    {kFcClosedSidePosX, K::kFlag, {0.0}},
    {kFcClosedSideNegY, K::kFlag, {0.0}},
    {kFcClosedSidePosY, K::kFlag, {0.0}},
    {kFcClosedSideNegZ, K::kFlag, {0.0}},
    {kFcClosedSidePosZ, K::kFlag, {0.0}},
    {kFcSimulateWhileRendering, K::kFlag, {0.0}},
    {.id = kFcStartEmpty, .kind = K::kFlag, .value = {1.0}, .reader = R::kUpres,
     .member = {.flag = &P::skip_initial_state}, .read_default = 1.0},
    {.id = kFcTakeStateTime, .kind = K::kFlag, .value = {1.0}, .reader = R::kUpres,
     .member = {.flag = &P::resume_at_state_frame}, .read_default = 1.0},
    {.id = kFcStretchSourcesToSides, .kind = K::kFlag, .value = {1.0}, .reader = R::kRun,
     .member = {.flag = &P::snap_closed_sides}},
    {.id = kFcZeroInsideSolids, .kind = K::kFlag, .value = {0.0}, .reader = R::kRun,
     .member = {.flag = &P::extrapolate_into_solids}, .read_default = 1.0},
    {kFcStatusRefreshSwitch, K::kFlag, {0.0}},
    {kFcRunReservedFlag, K::kFlag, {0.0}},
    {kFcAdaptiveTracer, K::kFlag, {0.0}},
    {kFcCubicInterpolation, K::kFlag, {1.0}},
    {kFcDisplayRenderColours, K::kFlag, {1.0}},
    {kFcDisplayRangeFromFrame, K::kFlag, {0.0}},
    {kFcDisplayLinearFilter, K::kFlag, {1.0}},
    {kFcDrawBox, K::kFlag, {1.0}},
    {kFcDrawGrid, K::kFlag, {0.0}},
    {kFcDisplayReservedFlag, K::kFlag, {0.0}},
    {kFcMultipleScattering, K::kFlag, {0.0}},
    {kFcDepthCurveOn, K::kFlag, {0.0}},
    {kFcShadingReservedFirst, K::kFlag, {0.0}},
    {kFcShadingReservedSecond, K::kFlag, {0.0}},
    {kFcShadingReservedThird, K::kFlag, {0.0}},
    // Channels simulated and cached.
    {kFcSimulateDensity, K::kFlag, {0.0}},
    {kFcSimulateTemperature, K::kFlag, {1.0}},
    {kFcSimulateFuel, K::kFlag, {0.0}},
    {kFcSimulateBurn, K::kFlag, {0.0}},
    {kFcCacheDensity, K::kFlag, {1.0}},
    {kFcCacheTemperature, K::kFlag, {1.0}},
    {kFcCacheFuel, K::kFlag, {0.0}},
    {kFcCacheBurn, K::kFlag, {1.0}},
    {kFcCacheVelocity, K::kFlag, {0.0}},
    {kFcChannelsReservedFirst, K::kFlag, {0.0}},
    {kFcChannelsReservedSecond, K::kFlag, {0.0}},
    // Directions.
    {kFcInitialVelocityDirection, K::kVector, {1.0, 0.0, 0.0}},
    {kFcTurbulenceGroupVector, K::kVector, {0.0, 0.0, 0.0}},
    {kFcTemperatureBuoyancyDirection, K::kVector, {0.0, 1.0, 0.0}},
    {kFcDensityBuoyancyDirection, K::kVector, {0.0, -1.0, 0.0}},
    // Times in seconds: the custom range is the document's when there is one
    // and each half-life follows from its loss rate (set_parameter_defaults).
    {kFcTurbulencePeriod, K::kTime, {1.0}},
    {kFcSmokeDetailPeriod, K::kTime, {1.0}},
    {kFcFireDetailPeriod, K::kTime, {1.0}},
    {kFcCustomRangeStart, K::kTime, {0.0}},
    {kFcCustomRangeEnd, K::kTime, {3.0}},
    {.id = kFcTemperatureLoss, .kind = K::kReal, .value = {f32(0.02)}, .reader = R::kRun,
     .member = {.channel = &vlx::kTemperatureChannel, .channel_real = &Ch::dissipation}, .conversion = C::kClamp,
     .low = 0.0, .high = kLossLimit},
    {kFcTemperatureHalfLife, K::kTime, {0.0}},
    {.id = kFcDensityLoss, .kind = K::kReal, .value = {f32(0.02)}, .reader = R::kRun,
     .member = {.channel = &vlx::kDensityChannel, .channel_real = &Ch::dissipation}, .conversion = C::kClamp,
     .low = 0.0, .high = kLossLimit},
    {kFcDensityHalfLife, K::kTime, {0.0}},
    {kFcBurnLoss, K::kReal, {f32(0.1)}},
    {kFcBurnHalfLife, K::kTime, {0.0}},
};

// NaN fails both comparisons and is passed on unchanged.
double clamp_to(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Turns a parameter into the record's unit: first the frame rate, then the scale, then the limit,
// so low and high are in the record's unit. A temperature buoyancy of 20 at 25 fps becomes 20 * 25
// * 0.01 = 5. The result stays a double even for whole numbers; read_record_parameters() casts it
// to the member's type.
double convert(const ContainerParameter& row, double x, double frame_rate) {
  if (row.per_frame_rate) x *= frame_rate;
  x *= row.scale;
  switch (row.conversion) {
    case Conversion::kAsIs: return x;
    case Conversion::kClamp: return clamp_to(x, row.low, row.high);
    // Negative values become 0, and so does NaN, since the comparison fails for it.
    case Conversion::kPositive: return x > 0.0 ? x : 0.0;
    // The cast drops the fraction towards zero: 2.9 becomes 2 and -0.5 becomes 0.
    case Conversion::kTruncate: return double(int32_t(x));
    // The limit applies after the truncation, so 0.4 becomes 0 and then 1. The pressure cycles use
    // this and therefore reach the record as at least 1.
    case Conversion::kTruncateAtLeastOne: return double(std::max<int32_t>(1, int32_t(x)));
  }
  return x;
}

// The start value of one curve parameter, which set_parameter_defaults() turns into a
// BiasedSplineData. The members from channel on are handed to its constructor as they stand.
struct CurveDefault {
  Int32 id;
  Int32 label;
  // Pairs of x and y, listed with rising x in the rows below and narrowed to float when they are
  // added to the spline.
  std::vector<std::pair<double, double>> knots;
  const char* channel;
  double view_offset[2];
  double view_scale[2];
  bool flag1, flag2;
};

// The fire curve names temperature, in step with kFcFireChannel, which starts as
// kChannelTemperature in kParameters. The two have to change together, as set_parameter_defaults()
// does not derive one from the other. A new curve that follows a choice parameter also needs a row
// in kCurveChannels of fluid_container_messages.cpp.
const CurveDefault kCurves[] = {
    {kFcVorticityMaskCurve, 10129, {{0.1, 0.0}, {0.3, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {kFcTurbulenceMaskCurve, 10080, {{0.1, 0.0}, {0.3, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {kFcFuelCurve, 10092, {{0.0, 0.0}, {0.1, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {kFcDepthCurve, 10106, {{0.0, 0.0}, {1.0, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {kFcSmokeCurve, 10073, {{0.0, 0.0}, {1.0, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {kFcSmokeSecondCurve, 10103, {{0.0, 0.0}, {1.0, 1.0}}, "", {0, 0}, {1, 1}, false, false},
    {kFcFireCurve, 10074, {{0.0, 0.0}, {0.16, 1.0}, {1.0, 0.0}}, "temperature", {0, 0}, {0, 0}, false, true},
    {kFcFireSecondCurve, 10072, {{0.1, 0.0}, {0.25, 1.0}, {0.3, 0.0}}, "", {0, 0}, {1, 1}, false, false},
};

// Sets colour, position and brightness only; the other members keep what GradientKnot's
// constructor gives them.
GradientKnot knot(const Vector& col, double pos, double brightness = 1.0) {
  GradientKnot k;
  k.col = col;
  k.pos = pos;
  k.brightness = brightness;
  return k;
}

// The colour knots of the value gradients of the display and the particle
// display: blue, cyan, green, yellow, red.
void add_value_ramp(Gradient& g) {
  const Vector cols[] = {Vector(0, 0, 1), Vector(0, 1, 1), Vector(0, 1, 0), Vector(1, 1, 0), Vector(1, 0, 0)};
  // Five colours spaced by 1 / (5 - 1) = 0.25 land at 0, 0.25, 0.5, 0.75 and 1. Adding a colour
  // means changing the count and the step as well, or the ramp would not end at 1.
  for (int i = 0; i < 5; ++i) g.InsertKnot(knot(cols[i], 0.25 * i));
}

}  // namespace

// Fills the node's container in layers: the table writes the plain values, then those that depend
// on the document or on other parameters replace some of them, then come curves and gradients, for
// which the table has no kind. Existing settings are overwritten, so this suits a new container.
// Without a container nothing happens; without a document the table's range and a fixed frame time
// are used.
void C4DFluidContainer::set_parameter_defaults() {
  BaseContainer* bcp = data();
  if (!bcp) return;
  BaseContainer& bc = *bcp;
  BaseDocument* doc = document();

  write_scene_version(bc);
  bc.SetData(kFcCacheList, GeData(kCacheListTypeId, CacheList()));
  // Has to run before the range and half-life steps below, since it writes 0 to 3 s into the range
  // and 0 into the half-lives and would undo them.
  write_parameter_defaults(bc);

  // With a document, start and end now agree with the table's mode kTimeRangeDocument, which
  // follow_time_range() turns into custom once an edit makes them differ.
  if (doc) {
    bc.SetTime(kFcCustomRangeStart, doc->GetMinTime());
    bc.SetTime(kFcCustomRangeEnd, doc->GetMaxTime());
  }
  // One frame at 25 fps, 0.04 s, stands in when there is no document or no positive rate, so the
  // division is never by zero.
  const double frame_seconds = doc && doc->GetFps() > 0 ? 1.0 / double(doc->GetFps()) : 0.04;
  // The rates are read back from bc, so the table must have been written before. At 0.04 s per
  // frame a loss of 0.02 gives about 1.37 s and one of 0.1 about 0.26 s. kFcFuelLoss has no
  // half-life and is left out.
  for (auto [rate_id, life_id] : {std::pair<Int32, Int32>{kFcTemperatureLoss, kFcTemperatureHalfLife},
                                  {kFcDensityLoss, kFcDensityHalfLife},
                                  {kFcBurnLoss, kFcBurnHalfLife}})
    rate_to_half_life(bc, rate_id, life_id, frame_seconds);

  for (const CurveDefault& c : kCurves) {
    // A new spline for each row, or the knots of earlier curves would pile up in it.
    vlx::RationalSpline spline;
    for (const auto& [x, y] : c.knots) spline.add_knot(float(x), float(y), 0, 0);
    const BiasedSplineData value(GeLoadString(c.label), spline, c.channel, Get(),
                                 {{c.view_offset[0], c.view_offset[1]}}, {{c.view_scale[0], c.view_scale[1]}}, c.flag1,
                                 c.flag2);
    bc.SetData(c.id, GeData(kBiasedSplineTypeId, value));
  }

  {
    Gradient g;
    g.SetData(1002, GeData(Int32(2)));
    g.SetData(1005, GeData(Int32(3)));
    add_value_ramp(g);
    // The alpha gradient can fail to allocate; the colour ramp is still stored, only without alpha
    // knots. Both knots are white, so the alpha is the same over the whole range.
    if (Gradient* alpha = g.AllocAlphaGradient()) {
      alpha->SetData(1005, GeData(Int32(3)));
      alpha->InsertKnot(knot(Vector(1, 1, 1), 0.0));
      alpha->InsertKnot(knot(Vector(1, 1, 1), 1.0));
    } else {
      vlx::log_message("No slice alpha gradient", vlx::LogLevel::Error);
    }
    bc.SetData(kFcDisplayGradient, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }
  {
    Gradient g;
    g.SetData(1002, GeData(Int32(2)));
    g.SetData(1005, GeData(Int32(3)));
    add_value_ramp(g);
    // Here alpha rises from 0.05 to 1 along the ramp, so the low end gets little of it, unlike the
    // uniform alpha of the display gradient above.
    if (Gradient* alpha = g.AllocAlphaGradient()) {
      alpha->SetData(1005, GeData(Int32(3)));
      alpha->InsertKnot(knot(Vector(0.05, 0.05, 0.05), 0.0));
      alpha->InsertKnot(knot(Vector(1, 1, 1), 1.0));
    } else {
      vlx::log_message("No particle alpha gradient", vlx::LogLevel::Error);
    }
    bc.SetData(kFcParticleDisplayGradient, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }
  const std::pair<Int32, Vector> single_colour[] = {
      {kFcSmokeGradient, Vector(0.5, 0.47, 0.44)},
      {kFcSmokeSecondGradient, Vector(1, 1, 1)},
      {kFcSmokeThirdGradient, Vector(0, 0, 0)}};
  // One knot is enough for a uniform colour, because there is no second one to blend with.
  for (const auto& [id, col] : single_colour) {
    Gradient g;
    g.SetData(1002, GeData(Int32(0)));
    g.SetData(1005, GeData(Int32(3)));
    g.SetData(1003, GeData(Int32(0)));
    g.InsertKnot(knot(col, 0.0));
    bc.SetData(id, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }
  {
    Gradient g;
    g.SetData(1002, GeData(Int32(0)));
    g.SetData(1005, GeData(Int32(2)));
    g.SetData(1003, GeData(Int32(1)));
    // The black knot sits at 0.1, so the blend towards the bright one starts there and not at 0.
    // The second colour follows from its hue and saturation: green is 1 - 0.815 * (1 - 6 / 24) =
    // 0.38875 and blue 1 - 0.815 = 0.185. It stays within 0 to 1 while the brightness of 20
    // carries the strength, the same split as in temperature_colours_to_gradient().
    g.InsertKnot(knot(Vector(0, 0, 0), 0.1, 1.0));
    // Hue 1/24, saturation 0.815, value 1.
    g.InsertKnot(knot(Vector(1.0, 0.38875, 0.185), 1.0, 20.0));
    bc.SetData(kFcFireGradient, GeData(CUSTOMDATATYPE_GRADIENT, g));
  }

  // The status text of the values just written.
  update_status_text();
}

// A view of the static table, not a copy; the rows come in the order in which
// write_parameter_defaults() writes them.
std::span<const ContainerParameter> container_parameters() { return kParameters; }

// Writes the default of each row in the parameter's own unit; scale, frame rate and limits apply
// only on the way into a record. The kind decides the setter, and value holds one number except
// for vectors, which use three. On its own this leaves the half-lives at 0;
// set_parameter_defaults() fills them in.
void write_parameter_defaults(BaseContainer& bc) {
  for (const ContainerParameter& row : kParameters) {
    switch (row.kind) {
      case ParameterKind::kReal: bc.SetFloat(row.id, row.value[0]); break;
      // The table keeps integers as doubles, which hold 32-bit values exactly, so the cast loses
      // nothing.
      case ParameterKind::kInteger: bc.SetInt32(row.id, Int32(row.value[0])); break;
      case ParameterKind::kFlag: bc.SetBool(row.id, row.value[0] != 0.0); break;
      case ParameterKind::kVector: bc.SetVector(row.id, Vector(row.value[0], row.value[1], row.value[2])); break;
      // The value is a numerator over 1, that is, a time in seconds.
      case ParameterKind::kTime: bc.SetTime(row.id, BaseTime(row.value[0], 1.0)); break;
    }
  }
}

// Copies the rows meant for reader from the container into record; members that no matching row
// names keep their values. A missing parameter is replaced by read_default, which is in the
// parameter's unit and, for numbers, is converted like a stored value: a missing temperature
// buoyancy counts as 4 and gives 4 * 25 * 0.01 = 1 at 25 fps. It can differ from the value a new
// container gets, which is 20 in that row.
void read_record_parameters(const BaseContainer& bc, Reader reader, double frame_rate,
                            vlx::SimulationParameters& record) {
  for (const ContainerParameter& row : kParameters) {
    // Rows marked kRunAndUpres match either reader, the others only their own. With kRun the time
    // scale and low_memory are read, but voxel_size, a kUpres row, is not.
    if (row.reader == Reader::kNone || (row.reader != reader && row.reader != Reader::kRunAndUpres)) continue;
    const RecordMember& m = row.member;
    if (row.kind == ParameterKind::kFlag) {
      // A flag goes straight into its member without convert(). Its row must name a flag member,
      // since the pointer is used without a test.
      record.*m.flag = bc.GetBool(row.id, row.read_default != 0.0);
      continue;
    }
    // Reals are used at float precision.
    const double x = row.kind == ParameterKind::kReal ? double(float(bc.GetFloat(row.id, row.read_default)))
                                                      : double(bc.GetInt32(row.id, Int32(row.read_default)));
    // A row that is neither a real nor a flag has been read as an integer above, so giving a
    // vector or time row a reader would need a branch of its own.
    const double v = convert(row, x, frame_rate);
    // The first member pointer that is set takes the value, so a row should name one target only.
    // For channel rows operator[] adds the entry when the record has none yet, so a kRun read
    // brings in temperature, density, fuel and burn, whether or not their simulate switches are
    // on.
    if (m.real)
      record.*m.real = v;
    else if (m.single)
      record.*m.single = float(v);
    else if (m.integer)
      record.*m.integer = int32_t(v);
    else if (m.channel)
      record.channel_parameters[*m.channel].*m.channel_real = v;
  }
}

// Reads back the member that a row fills, as a double and in the record's unit: a temperature
// buoyancy of 20 read at 25 fps comes back as 5, not 20. A row without a member, such as kFcSize,
// gives 0, which cannot be told from a stored zero.
double record_member_value(const ContainerParameter& row, const vlx::SimulationParameters& record) {
  const RecordMember& m = row.member;
  if (m.flag) return record.*m.flag ? 1.0 : 0.0;
  if (m.real) return record.*m.real;
  if (m.single) return double(record.*m.single);
  if (m.integer) return double(record.*m.integer);
  if (m.channel) {
    // find() serves here because the record is const and operator[] would add an entry; an absent
    // channel counts as 0.
    const auto it = record.channel_parameters.find(*m.channel);
    return it == record.channel_parameters.end() ? 0.0 : it->second.*m.channel_real;
  }
  return 0.0;
}
