/*
 * Blurs a field holder in place by handing both operands to whichever grid overload matches the
 * running side.
 */
#include "Core/math/mfield_blur.h"

#include "Core/math/convolution.h"
#include "Core/math/cuda_field.h"
#include "Core/math/mfield_dispatch.h"

namespace vlx {

void box_blur3D(MField& field, MField& tmp, double radius) {
  if (!field.has_data() || !tmp.has_data()) return;
  // The lambda parameter types pick the grid overloads, so these calls cannot recurse into this
  // function.
  dispatch_fields([&](CUDAField& f, CUDAField& t) { box_blur3D(f, t, radius); },
                  [&](FieldT<float>& f, FieldT<float>& t) { box_blur3D(f, t, radius); }, field, tmp);
}

}  // namespace vlx
