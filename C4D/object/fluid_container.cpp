#include "C4D/object/fluid_container.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/filesystem.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <locale>
#include <sstream>

#include "C4D/common/channel_choice.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/common/scene_walk.h"
#include "C4D/common/volume_tag_ids.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/data_types/cache_list.h"
#include "C4D/object/fluid_container_params.h"
#include "Core/io/cache_hive.h"
#include "Core/math/field_pool.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/simulation_object.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/ui/host_main_window.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/signal.h"
#include "Core/util/string_util.h"

namespace fs = boost::filesystem;

namespace {

constexpr Int32 kRunFrameCodec = 4;

double clamp(double v, double lo, double hi) { return v < lo ? lo : (v > hi ? hi : v); }
double positive_or_zero(double v) { return v > 0.0 ? v : 0.0; }

// The corners of a container's voxel box stay within +-2^29, so that its
// extent (at most 2^30 + 1 voxels) fits an int with room for the borders,
// the staggered faces and the doublings of the grid's users; a box of a
// voxel size too small for the box's size reaches these corners.
constexpr int kMaxGridIndex = 1 << 29;
// A grid of more voxels is shown as too large: 2^40 voxels are 4 TiB per
// float channel, far beyond any machine, and below it every byte count of
// the status text stays within 64 bits.
constexpr double kMaxGridVoxels = 1099511627776.0;
constexpr const char* kGridTooLarge = "Grid too large";
constexpr const char* kUpresTooLarge = "too large";

// The project's copy in the cache folder.
constexpr const char* kAutosaveFile = "Autosave.c4d";

// Readies the name `name` of the folder at `dir` for a file the host
// writes by its path (it follows a link there, waits on a pipe, and writes
// into a file through any of its names). The folder is opened once and what
// stands at the name is looked at relative to it, never through a link: a
// regular file of its own (one name) stays for the host to write over;
// anything else that is no folder (a link, a pipe, a device, a file with a
// second name) is removed, what it led to or its other name left as it
// was, so that the host makes a new file; a folder refuses the save. 0, or
// the errno (EISDIR for a folder).
int clear_for_host_save(const std::string& dir, const char* name) {
  const int folder = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  int error = 0;
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) error = errno;
  } else if (S_ISDIR(st.st_mode)) {
    error = EISDIR;
  } else if (!S_ISREG(st.st_mode) || st.st_nlink != 1) {
    if (::unlinkat(folder, name, 0) != 0 && errno != ENOENT) error = errno;
  }
  ::close(folder);
  return error;
}

// The dimensions of a grid of extent `dims` (int64, so also of boxes that
// no int holds) that can be shown: each within the int range and all
// together at most kMaxGridVoxels.
bool grid_shown(const int64_t dims[3]) {
  double voxels = 1.0;
  for (int a = 0; a < 3; ++a) {
    if (dims[a] < -2147483647 || dims[a] > 2147483647) return false;
    voxels *= double(std::max<int64_t>(dims[a], 0));
  }
  return voxels <= kMaxGridVoxels;
}

// Host directions to the core: normalised with z mirrored; `fallback` when
// shorter than 1e-20.
vlx::VectorT<double, 3> core_direction(const Vector& v, const vlx::VectorT<double, 3>& fallback) {
  const double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (!(len >= 1e-20)) return fallback;
  return {{v.x / len, v.y / len, -v.z / len}};
}

int32_t advection_scheme(Int32 choice) {
  return choice == kAdvectionMacCormack ? 1 : (choice == kAdvectionAlternative ? 2 : 0);
}

// The curve of a curve parameter with its tables rebuilt; false when the
// parameter holds no curve value.
bool read_curve(const BaseContainer& bc, Int32 id, vlx::RationalSpline& out) {
  const auto* v = static_cast<const BiasedSplineData*>(bc.GetCustomDataType(id, kBiasedSplineTypeId));
  if (!v) return false;
  out = v->curve;
  out.update();
  return true;
}

// A host time as an exact fraction: its own when numerator and denominator
// are whole numbers, else the nearest binary fraction of its seconds.
vlx::Rational rational_of(const BaseTime& t) {
  const double n = t.GetNumerator(), d = t.GetDenominator();
  if (n == std::trunc(n) && d == std::trunc(d) && d != 0.0 && std::fabs(n) < 9e15 && std::fabs(d) < 9e15)
    return vlx::Rational(int64_t(n), int64_t(d));
  return vlx::Rational::from_double(t.Get());
}

