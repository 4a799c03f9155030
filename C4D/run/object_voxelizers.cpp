/*
 * Turns the emitter tags of a document into groups of simulation objects. The set makes one group
 * per tag; the group's constructor walks the tagged object, or the hosts of the polygon selections
 * the tag lists, and creates polygon and particle simulation objects from what it finds. Each
 * update then copies the tag's settings onto the core group, runs the core update and works out
 * the amounts that depend on the step length. The grid transform step has to follow an update,
 * because it extends the texture transform built there. Groups reach the run's manager through
 * their set.
 */
#include "C4D/run/object_voxelizers.h"

#include <cmath>
#include <string>

#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/scene_walk.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/run/particle_sim_object.h"
#include "C4D/run/polygon_sim_object.h"
#include "C4D/run/volume_texture.h"
#include "C4D/tag/volume_tag.h"
#include "Core/simulation/voxelization.h"
#include "Core/util/logger.h"
#include "vendor_particle_libraries.h"

// --- Scene walk -------------------------------------------------------------------

bool iterate_scene_graph(BaseObject* object, BaseObject* context,
                         std::function<bool(BaseObject*, BaseObject*&)> enter,
                         std::function<bool(BaseObject*, BaseObject*)> visit) {
  // Returns true because false would end the whole walk: an object that is switched off only drops
  // out with its subtree, and its siblings are still walked by the caller.
  if (!object->GetDeformMode()) return true;
  // The context is this call's own copy, so a replacement made by `enter` reaches the caches and
  // children below but not the object's siblings.
  if (!enter(object, context)) return false;
  // The deform cache takes precedence over the plain cache, as it holds the shape after deformers;
  // walking both would deliver the same surface twice.
  if (BaseObject* deformed = object->GetDeformCache()) {
    if (!iterate_scene_graph(deformed, context, enter, visit)) return false;
  } else if (BaseObject* cache = object->GetCache()) {
    if (!iterate_scene_graph(cache, context, enter, visit)) return false;
  } else if (!object->GetBit(BIT_CONTROLOBJECT) && !visit(object, context)) {
    return false;
  }
  // Children are walked even when a cache was. Those that a generator uses as input carry the
  // control object bit, which keeps them from being visited as leaves next to the generator's
  // result.
  for (BaseObject* child = object->GetDown(); child; child = child->GetNext())
    if (!iterate_scene_graph(child, context, enter, visit)) return false;
  return true;
}

bool invert_checked(const vlx::Affine3d& a, vlx::Affine3d& out) {
  // The result goes into a local first, so `out` may be the same object as `a`.
  const vlx::Affine3d r = vlx::inverse(a);
  bool finite = true;
  // Checks the nine linear entries and the offset of the result, so an inverse that overflows is
  // refused as well as one of a flat matrix.
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k < 3; ++k) finite = finite && std::isfinite(r.col[c][k]);
  if (finite) {
    out = r;
    return true;
  }
  for (int c = 0; c < 4; ++c) out.col[c] = {{0.0, 0.0, 0.0}};
  return false;
}

vlx::Affine3d to_affine(const Matrix& m) {
  vlx::Affine3d a;
  a.col[0] = {{m.v1.x, m.v1.y, m.v1.z}};
  a.col[1] = {{m.v2.x, m.v2.y, m.v2.z}};
  a.col[2] = {{m.v3.x, m.v3.y, m.v3.z}};
  a.col[3] = {{m.off.x, m.off.y, m.off.z}};
  return a;
}

// --- Group set ------------------------------------------------------------------------

C4DSimObjGroupSet::C4DSimObjGroupSet(vlx::SimulationPipelineManager* manager_, BaseDocument* document)
    : pipeline_(manager_), document_(document) {
  manager = manager_;
}

// Drops the groups while pipeline_ and document_ still exist; left to the base class, they would
// go after this class's members.
C4DSimObjGroupSet::~C4DSimObjGroupSet() { groups.clear(); }

void C4DSimObjGroupSet::build_groups() {
  // The old groups go first, so calling this again replaces them and doesn't add duplicates.
  groups.clear();
  std::vector<BaseTag*> tags;
  collect_volume_tags(document_, tags);
  for (BaseTag* tag : tags) groups.push_back(std::make_shared<C4DSimulationObjectGroup>(tag, *this));
}

// --- Groups -------------------------------------------------------------------------------

