#pragma once
// The matrices of a host view for the drawport drawing.
#include "Core/math/matrix.h"
#include "c4d.h"

// The model-view and projection matrices of a host view for the drawport
// drawing, in the core's units (the host's centimetres times 100, the z
// axis mirrored).
void drawport_view_matrices(vlx::Matrix4d& modelview, vlx::Matrix4d& projection, const BaseView* view);
