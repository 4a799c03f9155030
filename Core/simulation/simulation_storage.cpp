// Frame storage and the resume state: every frame step ends with one cache
// frame filled by the persistent modules, the clean-up writes the state to
// continue from, and the start-up loads a state back into the modules.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

#include "Core/io/binary_container_file.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/io/simulation_cache.h"
#include "Core/io/simulation_cache_frame.h"
#include "Core/simulation/channel_names.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"
#include "Core/util/string_util.h"

namespace vlx {
namespace {

// Codec of frames written directly (low-memory mode).
constexpr uint32_t kDirectCodec = 3;

double now_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Voxel indices scaled by the voxel size, no translation.
void voxel_transform(double s, double out[12]) {
  const double t[12] = {s, 0, 0, 0, s, 0, 0, 0, s, 0, 0, 0};
  std::copy(t, t + 12, out);
}

// The grid dimensions of a channel on a cell box: face grids have one more
// cell along their axis.
VectorT<int, 3> channel_dims(const std::string& name, const AABBoxT<int, 3>& box) {
  VectorT<int, 3> d = box_dims(box);
  if (name == kVelocityUChannel) d[0] += 1;
  if (name == kVelocityVChannel) d[1] += 1;
  if (name == kVelocityWChannel) d[2] += 1;
  return d;
}

}  // namespace

void SimulationPipelineManager::store_frame() {
  std::shared_ptr<SimulationCacheFrame> frame;
  store_simulation_frame(nullptr, frame, nullptr);
}

void SimulationPipelineManager::store_simulation_frame(const SimulationParameters* given,
                                                       std::shared_ptr<SimulationCacheFrame>& frame,
                                                       const std::atomic<bool>* abort) {
  const SimulationParameters& P = given ? *given : params;
  const int number = int(P.current_frame.frame);
  try {
    bool direct = P.low_memory;
    seqcache::EntryHandle entry;
    if (!frame && !direct && P.cache) {
      try {
        entry = P.cache->sequence.put(number, [this] { return bool(abort_requested); });
      } catch (const std::exception& e) {
        // A stop while the cache is full, or frames the cache cannot store:
        // this frame is written here instead, so that no simulated frame is
        // lost.
        log_message("Sequence cache refused frame " + std::to_string(number) + " (" + e.what() +
                        "), writing it directly",
                    LogLevel::Warning);
        direct = true;
      }
      if (entry) {
        const std::shared_ptr<CacheFrameGuard> guard = entry.get<CacheFrameGuard>();
        if (guard && guard->cache_frame) {
          // A frame number the cache already holds comes back with its old
          // channels: they would stay in the new frame and widen its box.
          guard->cache_frame->reset();
          frame = guard->cache_frame;
        }
      }
    }
    if (!frame && direct && P.cache) {
      frame = P.cache->frame_file(number, kDirectCodec);
      frame->reset();
    }
    if (frame && direct) frame->copy_on_add = false;
    if (!frame) {
      log_message("Failed to store simulation frame " + std::to_string(number), LogLevel::Error);
      return;
    }

    // A frame for the cache takes the live grids and is encoded once every
    // channel is in, inside this thread's parallel loops: the writer then
    // only writes bytes, and a frame waiting for it holds its records, not
    // copies of the grids. Every way out of here detaches it first.
    struct Detach {
      SimulationCacheFrame* frame;
      ~Detach() {
        if (!frame) return;
        try {
          frame->encode_channels();
        } catch (const std::exception& e) {
          log_message(std::string("Failed to encode simulation frame: ") + e.what(), LogLevel::Error);
        }
      }
    } detach{!direct && entry ? frame.get() : nullptr};
    if (detach.frame) frame->copy_on_add = false;

    const double t0 = now_seconds();
    for (const auto& m : persistent_modules) {
      if (abort && abort->load()) return;
      m->save(frame.get(), P);
    }
    if (solid_field.has_data() && P.cached_channels.count(kSolidChannel)) {
      double transform[12];
      voxel_transform(P.voxel_size, transform);
      frame->add_channel(solid_field, kSolidChannel, P.voxel_bounds.min, transform);
    }
    // At the rate of one frame per frame duration, the time in frames is
    // the frame count exactly.
    const Rational& d = P.exact_frame_duration;
    frame->sim_time = make_frame_time(P.exact_time, d.num > 0 && d.den > 0 ? Rational(d.den, d.num) : Rational(0, 1));
    frame->scene_frame = P.current_frame;

    if (direct) {
      std::atomic<uint8_t> stop{uint8_t(abort && abort->load() ? 1 : 0)};
      const int64_t bytes = frame->write(&stop);
      if (bytes == 0) {
        log_message("IOW: Failed to write file " + quote_path(frame->file_path()), LogLevel::Error);
      } else {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << "wrote frame " << frame->scene_frame.frame << "(" << format_byte_size(uint64_t(bytes), "B", 2) << ") in "
           << (now_seconds() - t0);
        log_message(os.str(), LogLevel::Info);
      }
    }
    if (detach.frame) {
      detach.frame = nullptr;
      frame->encode_channels();  // before the writer may take the frame
    }
    entry.release();
    // The frame in hand goes into the folder the run holds, whatever its
    // name leads to now. A run's frame (not the resume state) then checks
    // the name: once another folder stands under it, the run ends here
    // with the cause, after this frame, so that the held folder keeps an
    // unbroken run of frames up to the stop.
    if (!given && P.cache) P.cache->check_bound_folder();
  } catch (const CUDAException&) {
    log_message("CUDA exception during store", LogLevel::Error);
    throw;
  }
}

void SimulationPipelineManager::store_last_state() {
  if (remaining_substeps > 0) {
    log_message("NOT storing simulation state - remaining steps > 0", LogLevel::Error);
    return;
  }
  SimulationParameters copy = params;
  for (const std::string& name : {kSolidChannel, kVelocityUChannel, kVelocityVChannel, kVelocityWChannel})
    copy.cached_channels.insert(name);
  if (!copy.cache) {
    log_message("Failed to store simulation state: no cache directory", LogLevel::Error);
    return;
  }
  // Kept in the run's folder, never written through a link put in its
  // place.
  auto frame = copy.cache->kept_frame_file(kLastStateFileName, uint32_t(copy.cache->get_codec()));
  const std::string& path = frame->file_path();
  // The run stands at a frame boundary here: the state is stored whole, even
  // after a stop (whose abort request would otherwise leave it unwritten).
  // It is written from the live grids before anything changes them.
  frame->copy_on_add = false;
  store_simulation_frame(&copy, frame, nullptr);
  if (frame->is_valid() && !frame->is_stored() && frame->write(nullptr) == 0)
    log_message("IOW: Failed to write file " + quote_path(path), LogLevel::Error);
  frame.reset();
}

void SimulationPipelineManager::load_state_from_frame(const std::shared_ptr<SimulationCacheFrame>& frame) {
  reset();
  CacheFrameGuard guard(int(frame->frame_time().frame), frame->file_path(), frame->frame_codec(), nullptr);
  guard.cache_frame = frame;
  const AABBoxT<int, 3> box = guard.voxel_bounds();
  const VectorT<int, 3> n = box_dims(box);
  if (box.empty() || std::min({n[0], n[1], n[2]}) < 3) {
    log_message("Failed to load state from sim frame: Invalid grid size", LogLevel::Error);
    return;
  }
  Rational seconds{0, 1}, duration{0, 1};
  if (frame_time_seconds(frame->sim_time, seconds, duration))
    params.set_time(seconds, duration);
  else
    params.set_time(Rational::from_double(guard.time()), Rational::from_double(guard.frame_duration()));
  initialize_simulation();
  clear_work_fields();
  adapt_container(box);

  // The grid box may differ from the state's (a fixed container takes its
  // own box, and the container or the voxel size may have changed since):
  // every grid is brought into the grid box, its content kept at its world
  // voxel, before the modules take it.
  const AABBoxT<int, 3> grid = params.voxel_bounds;
  if (grid.empty() || !(grid == box)) {
    auto fitted = std::make_shared<SimulationCacheFrame>(std::string(), frame->frame_codec());
    fitted->copy_on_add = false;
    if (!grid.empty()) {
      double transform[12];
      voxel_transform(params.voxel_size, transform);
      const VectorT<int, 3> offset = grid.min - box.min;
      for (const std::string& name : frame->channel_names()) {
        MField source = frame->field(name);
        if (!source.has_data()) continue;
        MField moved;
        moved.copy_from(source);
        moved.resize_shifted(offset, channel_dims(name, grid), name == kSolidChannel ? 3.4028235e38f : 0.0f);
        fitted->add_channel(moved, name, grid.min, transform);
      }
    }
    fitted->sim_time = frame->sim_time;
    fitted->scene_frame = frame->scene_frame;
    guard.cache_frame = fitted;
  }
  for (const auto& m : persistent_modules) m->load(guard);
}

}  // namespace vlx
