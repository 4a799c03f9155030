/*
 * Brings the stored parameters of an older fluid container to their current meaning by running a
 * table of conversions in version order. migrate_legacy_parameters gathers the container, its host
 * object, the document and the frame rate in one SceneUpgrade, and run_scene_upgrade enters the
 * table at the stored stamp and runs to its end. Many steps read and overwrite the same ids, so
 * each relies on the units its predecessor left and the order must not change. Emitter tags belong
 * to the document rather than to one container, so a process-wide register of claims keeps a step
 * from converting one twice.
 */
#include "C4D/object/scene_upgrade.h"

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>

#include "C4D/common/channel_choice.h"
#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/scene_walk.h"
#include "C4D/common/volume_tag_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/scene_version.h"
#include "Core/ui/host_main_window.h"

namespace fs = boost::filesystem;

namespace {

constexpr const char* kTurbulenceCaption = "Turbulence parameter change";
constexpr const char* kTurbulenceText =
    "This scene was saved with a previous version of Solvane. You may have to increase your Turbulence intensity "
    "to compensate.";

// A real parameter as the conversions take it: rounded to float precision.

// Writes a converted real; a result that is not finite (a division by a
// voxel size or scale of 0, no frame rate) leaves the parameter as it was.
void put(BaseContainer& bc, Int32 id, double value) {
  if (std::isfinite(value)) bc.SetFloat(id, value);
}

// An infinite value is pulled to the nearer end, so put() stores it instead of leaving the
// parameter alone.
double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

// In seconds, 0.04 at 25 frames per second. Without a frame rate the NaN spreads through the
// caller's arithmetic until a finite check drops the result, so callers need no test of their own.
double frame_duration(const SceneUpgrade& u) {
  return u.fps > 0 ? 1.0 / double(u.fps) : std::numeric_limits<double>::quiet_NaN();
}

// The emitter tags that a step has converted in the document being loaded,
// each by step: with several containers in a document every container's
// upgrade reaches the tags, and only the first may convert them. Entries
// are links, which read null once their node is gone, so a new document at
// an old one's address starts afresh.
class TagClaims {
 public:
  // True when the step has not converted the tag in this document yet (it
  // now counts as converted).
  bool claim(BaseDocument* doc, BaseTag* tag, int step) {
    // Held over both the search and the insertion, so two threads cannot both find a tag unclaimed
    // and convert it.
    std::lock_guard<std::mutex> lock(mutex_);
    // The register covers one document at a time: the first claim for another one clears the list
    // and links to the new document.
    if (!document_ || document_->GetLink() != doc) {
      entries_.clear();
      document_.reset(BaseLink::Alloc());
      document_->SetLink(doc);
    }
    // The step is part of the key, so a tag claimed for one step is still open to the next.
    for (const Entry& e : entries_)
      if (e.step == step && e.tag->GetLink() == tag) return false;
    Entry e;
    e.tag.reset(BaseLink::Alloc());
    e.tag->SetLink(tag);
    e.step = step;
    entries_.push_back(std::move(e));
    return true;
  }

