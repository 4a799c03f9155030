/*
 * Stores colour knots in insertion order and samples them from a sorted copy. InitRender makes
 * that copy and must succeed before CalcGradientPixel, which otherwise returns a default Vector.
 * Knots changed afterwards take effect at the next InitRender.
 */
#include "c4d_gradient.h"

#include <algorithm>

// Clones the alpha gradient, so copies share nothing. The sorted knots are not taken over: a copy
// needs its own InitRender.
Gradient::Gradient(const Gradient& o)
    : CustomDataType(), knots_(o.knots_), settings_(o.settings_), alpha_(o.alpha_ ? new Gradient(*o.alpha_) : nullptr) {}

GradientKnot Gradient::GetKnot(Int32 index) const {
  return index >= 0 && index < GetKnotCount() ? knots_[size_t(index)] : GradientKnot();
}

Int32 Gradient::InsertKnot(const GradientKnot& knot) {
  knots_.push_back(knot);
  return GetKnotCount() - 1;
}

void Gradient::SetKnot(Int32 index, const GradientKnot& knot) {
  if (index >= 0 && index < GetKnotCount()) knots_[size_t(index)] = knot;
}

GeData Gradient::GetData(Int32 id) const {
  const GeData* d = settings_.GetDataPointer(id);
  return d ? *d : GeData();
}

Bool Gradient::SetData(Int32 id, const GeData& data) {
  settings_.SetData(id, data);
  return true;
}

Bool Gradient::InitRender(const InitRenderStruct&) {
  if (knots_.empty()) return false;
  render_ = knots_;
  // A stable sort keeps knots at the same position in insertion order.
  std::stable_sort(render_.begin(), render_.end(), [](const GradientKnot& a, const GradientKnot& b) { return a.pos < b.pos; });
  prepared_ = true;
  return true;
}

void Gradient::FreeRender() {
  render_.clear();
  prepared_ = false;
}

Vector Gradient::CalcGradientPixel(Float pos) const {
  if (!prepared_) return Vector();
  auto colour = [](const GradientKnot& k) { return k.col * k.brightness; };
  if (pos <= render_.front().pos) return colour(render_.front());
  if (pos >= render_.back().pos) return colour(render_.back());
  // pos now lies strictly between the first and last knot, so the search stops inside the list and
  // i - 1 is valid. With knots at 0 and 0.5, pos 0.125 gives f = 0.25.
  size_t i = 1;
  while (render_[i].pos < pos) ++i;
  const GradientKnot& a = render_[i - 1];
  const GradientKnot& b = render_[i];
  const Float f = b.pos > a.pos ? (pos - a.pos) / (b.pos - a.pos) : 0.0;
  return colour(a) + (colour(b) - colour(a)) * f;
}

Gradient* Gradient::AllocAlphaGradient() {
  if (!alpha_) alpha_ = std::make_unique<Gradient>();
  return alpha_.get();
}