vlx::FrameTime frame_time_of(const BaseTime& t, Int32 fps) {
  return vlx::make_frame_time(rational_of(t), vlx::Rational(fps, 1));
}

double rate_of(const vlx::FrameTime& t) { return t.rate.den != 0 ? double(t.rate.num) / double(t.rate.den) : 0.0; }

}  // namespace

C4DFluidContainer::C4DFluidContainer()
    : icon_(BaseBitmap::Alloc()), liveness_(std::make_shared<C4DFluidContainer*>(this)) {
  redraw_slot_ = vlx::make_queued_slot<>([] { EventAdd(); });
  // The slot may be called from a simulation thread and run on the main
  // thread after the container has gone (a cloned document freed at the
  // end of a batch run): it holds the container only weakly.
  std::weak_ptr<C4DFluidContainer*> token = liveness_;
  cache_state_slot_ = vlx::make_queued_slot<>([token] {
    if (std::shared_ptr<C4DFluidContainer*> self = token.lock()) (*self)->update_cache_state();
  });
}

C4DFluidContainer::~C4DFluidContainer() {
  liveness_.reset();
  vlx::purge_field_pools();
}

BaseContainer* C4DFluidContainer::data() { return Get() ? Get()->GetDataInstance() : nullptr; }

BaseDocument* C4DFluidContainer::document() {
  BaseDocument* doc = Get() ? Get()->GetDocument() : nullptr;
  return doc ? doc : GetActiveDocument();
}

Bool C4DFluidContainer::Init(GeListNode* node) {
  icon_->Init(GeGetPluginPath() + Filename("res/icon_container.png"));
  BaseDocument* doc = node ? node->GetDocument() : nullptr;
  if (!doc) doc = GetActiveDocument();
  if (doc && !find_volume_renderer(doc)) {
    if (RenderData* rd = doc->GetActiveRenderData()) {
      if (BaseVideoPost* vp = BaseVideoPost::Alloc(kVolumeRendererId)) rd->InsertVideoPost(vp);
    }
  }
  set_parameter_defaults();
  hand_over_preview_display();
  return true;
}

Bool C4DFluidContainer::CopyTo(NodeData* dest, const GeListNode*, GeListNode* dnode, COPYFLAGS, AliasTrans*) const {
  if (!dest || !dnode || dnode->GetType() != kFluidContainerId) {
    vlx::log_message("CopyTo with unexpected node type", vlx::LogLevel::Error);
    return false;
  }
  static_cast<C4DFluidContainer*>(dest)->clone_stamp_ = clone_stamp_;
  return true;
}

void C4DFluidContainer::GetBubbleHelp(GeListNode*, maxon::String& str) {
  str = serves_as_proxy() ? String("Allows old 3rd party renderers to render Pyrexa volumes") : GeLoadString(10001);
}

// --- Handles and extent ------------------------------------------------------

void C4DFluidContainer::GetDimension(BaseObject* op, Vector* mp, Vector* rad) {
  const BaseContainer* bc = op ? op->GetDataInstance() : nullptr;
  if (!bc) return;
  *mp = bc->GetVector(kFcOffset, Vector());
  *rad = bc->GetVector(kFcSize, Vector()) * 0.5;
}

Int32 C4DFluidContainer::GetHandleCount(BaseObject*) { return serves_as_proxy() ? 0 : 3; }

void C4DFluidContainer::GetHandle(BaseObject* op, Int32 i, HandleInfo& info) {
  const BaseContainer* bc = op ? op->GetDataInstance() : nullptr;
  info.position = Vector();
  if (!bc) return;
  const Vector s = bc->GetVector(kFcSize, Vector());
  switch (i) {
    case 0: info.position = Vector(s.x * 0.5, 0.0, 0.0); break;
    case 1: info.position = Vector(0.0, s.y * 0.5, 0.0); break;
    case 2: info.position = Vector(0.0, 0.0, s.z * 0.5); break;
    // Nothing may throw back into the host.
    default: vlx::log_message("Invalid handle index received from C4D: " + std::to_string(i), vlx::LogLevel::Error); break;
  }
}