 private:
  // BaseLink objects are made and destroyed through the host's Alloc and Free, so the default
  // deleter would be wrong here.
  struct LinkFree {
    void operator()(BaseLink* l) const { BaseLink::Free(l); }
  };
  using Link = std::unique_ptr<BaseLink, LinkFree>;
  struct Entry {
    Link tag;
    int step = 0;
  };
  std::mutex mutex_;
  Link document_;
  std::vector<Entry> entries_;
};

// One register for the whole process, built on first use, because the containers of a document are
// upgraded in separate calls that must see each other's claims.
TagClaims& tag_claims() {
  static TagClaims claims;
  return claims;
}

// Calls `f` with the parameters of the first emitter tag of every object
// of the document that step `step` has not converted yet.
template <class F>
void each_tag(SceneUpgrade& u, int step, F&& f) {
  // Without a document there are no tags to reach; the container's own parameters are still
  // converted by the calling step.
  if (!u.doc) return;
  for_each_volume_tag(u.doc, [&](BaseTag* tag) {
    // The data is tested before the claim, so a tag without a parameter container is not marked as
    // converted.
    if (BaseContainer* tb = tag->GetDataInstance(); tb && tag_claims().claim(u.doc, tag, step)) f(*tb);
  });
}

// A loss rate per unit time turned into a loss fraction over k of it: the
// keys of the parameter's animation when it has any, else its value.
void rate_to_loss(SceneUpgrade& u, Int32 id, double k) {
  // Without a host object there can be no animation, and the stored value is converted instead.
  CTrack* track = u.node ? u.node->FindCTrack(DescID(id)) : nullptr;
  CCurve* curve = track ? track->GetCurve() : nullptr;
  // A track whose curve has no keys counts as not animated.
  if (curve && curve->GetKeyCount() > 0) {
    for (Int32 i = 0; i < curve->GetKeyCount(); ++i) {
      CKey* key = curve->GetKey(i);
      // Exponential decay over the time k: a rate of 3 per second at 30 frames per second gives 1
      // - exp(-0.1), about 0.095 per frame. A rate of 0 stays 0, and a positive rate stays below
      // or at 1 however large it is.
      const double y = 1.0 - std::exp(-key->GetValue() * k);
      if (std::isfinite(y)) key->SetValue(curve, y);
    }
    // With keys present the static value in the container is left unconverted, since the keys were
    // changed in place.
    return;
  }
  put(u.data, id, 1.0 - std::exp(-read_widened_param(u.data, id, 0.0) * k));
}

// L, the octaves spanned by the turbulence scales 1356 and 1357 above the
// voxel size.
double octave_span(const BaseContainer& bc) {
  const double v = read_widened_param(bc, kFcVoxelSize, 0.0);
  // Scales below the voxel size are raised to it, and b is held at a or above, so the span is not
  // negative for positive sizes. With a voxel size of 2 and scales of 1 and 16, a is 2, b is 16
  // and the result is 3.
  double a = std::max(read_widened_param(bc, kFcTurbulenceScaleFirst, 0.0), v);
  const double c = read_widened_param(bc, kFcTurbulenceScaleSecond, 0.0);
  const double b = c > a ? c : a;
  // This floor comes after b is taken. If all three sizes are 0, b stays 0 and the result is minus
  // infinity, which callers turn into a factor of 0 through pow(2, L).
  if (a == 0.0) a = 2.220446049250313e-16;
  return std::log2(b / a);
}

const Gradient* gradient_at(const BaseContainer& bc, Int32 id) {
  return static_cast<const Gradient*>(bc.GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
}

// Gives the stored gradient itself rather than a copy, so voxel_units can scale its knots in place
// without a SetData afterwards.
Gradient* gradient_at(BaseContainer& bc, Int32 id) {
  GeData* d = bc.GetDataPointer(id);
  return d ? static_cast<Gradient*>(d->GetCustomDataType(CUSTOMDATATYPE_GRADIENT)) : nullptr;
}

// The steps that store a curve build it here, so they share the same end points. Of the curves
// made, the fire curve is the one that passes flag2 as true.
BiasedSplineData curve_value(Int32 label, const vlx::RationalSpline& spline, const std::string& channel,
                             BaseList2D* owner, bool flag2) {
  return BiasedSplineData(GeLoadString(label), spline, channel, owner, {{0.0, 0.0}}, {{1.0, 1.0}}, false, flag2);
}

// --- The steps -------------------------------------------------------------------

// The cache folder was once kept as text only.
void folder_from_text(SceneUpgrade& u) {
  try {
    const std::string text = u.data.GetString(kFcCachePathText).GetUtf8();
    // The error_code form of status() reports a missing or unreadable path through the returned
    // type instead of throwing.
    boost::system::error_code ec;
    const fs::file_status st = fs::status(text, ec);
    // The text parameter is left as it is in each of these cases, and the later steps still run.
    if (text.empty() || st.type() == fs::status_error || st.type() == fs::file_not_found) return;
    CacheList value;
    value.setCacheDir(u.doc, text);
    u.data.SetData(kFcCacheList, GeData(kCacheListTypeId, value));
    if (u.node) u.node->SetDirty(DIRTYFLAGS::DATA);
  } catch (...) {
    // A folder that cannot be tested or stored stays text only.
  }
}

void fire_channel_switch(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // The channel must be chosen before the next statement overwrites the flag it reads. With burn
  // off and fuel on, the channel becomes fuel and the flag becomes true; in the reverse order the
  // channel would come out as burn.
  bc.SetInt32(kFcFireChannel, bc.GetBool(kFcLegacyFireFromBurn, true) ? kChannelBurn : kChannelFuel);
  bc.SetBool(kFcLegacyFireFromBurn,
             bc.GetBool(kFcLegacyFireFromBurn, true) || bc.GetBool(kFcLegacyFireFromFuel, false));
}

void emission_amounts(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // A container without the parameter takes 0.15, so the step stores 9 for it rather than leaving
  // it absent.
  put(bc, kFcTemperatureBuoyancy, read_widened_param(bc, kFcTemperatureBuoyancy, 0.15) * 60.0);
  // Temperatures become fractions of 3000: 1500 turns into 0.5, and anything above 3000 into 1.
  put(bc, kFcLegacyIgnitionTemperature, clamp01(read_widened_param(bc, kFcLegacyIgnitionTemperature, 0.0) / 3000.0));
  put(bc, kFcFuelToTemperature, clamp01(read_widened_param(bc, kFcFuelToTemperature, 0.0) / 3000.0));
  // The 3 is the key for the tag claims, not the version in the table. It has to differ from the
  // keys of the other steps that call each_tag, or tags claimed by one would be skipped by the
  // other.
  each_tag(u, 3, [](BaseContainer& tb) {
    put(tb, kVolumeTagTemperature, clamp01(read_widened_param(tb, kVolumeTagTemperature, 0.0) / 3000.0));
  });
}

void voxel_units(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  const double v = read_widened_param(bc, kFcVoxelSize, 2.0);
  // With a voxel size of 2, a loss of 0.3 becomes 0.6, and one of 0.8 is cut to 1.
  put(bc, kFcBurnLoss, clamp01(read_widened_param(bc, kFcBurnLoss, 0.0) * v));
  each_tag(u, 4, [v](BaseContainer& tb) {
    // The thickness does not fall below 1: 0.25 at a voxel size of 2 would be 0.5 and is stored as
    // 1.
    put(tb, kVolumeTagThickness, std::max(read_widened_param(tb, kVolumeTagThickness, 1.0) * v, 1.0));
  });
  // Brightness per voxel: without a voxel size there is nothing to divide.
  if (v == 0.0) return;
  const double f = 1.0 / v;
  // These ids still hold gradients at this point; gradients_to_curves replaces them with splines
  // under the same ids, after which this scaling would find nothing to edit.
  scale_gradient_brightness(gradient_at(bc, kFcSmokeCurve), f);
  // The first fire curve is scaled only while no second channel is set; the second curve is scaled
  // in either case.
  if (bc.GetInt32(kFcFireSecondChannel, kChannelNone) == kChannelNone)
    scale_gradient_brightness(gradient_at(bc, kFcFireCurve), f);
  scale_gradient_brightness(gradient_at(bc, kFcFireSecondCurve), f);
}

void inverse_scales(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  bc.SetBool(kFcLegacyUpgradeFlag, true);
  const double s = read_widened_param(bc, kFcLegacyTurbulenceScale, 0.0);
  // A scale of 4 becomes 0.25. Zero and negative scales are given 0 explicitly, because an
  // infinite quotient would be refused by put() and the old value would remain.
  put(bc, kFcLegacyTurbulenceScale, s > 0.0 ? 1.0 / s : 0.0);
  each_tag(u, 5, [](BaseContainer& tb) {
    const double d = read_widened_param(tb, kVolumeTagOldScale, 1.0);
    put(tb, kVolumeTagOldScale, d > 0.0 ? 1.0 / d : 0.0);
  });
}

void loss_rates_per_frame(SceneUpgrade& u) {
  // Both losses are taken as rates per second and become fractions lost per frame of this
  // document.
  rate_to_loss(u, kFcDensityLoss, frame_duration(u));
  rate_to_loss(u, kFcTemperatureLoss, frame_duration(u));
}

void fuel_and_burn_rates(SceneUpgrade& u) {
  CTrack* track = u.node ? u.node->FindCTrack(DescID(kFcFuelLoss)) : nullptr;
  CCurve* curve = track ? track->GetCurve() : nullptr;
  if (curve && curve->GetKeyCount() > 0) {
    // Animated fuel loss goes through the shared double conversion with a time of 1.
    rate_to_loss(u, kFcFuelLoss, 1.0);
  } else {
    // The unanimated value is computed in float throughout, unlike the keys, so its last digits
    // follow float rounding. A rate of 0.5 gives about 0.393.
    const float x = float(u.data.GetFloat(kFcFuelLoss, 0.0));
    put(u.data, kFcFuelLoss, double(1.0f - std::exp(-x)));
  }
  // For a container that passed voxel_units this value is already multiplied by the voxel size and
  // clamped, so the two steps are not interchangeable.
  rate_to_loss(u, kFcBurnLoss, frame_duration(u));
}

// Gradients become curves.
void gradients_to_curves(SceneUpgrade& u) {
  // The gradient id is both the source and the destination, while the choice id holds the channel
  // that the curve is named after.
  struct Row {
    Int32 gradient;
    Int32 choice;
    Int32 label;
    bool flag2;
  };
  BaseContainer& bc = u.data;
  // One spline serves all three rows, because gradient_to_spline empties it before filling it.
  vlx::RationalSpline spline;
  for (const Row& r :
       {Row{kFcSmokeCurve, kFcSmokeChannel, 10073, false}, Row{kFcFireCurve, kFcFireChannel, 10074, true},
        Row{kFcFireSecondCurve, kFcFireSecondChannel, 10072, false}}) {
    // The knots are copied out before the gradient is removed or overwritten. A row without a
    // gradient still gets a curve, with no knots.
    gradient_to_spline(spline, gradient_at(static_cast<const BaseContainer&>(bc), r.gradient));
    if (r.gradient != kFcSmokeCurve) bc.RemoveData(r.gradient);
    const BiasedSplineData value =
        curve_value(r.label, spline, channel_name_for_id(bc.GetInt32(r.choice, 0)), u.node, r.flag2);
    bc.SetData(r.gradient, GeData(kBiasedSplineTypeId, value));
  }
}

void attribute_switch(SceneUpgrade& u) {
  u.data.SetBool(kFcLegacyVelocityFlag,
                 u.data.GetInt32(kFcLegacyVelocityChoice, kLegacyVelocityChoiceDefault) == kLegacyVelocityChoiceOn);
}

void temperature_range_as_span(SceneUpgrade& u) {
  // In 64 bits: the difference of two stored 32-bit values may not fit 32.
  put(u.data, kFcBlackBodyHigh,
      double(int64_t(u.data.GetInt32(kFcBlackBodyHigh, 0)) - int64_t(u.data.GetInt32(kFcBlackBodyLow, 0))));
}

// This id is rescaled by several steps, so what the number means depends on the stamp it was saved
// with. At 30 frames per second with the default scene scale, the 0.15 of emission_amounts becomes
// 9, then 900 here, stays 900 in lengths_in_scale, becomes 90000 in centimetres and ends at 3000
// in buoyancy_per_frame.
void buoyancy_times_100(SceneUpgrade& u) {
  put(u.data, kFcTemperatureBuoyancy, read_widened_param(u.data, kFcTemperatureBuoyancy, 0.0) * 100.0);
}

void lengths_in_scale(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // A scene scale of 0.01 leaves the values alone, and 0.02 halves them.
  const double k = 0.01 / read_widened_param(bc, kFcLegacySceneScale, 0.01);
  for (Int32 id : {kFcInitialVelocitySpeed, kFcTurbulenceIntensity, kFcTemperatureDiffusion, kFcTemperatureBuoyancy,
                   kFcDensityDiffusion, kFcDensityBuoyancy, kFcFuelDiffusion, kFcBurnDiffusion})
    put(bc, id, read_widened_param(bc, id, 0.0) * k);
}

void turbulence_per_octave(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // Widened to 64 bits so that subtracting 1 from the smallest 32-bit value cannot overflow. Four
  // octaves divide the scale by 8; one octave or fewer leaves it unchanged.
  const int64_t n = std::max<int64_t>(int64_t(bc.GetInt32(kFcLegacyTurbulenceOctaves, 1)) - 1, 0);
  put(bc, kFcLegacyTurbulenceScale, read_widened_param(bc, kFcLegacyTurbulenceScale, 0.0) / std::pow(2.0, double(n)));
}

void temperature_range_and_intensity(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // Turns the span left by temperature_range_as_span back into an upper end: 500 to 2000 was kept
  // as 1500 and becomes 2000 again. A container first stamped between the two steps already holds
  // a span and gets the addition alone.
  put(bc, kFcBlackBodyHigh,
      read_widened_param(bc, kFcBlackBodyHigh, 0.0) + read_widened_param(bc, kFcBlackBodyLow, 0.0));
  // An intensity of 0, or none stored, makes q infinite, and the black body scale then stays as it
  // was.
  const double q = 1.0 / read_widened_param(bc, kFcFireColourIntensity, 0.0);
  if (std::isfinite(q)) put(bc, kFcBlackBodyScale, read_widened_param(bc, kFcBlackBodyScale, 0.0) * q);
}

void ignition_per_frame(SceneUpgrade& u) {
  put(u.data, kFcFuelToDivergence, read_widened_param(u.data, kFcFuelToDivergence, 0.0) * frame_duration(u));
}

void centimetres(SceneUpgrade& u) {
  for (Int32 id : {kFcInitialVelocitySpeed, kFcTurbulenceIntensity, kFcTemperatureBuoyancy, kFcDensityBuoyancy,
                   kFcSmokeColourScale, kFcFireDensityScale})
    put(u.data, id, read_widened_param(u.data, id, 0.0) * 100.0);
}

void display_modes(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  const double fire = read_widened_param(bc, kFcFireDensityScale, 0.0);
  // The fire scale here is the one centimetres has already multiplied by 100, so an earlier 0.5
  // divides by 50. Zero or negative leaves the other scale alone.
  if (fire > 0.0) put(bc, kFcBlackBodyScale, read_widened_param(bc, kFcBlackBodyScale, 0.0) / fire);
  if (bc.GetInt32(kFcDisplayMode, 0) == kDisplayParticles) bc.SetInt32(kFcDisplayMode, kDisplayVolume);
  if (bc.GetInt32(kFcSliceOrientation, 0) != kSliceOrientationKept)
    bc.SetInt32(kFcSliceOrientation, kSliceOrientationView);
  bc.SetBool(kFcDrawGrid, false);
}

void turbulence_scales(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  const double s = read_widened_param(bc, kFcLegacyTurbulenceScale, 0.0);
  // Both new scales must be stored before octave_span is called, since it reads them back from the
  // container.
  put(bc, kFcTurbulenceScaleFirst, s);
  // The second scale lies one octave above the first for each octave beyond the first. After
  // turbulence_per_octave cut 16 to 2 for four octaves, this gives 8 times 2, or 16 again.
  put(bc, kFcTurbulenceScaleSecond,
      std::pow(2.0, std::max(read_widened_param(bc, kFcLegacyTurbulenceOctaves, 0.0) - 1.0, 0.0)) * s);
  const double L = octave_span(bc);
  // With a voxel size of 2 and scales of 2 and 16, L is 3 and an intensity of 8 becomes 1.
  put(bc, kFcTurbulenceIntensity, read_widened_param(bc, kFcTurbulenceIntensity, 0.0) / std::pow(2.0, L));
  bc.SetFloat(kFcTurbulencePersistence, 0.5);
}

// Colours become gradients of one knot.
void colours_to_gradients(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // Only a threshold of exactly 1 is replaced; other values stay as they are.
  if (read_widened_param(bc, kFcVelocityContentThreshold, 0.0) == 1.0) bc.SetFloat(kFcVelocityContentThreshold, 10.0);
  std::unique_ptr<Gradient> g(Gradient::Alloc());
  if (!g) return;
  for (Int32 id : {kFcSmokeGradient, kFcSmokeSecondGradient, kFcSmokeThirdGradient}) {
    g->SetData(1002, GeData(Int32(0)));
    // Interpolation 3 under id 1005 is the value that gradient_to_spline treats as linear.
    g->SetData(1005, GeData(Int32(3)));
    g->SetData(1003, GeData(Int32(0)));
    GradientKnot k;
    // The colour is read from the same id that the gradient is then stored under, so it has to be
    // fetched before SetData. A missing colour becomes black.
    k.col = bc.GetVector(id, Vector(0.0, 0.0, 0.0));
    k.brightness = 1.0;
    k.pos = 0.0;
    k.bias = 0.5;
    k.index = 0;
    k.interpolation = 2;
    g->InsertKnot(k);
    bc.SetData(id, GeData(CUSTOMDATATYPE_GRADIENT, *g));
    // The gradient object is reused, so without this the second and third gradients would also
    // carry the knots of the earlier ones.
    g->FlushKnots();
  }
}

void turbulence_in_voxels(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  const double L = octave_span(bc);
  // Reverses the division by pow(2, L) made in turbulence_scales and multiplies by the voxel size
  // in metres. Continuing the example there, 1 becomes 0.02 times 8, or 0.16.
  put(bc, kFcTurbulenceIntensity,
      (read_widened_param(bc, kFcVoxelSize, 2.0) * 0.01) * std::pow(2.0, L) *
          read_widened_param(bc, kFcTurbulenceIntensity, 0.0));
}

void fuel_curve(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  const double t = read_widened_param(bc, kFcLegacyIgnitionTemperature, 0.0);
  // (A threshold beyond the float range has no finite knot.)
  if (t > 0.0 && std::isfinite(t)) {
    vlx::RationalSpline spline;
    // Two linear knots 0.001 apart imitate a hard threshold: for 0.5 the curve rises from 0 at
    // 0.499 to 1 at 0.5. Below 0.001 the first knot is held at 0 so that it does not go negative.
    spline.add_knot(float(std::max(t - 0.001, 0.0)), 0.0f, 0, 0);
    spline.add_knot(float(t), 1.0f, 0, 0);
    bc.SetData(kFcFuelCurve, GeData(kBiasedSplineTypeId, curve_value(10092, spline, std::string(), u.node, false)));
    bc.SetInt32(kFcFuelCurveChannel, kChannelTemperature);
    bc.SetFloat(kFcFuelCurveBlur, 0.0);
  }
  // The diffusion values are converted whether or not a threshold was found; dividing by 0.01
  // turns 5 into 500.
  for (Int32 id : {kFcTemperatureDiffusion, kFcDensityDiffusion, kFcFuelDiffusion, kFcBurnDiffusion})
    put(bc, id, read_widened_param(bc, id, 0.0) / 0.01);
}

void turbulence_over_scale(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  const double v = read_widened_param(bc, kFcVoxelSize, 0.0);
  const double s = read_widened_param(bc, kFcTurbulenceScaleFirst, 0.0);
  const double a = s > v ? s : v;
  // The scales are bounded as in octave_span. With the example of turbulence_in_voxels, v is 2 and
  // b is 16, so 0.16 times 0.125 divided by 0.02 gives 1, the intensity that turbulence_scales had
  // left.
  const double b = std::max(read_widened_param(bc, kFcTurbulenceScaleSecond, 0.0), a);
  // Without a voxel size or scale the ratio is not defined.
  if (v != 0.0 && b != 0.0)
    put(bc, kFcTurbulenceIntensity, read_widened_param(bc, kFcTurbulenceIntensity, 0.0) * (v / b) / (0.01 * v));
  if (const auto* old = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(kFcFireCurve, kBiasedSplineTypeId))) {
    // The new value is built from the old curve before SetData replaces the data that `old` points
    // into.
    const BiasedSplineData value = curve_value(10074, old->curve, old->channel, u.node, true);
    bc.SetData(kFcFireCurve, GeData(kBiasedSplineTypeId, value));
  }
}

void frame_offset_sign(SceneUpgrade& u) {
  // Negated as a double, because the smallest 32-bit integer has no positive counterpart in 32
  // bits.
  put(u.data, kFcPlaybackOffset, -double(u.data.GetInt32(kFcPlaybackOffset, 0)));
}

void shading_per_frame(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  const double fps = u.fps > 0 ? double(u.fps) : std::numeric_limits<double>::quiet_NaN();
  put(bc, kFcFireDetailAmplitude, read_widened_param(bc, kFcFireDetailAmplitude, 0.0) / fps);
  put(bc, kFcSmokeDetailAmplitude, read_widened_param(bc, kFcSmokeDetailAmplitude, 0.0) / fps);
  // Missing upres levels count as pow(2, 0), so with a factor of 0 the divisor is 1. A factor of 0
  // and 2 levels give 4, which at 30 frames per second turns a noise scale of 120 into 1.
  const double p =
      read_widened_param(bc, kFcUpresFactor, 0.0) + std::pow(2.0, read_widened_param(bc, kFcLegacyUpresLevels, 0.0));
  put(bc, kFcUpresNoiseScale, (read_widened_param(bc, kFcUpresNoiseScale, 0.0) / fps) / p);
  bc.SetFloat(kFcBlackBodyFalloff, 0.0);
}

void slice_scale(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // The floor keeps the divisor above 0 for an empty voxel size. A size of 2 makes k 0.02, so a
  // display scale of 1 becomes 50.
  const double k = std::max(read_widened_param(bc, kFcVoxelSize, 1.0), 0.00001) * 0.01;
  put(bc, kFcDisplayDensityScale, read_widened_param(bc, kFcDisplayDensityScale, 1.0) / k);
}

// Changes no parameter: it only tells the user, once per upgraded container, and stays silent when
// turbulence is off or missing.
void turbulence_notice(SceneUpgrade& u) {
  if (read_widened_param(u.data, kFcTurbulenceIntensity, 0.0) > 0.0)
    vlx::show_message(kTurbulenceCaption, kTurbulenceText);
}

void buoyancy_per_frame(SceneUpgrade& u) {
  const double dt = frame_duration(u);
  put(u.data, kFcTemperatureBuoyancy, read_widened_param(u.data, kFcTemperatureBuoyancy, 0.0) * dt);
  put(u.data, kFcDensityBuoyancy, read_widened_param(u.data, kFcDensityBuoyancy, 0.0) * dt);
}

// Overwrites any stored number of cycles.
void pressure_cycles(SceneUpgrade& u) { u.data.SetFloat(kFcPressureCycles, 10.0); }

void shading_per_metre(SceneUpgrade& u) {
  BaseContainer& bc = u.data;
  // The voxel size in metres, 0.02 for a size of 2, so a detail amplitude of 0.1 becomes 5. At 0
  // both amplitudes stay as they are.
  const double m = read_widened_param(bc, kFcVoxelSize, 0.0) * 0.01;
  if (m == 0.0) return;
  put(bc, kFcSmokeDetailAmplitude, read_widened_param(bc, kFcSmokeDetailAmplitude, 0.0) / m);
  put(bc, kFcFireDetailAmplitude, read_widened_param(bc, kFcFireDetailAmplitude, 0.0) / m);
}

void shadow_mode(SceneUpgrade& u) {
  // Per-sample illumination is exchanged for the grid only when multiple scattering is on; each
  // setting alone is kept.
  if (u.data.GetBool(kFcMultipleScattering, false) &&
      u.data.GetInt32(kFcSmokeIllumination, 0) == kIlluminationPerSample)
    u.data.SetInt32(kFcSmokeIllumination, kIlluminationTrilinearGrid);
}

}  // namespace

