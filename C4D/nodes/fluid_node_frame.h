#pragma once
// What the two fluid node operators prepare once per node-graph
// calculation: the cache frame of the document's time, held read-locked
// until the calculation ends, the map from world positions (host units) to
// the frame's voxel coordinates, the world length of a voxel and the time
// span of a particle trace.
#include <map>
#include <memory>
#include <string>

#include "C4D/common/frame_grid.h"
#include "Core/io/cache_frame_guard.h"
#include "Core/io/sequence_cache.h"
#include "Core/math/field.h"
#include "Core/math/particle_trace.h"
#include "c4d.h"

class C4DFluidContainer;
namespace vlx {
class FluidContainer;
}

// The node graph's error code for a frame that the cache cannot give.
constexpr Int32 kNodeFrameError = 12;

class FluidNodeFrame {
 public:
  // Reads the container object from the input port `object_port`, checks
  // the document's volume renderer (a disabled one stops the nodes) and
  // the container, takes the cache frame of the calculation's document time
  // and computes the map, the voxel length and the time span. False (the
  // frame released) when any of it fails: the port problems are logged, a
  // missing container only when `log_missing_container`, a frame that the
  // cache cannot give is reported on the run.
  bool set_up(GvNode* node, Int32 object_port, GvRun* run, GvCalc* calc, bool log_missing_container);
  // Releases the frame and forgets the container object.
  void release();
  bool held() const { return bool(frame_handle); }

  // The voxel coordinates of a world position.
  vlx::VectorT<double, 3> to_voxel(const Vector& world) const;
  // The frame's grid of the channel (cached for the calculation); null when
  // the frame lacks it. A damaged channel raises vlx::Exception.
  std::shared_ptr<vlx::FieldT<float>> grid(const std::string& channel);
  // The three velocity grids with the trace's measure: voxels to metres per
  // second (scale) over the time span in voxel units (span). Grids that
  // are missing stay null; a time span or voxel length of 0 gives a span of
  // 0 and a scale of 0, so that traces give no displacement.
  vlx::particle_sampler velocity();

  // Inside the frame's inner box: on every axis at least 1 and below n - 1
  // (n the box's size), compared in the precision of T.
  template <class T>
  bool inside(T x, T y, T z) const {
    const T c[3] = {x, y, z};
    for (int a = 0; a < 3; ++a)
      if (!(c[a] >= T(1) && c[a] < T(grid_map.size[a] - 1))) return false;
    return true;
  }

  vlx::seqcache::EntryHandle frame_handle;
  std::shared_ptr<vlx::CacheFrameGuard> frame;
  BaseList2D* volume_object = nullptr;
  C4DFluidContainer* container = nullptr;
  FrameGrid grid_map;
  // Seconds: the calculation's time step times the container's time scale.
  double time_span = 0.0;

 private:
  std::map<std::string, std::shared_ptr<vlx::FieldT<float>>> grids_;
};