namespace {

// The particle geometry type is not listed here, because walk_into handles it in its `enter`
// function, before leaves are considered.
bool is_particle_source(Int32 type) {
  if (type == Oparticle || type == xp::kEmitterType || type == rf::kCopyType) return true;
  for (Int32 t : rf::kPointerTypes)
    if (type == t) return true;
  return false;
}

// What a group's walk collects.
struct Collected {
  C4DSimulationObjectGroup* group;
  BaseSelect* selection;
  std::vector<BaseObject*> particle_sources;
};

// Walks `root` into the group: polygon objects become simulation objects,
// particle objects and particle geometry objects without geometry are
// collected. The subtree of such a geometry object is skipped (the context
// marks it), not the rest of the walk.
void walk_into(BaseObject* root, Collected& c) {
  iterate_scene_graph(
      root, nullptr,
      [&c](BaseObject* op, BaseObject*& skipping) {
        // Inside a subtree that is already being skipped nothing more is collected, so a nested
        // geometry object is not added a second time.
        if (skipping || op->GetType() != Otpgeometry) return true;
        BaseObject* cache = op->GetCache();
        // A cache with children means the object has produced real geometry, which is then walked
        // like any other; only without it are the particles themselves used.
        if (cache && cache->GetDown()) return true;
        c.particle_sources.push_back(op);
        skipping = op;
        return true;
      },
      [&c](BaseObject* op, BaseObject* skipping) {
        // The collected geometry object can itself arrive here as a leaf, since its own context is
        // set by then; this test ignores it too.
        if (skipping) return true;
        const Int32 type = op->GetType();
        if (type == Opolygon) {
          std::shared_ptr<vlx::SimulationObject> o;
          if (c.selection)
            o = std::make_shared<C4DPolygonSelectionSimObject>(c.group, op, c.selection);
          else
            o = std::make_shared<C4DPolygonSimObject>(c.group, op);
          c.group->add_object(o);
        } else if (is_particle_source(type)) {
          c.particle_sources.push_back(op);
        }
        return true;
      });
}

// Choices outside the four listed, kAttributeNone among them, give no attribute.
int32_t attribute_code(Int32 choice) {
  switch (choice) {
    case kAttributeAge: return vlx::EMISSION_ATTRIBUTE_AGE;
    case kAttributeSpeed: return vlx::EMISSION_ATTRIBUTE_SPEED;
    case kAttributeMass: return vlx::EMISSION_ATTRIBUTE_MASS;
    case kAttributeSize: return vlx::EMISSION_ATTRIBUTE_SIZE;
    default: return vlx::EMISSION_ATTRIBUTE_NONE;
  }
}

int32_t texture_channel_of(Int32 choice) {
  switch (choice) {
    case kTextureChannelLuminance: return CHANNEL_LUMINANCE;
    case kTextureChannelTransparency: return CHANNEL_TRANSPARENCY;
    case kTextureChannelAlpha: return CHANNEL_ALPHA;
    case kTextureChannelColor: return CHANNEL_COLOR;
    default: return -1;
  }
}

}  // namespace

C4DSimulationObjectGroup::C4DSimulationObjectGroup(BaseTag* tag, vlx::SimObjGroupSet& set)
    : vlx::SimulationObjectGroup(&set), tag_(tag) {
  // A group works in one of two modes. A list with entries makes it walk only the hosts of those
  // selections, even if every entry turns out to be unusable; an empty or absent list makes it
  // walk the tag's own object. A null tag leaves the group empty.
  Collected c{this, nullptr, {}};
  const BaseContainer* bc = tag_ ? tag_->GetDataInstance() : nullptr;
  const InExcludeData* list = nullptr;
  // Must live as long as `list`, which points into the data it holds.
  GeData selections;
  if (bc && bc->GetParameter(DescID(kVolumeTagSelections), selections))
    list = static_cast<const InExcludeData*>(selections.GetCustomDataType(CUSTOMDATATYPE_INEXCLUDE_LIST));
  if (list && list->GetObjectCount() > 0) {
    BaseDocument* doc = tag_->GetDocument();
    for (Int32 i = 0; i < list->GetObjectCount(); ++i) {
      BaseList2D* entry = list->ObjectFromIndex(doc, i);
      if (!entry) continue;
      // An entry of the wrong kind is logged and passed over, so the remaining entries still take
      // effect.
      if (entry->GetType() != Tpolygonselection) {
        vlx::log_message("Unsupported tag in selection list. Type " + std::to_string(entry->GetType()), vlx::LogLevel::Error);
        continue;
      }
      auto* selection_tag = static_cast<SelectionTag*>(entry);
      BaseObject* host = selection_tag->GetObject();
      if (!host || host->GetType() != Opolygon) {
        vlx::log_message("Unsupported object for selection. ID " + std::to_string(host ? host->GetType() : 0), vlx::LogLevel::Error);
        continue;
      }
      // Replaced for each entry before its walk, so the polygon objects made by that walk are tied
      // to this selection. A deformed host delivers its deform cache with the same selection.
      c.selection = selection_tag->GetBaseSelect();
      walk_into(host, c);
    }
    // A group of selections has no particle object.
    return;
  }
  if (BaseObject* host = tag_ ? tag_->GetObject() : nullptr) walk_into(host, c);
  // All particle sources of the walk share one simulation object. The list is moved out, so `c`
  // must not be used for sources after this.
  if (!c.particle_sources.empty()) add_object(std::make_shared<C4DParticleSimObject>(this, std::move(c.particle_sources)));
}

