#pragma once
// The element the sequence cache holds for one frame of a cache directory.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Core/io/field_set.h"
#include "Core/io/sequence_cache.h"
#include "Core/io/simulation_cache_frame.h"

namespace vlx {

// Fetches a frame file that cannot be read locally and names a local copy.
class RenderServerLink {
 public:
  virtual ~RenderServerLink() = default;
  virtual bool request_frame_file(const std::string& path, std::string& local_path) = 0;
};

class CacheFrameGuard : public seqcache::Element, public FieldSet {
 public:
  CacheFrameGuard(int frame, const std::string& path, uint32_t codec, std::shared_ptr<RenderServerLink> render_server);
  // The element of a frame file made already (SimulationCache::frame_file).
  CacheFrameGuard(int frame, std::shared_ptr<SimulationCacheFrame> file, std::shared_ptr<RenderServerLink> render_server);
  ~CacheFrameGuard() override = default;

  void load() override;
  void store() override;
  bool is_stored() override;
  size_t memory_size() override;

  MField field(const std::string& name) override;
  double voxel_size() override;
  AABBoxT<int, 3> voxel_bounds() override;
  double time() override;
  double frame_duration() override;
  FrameTime frame_time() override;

  bool is_loaded() const;
  bool has_channel(const std::string& name) const;
  std::vector<std::string> channel_names() const;
  void channel_range(const std::string& name, float& min_value, float& max_value);

  std::shared_ptr<SimulationCacheFrame> cache_frame;
  std::shared_ptr<RenderServerLink> render_server;
  // Called before each store of the frame; what it raises fails the store,
  // and the frame is let go unwritten.
  std::function<void()> before_store;
};

// Smallest and largest value of a field, on the calling thread's device.
float field_min(const MField& field);
float field_max(const MField& field);

}  // namespace vlx
