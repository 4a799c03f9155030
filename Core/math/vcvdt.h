#pragma once
// Signed distance of solids: the output record of the distance transform.
#include "Core/math/field.h"

namespace vlx {

// Where the solid distance transform writes its result: per voxel the signed
// (squared) distance to the closest solid surface in `sdf`, and in
// `primitive_ids` the element id of that closest surface sample as a signed
// 32-bit value (-1 where none was recorded), which indexes the solid
// velocity transforms. Both grids have the same dimensions.
struct SolidDistanceTarget {
  FieldT<float>* sdf = nullptr;
  FieldT<unsigned int>* primitive_ids = nullptr;
};

}  // namespace vlx
