// The fluid container's parameter panel: which parameters it shows for the
// chosen modes, the information about the frame at the current time, and
// which parameters are enabled.
#include <cmath>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "C4D/common/parameter_readers.h"
#include "C4D/object/fluid_container.h"
#include "Core/simulation/channel_names.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace {

// A description property of the gradient parameters, set to 1.
constexpr Int32 kGradientDescriptionProperty = 8;

using Rule = bool (*)(const BaseContainer&);

// A value missing from the container counts as `def`, so each rule that passes a default decides
// what an object without that entry shows.
bool flag(const BaseContainer& bc, Int32 id, bool def = false) { return bc.GetBool(id, def); }
// The default matters wherever 0 is not the wanted fallback: callers name the choice that a
// missing entry stands for, and the same id can be read with different defaults in different
// rules.
Int32 choice(const BaseContainer& bc, Int32 id, Int32 def = 0) { return bc.GetInt32(id, def); }
// Above 0 in single precision: a value too small for a float counts as 0.
bool positive(const BaseContainer& bc, Int32 id) { return read_float_param(bc, id, 0.0) > 0.0f; }

// A missing colour mode counts as black body. The hiding rules use this test and its negation, so
// exactly one of the black-body group and the gradient group is visible at a time.
bool fire_gradient_mode(const BaseContainer& bc) {
  return choice(bc, kFcFireColourMode, kFireColourBlackBody) == kFireColourGradient;
}

// Parameters hidden while their rule holds, in the order they are set.
struct Hiding {
  // An id may stand in more than one row. GetDDescription writes the hide flag row by row, so the
  // last row that lists an id decides.
  std::vector<Int32> ids;
  // True hides the whole row and false shows it again; the result is written either way, not only
  // when hiding.
  Rule hidden;
};

// Row order carries meaning here. kFcDisplayLinearFilter is first shown along with the other
// display parameters, and a later row hides it when the display mode is none; with those two rows
// swapped it would stay visible in that mode. This is the reverse of the enabling table, where the
// first row wins.
const std::vector<Hiding>& hiding_rules() {
  // Built once, on the first call, and shared by every container. That works because the lambdas
  // capture nothing, which also lets them convert to the plain function pointer Rule, and read
  // only the parameters passed to them.
  static const std::vector<Hiding> rules = {
      {{kFcBlackBodyPanelElement, kFcBlackBodyHigh, kFcBlackBodyLow, kFcBlackBodyTintRed, kFcBlackBodyTintGreen,
        kFcBlackBodyTintBlue, kFcBlackBodyScale, kFcBlackBodyFalloff, kFcBlackBodyToGradientButton},
       [](const BaseContainer& bc) { return fire_gradient_mode(bc); }},
      {{kFcFireGradient, kFcFireColourIntensity}, [](const BaseContainer& bc) { return !fire_gradient_mode(bc); }},
      {{kFcHiddenPanelFirst, kFcHiddenPanelSecond}, [](const BaseContainer&) { return true; }},
      {{kFcDisplayChannel, kFcDisplayRangeFromFrame, kFcRangeFromFrameButton, kFcValueRangeLow, kFcValueRangeHigh,
        kFcDisplayGradient, kFcDisplayMode, kFcDisplayLinearFilter},
       [](const BaseContainer&) { return false; }},
      {{kFcSliceOrientation, kFcSlicePosition},
       [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) != kDisplaySingleSlice; }},
      {{kFcSliceDensity, kFcDisplayDensityScale},
       [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) != kDisplayVolume; }},
      {{kFcDisplayLinearFilter}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) == kDisplayNone; }},
      {{kFcBurnLoss, kFcBurnHalfLife},
       [](const BaseContainer& bc) { return choice(bc, kFcBurnLossMode) == kBurnLossLinear; }},
      {{kFcBurnLinearLoss}, [](const BaseContainer& bc) { return choice(bc, kFcBurnLossMode) != kBurnLossLinear; }},
  };
  return rules;
}