// The version ranges must stay in order and without gaps: a stamp that falls between two entries
// would match none, and the container would be stamped current without being converted. A new step
// begins one above the last entry's range and must end below kSceneVersion.
const std::vector<SceneUpgradeStep>& scene_upgrade_steps() {
  static const std::vector<SceneUpgradeStep> steps = {
      {1, 2, folder_from_text},
      {3, 3, fire_channel_switch},
      {4, 4, emission_amounts},
      {5, 5, voxel_units},
      {6, 6, inverse_scales},
      {7, 7, loss_rates_per_frame},
      {8, 8, fuel_and_burn_rates},
      {9, 9, gradients_to_curves},
      {10, 10, attribute_switch},
      {11, 11, temperature_range_as_span},
      {12, 12, buoyancy_times_100},
      {13, 13, lengths_in_scale},
      {14, 14, turbulence_per_octave},
      {15, 15, temperature_range_and_intensity},
      {16, 16, ignition_per_frame},
      {17, 17, centimetres},
      {18, 18, display_modes},
      {19, 19, turbulence_scales},
      {20, 20, colours_to_gradients},
      {21, 21, turbulence_in_voxels},
      {22, 22, fuel_curve},
      {23, 23, turbulence_over_scale},
      {24, 24, frame_offset_sign},
      {25, 25, shading_per_frame},
      {26, 27, slice_scale},
      {28, 29, turbulence_notice},
      {30, 31, buoyancy_per_frame},
      {32, 33, pressure_cycles},
      {34, 35, shading_per_metre},
      {36, 37, shadow_mode},
  };
  return steps;
}

