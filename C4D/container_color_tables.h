#pragma once
// The colour tables of a fluid container's shading settings, 256 colours
// over [0, 1] each: the smoke colours from its gradient and the fire
// colours from its fire gradient or its temperature colouring
// (build_temperature_color_table, container_render_info.h).
#include "Core/math/function1d.h"
#include "Core/math/vector.h"
#include "c4d.h"

class C4DFluidContainer;

// Smoke: gradient 1202, each colour times x * (1018 x max(0, 1204)) at its
// position x (black at 0). A container without its object leaves the
// table alone.
void build_gradient_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& table);
// Fire: with 1178 at 1179 (its default) gradient 1037 times 1042, else the
// temperature colouring.
void build_shading_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& table);
