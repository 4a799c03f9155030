/*
 * Reads a fluid container object into the record that one viewport draw works from, in three steps
 * run by the constructor. The first finds the container, its transform, its boxes and the field to
 * show, from a running interactive simulation or else from the cache. The second settles whether
 * and how that field is sliced, and the third sets colours, opacity and value mapping. Each step
 * relies on the one before: without a container the others are skipped, and the second may
 * withdraw data that the first found. The probe for interactive runs is shared by the process
 * behind a mutex.
 */
#include "C4D/drawport/container_render_info.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <numeric>

#include "C4D/common/channel_choice.h"
#include "C4D/common/color_tables.h"
#include "C4D/common/fluid_container_ids.h"
#include "C4D/common/fluid_container_preview.h"
#include "C4D/common/fluid_container_time.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/simulation/fluid_container.h"
#include "Core/util/logger.h"

namespace {

constexpr const char* kUnexpectedType = "ContainerRenderInfo: unexpected object type";
constexpr const char* kNoContainer = "ContainerRenderInfo: failed to get FluidContainer";
constexpr const char* kExceptionPrefix = "ContainerRenderInfo: ";
constexpr const char* kUnknownException = "ContainerRenderInfo: unknown exception";
constexpr int kColourEntries = 256;

// A static inside the function is built on first use, so the probe can be installed whatever the
// order in which static objects of the program are initialised.
std::mutex& probe_mutex() {
  static std::mutex m;
  return m;
}
InteractiveRunProbe& probe() {
  static InteractiveRunProbe p;
  return p;
}

// A voxel box widened by half a voxel, in the units of the voxel size;
// empty for an empty box.
vlx::AABBoxT<double, 3> widened(const vlx::AABBoxT<int, 3>& b, double voxel) {
  vlx::AABBoxT<double, 3> out;
  if (b.empty()) return out;
  // The upper index is inclusive: voxels 0 to 9 of size 0.2 give -0.1 to 1.9, which is ten full
  // voxels.
  for (int a = 0; a < 3; ++a) {
    out.min[a] = (double(b.min[a]) - 0.5) * voxel;
    out.max[a] = (double(b.max[a]) + 0.5) * voxel;
  }
  return out;
}

// The gradient parameter as a private copy (the table builders prepare it
// for rendering).
std::unique_ptr<Gradient> gradient_copy(const BaseContainer& bc, Int32 id) {
  const auto* g = static_cast<const Gradient*>(bc.GetCustomDataType(id, CUSTOMDATATYPE_GRADIENT));
  return g ? std::unique_ptr<Gradient>(static_cast<Gradient*>(g->Clone())) : nullptr;
}

void gradient_table(vlx::DiscreteFunction1D<vlx::Vec4f>& table, const BaseContainer& bc) {
  const std::unique_ptr<Gradient> g = gradient_copy(bc, kFcDisplayGradient);
  build_color_transfer_table(table, g.get(), false, false, kColourEntries, 1.0f, 1.0f);
}

// A colour table of three components as RGBA over [0, 1] with alpha 1.
void to_rgba(vlx::DiscreteFunction1D<vlx::Vec4f>& table, const vlx::DiscreteFunction1D<vlx::Vec3f>& colours) {
  table.x_min = 0.0;
  table.x_max = 1.0;
  table.width = 1.0;
  table.low_slope = table.high_slope = vlx::Vec4f::filled(0.0f);
  table.samples.resize(colours.samples.size());
  for (size_t i = 0; i < colours.samples.size(); ++i) {
    const vlx::Vec3f& c = colours.samples[i];
    table.samples[i] = vlx::Vec4f{{c[0], c[1], c[2], 1.0f}};
  }
}

}  // namespace

void set_interactive_run_probe(InteractiveRunProbe p) {
  std::lock_guard<std::mutex> lock(probe_mutex());
  probe() = std::move(p);
}

