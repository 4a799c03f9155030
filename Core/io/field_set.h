#pragma once
// Field lookup by channel name: the interface that the velocity field and
// the fluid channels, the pipeline manager, cache frames and their cache
// guards implement. It lives beside the frame cache, whose frames are field
// sets too.
#include <string>

#include "Core/io/frame_time.h"
#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"

namespace vlx {

// Looking fields up by channel name, with the grid geometry and time that go
// with them.
class FieldSet {
 public:
  virtual ~FieldSet() = default;
  // The field of that channel (sharing its storage), or an empty field.
  virtual MField field(const std::string& name) = 0;
  virtual double voxel_size() = 0;
  virtual AABBoxT<int, 3> voxel_bounds() = 0;
  virtual double time() = 0;
  virtual double frame_duration() = 0;
  virtual FrameTime frame_time() = 0;
};

}  // namespace vlx