// A missing smoke channel counts as density, so smoke is on unless it is explicitly set to none.
bool smoke_channel(const BaseContainer& bc) { return choice(bc, kFcSmokeChannel, kChannelDensity) != kChannelNone; }
// The opposite default to smoke: a missing fire channel counts as none, so the fire parameters
// stay greyed until a channel is chosen.
bool fire_channel(const BaseContainer& bc) { return choice(bc, kFcFireChannel, kChannelNone) != kChannelNone; }
// True only for illumination modes other than none and per sample. It gates the illumination
// resolution and the multiple scattering switch, and through that switch the scattering details.
bool lit_smoke(const BaseContainer& bc) {
  const Int32 shadows = choice(bc, kFcSmokeIllumination);
  return smoke_channel(bc) && shadows != kIlluminationNone && shadows != kIlluminationPerSample;
}

// Parameters enabled while their rule holds; a parameter takes the first
// row that lists it.
struct Enabling {
  // Ids that no row lists are left to the host's own decision in GetDEnabling.
  std::vector<Int32> ids;
  // Decides enabling alone. Hiding is worked out separately, so a parameter can be visible and
  // greyed: the black-body group is, when the mode is black body but no fire channel is chosen.
  Rule enabled;
};

// A dependent parameter has to repeat the condition of the switch above it, because a rule sees
// stored values and not whether another parameter is itself greyed. The density threshold, for
// instance, tests both the density simulation and the adaptive container.
const std::vector<Enabling>& enabling_rules() {
  static const std::vector<Enabling> rules = {
      {{kFcCacheTemperature, kFcTemperatureLoss, kFcTemperatureHalfLife, kFcTemperatureDiffusion,
        kFcTemperatureBuoyancy, kFcTemperatureBuoyancyDirection},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateTemperature); }},
      {{kFcCacheDensity, kFcDensityLoss, kFcDensityHalfLife, kFcDensityDiffusion, kFcDensityBuoyancy,
        kFcDensityBuoyancyDirection},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateDensity); }},
      {{kFcCacheFuel, kFcFuelLoss, kFcFuelDiffusion, kFcFuelGroupChoice, kFcFuelGroupValue, kFcFuelCurveChannel,
        kFcFuelToTemperature, kFcFuelToDensity, kFcFuelToDivergence},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateFuel); }},
      {{kFcCacheBurn, kFcBurnLossMode, kFcBurnDiffusion, kFcBurnLoss, kFcBurnHalfLife, kFcBurnLinearLoss},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateBurn); }},
      {{kFcShownHasVelocity, kFcReadOnlyPanelSecond, kFcShownHasDensity, kFcShownHasTemperature, kFcShownHasFuel,
        kFcShownHasBurn, kFcReadOnlyPanelFirst},
       [](const BaseContainer&) { return false; }},
      {{kFcInitialStateFile, kFcTakeStateTime}, [](const BaseContainer& bc) { return !flag(bc, kFcStartEmpty, true); }},
      {{kFcUpresNoiseRoughness}, [](const BaseContainer& bc) { return positive(bc, kFcUpresNoiseScale); }},
      {{kFcVorticityMaskChannel}, [](const BaseContainer& bc) { return positive(bc, kFcVorticity); }},
      {{kFcVorticityMaskCurve},
       [](const BaseContainer& bc) {
         // The curve shapes the mask, so it needs both a vorticity above 0 and a mask channel. The
         // channel choice itself needs only the vorticity; otherwise no channel could ever be
         // picked.
         return positive(bc, kFcVorticity) && choice(bc, kFcVorticityMaskChannel) != kChannelNone;
       }},
      {{kFcLegacyTurbulenceScale, kFcTurbulenceScaleFirst, kFcTurbulenceScaleSecond, kFcTurbulencePersistence,
        kFcLegacyTurbulenceOctaves, kFcTurbulencePeriod, kFcTurbulenceGroupValue, kFcTurbulenceGroupVector,
        kFcTurbulenceMaskChannel},
       [](const BaseContainer& bc) { return positive(bc, kFcTurbulenceIntensity); }},
      {{kFcTurbulenceMaskCurve},
       [](const BaseContainer& bc) {
         // Same pattern as the vorticity mask: a channel left over from earlier does not enable
         // the curve once the turbulence intensity is back at 0.
         return positive(bc, kFcTurbulenceIntensity) && choice(bc, kFcTurbulenceMaskChannel) != kChannelNone;
       }},
      {{kFcVelocityContentThreshold}, [](const BaseContainer& bc) { return flag(bc, kFcAdaptiveContainer); }},
      {{kFcTemperatureThreshold},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateTemperature) && flag(bc, kFcAdaptiveContainer); }},
      {{kFcDensityThreshold},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateDensity) && flag(bc, kFcAdaptiveContainer); }},
      {{kFcFuelThreshold},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateFuel) && flag(bc, kFcAdaptiveContainer); }},
      {{kFcFuelCurve, kFcFuelCurveBlur},
       [](const BaseContainer& bc) {
         // The stored curve channel survives switching fuel off, hence the test of the fuel switch
         // as well.
         return flag(bc, kFcSimulateFuel) && choice(bc, kFcFuelCurveChannel) != kChannelNone;
       }},
      {{kFcBurnThreshold},
       [](const BaseContainer& bc) { return flag(bc, kFcSimulateBurn) && flag(bc, kFcAdaptiveContainer); }},
      {{kFcDisplayRenderColours},
       [](const BaseContainer& bc) { return choice(bc, kFcDisplayColourMode) != kDisplayColourValueRange; }},
      {{kFcDisplayDensityScale, kFcDisplayGradient},
       [](const BaseContainer& bc) {
         // In value range mode these two are enabled whatever the render colours switch holds,
         // since that switch is greyed there and its stored value may be old. In the other colour
         // modes they are enabled only while render colours is off.
         return choice(bc, kFcDisplayColourMode) == kDisplayColourValueRange || !flag(bc, kFcDisplayRenderColours);
       }},
      {{kFcDisplayRangeFromFrame},
       [](const BaseContainer& bc) {
         // Taking the range from the frame only makes sense when something is displayed and
         // coloured by value range.
         return choice(bc, kFcDisplayMode) != kDisplayNone &&
                choice(bc, kFcDisplayColourMode) == kDisplayColourValueRange;
       }},
      {{kFcValueRangeLow, kFcValueRangeHigh, kFcRangeFromFrameButton},
       [](const BaseContainer& bc) {
         // Manual range entry is the counterpart of the automatic range: same two conditions, plus
         // the automatic switch being off. A missing switch counts as on, so the range fields and
         // the button are then greyed.
         return choice(bc, kFcDisplayMode) != kDisplayNone &&
                choice(bc, kFcDisplayColourMode) == kDisplayColourValueRange &&
                !flag(bc, kFcDisplayRangeFromFrame, true);
       }},
      {{kFcDisplayChannel}, [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) != kDisplayNone; }},
      {{kFcSliceOrientation, kFcSlicePosition},
       [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) == kDisplaySingleSlice; }},
      {{kFcParticleDisplayGradient, kFcParticleDisplayPanelFirst, kFcParticleDisplayPanelSecond},
       [](const BaseContainer& bc) { return choice(bc, kFcDisplayMode) == kDisplayParticles; }},
      {{kFcSmokeCurve,
        kFcSmokePanelElement2,
        kFcSmokePanelElement3,
        kFcSmokePanelElement4,
        kFcSmokePanelElement5,
        kFcSmokePanelElement6,
        kFcSmokePanelElement1,
        kFcSmokePanelElement7,
        kFcSmokeBlur,
        kFcSmokeGradient,
        kFcSmokeSecondGradient,
        kFcSmokeThirdGradient,
        kFcSmokeColourScale,
        kFcSmokeColourFactor,
        kFcSmokeIllumination,
        kFcSmokeDisplacementRate,
        kFcSmokePanelElement8,
        kFcSmokeDetailAmplitude,
        kFcSmokeDetailScaleFirst,
        kFcSmokeDetailScaleSecond,
        kFcSmokeDetailPersistence,
        kFcSmokeDetailPeriod},
       [](const BaseContainer& bc) { return smoke_channel(bc); }},
      {{kFcSmokeSecondCurve, kFcSmokeSecondBlur},
       [](const BaseContainer& bc) {
         // Both channels must be chosen, and a missing entry for either counts as none.
         return choice(bc, kFcSmokeChannel, kChannelNone) != kChannelNone &&
                choice(bc, kFcSmokeSecondChannel, kChannelNone) != kChannelNone;
       }},
      {{kFcScatteringAnisotropy},
       [](const BaseContainer& bc) {
         // Wider than lit_smoke: per-sample illumination keeps the anisotropy enabled, while the
         // resolution and multiple scattering are greyed for it.
         return smoke_channel(bc) && choice(bc, kFcSmokeIllumination) != kIlluminationNone;
       }},
      {{kFcIlluminationResolution, kFcMultipleScattering}, [](const BaseContainer& bc) { return lit_smoke(bc); }},
      {{kFcScatteringSweeps, kFcLightMapLevels, kFcScatteringFactorFirst, kFcScatteringFactorSecond,
        kFcScatteringFactorThird},
       [](const BaseContainer& bc) { return flag(bc, kFcMultipleScattering) && lit_smoke(bc); }},
      {{kFcFireCurve, kFcFireColourIntensity, kFcFireDensityScale, kFcFireShadingValue, kFcFireBlur,
        kFcFirePanelElementFirst, kFcFireColourMode, kFcFireSecondChannel, kFcFireSmokeMask, kFcFireDisplacementRate,
        kFcFirePanelElementSecond, kFcFireDetailAmplitude, kFcFireDetailScaleFirst, kFcFireDetailScaleSecond,
        kFcFireDetailPersistence},
       [](const BaseContainer& bc) { return fire_channel(bc); }},
      {{kFcDepthCurve}, [](const BaseContainer& bc) { return flag(bc, kFcDepthCurveOn); }},
      {{kFcFireSecondCurve, kFcFireSecondBlur},
       [](const BaseContainer& bc) {
         // The second channel's own choice is enabled by the fire channel alone; its curve and
         // blur also wait for that choice.
         return fire_channel(bc) && choice(bc, kFcFireSecondChannel, kChannelNone) != kChannelNone;
       }},
      {{kFcFireGradient}, [](const BaseContainer& bc) { return fire_channel(bc) && fire_gradient_mode(bc); }},
      {{kFcBlackBodyPanelElement, kFcBlackBodyHigh, kFcBlackBodyLow, kFcBlackBodyTintRed, kFcBlackBodyTintGreen,
        kFcBlackBodyTintBlue, kFcBlackBodyScale, kFcBlackBodyFalloff, kFcBlackBodyToGradientButton},
       [](const BaseContainer& bc) { return fire_channel(bc) && !fire_gradient_mode(bc); }},
      {{kFcSwitchedPanelElementFirst, kFcSwitchedPanelElementSecond},
       [](const BaseContainer& bc) { return flag(bc, kFcPanelSwitch); }},
  };
  return rules;
}

