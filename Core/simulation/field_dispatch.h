#pragma once
// Field-holder forms of the field operations that the velocity field, the
// projection and the pipeline use, gathered from the files of their
// families. Each runs on the calling thread's device: the device form on a
// GPU thread (a CUDA error goes to the common recovery handler, after which
// the CPU form completes the call), the CPU form otherwise.
//   Core/math/mfield_arithmetic.h    infnorm, sum, clamp, add, scal, axpy and
//                                    the max/min family
//   Core/math/mfield_blur.h          box_blur3D
//   active_box.h                     find_active_box, advection_buffer
//   channel_inside_solid.h           set_channel_inside_solid
//   face_force_operators.h           add_center_to_mac and the face forces
//   vorticity_operators.h            the velocity curl, confinement
//   noise_force_operators.h          noise vectors, curl noise
#include "Core/math/aabbox.h"
#include "Core/math/field.h"
#include "Core/math/mfield.h"
#include "Core/math/mfield_arithmetic.h"
#include "Core/math/mfield_blur.h"
#include "Core/math/vector.h"
#include "Core/simulation/active_box.h"
#include "Core/simulation/channel_inside_solid.h"
#include "Core/simulation/face_force_operators.h"
#include "Core/simulation/noise_force_operators.h"
#include "Core/simulation/vorticity_operators.h"

namespace vlx {

class RationalSpline;
class WaveletNoise;
struct CurlNoiseSettings;

}  // namespace vlx
