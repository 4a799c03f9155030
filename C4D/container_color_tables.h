#pragma once
// The colour tables of a fluid container's shading settings, 256 colours
// over [0, 1] each: the smoke colours from its gradient and the fire
// colours from its fire gradient or its temperature colouring.
#include "Core/math/function1d.h"
#include "Core/math/vector.h"
#include "c4d.h"

class C4DFluidContainer;

// Smoke: gradient 1202, each colour times x * (1018 x max(0, 1204)) at its
// position x (black at 0). A container without parameters leaves the
// table alone.
void build_gradient_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& table);
// Fire: with 1178 at 1179 (its default) gradient 1037 times 1042, else the
// temperature colouring.
void build_shading_color_table(C4DFluidContainer& container, vlx::DiscreteFunction1D<vlx::Vec3f>& table);
// The temperature colouring: 256 black-body colours from parameter 1234
// (low, 1000) to 1127 (high, 2000, at least the low value), tinted by 1300
// to 1302 and scaled by 1 / 1299 (2^52 for 0), with the physical mix
// exp(-1403).
void build_temperature_color_table(vlx::DiscreteFunction1D<vlx::Vec3f>& table, const BaseContainer& data);