void C4DFluidContainer::SetHandle(BaseObject* op, Int32 i, Vector p, const HandleInfo&) {
  BaseContainer* bc = op ? op->GetDataInstance() : nullptr;
  if (!bc || i < 0 || i > 2) return;
  Vector s = bc->GetVector(kFcSize, Vector());
  const double along = i == 0 ? p.x : (i == 1 ? p.y : p.z);
  // Negative or not a number: size 0.
  const double size = double(float(2.0 * along > 0.0 ? 2.0 * along : 0.0));
  (i == 0 ? s.x : (i == 1 ? s.y : s.z)) = size;
  bc->SetVector(kFcSize, s);
}

// --- Core view ---------------------------------------------------------------

double C4DFluidContainer::voxel_size() {
  const BaseContainer* bc = data();
  return bc ? read_widened_param(*bc, kFcVoxelSize, 0.0) * 0.01 : 0.0;
}

vlx::Transform3x4d C4DFluidContainer::update_transform() {
  auto* op = dynamic_cast<BaseObject*>(Get());
  const Matrix m = op ? op->GetMg() : Matrix();
  return {100.0 * m.v1.x,  100.0 * m.v1.y,  100.0 * m.v1.z,  100.0 * m.v2.x, 100.0 * m.v2.y, 100.0 * m.v2.z,
          -100.0 * m.v3.x, -100.0 * m.v3.y, -100.0 * m.v3.z, m.off.x,        m.off.y,        m.off.z};
}

void C4DFluidContainer::container_bounds(vlx::AABBoxT<int, 3>& out, double voxel) {
  const BaseContainer* bc = data();
  if (!bc) {
    out = vlx::AABBoxT<int, 3>();
    return;
  }
  const Vector s = bc->GetVector(kFcSize, Vector(200.0, 200.0, 200.0));
  const Vector c = bc->GetVector(kFcOffset, Vector());
  out =
      vlx::voxel_bounds_of_box({{0.01 * c.x, 0.01 * c.y, -0.01 * c.z}}, {{s.x * 0.01, s.y * 0.01, s.z * 0.01}}, voxel);
  if (out.empty()) return;
  for (int a = 0; a < 3; ++a) {
    out.min[a] = std::clamp(out.min[a], -kMaxGridIndex, kMaxGridIndex);
    out.max[a] = std::clamp(out.max[a], -kMaxGridIndex, kMaxGridIndex);
  }
}

vlx::Transform3x4f C4DFluidContainer::axis_scales() {
  return {0.01f, 0.f, 0.f, 0.f, 0.01f, 0.f, 0.f, 0.f, -0.01f, 0.f, 0.f, 0.f};
}

void C4DFluidContainer::cached_channels(std::set<std::string>& simulated, std::set<std::string>& cached, bool) {
  simulated.clear();
  cached.clear();
  const BaseContainer* bc = data();
  if (!bc) return;
  struct Row {
    Int32 simulate;
    Int32 cache;
    bool cache_default;
    const std::string& name;
  };
  for (const Row& r : {Row{kFcSimulateDensity, kFcCacheDensity, true, vlx::kDensityChannel},
                       Row{kFcSimulateTemperature, kFcCacheTemperature, true, vlx::kTemperatureChannel},
                       Row{kFcSimulateFuel, kFcCacheFuel, false, vlx::kFuelChannel},
                       Row{kFcSimulateBurn, kFcCacheBurn, true, vlx::kBurnChannel}}) {
    if (!bc->GetBool(r.simulate, true)) continue;
    simulated.insert(r.name);
    if (bc->GetBool(r.cache, r.cache_default)) cached.insert(r.name);
  }
  if (bc->GetBool(kFcCacheVelocity, true))
    cached.insert({vlx::kVelocityUChannel, vlx::kVelocityVChannel, vlx::kVelocityWChannel});
  if (bc->GetBool(kFcCacheSolid, true)) cached.insert(vlx::kSolidChannel);
}

