// The fluid container's messages: what happens when the user edits a
// parameter or presses a button of its panel, when its document is loaded
// or saved, and the host's and other plug-ins' queries.
#include <boost/algorithm/string/replace.hpp>
#include <cmath>
#include <exception>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "C4D/common/channel_choice.h"
#include "C4D/common/color_tables.h"
#include "C4D/common/fluid_container_time.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container.h"
#include "C4D/object/scene_upgrade.h"
#include "C4D/object/scene_version.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/simulation/channel_names.h"
#include "Core/ui/host_main_window.h"
#include "Core/util/logger.h"

namespace {

// Messages the container answers beyond the host's named ones.
constexpr Int32 kMsgRefreshStatus = 32;           // no data
constexpr Int32 kMsgModifierFlags = 1029569;      // data: a flag byte
constexpr Int32 kModifierFlagBit = 8;
constexpr Int32 kMsgProxyInterface = 1054713;     // data: kvl::c4d::SlvProxyObjectI**
constexpr Int32 kMsgRenderObjectName = 1054802;   // data: RenderObjectNameQuery

// The data of kMsgRenderObjectName, in the host's layout.
struct RenderObjectNameQuery {
  // Neither read nor set by Message(); it keeps name at its place in the layout, so the order of
  // the two members matters.
  Int32 reserved = 0;
  const char* name = nullptr;
};

// The last component of the drawport render object's class id.
constexpr const char* kRenderObjectName = "container";

constexpr const char* kAutosaveName = "Autosave.c4d";
constexpr Int32 kSavedCaption = 10146;
constexpr Int32 kSavedText = 10147;

constexpr const char* kMessageException = "Exception during C4DFluidContainer::Message(): ";
constexpr const char* kMessageUnknownException = "Unknown exception during C4DFluidContainer::Message()";
constexpr const char* kUnknownButton = "handleButton: unknown button id ";

// Curve parameters whose channel follows a choice parameter, with the
// curve's label resource.
struct CurveChannel {
  Int32 choice;
  Int32 curve;
  Int32 label;
};
// The label numbers repeat those of kCurves in fluid_container_params.cpp and have to stay in step
// with them. kFcDepthCurve is listed there but has no row here, so edits and loading leave its
// channel alone.
constexpr CurveChannel kCurveChannels[] = {{kFcTurbulenceMaskChannel, kFcTurbulenceMaskCurve, 10080},
                                           {kFcVorticityMaskChannel, kFcVorticityMaskCurve, 10129},
                                           {kFcFuelCurveChannel, kFcFuelCurve, 10092},
                                           {kFcSmokeChannel, kFcSmokeCurve, 10073},
                                           {kFcSmokeSecondChannel, kFcSmokeSecondCurve, 10103},
                                           {kFcFireChannel, kFcFireCurve, 10074},
                                           {kFcFireSecondChannel, kFcFireSecondCurve, 10072}};

// Loss rates per frame and their half-lives.
struct RateHalfLife {
  Int32 rate;
  Int32 half_life;
};
// The rate is the leading value: document_loaded() recomputes the half-life from it, while
// parameter_changed() converts from whichever of the two was edited. The same pairs are named
// again in set_parameter_defaults().
constexpr RateHalfLife kRates[] = {
    {kFcDensityLoss, kFcDensityHalfLife}, {kFcTemperatureLoss, kFcTemperatureHalfLife}, {kFcBurnLoss, kFcBurnHalfLife}};

// Parameters whose change alters the status text.
constexpr Int32 kStatusInputs[] = {
    kFcSize,         kFcCacheVelocity,       kFcSimulateDensity,     kFcSimulateTemperature,
    kFcSimulateFuel, kFcSimulateBurn,        kFcTurbulenceIntensity, kFcVoxelSize,
    kFcCacheSolid,   kFcCacheTemperature,    kFcCacheDensity,        kFcCacheFuel,
    kFcCacheBurn,    kFcStatusRefreshSwitch, kFcUpresFactor,         kFcUncachedAdvection};

// Parameters whose change alters the preview window's picture.
constexpr Int32 kPreviewInputs[] = {
    kFcSmokeColourScale,  kFcFireGradient,      kFcFireSecondCurve,    kFcBlackBodyHigh,    kFcCacheList,
    kFcFireChannel,       kFcFireSecondChannel, kFcFireColourMode,     kFcFireSmokeMask,    kFcFireDensityScale,
    kFcSmokeChannel,      kFcFireCurve,         kFcSmokeCurve,         kFcSmokeGradient,    kFcSmokeThirdGradient,
    kFcSmokeColourFactor, kFcBlackBodyLow,      kFcBlackBodyScale,     kFcBlackBodyTintRed, kFcBlackBodyTintGreen,
    kFcBlackBodyTintBlue, kFcFireShadingValue,  kFcSmokeSecondChannel, kFcSmokeSecondBlur,  kFcSmokeSecondCurve};

template <class Table>
bool listed(const Table& table, Int32 id) {
  for (Int32 t : table)
    if (t == id) return true;
  return false;
}

// Zero stands for an unknown frame time (no document or no positive rate), and the callers then
// skip the half-life conversions.
double frame_seconds(BaseDocument* doc) {
  const Int32 fps = doc ? doc->GetFps() : 0;
  return fps > 0 ? 1.0 / double(fps) : 0.0;
}

// Points at the value inside the container, so a change through it, such as setCacheDir() in
// parameter_changed(), alters the stored list without a SetData() call. Null when the container
// holds no such value.
CacheList* cache_list_value(BaseContainer& bc) {
  GeData* d = bc.GetDataPointer(kFcCacheList);
  return d ? static_cast<CacheList*>(d->GetCustomDataType(kCacheListTypeId)) : nullptr;
}

// A time range of the document that a container's start and end follow.
void follow_time_range(BaseContainer& bc, const BaseDocument& doc) {
  const Int32 mode = bc.GetInt32(kFcTimeRange, kTimeRangePreview);
  const BaseTime start = bc.GetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0));
  const BaseTime end = bc.GetTime(kFcCustomRangeEnd, BaseTime(0.0, 1.0));
  // Only the mode is changed here, not the times. A mode that names a document range drops to
  // custom as soon as either end differs: with a document of 0 to 3 s and kTimeRangeDocument,
  // moving the end to 2 s selects kTimeRangeCustom. A container already on custom passes through
  // untouched.
  if (mode == kTimeRangePreview) {
    if (!(start == doc.GetLoopMinTime()) || !(end == doc.GetLoopMaxTime())) bc.SetInt32(kFcTimeRange, kTimeRangeCustom);
  } else if (mode == kTimeRangeDocument) {
    if (!(start == doc.GetMinTime()) || !(end == doc.GetMaxTime())) bc.SetInt32(kFcTimeRange, kTimeRangeCustom);
  }
}

