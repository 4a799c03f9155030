#pragma once
// The lights of a scene as the volume renderer sees them: an iterator over
// lights that yields samples of light colour and direction at a point.
//
// Every user follows one protocol: rewind; while not done, take samples of
// the current light until sample answers false, then finish_light with the
// running colour sum, then next. A Lighting is used by one thread at a time;
// parallel users take a clone per thread.
#include <memory>

#include "Core/math/vector.h"

namespace vlx {

class ShadedVolume;

class Lighting {
 public:
  virtual ~Lighting() = default;
  // An independent copy for one worker thread, its cursor on the first light.
  virtual std::shared_ptr<Lighting> clone(int thread) const = 0;
  // Cursor on the first light, no samples taken of it.
  virtual void rewind() = 0;
  // True when the cursor is past the last light.
  virtual bool done() const = 0;
  // Next light, no samples taken of it yet.
  virtual Lighting& next() = 0;
  // The next sample of the current light at a world point in `volume`:
  // true with the arriving colour (linear RGB) and the direction from the
  // point toward the light, false when the light has no further sample.
  virtual bool sample(const ShadedVolume& volume, const Vec3d& point, Vec3f& colour, Vec3d& direction) = 0;
  // Called once per light after its samples, with the caller's running sum.
  virtual void finish_light(Vec3f& accumulated) { (void)accumulated; }
  virtual int query() { return 0; }
};

// One white light shining along -z, unshadowed.
class SimpleLighting : public Lighting {
 public:
  std::shared_ptr<Lighting> clone(int thread) const override;
  void rewind() override;
  bool done() const override;
  Lighting& next() override;
  bool sample(const ShadedVolume& volume, const Vec3d& point, Vec3f& colour, Vec3d& direction) override;

 private:
  int cursor_ = 0;
  int samples_ = 0;
};

// A scene without lights.
class NoLighting : public Lighting {
 public:
  std::shared_ptr<Lighting> clone(int) const override { return std::make_shared<NoLighting>(); }
  void rewind() override {}
  bool done() const override { return true; }
  Lighting& next() override { return *this; }
  bool sample(const ShadedVolume&, const Vec3d&, Vec3f&, Vec3d&) override { return false; }
};

// Sums the light arriving at a world point over all lights and samples,
// each sample's colour weighted by weight(colour, direction) (a float).
template <class Weight>
Vec3f gather_light(Lighting& lighting, const ShadedVolume& volume, const Vec3d& point, const Weight& weight) {
  Vec3f sum{{0, 0, 0}};
  lighting.rewind();
  while (!lighting.done()) {
    Vec3f colour;
    Vec3d direction;
    while (lighting.sample(volume, point, colour, direction)) sum += colour * weight(direction);
    lighting.finish_light(sum);
    lighting.next();
  }
  return sum;
}

}  // namespace vlx