void C4DFluidContainer::prepare_upres(vlx::SimulationParameters& record) {
  const BaseContainer* bc = data();
  if (!bc) return;
  BaseDocument* doc = document();
  const Int32 mode = bc->GetInt32(kFcTimeRange, kTimeRangePreview);
  BaseTime start(0.0, 1.0), end(0.0, 1.0);
  if (mode == kTimeRangeCustom) {
    start = bc->GetTime(kFcCustomRangeStart, BaseTime(0.0, 1.0));
    end = bc->GetTime(kFcCustomRangeEnd, BaseTime(3.0, 1.0));
  } else if (doc && mode == kTimeRangeDocument) {
    start = doc->GetMinTime();
    end = doc->GetMaxTime();
  } else if (doc && mode == kTimeRangePreview) {
    start = doc->GetLoopMinTime();
    end = doc->GetLoopMaxTime();
  }
  const Int32 fps = doc ? doc->GetFps() : 30;
  record.start_frame = frame_time_of(start, fps);
  record.current_frame = record.start_frame;
  record.resume_frame = record.start_frame;
  record.end_frame = frame_time_of(end, fps);
  // Adaptive container, voxel size, up-resolution factor, departure-point
  // caches and the initial state's switches.
  read_record_parameters(*bc, Reader::kUpres, 0.0, record);
  record.initial_state_file = bc->GetFilename(kFcInitialStateFile).GetUtf8();
  record.cache_codec = kRunFrameCodec;
  record.container_name = Get() ? Get()->GetName().GetUtf8() : std::string();
  // A run on a wrong voxel size would write a cache that does not match its
  // source: the start is refused.
  if (!record.check_upres_source()) {
    vlx::log_message("Failed to prepare upres", vlx::LogLevel::Error);
    throw vlx::Exception("Failed to prepare upres", VLX_SOURCE_FILE, __LINE__, "Exception");
  }
}

void C4DFluidContainer::fill_sim_parameters(const vlx::SimulationParameters& current,
                                            vlx::SimulationParameters& record) {
  const BaseContainer* bcp = data();
  if (!bcp) return;
  const BaseContainer& bc = *bcp;
  // The record may be `current` itself: what is read of it is read first.
  const double time_origin = current.time + current.frame_elapsed;
  const vlx::FrameTime start = current.start_frame;

  vlx::AABBoxT<int, 3> box;
  container_bounds(box, record.voxel_size);
  record.container_bounds = box;

  // The settings of the table (fluid_container_params.h); F is the frame
  // rate of the run's start.
  const double F = rate_of(start);
  read_record_parameters(bc, Reader::kRun, F, record);

  record.velocity_advection = advection_scheme(bc.GetInt32(kFcVelocityAdvection, 0));
  record.channel_advection = advection_scheme(bc.GetInt32(kFcChannelAdvection, 0));
  record.advection_tracer = bc.GetBool(kFcAdaptiveTracer, false) ? 2 : 1;
  record.advection_interpolation = bc.GetBool(kFcCubicInterpolation, false) ? 1 : 0;
  // Core order -x, +x, -y, +y, -z, +z; the host's z sides swap with the
  // mirrored z axis. A switched-on side is closed.
  const Int32 sides[6] = {kFcClosedSideNegX, kFcClosedSidePosX, kFcClosedSideNegY,
                          kFcClosedSidePosY, kFcClosedSidePosZ, kFcClosedSideNegZ};
  for (int i = 0; i < 6; ++i) record.open_sides[i] = bc.GetBool(sides[i], false) ? 0 : 1;
  record.wind_direction =
      core_direction(bc.GetVector(kFcInitialVelocityDirection, Vector(1.0, 0.0, 0.0)), {{1.0, 0.0, 0.0}});
  record.vorticity_mask_channel = channel_name_for_id(bc.GetInt32(kFcVorticityMaskChannel, 0));
  read_curve(bc, kFcVorticityMaskCurve, record.vorticity_mask_curve);
  record.curl_noise_mask_channel = channel_name_for_id(bc.GetInt32(kFcTurbulenceMaskChannel, 0));
  read_curve(bc, kFcTurbulenceMaskCurve, record.curl_noise_mask_curve);

  // Turbulence: the scales span the octaves, the smallest at least a voxel.
  const BaseTime period = bc.GetTime(kFcTurbulencePeriod, BaseTime(1.0, 1.0));
  const double T = seconds(period);
  vlx::set_turbulence(record, read_widened_param(bc, kFcTurbulenceIntensity, 0.0) * 0.01,
                      read_widened_param(bc, kFcTurbulenceScaleFirst, 0.0) * 0.01,
                      read_widened_param(bc, kFcTurbulenceScaleSecond, 0.0) * 0.01, T);
  record.curl_noise_time = float(time_origin);
  const double start_seconds =
      F > 0.0 ? (double(start.frame) +
                 (start.fraction.den != 0 ? double(start.fraction.num) / double(start.fraction.den) : 0.0)) /
                    F
              : 0.0;
  record.curl_noise_phase =
      float((double(record.curl_noise_time) - start_seconds) * double(record.curl_noise_frequency));

  // Channels: directions, couplings, curves and the burn's loss mode (the
  // other channel settings come from the table).
  const vlx::VectorT<double, 3> none{{0.0, 0.0, 0.0}};
  record.channel_parameters[vlx::kTemperatureChannel].buoyancy_direction =
      core_direction(bc.GetVector(kFcTemperatureBuoyancyDirection, Vector(0.0, 1.0, 0.0)), none);
  record.channel_parameters[vlx::kDensityChannel].buoyancy_direction =
      core_direction(bc.GetVector(kFcDensityBuoyancyDirection, Vector(0.0, -1.0, 0.0)), none);
  {
    vlx::ChannelParameters& f = record.channel_parameters[vlx::kFuelChannel];
    f.dissipation_mode = 0;
    f.couplings = {
        {vlx::kBurnChannel, {1.0, false}},
        {vlx::kDivergenceChannel, {std::max(read_widened_param(bc, kFcFuelToDivergence, 1.0), 0.0), true}},
        {vlx::kTemperatureChannel, {std::max(read_widened_param(bc, kFcFuelToTemperature, 1.0), 0.0), false}},
        {vlx::kDensityChannel, {std::max(read_widened_param(bc, kFcFuelToDensity, 1.0), 0.0), true}}};
    f.curve_channel = channel_name_for_id(bc.GetInt32(kFcFuelCurveChannel, 0));
    read_curve(bc, kFcFuelCurve, f.curve);
  }
  {
    vlx::ChannelParameters& u = record.channel_parameters[vlx::kBurnChannel];
    const bool linear = bc.GetInt32(kFcBurnLossMode, kBurnLossLinear) == kBurnLossLinear;
    u.dissipation = linear ? positive_or_zero(read_widened_param(bc, kFcBurnLinearLoss, 0.0))
                           : clamp(read_widened_param(bc, kFcBurnLoss, 0.0), 0.0, 0.999999);
    u.dissipation_mode = linear ? 0 : 1;
  }
}

