#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Core/math/field.h"
#include "Core/math/vector.h"

namespace vlx {

// A user-shaped curve y = f(x) of weighted knots. Between two neighbouring
// knots (in x order) it is a rational cubic whose end slopes follow from the
// knots' tangent modes and whose shape is biased by the weight of the
// segment's left knot. Edits set a dirty flag; update() rebuilds the
// evaluation tables, evaluate() only reads them.
class RationalSpline {
 public:
  struct Knot {
    int32_t id = 0;  // rank in x order, assigned by update()
    float x = 0.f;
    float y = 0.f;
    float in_scale = 0.f;   // in-tangent slope for in-mode 2
    float out_scale = 0.f;  // out-tangent slope for out-mode 2
    float aux = 0.5f;       // stored value, not used by evaluation
    float w = 0.5f;         // weight of the segment starting here
    int32_t in_mode = 1;    // 0 secant, 1 smooth, 2 scaled, other: zero tangent
    int32_t out_mode = 1;
  };

  RationalSpline() = default;

  // "(x,y,w,in_mode,out_mode),(...)" in knot-list order, six significant
  // digits, independent of the process locale.
  std::string to_string() const;
  // Parses the text form; an empty pointer on any error (logged).
  static std::shared_ptr<RationalSpline> from_string(const std::string& text);

  int add_knot(float x, float y, int in_mode, int out_mode);
  void remove_knot(int index);
  void set_weight(int index, float w);
  void set_in_tangent_scale(int index, float s);
  void set_out_tangent_scale(int index, float s);
  void set_knot_aux(int index, float a);
  // A knot's position and tangent modes (index in knot-list order; an index
  // outside the list is ignored).
  void set_knot_x(int index, float x);
  void set_knot_y(int index, float y);
  void set_knot_in_mode(int index, int mode);
  void set_knot_out_mode(int index, int mode);
  // Sets the weight of the knot of rank r from a bias (0 = unbiased).
  void set_bias(int rank, float bias);

  void update();
  float evaluate(float x) const;

  float min_x() const;
  float max_x() const;
  float min_y() const;
  float max_y() const;

  RationalSpline& operator*=(float f);
  RationalSpline& operator+=(const RationalSpline& other);
  RationalSpline& operator-=(const RationalSpline& other);
  // These update both splines when they are dirty.
  bool operator==(RationalSpline& other);
  bool operator<(RationalSpline& other);

  int knot_count() const { return static_cast<int>(knots_.size()); }
  const std::vector<Knot>& knots() const { return knots_; }
  bool dirty() const { return dirty_; }
  // {x, y, in-tangent, out-tangent} per knot in x order.
  const std::vector<Vec4f>& point_table() const { return points_; }
  // {x, y, in-control, out-control} per knot in x order.
  const std::vector<Vec4f>& control_table() const { return controls_; }
  const std::vector<float>& weight_table() const { return weights_; }

 private:
  std::vector<Vec4f> points_;
  std::vector<Vec4f> controls_;
  std::vector<float> weights_;
  std::vector<Knot> knots_;
  bool dirty_ = false;
};

using RationalSplinePtr = std::shared_ptr<RationalSpline>;

// Spline-driven element-wise operations on CPU grids (s = spline.evaluate,
// s+ = s clamped below at 0 with NaN as 0). All grids must hold the same
// number of stored elements; out may be in. A dirty spline is updated first.
//   apply_function:     out = s(in)
//   decay_linear:       out = max(in - min(s+(key), amount), 0)
//   emit_linear:        out = min(in, min(s+(key), amount))
//   decay_exponential:  out = in - min(s+(key), in) * fraction
//   emit_exponential:   out = min(s+(key), in) * fraction
void apply_function(FieldT<float>& out, const FieldT<float>& in, RationalSpline& spline);
void decay_linear(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                  float amount);
void emit_linear(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                 float amount);
void decay_exponential(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                       float fraction);
void emit_exponential(FieldT<float>& out, const FieldT<float>& in, const FieldT<float>& key, RationalSpline& spline,
                      float fraction);

}  // namespace vlx
