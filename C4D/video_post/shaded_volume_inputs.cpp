// The shading inputs of a render-time volume from its fluid container's
// render parameters: which parameter feeds which input of the smoke and
// fire shaders, the detail noises, the placement in the world, the ray
// visibility of the compositing tag and the kind of precomputed
// illumination.
#include <algorithm>
#include <cmath>

#include "C4D/common/channel_choice.h"
#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/video_post/shaded_volume.h"
#include "Core/math/field_border.h"
#include "Core/rendering/multiple_scattering.h"
#include "Core/rendering/single_scattering.h"
#include "Core/simulation/fluid_container.h"
#include "Core/simulation/fluid_operators.h"
#include "Core/simulation/simulation_parameters.h"
#include "Core/simulation/simulation_pipeline_manager.h"

namespace {

// Ramps along the grid axes, the channel choices past the named ones.
enum : Int32 {
  kRampX = 1212,
  kRampZ = 1214,
};

// The parameters of one shader's detail noise.
struct NoiseIds {
  Int32 amplitude, size1, size2, persistence, period;
};
constexpr NoiseIds kSmokeNoise{kFcSmokeDetailAmplitude, kFcSmokeDetailScaleFirst, kFcSmokeDetailScaleSecond,
                                kFcSmokeDetailPersistence, kFcSmokeDetailPeriod};
constexpr NoiseIds kFireNoise{kFcFireDetailAmplitude, kFcFireDetailScaleFirst, kFcFireDetailScaleSecond,
                               kFcFireDetailPersistence, kFcFireDetailPeriod};

// The compositing tag and its switches.
constexpr Int32 kCompositingTag = 5637;
enum : Int32 {
  kTagCastShadows = 1000,
  kTagSeenByCamera = 1002,
  kTagSeenBySecondary = 1003,
  kTagSeenByGI = 1017,
  kTagSeenByTransparency = 1127,
  kTagSeenByRefraction = 1129,
  kTagSeenByReflection = 1128,
  kTagSeenByAO = 1142,
  kTagSelfShadowing = 1126,
  kTagMatte = 1143,
  kTagMatteColour = 1144,
};

constexpr double kLengthUnit = 0.01;

// Copies the curve of a curve parameter into `spline`; an absent curve
// leaves it as it is.
void copy_curve(const BaseContainer& bc, Int32 id, vlx::RationalSpline& spline) {
  const auto* value = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(id, kBiasedSplineTypeId));
  if (!value) return;
  spline = value->curve;
  spline.update();
}

// The start time that the container's mode 1250 selects (as the cache
// frame mapping selects it).
BaseTime selected_start(const BaseContainer& bc, const BaseTime& preview_start, const BaseTime& start) {
  switch (bc.GetInt32(kFcTimeRange, kTimeRangePreview)) {
    case kTimeRangePreview: return preview_start;
    case kTimeRangeDocument: return start;
    case kTimeRangeCustom: return bc.GetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0));
    default: return BaseTime(0.0, 1.0);
  }
}

void set_detail_noise(vlx::DisplacementNoise& n, const BaseContainer& bc, const NoiseIds& ids, double voxel,
                      float now, float start) {
  n.amplitude = std::max(0.0f, float(double(read_float_param(bc, ids.amplitude, 0.0)) * 0.01));
  const double s1 = std::max(0.0, double(read_float_param(bc, ids.size1, 0.0)) * 0.01);
  const double s2 = std::max(0.0, double(read_float_param(bc, ids.size2, 0.0)) * 0.01);
  const vlx::OctaveSpan span = vlx::turbulence_octave_span(s1, s2, voxel);
  const double hi = span.larger;
  n.octaves = float(span.octaves);
  n.frequency = float(voxel / hi);
  const double period = seconds(bc.GetTime(ids.period, BaseTime(1.0, 1.0)));
  n.time_scale = period > 0.0 ? float(1.0 / period) : 0.0f;
  n.persistence = std::clamp(read_float_param(bc, ids.persistence, 0.0), 0.001f, 1.0f);
  n.time = now;
  // The tile is read only by a noise that displaces samples.
  if (n.amplitude > 0.0f) {
    n.noise.init_tile(true, false);
    n.noise.set_time(start, (now - start) * n.time_scale);
  }
}

// Builds the grid-space ramp along `axis` over the frame's box.
bool assign_ramp(vlx::ChannelSampler& sampler, vlx::FieldSet& frame, int axis, int mode) {
  const vlx::Vec3i d = vlx::box_dims(frame.voxel_bounds());
  vlx::MField ramp;
  vlx::make_mfield(ramp, -1, d[0], d[1], d[2]);
  if (ramp.has_data()) vlx::create_gradient_field(ramp.cpu(), axis, vlx::Vec3f{{0.0078125f, 0.0f, 0.0f}});
  return sampler.assign(ramp, mode);
}