std::string C4DFluidContainer::cache_dir(bool create, bool use_alternate_base) {
  BaseContainer* bc = data();
  GeData* d = bc ? bc->GetDataPointer(kFcCacheList) : nullptr;
  auto* value = d ? static_cast<CacheList*>(d->GetCustomDataType(kCacheListTypeId)) : nullptr;
  if (!value) {
    vlx::log_message("No cache list data on " + (Get() ? Get()->GetName().GetUtf8() : std::string()), vlx::LogLevel::Error);
    return std::string();
  }
  return value->getCacheDir(Get() ? Get()->GetDocument() : nullptr, create, use_alternate_base);
}

std::string C4DFluidContainer::cache_dir_from_value() {
  const BaseContainer* bc = data();
  const auto* value =
      bc ? static_cast<const CacheList*>(bc->GetCustomDataType(kFcCacheList, kCacheListTypeId)) : nullptr;
  if (!value) {
    vlx::log_message("No cache list data on " + (Get() ? Get()->GetName().GetUtf8() : std::string()), vlx::LogLevel::Error);
    return std::string();
  }
  if (value->basePath.empty() && value->cacheName.empty()) return std::string();
  return (fs::path(value->basePath) / value->cacheName).string();
}

void C4DFluidContainer::bind_cache(std::shared_ptr<vlx::SimulationCache> c) {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  cache_ = std::move(c);
}

std::shared_ptr<vlx::SimulationCache> C4DFluidContainer::bound_cache() {
  std::lock_guard<std::mutex> lock(cache_mutex_);
  return cache_;
}