// The two try blocks keep failures apart: after an exception in read_frame nothing more is read,
// while one in the display or transfer step leaves the frame already found in place. Values set
// before a throw stay in the record.
C4DContainerRenderInfo::C4DContainerRenderInfo(BaseObject* object) {
  try {
    read_frame(object);
  } catch (const std::exception& e) {
    vlx::log_message(std::string(kExceptionPrefix) + e.what(), vlx::LogLevel::Error);
    return;
  } catch (...) {
    vlx::log_message(kUnknownException, vlx::LogLevel::Error);
    return;
  }
  if (!container) return;
  try {
    read_display(object);
    if (object->GetDocument()) read_transfer(object);
  } catch (const std::exception& e) {
    vlx::log_message(std::string(kExceptionPrefix) + e.what(), vlx::LogLevel::Error);
  } catch (...) {
    vlx::log_message(kUnknownException, vlx::LogLevel::Error);
  }
}

void C4DContainerRenderInfo::read_frame(BaseObject* object) {
  if (!object || object->GetType() != kFluidContainerId) {
    vlx::log_message(kUnexpectedType, vlx::LogLevel::Error);
    return;
  }
  // A switched-off object leaves the container null without a log line, since this is a normal
  // state and not an error.
  if (!object->GetDeformMode()) return;
  container = fluid_container_of(object);
  if (!container) {
    vlx::log_message(kNoContainer, vlx::LogLevel::Error);
    return;
  }
  const BaseContainer& bc = *object->GetDataInstance();
  if (BaseDocument* doc = object->GetDocument())
    frame = cache_frame_for_time(doc->GetLoopMinTime(), doc->GetMinTime(), doc->GetTime(), bc, float(doc->GetFps()));
  channel_name = channel_name_for_id(bc.GetInt32(kFcDisplayChannel, 0));

  // The container's transform with the core's metres and mirrored z.
  vlx::FluidContainer& core = core_view(*container);
  // The core's matrix is three rows stored column by column, so row 1 of column 3 is t[10]. All
  // three rows are scaled by 0.01, the translation included, then row 2 is negated for the
  // mirrored z; the fourth row is filled in as 0, 0, 0, 1.
  const vlx::Transform3x4d t = core.update_transform();
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 3; ++r) transform[r][c] = t[size_t(c * 3 + r)] * 0.01;
    transform[2][c] = -transform[2][c];
    transform[3][c] = c == 3 ? 1.0 : 0.0;
  }
  voxel_size = float(core.voxel_size());
  vlx::AABBoxT<int, 3> bounds;
  core.container_bounds(bounds, double(voxel_size));
  container_box = widened(bounds, double(voxel_size));

  vlx::AABBoxT<int, 3> source;
  InteractiveRunProbe live;
  {
    // The probe is copied under the lock and called after its release, so the mutex is not held
    // while the probe does its work.
    std::lock_guard<std::mutex> lock(probe_mutex());
    live = probe();
  }
  // A live run is taken whatever the display mode is; read_display clears has_data afterwards when
  // the mode shows nothing. The cache branch tests the mode first and so spares the look-up.
  if (live && live(*container)) {
    container_preview(*container).with_frame([&](const PreviewFrame& p) {
      field = p.preview_field;
      data_voxel_size = float(p.preview_voxel_size);
      preview_time = p.preview_time;
      source = p.preview_bounds;
    });
    has_data = true;
  } else if (bc.GetInt32(kFcDisplayMode, 0) != kDisplayNone) {
    if (std::shared_ptr<vlx::SimulationCache> cache = core.get_cache(false)) {
      vlx::seqcache::EntryHandle handle = cache->sequence.get(frame);
      // The directory is recorded even when the frame turns out to be missing or not loaded.
      cache_dir = cache->get_directory();
      if (std::shared_ptr<vlx::CacheFrameGuard> guard = handle.get<vlx::CacheFrameGuard>()) {
        if (guard->is_loaded()) {
          data_voxel_size = float(guard->voxel_size());
          source = guard->voxel_bounds();
          field = guard->field(channel_name);
          has_data = true;
        }
      }
      // Also reached when the entry holds no guard or its frame is not loaded, so the read handle
      // is given back in those cases too.
      handle.release_cache_read_handle();
    }
  }
  signature = compute_signature();
  // Without a data source the voxel bounds are still empty, and so is this box.
  data_box = widened(source, double(data_voxel_size));
}