// The rule of each parameter: the first row that lists it.
const std::unordered_map<Int32, Rule>& enabling_by_id() {
  // Filled once by the lambda, so that GetDEnabling, called per parameter, does a single lookup
  // instead of scanning every row.
  static const std::unordered_map<Int32, Rule> by_id = [] {
    std::unordered_map<Int32, Rule> m;
    // emplace leaves an existing key untouched, which is what makes the first row win. Assigning
    // with m[id] would silently turn this into last row wins.
    for (const Enabling& row : enabling_rules())
      for (Int32 id : row.ids) m.emplace(id, row.enabled);
    return m;
  }();
  return by_id;
}

// "<nx>x<ny>x<nz> (<count>) at (<lx>,<ly>,<lz>)".
std::string grid_text(const vlx::AABBoxT<int, 3>& box) {
  // The zeros stand for an empty box: if the maximum lies below the minimum on even one axis, all
  // three sizes stay 0 and the text starts with 0x0x0.
  int n[3] = {0, 0, 0};
  // Both corners are inclusive, hence the + 1: a minimum of -2 and a maximum of 5 give 8 voxels,
  // and equal corners give 1.
  if (!(box.max[0] < box.min[0] || box.max[1] < box.min[1] || box.max[2] < box.min[2]))
    for (int a = 0; a < 3; ++a) n[a] = box.max[a] - box.min[a] + 1;
  std::ostringstream os;
  // Each size is widened before multiplying because the count can pass 32 bits: 2048 x 2048 x 2048
  // is 8,589,934,592. The corner is printed as it stands, even for an empty box.
  os << n[0] << "x" << n[1] << "x" << n[2] << " ("
     << vlx::format_byte_size(uint64_t(n[0]) * uint64_t(n[1]) * uint64_t(n[2]), "V", 2) << ") at (" << box.min[0]
     << "," << box.min[1] << "," << box.min[2] << ")";
  return os.str();
}

