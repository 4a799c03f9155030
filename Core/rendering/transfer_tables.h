#pragma once
// Tables behind the shading: per-step colour and opacity of the slicing
// preview, black-body colour ramps and their reduction to gradient knots.
// (The running-integral tables of user curves are tabulate_spline and
// tabulate_color_spline of Core/math/function1d.h.)
#include <vector>

#include "Core/math/function1d.h"
#include "Core/math/vector.h"

namespace vlx {

// The samples per unit of a curve's range with which the final render and
// the viewport preview tabulate, and the flattening tolerance of both.
constexpr int kRenderTableSamplesPerUnit = 1024;
constexpr int kPreviewTableSamplesPerUnit = 256;
constexpr float kTableTolerance = 0.001f;

// One knot of a colour gradient.
struct GradientKnot {
  float r, g, b;
  float t;
};

// The per-step table of a slicing preview: 256 samples over [0, 1] with
// slopes 0; sample i at x = i / 255 with d = x * step * scale holds
// (r d, g d, b d, 1 - exp(-d)), (r, g, b) the input at x. A step of exactly 0
// copies the input.
void scale_transfer_to_step(DiscreteFunction1D<Vec4f>& out, const DiscreteFunction1D<Vec4f>& in, float step,
                            float scale);

// Colours of black-body radiation over [t_low, t_high] kelvin in `count`
// samples over [0, 1] (sample 0 black), through the colour-matching table,
// with the brightness s^(1/4) of the tristimulus sum s blended toward the
// physical tristimulus by physical_mix, as linear RGB times tint and scale.
// The end slopes are left as they are.
void blackbody_ramp(DiscreteFunction1D<Vec3f>& out, const Vec3f& tint, int count, double t_low, double t_high,
                    double scale, double physical_mix);

// Reduces a list of at least two colours to at most 40 knots: interior knots
// that a straight blend of their neighbours reproduces to within 0.1 go
// first, then the least costly ones while more than 40 remain. The two end
// knots always stay.
void simplify_color_ramp(std::vector<GradientKnot>& out, const std::vector<Vec3f>& colours);

}  // namespace vlx