void run_scene_upgrade(const std::vector<SceneUpgradeStep>& steps, SceneUpgrade& u) {
  const Int32 stamp = read_scene_version(u.data);
  // A container with no stamp reads as 1 and so runs the whole table. A stamp of 27 enters at
  // slice_scale, is moved to 28 after it, and goes on from there.
  auto from = std::find_if(steps.begin(), steps.end(),
                           [stamp](const SceneUpgradeStep& s) { return stamp >= s.first && stamp <= s.last; });
  for (auto s = from; s != steps.end(); ++s) {
    s->run(u);
    u.data.SetInt32(kFcSceneVersion, s->last + 1);
  }
  // The last step leaves 38, and this raises it to the current version. It is also reached when no
  // step matched, but not when one threw.
  write_scene_version(u.data);
}

void migrate_legacy_parameters(C4DFluidContainer& container, BaseContainer& data, BaseDocument* doc) {
  // Without a document the frame rate is 0, so conversions that depend on it leave their
  // parameters unchanged while the stamp still advances.
  SceneUpgrade u{container, container_object(container), data, doc, doc ? doc->GetFps() : 0};
  run_scene_upgrade(scene_upgrade_steps(), u);
}

void gradient_to_spline(vlx::RationalSpline& spline, const Gradient* gradient) {
  while (spline.knot_count() > 0) spline.remove_knot(spline.knot_count() - 1);
  if (!gradient) return;
  const GeData interpolation = gradient->GetData(1005);
  // The type is tested before the value is read, so a gradient with no integer under this id falls
  // back to smooth knots.
  const int mode = interpolation.GetType() == DA_LONG && interpolation.GetInt32() == 3 ? 0 : 1;
  const Int32 n = gradient->GetKnotCount();
  // A knot at no finite place (a stored value beyond the float range, or
  // not a number) is left out of the curve.
  auto add = [&](double x, double y) {
    if (std::isfinite(float(x)) && std::isfinite(float(y))) spline.add_knot(float(x), float(y), mode, mode);
  };
  for (Int32 i = 0; i < n; ++i) {
    const GradientKnot k = gradient->GetKnot(i);
    add(k.pos, k.brightness);
    // The last knot has no successor to blend to. For knots at 0 and 1 with brightness 0 and 1 and
    // a bias of 0.25, the extra knot lies at 0.25 with brightness 0.5.
    if (i + 1 < n && k.bias != 0.5) {
      const GradientKnot next = gradient->GetKnot(i + 1);
      add(k.pos + (next.pos - k.pos) * k.bias, k.brightness + (next.brightness - k.brightness) * 0.5);
    }
  }
}

void scale_gradient_brightness(Gradient* gradient, double factor) {
  if (!gradient) return;
  for (Int32 i = 0; i < gradient->GetKnotCount(); ++i) {
    GradientKnot k = gradient->GetKnot(i);
    const double b = k.brightness * factor;
    if (!std::isfinite(b)) continue;  // as put(): the knot keeps its brightness
    k.brightness = b;
    // GetKnot hands out a copy, so the changed brightness has to be written back under the same
    // index.
    gradient->SetKnot(i, k);
  }
}