// Stores the results in the object's own parameters, from where the host's default handling reads
// them. Without a loaded frame only the three texts are cleared; the channel flags keep the values
// last stored.
void frame_information(C4DFluidContainer& c, BaseContainer& bc, BaseDocument* doc) {
  bool shown = false;
  try {
    C4DFluidContainer::CurrentFrame frame = c.frame_at_time(doc);
    // There may be no guard at all, or a guard whose frame is not loaded; both count as nothing to
    // show.
    if (frame.guard && frame.guard->is_loaded()) {
      vlx::CacheFrameGuard& g = *frame.guard;
      // Velocity is stored as three separate channels and counts as present only when all of them
      // are.
      bc.SetBool(kFcShownHasVelocity, g.has_channel(vlx::kVelocityUChannel) && g.has_channel(vlx::kVelocityVChannel) &&
                                          g.has_channel(vlx::kVelocityWChannel));
      bc.SetBool(kFcShownHasDensity, g.has_channel(vlx::kDensityChannel));
      bc.SetBool(kFcShownHasTemperature, g.has_channel(vlx::kTemperatureChannel));
      bc.SetBool(kFcShownHasFuel, g.has_channel(vlx::kFuelChannel));
      bc.SetBool(kFcShownHasBurn, g.has_channel(vlx::kBurnChannel));
      bc.SetString(kFcShownFrameGrid, String::FromUtf8(grid_text(g.voxel_bounds())));
      bc.SetString(kFcShownFrameTime, String::FromUtf8(vlx::format_duration(0x3e, g.time())));
      bc.SetString(kFcShownFrameNumber, String::FromUtf8(std::to_string(g.frame_time().frame)));
      // Set last, so an exception at any step above leaves it false and the texts are cleared
      // rather than left half updated.
      shown = true;
    }
  } catch (const std::exception& e) {
    // A frame that cannot be read must not break the panel, so the failure is logged as a warning
    // and the function carries on to clear the texts.
    vlx::log_message(std::string("Failed to read the cache frame of the current time: ") + e.what(), vlx::LogLevel::Warning);
  }
  if (shown) return;
  // Otherwise the panel would go on showing the grid, time and number of a frame seen earlier.
  for (Int32 id : {kFcShownFrameGrid, kFcShownFrameTime, kFcShownFrameNumber}) bc.SetString(id, String());
}

}  // namespace