// The new value is already in bc when this runs. The first chain takes at most one branch for p;
// the curve, preview and display checks after it are separate, so one parameter can cause several
// reactions: kFcCacheList updates the cache state and, being listed in kPreviewInputs, also
// restarts the preview.
void parameter_changed(C4DFluidContainer& c, BaseList2D* node, BaseContainer& bc, BaseDocument* doc, Int32 p) {
  const double dt = frame_seconds(doc);
  if (p == kFcCachePathText) {
    if (CacheList* value = cache_list_value(bc)) {
      const String text = bc.GetString(kFcCachePathText, String::FromUtf8(cache_list_folder(*value)));
      value->setCacheDir(doc, text.GetUtf8());
    }
  } else if (p == kFcCacheList) {
    c.update_cache_state();
  } else if (listed(kStatusInputs, p)) {
    c.update_status_text();
  } else if (p == kFcCustomRangeStart || p == kFcCustomRangeEnd) {
    if (doc) follow_time_range(bc, *doc);
  } else if (p == kFcCacheLocked) {
    const bool locked = bc.GetBool(kFcCacheLocked, false);
    if (const std::shared_ptr<vlx::SimulationCache> cache = c.get_cache(locked)) cache->set_cache_lock(locked);
  } else {
    for (const RateHalfLife& r : kRates) {
      // Without a frame time the partner value stays as it was. Only the partner is written, so
      // the number the user typed is not altered by a round trip.
      if (dt <= 0.0) break;
      if (p == r.rate) rate_to_half_life(bc, r.rate, r.half_life, dt);
      if (p == r.half_life) half_life_to_rate(bc, r.rate, r.half_life, dt);
    }
  }
  for (const CurveChannel& t : kCurveChannels)
    if (t.choice == p) set_biased_spline_channel(bc, t.label, t.curve, t.choice, node);
  if (listed(kPreviewInputs, p)) restart_preview_dialog(true);
  if (p == kFcDisplayMode || p == kFcDisplayChannel) c.hand_over_preview_display();
}

