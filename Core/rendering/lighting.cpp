/*
 * Two counters drive the light: next() moves the cursor past it, and sample() answers once until
 * rewind() or next() resets it.
 */
#include "Core/rendering/lighting.h"

namespace vlx {

// A new object, so the clone starts unsampled wherever this cursor stands.
std::shared_ptr<Lighting> SimpleLighting::clone(int) const { return std::make_shared<SimpleLighting>(); }

void SimpleLighting::rewind() {
  cursor_ = 0;
  samples_ = 0;
}

bool SimpleLighting::done() const { return cursor_ > 0; }

Lighting& SimpleLighting::next() {
  ++cursor_;
  samples_ = 0;
  return *this;
}

bool SimpleLighting::sample(const ShadedVolume&, const Vec3d&, Vec3f& colour, Vec3d& direction) {
  if (samples_ != 0) return false;
  colour = Vec3f{{1, 1, 1}};
  direction = Vec3d{{0, 0, -1}};
  samples_ = 1;
  return true;
}

}  // namespace vlx