// Loads the registered description, then adjusts its entries from the current parameters. The hide
// flags are worked out afresh on each call, so a mode change shows up the next time the host asks
// for the description.
Bool C4DFluidContainer::GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) {
  if (serves_as_proxy()) {
    // The host's own description alone: nothing of the container's is
    // loaded into the panel.
    Description unused;
    XPModifierObject2::GetDDescription(node, &unused, flags);
    flags = flags | DESCFLAGS_DESC::LOADED;
    return false;
  }
  // Loading comes first because the entries changed below exist only in a loaded description.
  if (!description || !node || !description->LoadDescription(node->GetType())) return false;
  // Without data the rules run on an empty container and so on their defaults: the fire colour
  // mode, for example, counts as black body, which hides the fire gradient. The reference binds to
  // `none` without a copy, so `none` has to live as long as `params`.
  const BaseContainer* bc = data();
  const BaseContainer none;
  const BaseContainer& params = bc ? *bc : none;
  for (const Hiding& rule : hiding_rules()) {
    // Evaluated once per row, then written to each id the description really has; ids without an
    // entry are skipped.
    const bool hidden = rule.hidden(params);
    for (Int32 id : rule.ids)
      if (BaseContainer* entry = description->GetParameterI(DescID(id))) entry->SetBool(DESC_HIDE, hidden);
  }
  for (Int32 id : {kFcFireGradient, kFcSmokeGradient, kFcSmokeSecondGradient, kFcSmokeThirdGradient})
    if (BaseContainer* entry = description->GetParameterI(DescID(id))) entry->SetInt32(kGradientDescriptionProperty, 1);
  // Tells the host that the description has been filled.
  flags = flags | DESCFLAGS_DESC::LOADED;
  return XPModifierObject2::GetDDescription(node, description, flags);
}

