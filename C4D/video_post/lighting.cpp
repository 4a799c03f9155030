/*
 * Feeds the ray caster with the host's lights, one light at a time. The master constructor counts
 * the lights and builds the exclusion tables; per-thread copies take over its shared pointers and
 * keep only their own position in the light list. A caller rewinds, then, until done() is true,
 * calls sample() until it returns false and moves on with next(). sample() consults the exclusion
 * table first and only then lets the host evaluate the light.
 */
#include "C4D/video_post/lighting.h"

#include "C4D/common/fluid_container_view.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/video_post/shaded_volume.h"

C4DLighting::C4DLighting(VideoPostStruct* post, const std::vector<std::shared_ptr<vlx::ShadedVolume>>& volumes)
    : vd_(post ? post->vd : nullptr), post_(post) {
  light_count_ = vd_ ? std::max<Int32>(vd_->GetLightCount(), 0) : 0;
  shadow_exclusions_ = std::make_shared<std::map<const RayLight*, ContainerSet>>();
  light_exclusions_ = std::make_shared<std::vector<ContainerSet>>();
  // The light count and both tables must exist by now, because this call loops over the count and
  // fills the tables in place.
  build_light_exclusions(volumes);
  // Without volume data the table is empty, and inside_sample() then returns false for every
  // thread.
  inside_ = std::make_shared<std::vector<InsideFlag>>(size_t(vd_ ? std::max<Int32>(vd_->GetCPUCount(), 0) : 0));
}

// The light position and sample count start at 0 whatever the master's are. post_ stays null, so a
// clone of a copy evaluates through that copy's volume data.
C4DLighting::C4DLighting(int thread, VolumeData* vd, const C4DLighting* master) : vd_(vd), thread_(thread) {
  if (!master) return;
  light_count_ = master->light_count_;
  shadow_exclusions_ = master->shadow_exclusions_;
  light_exclusions_ = master->light_exclusions_;
  inside_ = master->inside_;
}

void C4DLighting::build_light_exclusions(const std::vector<std::shared_ptr<vlx::ShadedVolume>>& volumes) {
  // Include mode needs the full set of rendered containers, since it excludes those the list does
  // not name.
  ContainerSet rendered;
  for (const auto& v : volumes)
    if (const auto* c4d = dynamic_cast<const C4DShadedVolume*>(v.get()); c4d && c4d->container)
      rendered.insert(c4d->container);

  for (int i = 0; i < light_count_; ++i) {
    ContainerSet lit_out, shadow_out;
    RayLight* light = vd_->GetLight(i);
    if (light && light->link) {
      BaseObject* op = light->link;
      const BaseContainer& bc = *op->GetDataInstance();
      ContainerSet listed_lit, listed_shadow;
      const auto* list =
          static_cast<const InExcludeData*>(bc.GetCustomDataType(kLightExclusionList, CUSTOMDATATYPE_INEXCLUDE_LIST));
      for (Int32 j = 0; list && j < list->GetObjectCount(); ++j) {
        BaseList2D* node = list->ObjectFromIndex(op->GetDocument(), j);
        const C4DFluidContainer* container = fluid_container_of(node);
        if (!container) continue;
        const Int32 flags = list->GetFlags(j);
        // The two switches are independent: flags of 1 list the container for illumination only,
        // flags of 5 for both illumination and shadow.
        if (flags & kLightEntryIllumination) listed_lit.insert(container);
        if (flags & kLightEntryShadow) listed_shadow.insert(container);
      }
      // A light without a mode excludes what its list names (which, without
      // a list, is nothing).
      const GeData* mode = bc.GetDataPointer(kLightExclusionMode);
      if (mode && mode->GetInt32() == kLightModeInclude) {
        // With A and B rendered and only A listed with flags 1, lit_out becomes {B} and shadow_out
        // {A, B}, because nothing is listed for shadow.
        for (const C4DFluidContainer* c : rendered) {
          if (!listed_lit.count(c)) lit_out.insert(c);
          if (!listed_shadow.count(c)) shadow_out.insert(c);
        }
      } else {
        lit_out = std::move(listed_lit);
        shadow_out = std::move(listed_shadow);
      }
    }
    // An entry is added even for a null light or one without a link, so that positions in this
    // vector match the host's light indices.
    light_exclusions_->push_back(std::move(lit_out));
    (*shadow_exclusions_)[light] = std::move(shadow_out);
  }
}