std::shared_ptr<vlx::SimulationCache> C4DFluidContainer::get_cache(bool create) {
  // One resolution and rebinding at a time: the binding is read from the
  // simulation, drawing and render threads.
  std::lock_guard<std::mutex> lock(cache_mutex_);
  std::string dir = cache_dir(create, false);
  if (dir.empty() && create) return cache_;
  if (dir.empty()) {
    dir = cache_dir(false, true);
    // Only the host that renders for others (application type 4) goes on to
    // the value's own folder.
    if (dir.empty() && GeGetVersionType() != VERSIONTYPE::TEAMRENDER_CLIENT) return cache_;
  }
  if (dir.empty()) dir = cache_dir_from_value();
  if (dir.empty()) return cache_;
  if (!cache_ || !vlx::CacheHive::same_directory(dir, cache_.get())) cache_ = vlx::CacheHive::instance()->get(dir);
  if (cache_ && cache_->get_codec() != kRunFrameCodec) cache_->set_codec(kRunFrameCodec);
  return cache_;
}

void C4DFluidContainer::set_cache_dir(const std::string& folder, const std::string& name) {
  BaseContainer* bc = data();
  const auto* value =
      bc ? static_cast<const CacheList*>(bc->GetCustomDataType(kFcCacheList, kCacheListTypeId)) : nullptr;
  if (!value) {
    vlx::log_message("No cache list data on " + (Get() ? Get()->GetName().GetUtf8() : std::string()), vlx::LogLevel::Error);
    return;
  }
  CacheList copy = *value;
  copy.setCacheDir(Get() ? Get()->GetDocument() : nullptr, (fs::path(folder) / name).string());
  bc->SetData(kFcCacheList, GeData(kCacheListTypeId, copy));
}

void C4DFluidContainer::autosave_project() {
  BaseContainer* world = GetWorldContainerInstance();
  const BaseContainer* prefs = world ? world->GetContainerInstance(kPrefsId) : nullptr;
  if (prefs && !prefs->GetBool(1001, true)) return;
  const std::string dir = cache_dir(true, false);
  if (dir.empty()) {
    vlx::log_message("Failed to get cache dir to autosave project file", vlx::LogLevel::Error);
    return;
  }
  const std::string path = (fs::path(dir) / kAutosaveFile).string();
  if (const int error = clear_for_host_save(dir, kAutosaveFile)) {
    vlx::log_message("Refused to autosave the project to " + quoted_path(path) + ": " +
                         (error == EISDIR ? std::string("a folder stands at its name") : std::strerror(error)),
                     vlx::LogLevel::Error);
    return;
  }
  vlx::log_message("saving project to " + quoted_path(path), vlx::LogLevel::Info);
  SaveDocument(document(), Filename(String::FromUtf8(path)), SAVEDOCUMENTFLAGS(12), 1001026);
}

void C4DFluidContainer::show_error(const std::string& caption, const std::string& message) {
  vlx::show_message(caption, message);
}