// Refreshes derived values in the container just before the host reads them; the value itself is
// always returned by the host's default handling. Without data or a document nothing is refreshed.
Bool C4DFluidContainer::GetDParameter(GeListNode* node, const DescID& id, GeData& t_data, DESCFLAGS_GET& flags) {
  BaseContainer* bc = data();
  BaseDocument* doc = node ? node->GetDocument() : nullptr;
  if (bc && doc) {
    const Int32 p = id.GetId();
    if (p == kFcShownFrameGrid) {
      // Only the query for the grid text triggers the refresh, which also fills the time, the
      // number and the channel flags. The cached frame is thus looked up once and not for each
      // information parameter.
      frame_information(*this, *bc, doc);
    } else if (p == kFcCustomRangeStart || p == kFcCustomRangeEnd) {
      // Whichever end is asked for, both are written, so start and end always come from the same
      // source. In any mode other than preview and document the stored times are the user's own
      // and stay untouched.
      const Int32 mode = bc->GetInt32(kFcTimeRange, kTimeRangePreview);
      if (mode == kTimeRangePreview) {
        bc->SetTime(kFcCustomRangeStart, doc->GetLoopMinTime());
        bc->SetTime(kFcCustomRangeEnd, doc->GetLoopMaxTime());
      } else if (mode == kTimeRangeDocument) {
        bc->SetTime(kFcCustomRangeStart, doc->GetMinTime());
        bc->SetTime(kFcCustomRangeEnd, doc->GetMaxTime());
      }
    }
  }
  return XPModifierObject2::GetDParameter(node, id, t_data, flags);
}

Bool C4DFluidContainer::GetDEnabling(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                                     const BaseContainer* itemdesc) {
  // A proxy's parameters are all greyed, before any rule is looked up.
  if (serves_as_proxy()) return false;
  const BaseContainer* bc = data();
  const auto& rules = enabling_by_id();
  // A listed parameter is decided by its rule alone, without asking the host. The host answers for
  // unlisted ids, and for every id when the object has no data.
  if (auto it = rules.find(id.GetId()); bc && it != rules.end()) return it->second(*bc);
  return XPModifierObject2::GetDEnabling(node, id, t_data, flags, itemdesc);
}
