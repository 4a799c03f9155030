#pragma once
// The upgrade of a fluid container saved by an older version: its stored
// parameters converted step by step from the version of its stamp
// (parameter 1151) to the current one, and in three steps the first emitter
// tag of every object of its document.
#include <vector>

#include "Core/math/rational_spline.h"
#include "c4d.h"

class C4DFluidContainer;

// What a step works on.
struct SceneUpgrade {
  C4DFluidContainer& container;
  BaseList2D* node;  // the container's host object (may be null)
  BaseContainer& data;
  BaseDocument* doc;
  Int32 fps;  // the document's frames per second
};

// One step of the upgrade: it converts a container stamped with a version
// in [first, last].
struct SceneUpgradeStep {
  Int32 first;
  Int32 last;
  void (*run)(SceneUpgrade& u);
};

// The steps from the stamps 1 to 37, in order.
const std::vector<SceneUpgradeStep>& scene_upgrade_steps();

// Runs the step whose versions hold the stamp and every later one, then
// stamps the current version; no step runs for another stamp (0, or above
// the last step's versions). After each completed step the stamp moves past
// that step's versions, so a step interrupted by an exception (which leaves
// here) runs again at the next load, the completed ones do not.
void run_scene_upgrade(const std::vector<SceneUpgradeStep>& steps, SceneUpgrade& u);

// The upgrade of the container with the document's frame rate, on the
// main thread while the document is loaded. An emitter tag is converted by
// one container only, the first whose upgrade reaches the step, however
// many containers the document holds.
void migrate_legacy_parameters(C4DFluidContainer& container, BaseContainer& data, BaseDocument* doc);

// The curve of a gradient's brightness over its positions: one knot per
// gradient knot (linear for a gradient of interpolation 3, smooth
// otherwise) and, after each knot whose bias is not 0.5, a knot where the
// bias puts the middle of the blend to the next. Empty for no gradient.
void gradient_to_spline(vlx::RationalSpline& spline, const Gradient* gradient);

// Every knot's brightness times the factor (nothing for no gradient).
void scale_gradient_brightness(Gradient* gradient, double factor);