void C4DFluidContainer::update_status_text() {
  BaseContainer* bc = data();
  if (!bc) return;
  vlx::AABBoxT<int, 3> box;
  container_bounds(box, voxel_size());
  int64_t extent[3];
  bool clamped = false;
  for (int a = 0; a < 3; ++a) {
    extent[a] = (box.empty() ? 0 : int64_t(box.max[a]) - int64_t(box.min[a]) + 1) + 2;
    clamped = clamped || (!box.empty() && (box.min[a] <= -kMaxGridIndex || box.max[a] >= kMaxGridIndex));
  }
  // A box that reached the corner limit is larger than its numbers say.
  if (clamped || !grid_shown(extent)) {
    bc->SetString(kFcStatusText, String::FromUtf8(kGridTooLarge));
    return;
  }
  const int dims[3] = {int(extent[0]), int(extent[1]), int(extent[2])};

  std::set<std::string> simulated, cached;
  cached_channels(simulated, cached, false);
  bool solids = false;
  if (BaseDocument* doc = Get() ? Get()->GetDocument() : nullptr) {
    std::vector<BaseTag*> tags;
    collect_volume_tags(doc, tags);
    solids = any_solid_tag(tags);
  }
  const bool uncached = bc->GetBool(kFcUncachedAdvection, false);
  uint64_t unused = 0, frame_bytes = 0, upres_frame_bytes = 0;
  const uint64_t gpu =
      vlx::estimate_workspace_memory(dims[0], dims[1], dims[2], simulated, {}, true, true, solids, false, unused);
  const uint64_t cpu = vlx::estimate_workspace_memory(dims[0], dims[1], dims[2], simulated, cached, uncached, false,
                                                      solids, false, frame_bytes);
  std::set<std::string> up_simulated, up_cached;
  cached_channels(up_simulated, up_cached, true);
  // The up-resolution grid: the factor truncated to an integer, in double,
  // as it may be any number.
  const double factor = std::trunc(double(float(bc->GetFloat(kFcUpresFactor, 2.0))));
  int64_t up_extent[3];
  bool upres_shown = std::isfinite(factor);
  for (int a = 0; a < 3 && upres_shown; ++a) {
    const double d = double(dims[a]) * factor;
    upres_shown = d >= -2147483647.0 && d <= 2147483647.0;
    up_extent[a] = upres_shown ? int64_t(d) : 0;
  }
  upres_shown = upres_shown && grid_shown(up_extent);
  uint64_t upres = 0;
  if (upres_shown)
    upres = vlx::estimate_workspace_memory(int(up_extent[0]), int(up_extent[1]), int(up_extent[2]), up_simulated,
                                           up_cached, uncached, false, solids, true, upres_frame_bytes);

  auto bytes = [](uint64_t n) { return vlx::format_byte_size(n, "B", 1); };
  const std::string upres_text = upres_shown ? bytes(upres) : std::string(kUpresTooLarge);
  const std::string upres_frame_text = upres_shown ? bytes(upres_frame_bytes) : std::string(kUpresTooLarge);
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << dims[0] << "x" << dims[1] << "x" << dims[2] << ", " << std::fixed << std::setprecision(1)
     << double(dims[0]) * double(dims[1]) * double(dims[2]) / 1e6 << "MV - CPU " << bytes(cpu) << " GPU " << bytes(gpu)
     << " UpRes " << upres_text << " - Cache/F: " << bytes(frame_bytes) << " UpRes " << upres_frame_text;
  bc->SetString(kFcStatusText, String::FromUtf8(os.str()));
}

void C4DFluidContainer::update_cache_state() {
  BaseContainer* bc = data();
  if (!bc) return;
  const auto* value = static_cast<const CacheList*>(bc->GetCustomDataType(kFcCacheList, kCacheListTypeId));
  std::string shown;
  if (value) {
    // Stored again as a value of its own, so that the panel shows it anew.
    CacheList fresh;
    fresh.basePath = value->basePath;
    fresh.alternateBasePath = value->alternateBasePath;
    fresh.cacheName = value->cacheName;
    bc->SetData(kFcCacheList, GeData(kCacheListTypeId, fresh));
    shown = cache_list_folder(fresh);
  }
  const std::shared_ptr<vlx::SimulationCache> c = get_cache(false);
  bc->SetBool(kFcCacheLocked, c && c->is_cache_locked());
  if (value) bc->SetString(kFcCachePathText, String::FromUtf8(shown));
}

Bool register_fluid_container() {
  String name;
  if (!registration_name(10000, kFluidContainerId, name)) return true;
  std::unique_ptr<BaseBitmap> bmp = load_plugin_icon("icon_container.png");
  return RegisterObjectPlugin(kFluidContainerId, name, 32800, C4DFluidContainer::Alloc, String("Ovolume"), bmp.get(),
                              0);
}

C4DFluidContainer* fluid_container_of(BaseList2D* object) {
  return object && object->GetType() == kFluidContainerId ? object->GetNodeData<C4DFluidContainer>() : nullptr;
}

BaseList2D* container_object(C4DFluidContainer& container) { return container.Get(); }

vlx::FluidContainer& core_view(C4DFluidContainer& container) { return container; }

ContainerPreview& container_preview(C4DFluidContainer& container) { return container.preview(); }

void update_container_status_text(C4DFluidContainer& container) { container.update_status_text(); }

bool serves_as_proxy(C4DFluidContainer& container) { return container.serves_as_proxy(); }

std::string container_cache_dir(C4DFluidContainer& container) { return container.cache_dir(false, false); }

ContainerFrame container_frame_at_time(C4DFluidContainer& container, BaseDocument* doc) {
  return container.frame_at_time(doc);
}
