/*
 * Backs one frame of the sequence cache with a frame file. Loading reads the file's index, falling
 * back to a copy fetched over the render server link if there is one; storing writes the frame
 * out. Load failures are logged and leave the guard unloaded, while store failures are thrown. The
 * queries go through is_loaded() and answer zero or empty values when the frame is missing or not
 * valid.
 */
#include "Core/io/cache_frame_guard.h"

#include "Core/math/cuda_field_kernels.h"
#include "Core/math/field_ops.h"
#include "Core/math/mfield_dispatch.h"
#include "Core/util/compute_device.h"
#include "Core/util/exception.h"
#include "Core/util/logger.h"

namespace vlx {

CacheFrameGuard::CacheFrameGuard(int f, const std::string& path, uint32_t codec,
                                 std::shared_ptr<RenderServerLink> link)
    : CacheFrameGuard(f, std::make_shared<SimulationCacheFrame>(path, codec), std::move(link)) {}

// The frame file is shared with the caller, not copied. `frame` is inherited, so it is set in the
// body and not in the initialiser list.
CacheFrameGuard::CacheFrameGuard(int f, std::shared_ptr<SimulationCacheFrame> file,
                                 std::shared_ptr<RenderServerLink> link)
    : cache_frame(std::move(file)), render_server(std::move(link)) {
  frame = f;
}

void CacheFrameGuard::load() {
  if (render_server) {
    bool ok = false;
    // An exception counts as a failed read here, so that the server is still asked for the file.
    try {
      ok = cache_frame->read_index();
    } catch (...) {
      ok = false;
    }
    if (ok) return;
    std::string local;
    if (!render_server->request_frame_file(cache_frame->file_path(), local)) {
      log_message("CacheFrameGuard::load(): render server request failed for " + quote_path(cache_frame->file_path()),
                  LogLevel::Error);
      return;
    }
    // The guard switches to a new frame on the local copy and keeps the codec; other holders of
    // the old frame still see the old one. The read below then loads it.
    cache_frame = std::make_shared<SimulationCacheFrame>(local, cache_frame->frame_codec());
  }
  // Nothing is passed on to the caller, who learns of a failed read from is_loaded().
  try {
    cache_frame->read_index();
  } catch (const std::exception& e) {
    log_message(std::string("Exception in CacheFrameGuard::load(): ") + e.what(), LogLevel::Error);
  }
}

void CacheFrameGuard::store() {
  // Without a frame there is nothing to write, which is no error; is_stored() answers true for the
  // same case.
  if (!cache_frame) return;
  if (before_store) {
    try {
      before_store();
    } catch (...) {
      // A frame that may not be written where it would go now is let go, so
      // that nothing writes it there later (its destructor included).
      cache_frame->reset();
      throw;
    }
  }
  // A result of 0 from write() is taken as failure.
  if (cache_frame->write(nullptr) == 0)
    throw Exception("Failed to write " + cache_frame->file_path(), __FILE__, __LINE__, "Exception");
}

bool CacheFrameGuard::is_stored() { return !cache_frame || cache_frame->is_stored(); }

size_t CacheFrameGuard::memory_size() { return is_loaded() ? size_t(cache_frame->memory_size()) : 0; }

bool CacheFrameGuard::is_loaded() const { return cache_frame && cache_frame->is_valid(); }

bool CacheFrameGuard::has_channel(const std::string& name) const {
  return is_loaded() && cache_frame->has_channel(name);
}

std::vector<std::string> CacheFrameGuard::channel_names() const {
  return is_loaded() ? cache_frame->channel_names() : std::vector<std::string>();
}

// Both bounds are set first, so a frame that is not loaded or a field without data gives 0 to 0,
// the same as a field of zeros. Otherwise the field is scanned once for each bound.
void CacheFrameGuard::channel_range(const std::string& name, float& min_value, float& max_value) {
  min_value = 0.0f;
  max_value = 0.0f;
  MField f = field(name);
  if (!f.has_data()) return;
  min_value = field_min(f);
  max_value = field_max(f);
}

MField CacheFrameGuard::field(const std::string& name) { return is_loaded() ? cache_frame->field(name) : MField(); }

double CacheFrameGuard::voxel_size() { return is_loaded() ? cache_frame->voxel_size() : 0.0; }

AABBoxT<int, 3> CacheFrameGuard::voxel_bounds() {
  return is_loaded() ? cache_frame->voxel_bounds() : AABBoxT<int, 3>();
}

double CacheFrameGuard::time() { return is_loaded() ? cache_frame->time() : 0.0; }

double CacheFrameGuard::frame_duration() { return is_loaded() ? cache_frame->frame_duration() : 0.0; }

FrameTime CacheFrameGuard::frame_time() { return is_loaded() ? cache_frame->frame_time() : FrameTime(); }

// The dispatched functions take mutable references, so they get a local MField in place of the
// const argument.
float field_min(const MField& field) {
  MField f = field;
  return dispatch_fields([](CUDAField& g) { return cuda_min(g); }, [](FieldT<float>& g) { return vlx::min(g); }, f);
}

float field_max(const MField& field) {
  MField f = field;
  return dispatch_fields([](CUDAField& g) { return cuda_max(g); }, [](FieldT<float>& g) { return vlx::max(g); }, f);
}

}  // namespace vlx