void C4DContainerRenderInfo::read_display(BaseObject* object) {
  const BaseContainer& bc = *object->GetDataInstance();
  if (has_data) {
    const Int32 mode = bc.GetInt32(kFcDisplayMode, 0);
    has_data = mode != kDisplayNone;
    if (has_data) {
      if (mode == kDisplayVolume) {
        slices_per_voxel = read_float_param(bc, kFcSliceDensity, 0.0);
      } else {
        // Maps the slider's -1 to 1 onto 0 to 1: 0.5 becomes 0.75, and a value of 2 is first
        // clamped and becomes 1.
        slice_position = float(std::clamp(bc.GetFloat(kFcSlicePosition, 0.0), -1.0, 1.0) * 0.5 + 0.5);
        if (bc.GetInt32(kFcSliceOrientation, 0) == kSliceOrientationView) slice_mode = 0;
      }
    }
  }
  // Read outside the data test, so the boxes can be drawn for a container that has no frame to
  // show.
  show_boxes = bc.GetBool(kFcDrawBox, false);
  linear_filter = bc.GetBool(kFcDisplayLinearFilter, false);
}

// Fills the mapping from channel value to colour and opacity. Shadings other than fire and smoke
// use the display gradient over a value range and return early without an opacity curve; fire and
// smoke replace the opacity set here by their own scale and take the mapping from the x range of
// their curve.
void C4DContainerRenderInfo::read_transfer(BaseObject* object) {
  const BaseContainer& bc = *object->GetDataInstance();
  opacity = read_float_param(bc, kFcDisplayDensityScale, 0.0);
  const Int32 shading = bc.GetInt32(kFcDisplayColourMode, 0);
  if (shading != kDisplayColourFire && shading != kDisplayColourSmoke) {
    gradient_table(color_table, bc);
    // The limits may be entered in either order; after the swap the range is never negative.
    double lo = float(bc.GetFloat(kFcValueRangeLow, 0.0)), hi = float(bc.GetFloat(kFcValueRangeHigh, 0.0));
    if (lo > hi) std::swap(lo, hi);
    // A range of 2 to 6 gives scale 0.25 and offset -0.5, so 2 maps to 0 and 6 to 1. For equal
    // limits the division is impossible, and the scale of 2^52 makes the mapping a step: values
    // above the limit land far above 1, values below it far under 0.
    value_scale = hi == lo ? 4503599627370496.0f : float(1.0 / (hi - lo));
    // The solid channel in volume mode ignores the value range: the scale only flips the sign, and
    // the offset keeps the value it had.
    if (bc.GetInt32(kFcDisplayChannel, 0) == kChannelSolid && bc.GetInt32(kFcDisplayMode, 0) == kDisplayVolume)
      value_scale = -1.0f;
    else
      value_offset = float(-(lo * double(value_scale)));
    return;
  }

  const bool fire = shading == kDisplayColourFire;
  opacity = read_float_param(bc, fire ? kFcFireDensityScale : kFcSmokeColourScale, 0.0);
  if (!bc.GetBool(kFcDisplayRenderColours, false)) {
    gradient_table(color_table, bc);
  } else {
    vlx::DiscreteFunction1D<vlx::Vec3f> colours;
    if (fire)
      build_shading_color_table(bc, object->GetDocument(), colours);
    else
      build_gradient_color_table(bc, object->GetDocument(), colours);
    to_rgba(color_table, colours);
  }

  const auto* curve =
      static_cast<const BiasedSplineData*>(bc.GetCustomDataType(fire ? kFcFireCurve : kFcSmokeCurve, kBiasedSplineTypeId));
  if (!curve) return;
  // The record owns its own copy of the curve, so it does not depend on the parameter's data after
  // this point.
  opacity_spline = std::make_unique<vlx::RationalSpline>(curve->curve);
  // A curve of no x range (one knot or none) has no mapping onto its
  // domain; the channel value is then taken as it is.
  const float range = opacity_spline->max_x() - opacity_spline->min_x();
  // A curve with x from 1 to 5 gives scale 0.25 and offset -0.25, so a value of 1 maps to 0 and 5
  // to 1.
  if (range > 0.0f) {
    value_scale = 1.0f / range;
    value_offset = -(opacity_spline->min_x() * value_scale);
  }
}