vlx::SimulationPipelineManager* C4DSimulationObjectGroup::pipeline() const {
  // The base class stores a plain set pointer; the checked cast gives null for a null pointer or
  // for a set of another kind.
  const auto* set = dynamic_cast<const C4DSimObjGroupSet*>(group_set);
  return set ? set->pipeline() : nullptr;
}

// The order matters: settings that don't depend on the step are stored first, then the core update
// runs, then the step factor is computed from motion_samples and applied to the emission, surface
// speed and force. Without tag data nothing is changed.
void C4DSimulationObjectGroup::update() {
  const BaseContainer* bcp = tag_ ? tag_->GetDataInstance() : nullptr;
  if (!bcp) {
    vlx::log_message("Tag Data is nullptr", vlx::LogLevel::Error);
    return;
  }
  const BaseContainer& bc = *bcp;
  vlx::SimulationObjectContext* ctx = context();
  vlx::SimulationPipelineManager* run = pipeline();
  const vlx::Affine3d w = ctx ? ctx->get_world2vox_transform() : vlx::Affine3d::identity();
  // A container scaled flat has no inverse: its velocities map to zero.
  if (ctx) invert_checked(ctx->container_transform(), velocity_transform);
  if (run) {
    time_ = run->parameters().time + run->parameters().frame_elapsed;
    frame_step_factor_ = run->parameters().time_scale;
  }

  attribute_variation = double(read_float_param(bc, kVolumeTagAttributeVariation, 0.0));
  fill_inside = bc.GetBool(kVolumeTagFillInside, false);
  collider = bc.GetBool(kVolumeTagSolid, false);
  // Divergence is not multiplied by the step factor, so its flag is false, unlike the per-frame
  // emissions below.
  channel_emission["divergence"] = {double(read_float_param(bc, kVolumeTagDivergence, 0.0)), false};
  particle_velocity_amount = double(read_float_param(bc, kVolumeTagVelocityTransfer, 0.0));

  const double voxel = ctx ? ctx->field_set().voxel_size() : 0.0;
  // Converts the setting to voxels: a thickness of 5 with a voxel size of 0.05 gives 5 * 0.01 /
  // 0.05 = 1. Without a context, or with a voxel size that is not positive, it is 0.
  const double thickness = voxel > 0.0 ? double(read_float_param(bc, kVolumeTagThickness, 1.0)) * 0.01 / voxel : 0.0;
  emission_radius = thickness > 0.0 ? thickness : 0.0;

  attribute_mode = attribute_code(bc.GetInt32(kVolumeTagAttribute, kAttributeNone));
  if (const auto* curve =
          static_cast<const BiasedSplineData*>(bc.GetCustomDataType(kVolumeTagAttributeCurve, kBiasedSplineTypeId))) {
    // Skips copying the curve onto itself; the update below is needed in either case.
    if (&curve->curve != &attribute_curve) attribute_curve = curve->curve;
    attribute_curve.update();
  }

  const Int32 channel_choice = bc.GetInt32(kVolumeTagTextureChannel, 0);
  auto f = std::make_shared<vlx::VoxelizationFilter>();
  f->radius = emission_radius;
  f->inverse_radius = 1.0 / emission_radius;
  f->use_uv_callback = channel_choice != kTextureChannelNone;
  f->use_vertex_weights = bc.GetBool(kVolumeTagUseVertexMap, false);
  filter = f;
  texture_channel_ = texture_channel_of(channel_choice);

  vlx::SimulationObjectGroup::update();

  // The per-frame amounts' share of this step; a frame step of no length
  // emits nothing.
  const double step = ctx ? ctx->step_duration() : 0.0;
  const double frame_step = ctx ? ctx->field_set().frame_duration() : 0.0;
  // With a step of 0.01, a frame step of 0.04 and 2 motion samples the factor is 0.25 / 2 = 0.125,
  // so the samples of all steps in a frame add up to the full per-frame amount.
  step_factor_ = frame_step != 0.0 && std::isfinite(step / frame_step) ? step / frame_step / double(motion_samples) : 0.0;
  const double sf = step_factor_;

  struct Emission {
    const char* channel;
    Int32 value;
    Int32 mode;
  };
  for (const Emission& e : {Emission{"density", kVolumeTagDensity, kVolumeTagDensityMode},
                            Emission{"temperature", kVolumeTagTemperature, kVolumeTagTemperatureMode},
                            Emission{"fuel", kVolumeTagFuel, kVolumeTagFuelMode},
                            Emission{"burn", kVolumeTagBurn, kVolumeTagBurnMode}}) {
    float v = read_float_param(bc, e.value, 0.0);
    const bool scaled = bc.GetInt32(e.mode, 0) == kEmissionPerFrame;
    // Only per-frame values are scaled: 8 with a factor of 0.125 becomes 1. In other modes the
    // value is stored as entered, and the flag tells the core group which kind it is.
    if (scaled) v = float(double(v) * sf);
    channel_emission[e.channel] = {double(v), scaled};
  }
  mesh_velocity_scale = double(read_float_param(bc, kVolumeTagSurfaceSpeed, 0.0)) * 0.01 * sf;

  // tag_ cannot be null here, because a null tag leaves no data and has already returned above.
  BaseObject* host = tag_->GetObject();
  const vlx::Affine3d m = to_affine(host ? host->GetMg() : Matrix());
  const Vector dv = bc.GetVector(kVolumeTagVelocity, Vector());
  const vlx::VectorT<double, 3> d{{double(float(dv.x)), double(float(dv.y)), double(float(dv.z))}};
  // The object and container transforms supply only the direction. The length is taken from the
  // setting itself, so scaling the object doesn't change the strength: (0, 300, 0) with a factor
  // of 0.125 gives a force of length 300 * 0.125 * 0.01 = 0.375.
  const vlx::VectorT<double, 3> g = w.linear(m.linear(d));
  const double length = std::sqrt(dot(g, g));
  // A zero setting, or a transform that flattens it, has no direction; the threshold avoids
  // dividing by a vanishing length.
  if (length >= 1e-20)
    force = g * (std::sqrt(dot(d, d)) * sf * 0.01 / length);
  else
    force = {{0.0, 0.0, 0.0}};

  if (bc.GetType(kVolumeTagTexture) == DA_ALIASLINK) {
    if (auto* shader = static_cast<BaseShader*>(bc.GetLink(kVolumeTagTexture, tag_->GetDocument(), Xbase))) {
      auto vt = std::make_shared<C4DVolumeTexture>(shader, float(time_));
      const Vector r = host ? host->GetRad() : Vector();
      vlx::Affine3d s = vlx::Affine3d::identity();
      const double rad[3] = {r.x, r.y, r.z};
      // Scales by the half extent: with a radius of 100 the factor is 0.005, so the local
      // coordinate 100 maps to 0.5 and -100 to -0.5. A flat axis keeps the factor 1 to avoid
      // dividing by almost zero.
      for (int a = 0; a < 3; ++a) s.col[a][a] = std::fabs(rad[a]) < 1e-6 ? 1.0 : 0.5 / rad[a];
      vlx::Affine3d m_inverse;
      invert_checked(m, m_inverse);
      // The right-hand transform applies first: world to object space, then the scaling to the
      // box.
      vt->transform = s * m_inverse;
      texture = vt;
    }
  }
}

void C4DSimulationObjectGroup::update_grid_transform() {
  auto* vt = dynamic_cast<C4DVolumeTexture*>(texture.get());
  vlx::SimulationObjectContext* ctx = context();
  if (!vt || !ctx) return;
  vlx::Affine3d grid_to_world;
  invert_checked(ctx->get_world2grid_transform(), grid_to_world);
  // Grid to world is applied first, then the existing transform. It multiplies onto the stored
  // value, so it may run only once for each transform that update() builds.
  vt->transform = vt->transform * grid_to_world;
}
