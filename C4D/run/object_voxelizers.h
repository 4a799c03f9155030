#pragma once
// The scene's sources and solids for a simulation: the walk of an object's
// hierarchy as the host evaluated it, and the object groups that the
// emitter tags of a document make, each with the simulation objects of the
// objects its tag governs (polygon_sim_object, particle_sim_object) and the
// tag's settings copied onto the core group.
#include <functional>
#include <memory>
#include <vector>

#include "Core/math/affine.h"
#include "Core/simulation/simulation_object.h"
#include "Core/simulation/simulation_pipeline_manager.h"
#include "c4d.h"

// Walks `object` and everything below it as the host evaluated it, depth
// first: an object whose enabled switch is off is skipped with its whole
// subtree; `enter` sees every other object first (and may replace the
// context for everything below it); then its deform cache is walked, else
// its cache, else the object is a leaf that `visit` sees unless it is a
// control object; then its children in order. The object's siblings are not
// walked. False when `enter` or `visit` stopped the walk (by returning
// false), else true. The functions are copied into every level, so they
// should hold only a few pointers.
bool iterate_scene_graph(BaseObject* object, BaseObject* context,
                         std::function<bool(BaseObject*, BaseObject*&)> enter,
                         std::function<bool(BaseObject*, BaseObject*)> visit);

// The inverse of an affine transform; false (and `out` the zero transform)
// when its linear part is singular or not finite.
bool invert_checked(const vlx::Affine3d& a, vlx::Affine3d& out);

// The host's matrix as a transform (the columns are its axes, then its
// offset), and back.
vlx::Affine3d to_affine(const Matrix& m);

// One group per enabled emitter tag of the document, rebuilt at every
// object update of the run.
class C4DSimObjGroupSet : public vlx::SimObjGroupSet {
 public:
  // Neither is owned; the manager outlives the set.
  C4DSimObjGroupSet(vlx::SimulationPipelineManager* manager, BaseDocument* document);
  ~C4DSimObjGroupSet() override;

  // Replaces the groups by one C4DSimulationObjectGroup per tag of
  // collect_volume_tags, in its order.
  void build_groups() override;

  vlx::SimulationPipelineManager* pipeline() const { return pipeline_; }
  BaseDocument* document() const { return document_; }

 private:
  vlx::SimulationPipelineManager* pipeline_;
  BaseDocument* document_;
};

// The simulation objects of one emitter tag and the tag's settings.
class C4DSimulationObjectGroup : public vlx::SimulationObjectGroup {
 public:
  // Walks the tag's object, or the objects of the polygon selections its
  // list names, and makes their simulation objects.
  C4DSimulationObjectGroup(BaseTag* tag, vlx::SimObjGroupSet& set);

  // Reads the tag's settings onto the core group, runs the core update and
  // scales the per-frame amounts to the step.
  void update() override;
  // Turns the volume texture's world-to-texture transform into a grid-to-
  // texture one (nothing without a texture).
  void update_grid_transform() override;

  BaseTag* tag() const { return tag_; }
  // The material channel that polygon objects sample through their texture
  // tag; -1 for none (until the first update).
  int32_t texture_channel() const { return texture_channel_; }
  // Seconds at the start of the current step, and the run's frame-step
  // factor, as of the last update.
  double time() const { return time_; }
  double frame_step_factor() const { return frame_step_factor_; }
  // The factor of the per-frame amounts as of the last update: the step's
  // share of a frame step, divided by the substep count.
  double step_factor() const { return step_factor_; }

  // The run's manager (null when the group's set is not a host set).
  vlx::SimulationPipelineManager* pipeline() const;

 private:
  BaseTag* tag_;
  int32_t texture_channel_ = -1;
  double time_ = 0.0;
  double frame_step_factor_ = 1.0;
  double step_factor_ = 0.0;
};