// The migration comes first so that the steps after it work on the migrated parameters. Unlike an
// edit, which concerns the curves of one choice, loading sets the channel of each curve in
// kCurveChannels.
void document_loaded(C4DFluidContainer& c, BaseList2D* node, BaseContainer& bc, BaseDocument* doc) {
  migrate_legacy_parameters(c, bc, doc);
  c.update_cache_state();
  c.update_status_text();
  for (const CurveChannel& t : kCurveChannels) set_biased_spline_channel(bc, t.label, t.curve, t.choice, node);
  const double dt = frame_seconds(doc);
  // Half-lives depend on the frame rate, so they are derived afresh from the stored rates and
  // overwrite the loaded ones. At 25 fps a loss of 0.5 per frame gives a half-life of one frame,
  // 0.04 s.
  if (dt > 0.0)
    for (const RateHalfLife& r : kRates) rate_to_half_life(bc, r.rate, r.half_life, dt);
  c.hand_over_preview_display();
}

void document_saved(BaseContainer& bc, const DocumentInfoData& info) {
  if (info.filename.GetFile().GetUtf8() != kAutosaveName) {
    std::string text = GeLoadString(kSavedText).GetUtf8();
    // The resource text spells a line break as a backslash followed by n, which becomes a real one
    // here.
    boost::replace_all(text, "\\n", "\n");
    vlx::ask_question(GeLoadString(kSavedCaption).GetUtf8(), text, vlx::kAnswerOk);
  }
  write_scene_version(bc);
}

void fill_icon(C4DFluidContainer& c, GetCustomIconData& query) {
  BaseBitmap* bmp = c.icon();
  // Without a usable bitmap query.filled stays as the caller set it. Otherwise the container's own
  // bitmap is lent by pointer, so it has to outlive the use of the query.
  if (!query.dat || !bmp || bmp->GetBw() <= 0) return;
  query.dat->bmp = bmp;
  query.dat->x = 0;
  query.dat->y = 0;
  query.dat->w = bmp->GetBw();
  query.dat->h = bmp->GetBh();
  query.filled = true;
}

// Gradient 1037 from the temperature colours, reduced to a few knots whose
// colours stay within [-1, 1] and whose brightness carries the rest.
void temperature_colours_to_gradient(BaseContainer& bc) {
  std::unique_ptr<Gradient> gradient(Gradient::Alloc());
  if (!gradient) return;
  vlx::DiscreteFunction1D<vlx::Vec3f> table;
  build_temperature_color_table(table, bc);
  std::vector<vlx::GradientKnot> knots;
  vlx::simplify_color_ramp(knots, table.samples);
  gradient->SetData(1002, GeData(Int32(0)));
  gradient->SetData(1005, GeData(Int32(2)));
  gradient->SetData(1003, GeData(Int32(1)));
  for (const vlx::GradientKnot& k : knots) {
    // The largest magnitude decides the divisor, and values up to 1 are not divided. A knot of (4,
    // 2, 1) becomes colour (1, 0.5, 0.25) with brightness 4, while (0.5, 0.2, 0.1) is kept with
    // brightness 1. Signs survive the division.
    const float l = std::fmax(std::fabs(k.r), std::fmax(std::fabs(k.g), std::fabs(k.b)));
    GradientKnot knot;
    const float s = l > 1.0f ? l : 1.0f;
    knot.col = Vector(k.r / s, k.g / s, k.b / s);
    knot.brightness = s;
    knot.pos = k.t;
    knot.bias = 0.5;
    knot.index = 0;
    knot.interpolation = 2;
    gradient->InsertKnot(knot);
  }
  // The previous gradient is overwritten, and the colour mode moves to the gradient so that the
  // converted colours are the ones selected.
  bc.SetData(kFcFireGradient, GeData(CUSTOMDATATYPE_GRADIENT, *gradient));
  bc.SetFloat(kFcFireColourIntensity, 1.0);
  bc.SetInt32(kFcFireColourMode, kFireColourGradient);
}

}  // namespace

