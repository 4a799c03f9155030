#pragma once
// The box blur of a field holder (convolution.h on the CPU, cuda_field.h on
// the device), run on the calling thread's device.
#include "Core/math/mfield.h"

namespace vlx {

// Box blur of `radius` cells in place; tmp is scratch of field's dimensions.
void box_blur3D(MField& field, MField& tmp, double radius);

}  // namespace vlx