std::shared_ptr<vlx::Lighting> C4DLighting::clone(int thread) const {
  VolumeData* vd = post_ && post_->render ? post_->render->GetInitialVolumeData(thread) : nullptr;
  return std::make_shared<C4DLighting>(thread, vd ? vd : vd_, this);
}

void C4DLighting::rewind() {
  light_ = 0;
  samples_ = 0;
}

bool C4DLighting::done() const { return light_ >= light_count_; }

vlx::Lighting& C4DLighting::next() {
  ++light_;
  samples_ = 0;
  return *this;
}

bool C4DLighting::sample(const vlx::ShadedVolume& volume, const vlx::Vec3d& point, vlx::Vec3f& colour,
                         vlx::Vec3d& direction) {
  // samples_ goes back to 0 only in next() and rewind(), which limits each light to one sample per
  // visit.
  if (samples_ > 0) return false;
  if (const ContainerSet* out = light_exclusions(light_); out && !out->empty()) {
    const auto* c4d = dynamic_cast<const C4DShadedVolume*>(&volume);
    if (c4d && out->count(c4d->container)) return false;
  }
  RayLight* light = vd_ ? vd_->GetLight(light_) : nullptr;
  InsideFlag* inside = inside_ && thread_ >= 0 && size_t(thread_) < inside_->size() ? &(*inside_)[size_t(thread_)]
                                                                                     : nullptr;
  // The flag is raised only around the host call, so that code the host runs on this thread during
  // the evaluation can recognise it through inside_sample(). It has to be lowered again whether or
  // not the light reaches the point.
  if (inside) inside->on = 1;
  Vector col, lv;
  const Vector p(point[0], point[1], point[2]);
  const bool lit = light && vd_->IlluminateSurfacePoint(light, &col, &lv, p, Vector(), Vector(), Vector(), Vector(),
                                                        ILLUMINATEFLAGS::SHADOW, 0, RAYBIT::CUSTOM, false, nullptr);
  if (inside) inside->on = 0;
  if (lit) {
    colour = vlx::Vec3f{{float(col.x), float(col.y), float(col.z)}};
    direction = vlx::Vec3d{{lv.x, lv.y, lv.z}};
    // If the host leaves the light vector at zero, the direction runs from the point to the
    // light's position, not normalised: a light at (0, 100, 0) and a point at (0, 40, 0) give (0,
    // 60, 0).
    if (lv.x == 0.0 && lv.y == 0.0 && lv.z == 0.0)
      direction = vlx::Vec3d{{light->pos.x - point[0], light->pos.y - point[1], light->pos.z - point[2]}};
  } else {
    // A missing light or one that does not reach the point still counts as a sample, black and
    // with a non-zero placeholder direction.
    colour = vlx::Vec3f{{0, 0, 0}};
    direction = vlx::Vec3d{{1, 0, 0}};
  }
  ++samples_;
  return true;
}

bool C4DLighting::inside_sample(int thread) const {
  return inside_ && thread >= 0 && size_t(thread) < inside_->size() && (*inside_)[size_t(thread)].on != 0;
}

// An empty set means the light is known and excludes nothing, while null means it has no entry.
// The pointer stays valid only as long as the shared table does.
const C4DLighting::ContainerSet* C4DLighting::shadow_exclusions(const RayLight* light) const {
  if (!shadow_exclusions_) return nullptr;
  const auto it = shadow_exclusions_->find(light);
  return it == shadow_exclusions_->end() ? nullptr : &it->second;
}

const C4DLighting::ContainerSet* C4DLighting::light_exclusions(int index) const {
  return light_exclusions_ && index >= 0 && size_t(index) < light_exclusions_->size()
             ? &(*light_exclusions_)[size_t(index)]
             : nullptr;
}