// Hands the host's messages to the helpers in this file and then to the base class, also after a
// caught exception; only an answered kMsgProxyInterface returns early. Exceptions are logged here
// and do not travel into the host. When node is null or no BaseList2D, bc is null and the cases
// that need parameters do nothing.
Bool C4DFluidContainer::Message(GeListNode* node, Int32 type, void* data) {
  try {
    auto* list = dynamic_cast<BaseList2D*>(node);
    BaseDocument* doc = node ? node->GetDocument() : nullptr;
    BaseContainer* bc = list ? list->GetDataInstance() : nullptr;
    switch (type) {
      case MSG_DESCRIPTION_COMMAND: {
        const auto* command = static_cast<const DescriptionCommand*>(data);
        // A button is told from other commands by the data type of the first id level, whose id
        // then selects the action.
        if (command && command->id.GetDepth() >= 1 && command->id[0].dtype == DTYPE_BUTTON)
          handleButton(*this, command->id[0].id);
        break;
      }
      case MSG_DESCRIPTION_POSTSETPARAMETER: {
        const auto* set = static_cast<const DescriptionPostSetValue*>(data);
        if (set && set->descid && bc) parameter_changed(*this, list, *bc, doc, set->descid->GetId());
        break;
      }
      case kMsgRefreshStatus: update_status_text(); break;
      case MSG_DOCUMENTINFO: {
        const auto* info = static_cast<const DocumentInfoData*>(data);
        if (!info || !bc) break;
        if (info->type == MSG_DOCUMENTINFO_TYPE_LOAD) document_loaded(*this, list, *bc, doc);
        if (info->type == MSG_DOCUMENTINFO_TYPE_SAVE_AFTER) document_saved(*bc, *info);
        break;
      }
      case MSG_GETCUSTOMICON:
        if (data) fill_icon(*this, *static_cast<GetCustomIconData*>(data));
        break;
      case kMsgModifierFlags:
        if (data) *static_cast<unsigned char*>(data) |= kModifierFlagBit;
        break;
      case kMsgProxyInterface:
        // Null data is left to the base class. The assignment below converts this to the interface
        // pointer, so data has to point at exactly that pointer type.
        if (!data) break;
        *static_cast<kvl::c4d::SlvProxyObjectI**>(data) = this;
        return true;
      case kMsgRenderObjectName:
        if (data) static_cast<RenderObjectNameQuery*>(data)->name = kRenderObjectName;
        break;
      default: break;
    }
  } catch (const std::exception& e) {
    vlx::log_message(std::string(kMessageException) + e.what(), vlx::LogLevel::Error);
  } catch (...) {
    vlx::log_message(kMessageUnknownException, vlx::LogLevel::Error);
  }
  return XPModifierObject2::Message(node, type, data);
}

void handleButton(C4DFluidContainer& c, Int32 id) {
  BaseList2D* node = c.Get();
  BaseContainer* bc = node ? node->GetDataInstance() : nullptr;
  if (id == kFcBlackBodyToGradientButton) {
    if (bc) temperature_colours_to_gradient(*bc);
  } else if (id == kFcRangeFromFrameButton) {
    BaseDocument* doc = node ? node->GetDocument() : nullptr;
    // This record has to stay alive during the call below, because the guard comes from the handle
    // stored beside it. The guard is null when, for instance, there is no document or no cache.
    C4DFluidContainer::CurrentFrame frame = c.frame_at_time(doc);
    if (frame.guard) c.set_value_range_from_frame(*frame.guard);
  } else {
    vlx::log_message(kUnknownButton + std::to_string(id), vlx::LogLevel::Error);
  }
}