// The grid-to-world transform: the container's transform W after the
// voxel scale v and the frame's low corner.
vlx::Affine3d grid_to_world(vlx::FluidContainer& container, double v, const vlx::Vec3i& corner) {
  const vlx::Transform3x4d w = container.update_transform();
  vlx::Affine3d W;
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 3; ++r) W.col[c][r] = w[size_t(c * 3 + r)];
  vlx::Affine3d S = vlx::Affine3d::identity();
  for (int a = 0; a < 3; ++a) {
    S.col[a][a] = v;
    S.col[3][a] = v * double(corner[a]);
  }
  return W * S;
}

// The ray visibility of the container's compositing tag: bits of the
// kinds of rays that do not see the volume, and of the shadow rays of its
// own lighting that it does not stop; the matte switch and colour.
void apply_compositing_tag(C4DShadedVolume& v, BaseObject* op) {
  BaseTag* tag = op->GetTag(kCompositingTag);
  if (!tag) return;
  const BaseContainer& t = *tag->GetDataInstance();
  auto hidden = [&t](Int32 id) { return !t.GetBool(id, true); };
  uint32_t rays = 0;
  if (hidden(kTagSeenByCamera)) rays |= vlx::kRayCamera;
  if (hidden(kTagSeenBySecondary)) rays |= vlx::kRayReflection | vlx::kRayRefraction | vlx::kRayGI | vlx::kRayAO;
  if (hidden(kTagSeenByGI)) rays |= vlx::kRayGI;
  if (hidden(kTagSeenByTransparency)) rays |= vlx::kRayTransparency;
  if (hidden(kTagSeenByRefraction)) rays |= vlx::kRayRefraction;
  if (hidden(kTagSeenByReflection)) rays |= vlx::kRayReflection;
  if (hidden(kTagSeenByAO)) rays |= vlx::kRayAO;
  uint32_t own_shadow = rays;
  if (hidden(kTagSelfShadowing)) own_shadow |= vlx::kRayShadow;
  if (hidden(kTagCastShadows)) rays |= vlx::kRayShadow;
  v.exclude_mask = rays;
  v.exclude_mask_flagged = own_shadow;
  if (t.GetBool(kTagMatte, false)) {
    v.matte = true;
    const Vector c = t.GetVector(kTagMatteColour, Vector());
    v.matte_color = vlx::Vec3f{{float(c.x), float(c.y), float(c.z)}};
  }
}

// The volume's illumination object: kept once made; none without a post,
// smoke or a chosen kind, and none for a matte volume.
void choose_illumination(C4DShadedVolume& v, const BaseContainer& bc, VideoPostStruct* post) {
  std::shared_ptr<vlx::VolumeIllumination>& light = v.smoke_shader.illumination;
  if (!post || !v.has_smoke) {
    light.reset();
    return;
  }
  if (light) return;
  int mode = 0;
  switch (bc.GetInt32(kFcSmokeIllumination, 0)) {
    case kIlluminationTrilinearGrid: mode = 1; break;
    case kIlluminationCubicGrid: mode = 2; break;
    case kIlluminationPerSample: mode = 3; break;
    default: break;
  }
  if (v.matte || mode == 0) return;
  double r = double(read_float_param(bc, kFcIlluminationResolution, 1.0));
  if (r <= 0.001) r = 0.001;
  if (mode == 3 || !bc.GetBool(kFcMultipleScattering, false)) {
    light = std::make_shared<vlx::SingleScattering>(
        mode, r, std::clamp(double(read_float_param(bc, kFcScatteringAnisotropy, 0.0)), -0.9999, 0.9999));
    return;
  }
  auto ms = std::make_shared<vlx::MultipleScattering>(
      mode, bc.GetInt32(kFcScatteringSweeps, 0), 1, bc.GetInt32(kFcLightMapLevels, 0), r,
      double(read_float_param(bc, kFcScatteringFactorThird, 0.0)),
      double(read_float_param(bc, kFcScatteringFactorFirst, 0.0)),
      double(read_float_param(bc, kFcScatteringFactorSecond, 0.0)), kLengthUnit);
  if (post->vd) ms->threads = post->vd->GetCPUCount();
  light = std::move(ms);
}

}  // namespace

bool assign_channel(vlx::ChannelSampler& sampler, vlx::FieldSet& frame, Int32 channel, int mode) {
  if (channel >= kRampX && channel <= kRampZ) return assign_ramp(sampler, frame, channel - kRampX, mode);
  const std::string& name = channel_name_for_id(channel);
  return sampler.assign(name.empty() ? vlx::MField() : frame.field(name), mode);
}

