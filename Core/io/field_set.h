#pragma once
// Looking fields up by channel name, with the grid geometry and time that go
// with them.
#include <string>

#include "Core/io/frame_time.h"
#include "Core/math/aabbox.h"
#include "Core/math/mfield.h"

namespace vlx {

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