// Stores the lowest and highest value of the displayed channel as the display range. A frame that
// is not loaded leaves the old range in place, whereas divergence or a choice without a channel
// name writes 0 for both ends.
void C4DFluidContainer::set_value_range_from_frame(vlx::CacheFrameGuard& frame) {
  BaseContainer* bc = data();
  if (!bc || !frame.is_loaded()) return;
  const Int32 shown = bc->GetInt32(kFcDisplayChannel, kChannelDensity);
  float low = 0.0f, high = 0.0f;
  if (shown == kDisplayVelocityChannels) {
    // The three components share one range that starts at 0 and therefore includes it: ranges of
    // 0.2 to 1.5, -0.3 to 0.4 and 0.1 to 0.2 give -0.3 to 1.5.
    for (const std::string* name : {&vlx::kVelocityUChannel, &vlx::kVelocityVChannel, &vlx::kVelocityWChannel}) {
      float lo = 0.0f, hi = 0.0f;
      frame.channel_range(*name, lo, hi);
      low = std::fmin(low, lo);
      high = std::fmax(high, hi);
    }
  } else if (shown != kChannelDivergence) {
    // The display choices are channel choices; "divergence" (1314) is not
    // displayed.
    const std::string& name = channel_name_for_id(shown);
    if (!name.empty()) frame.channel_range(name, low, high);
  }
  bc->SetFloat(kFcValueRangeLow, low);
  bc->SetFloat(kFcValueRangeHigh, high);
}

// Fills the record step by step and stops when the document, parameters or cache are missing, so
// callers can test guard alone. Cache, handle and guard travel together because each is obtained
// from the one before.
C4DFluidContainer::CurrentFrame C4DFluidContainer::frame_at_time(BaseDocument* doc) {
  CurrentFrame f;
  const BaseContainer* bc = data();
  if (!doc || !bc) return f;
  f.cache = get_cache(false);
  if (!f.cache) return f;
  const int frame = cache_frame_for_time(doc->GetLoopMinTime(), doc->GetMinTime(), doc->GetTime(), *bc,
                                         float(doc->GetFps()));
  f.handle = f.cache->sequence.get(frame);
  f.guard = f.handle.get<vlx::CacheFrameGuard>();
  return f;
}

// Finds the time after which half is left when the share r is lost in each frame of dt seconds, by
// solving (1 - r)^(h / dt) = 1/2 for h. A rate of 0 or below stores a time of 0.
void rate_to_half_life(BaseContainer& bc, Int32 rate_id, Int32 half_life_id, double dt) {
  float r = float(bc.GetFloat(rate_id, 0.0));
  BaseTime t(0.0, 1.0);
  if (r > 0.0f) {
    // A whole loss (or more) has no half-life; the nearest rate has one.
    r = std::fmin(r, std::nextafter(1.0f, 0.0f));
    // The largest float below 1 leaves a remainder of 2^-24, so a whole loss gives h = dt / 24,
    // about 0.0017 s at 25 fps.
    const double h = -dt * std::log(2.0) / std::log(1.0 - double(r));
    // A rate too small to change 1.0 in double precision makes the logarithm 0 and h infinite; the
    // stored half-life is then left alone.
    if (!std::isfinite(h)) return;
    t = BaseTime(h * 1000000.0, 1000000.0);
  }
  bc.SetTime(half_life_id, t);
}

// The inverse of rate_to_half_life() for rates between 0 and 1. A half-life of 0, or a time with a
// zero denominator, means that everything is lost within one frame and gives 1.0. A half-life of
// two frames gives 1 - 0.5^0.5, about 0.293.
void half_life_to_rate(BaseContainer& bc, Int32 rate_id, Int32 half_life_id, double dt) {
  const BaseTime t = bc.GetTime(half_life_id, BaseTime(0.0, 1.0));
  const double den = t.GetDenominator();
  const double seconds = den != 0.0 ? t.GetNumerator() / den : 0.0;
  double rate = 1.0;
  if (den != 0.0 && seconds > 0.0) rate = double(float(1.0 - std::exp(-std::log(2.0) * dt / seconds)));
  bc.SetFloat(rate_id, rate);
}