void apply_shading_parameters(C4DShadedVolume& v, vlx::FieldSet& frame, VideoPostStruct* post,
                              const BaseTime& preview_start, const BaseTime& start, const BaseTime& current,
                              float fps, double shutter) {
  auto* op = static_cast<BaseObject*>(container_object(*v.container));
  const BaseContainer& bc = *op->GetDataInstance();
  const double voxel = frame.voxel_size();
  const Int32 sampling = bc.GetInt32(kFcSamplingMode, 1209);
  const int mode = sampling == kSamplingTrilinear ? 0 : sampling == kSamplingMonotoneCubic ? 2 : 1;

  // Both noises run on the same clock: the current time, and the start
  // time that the cache's time mapping uses.
  const float now = float(seconds(current));
  const BaseTime s = selected_start(bc, preview_start, start);
  const float start_seconds = s.GetDenominator() != 0.0 ? float(s.GetNumerator() / s.GetDenominator()) : 0.0f;

  vlx::SmokeShader& smoke = v.smoke_shader;
  v.has_smoke = assign_channel(smoke.primary_channel, frame, bc.GetInt32(kFcSmokeChannel, kChannelDensity), mode);
  if (v.has_smoke) {
    vlx::blur_channel(smoke.primary_channel, bc.GetFloat(kFcSmokeBlur, 0.0) * 0.01, voxel);
    copy_curve(bc, kFcSmokeCurve, smoke.curve);
    smoke.density_scale = read_float_param(bc, kFcSmokeColourScale, 1.0);
    build_gradient_color_table(bc, op->GetDocument(), smoke.color_ramp);
    assign_channel(smoke.secondary_channel, frame, bc.GetInt32(kFcSmokeSecondChannel, kChannelNone), mode);
    vlx::blur_channel(smoke.secondary_channel, bc.GetFloat(kFcSmokeSecondBlur, 0.0) * 0.01, voxel);
    copy_curve(bc, kFcSmokeSecondCurve, smoke.secondary_curve);
    v.smoke_time_shift = bc.GetFloat(kFcSmokeDisplacementRate, 1.0);
    set_detail_noise(v.smoke_noise, bc, kSmokeNoise, voxel, now, start_seconds);
  }

  vlx::FireShader& fire = v.fire_shader;
  v.has_fire = assign_channel(fire.primary_channel, frame, bc.GetInt32(kFcFireChannel, kChannelBurn), mode);
  if (v.has_fire) {
    vlx::blur_channel(fire.primary_channel, bc.GetFloat(kFcFireBlur, 0.0) * 0.01, voxel);
    copy_curve(bc, kFcFireCurve, fire.curve);
    build_shading_color_table(bc, op->GetDocument(), fire.color_ramp);
    fire.density_scale = read_float_param(bc, kFcFireDensityScale, 1.0);
    assign_channel(fire.secondary_channel, frame, bc.GetInt32(kFcFireSecondChannel, kChannelNone), mode);
    vlx::blur_channel(fire.secondary_channel, bc.GetFloat(kFcFireSecondBlur, 0.0) * 0.01, voxel);
    copy_curve(bc, kFcFireSecondCurve, fire.secondary_curve);
    v.fire_time_shift = bc.GetFloat(kFcFireDisplacementRate, 1.0);
    set_detail_noise(v.fire_noise, bc, kFireNoise, voxel, now, start_seconds);
    const double x = std::max(0.0, bc.GetFloat(kFcFireSmokeMask, 1.0));
    fire.smoke_consumption = x == 0.0 ? 4503599627370496.0f : float(1.0 / x);
  }

  if (v.has_smoke || v.has_fire) {
    v.renderable = true;
    v.distance_curve_scale = 0.01;
    v.camera_step = clamp_finite(double(read_float_param(bc, kFcRayStepFactor, 0.2)), 0.001, 1.0);
    v.shadow_step = clamp_finite(double(read_float_param(bc, kFcShadowStepFactor, 0.2)), 0.001, 1.0);
    v.world_to_voxel = vlx::inverse(grid_to_world(core_view(*v.container), voxel, frame.voxel_bounds().min));
    const double step = vlx::length(v.world_to_voxel.col[0]) * double(read_float_param(bc, kFcVoxelSize, 0.0));
    v.prepare(false, step, kLengthUnit, double(fps), shutter);
    apply_compositing_tag(v, op);
    // The depth curve follows its switch at every frame; an absent curve
    // keeps the one the volume has.
    if (bc.GetBool(kFcDepthCurveOn, false)) {
      if (const auto* depth =
              static_cast<const BiasedSplineData*>(bc.GetCustomDataType(kFcDepthCurve, kBiasedSplineTypeId))) {
        if (!v.distance_curve) v.distance_curve = std::make_shared<vlx::RationalSpline>();
        *v.distance_curve = depth->curve;
        v.distance_curve->update();
      }
    } else {
      v.distance_curve.reset();
    }
  }

  choose_illumination(v, bc, post);
}
