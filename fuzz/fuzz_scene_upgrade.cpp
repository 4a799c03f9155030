// The upgrade of older scenes on arbitrary stored values (scene_upgrade_input.h):
// a fluid container's parameters with their stamp, animation tracks of
// them, the first emitter tag of another object of the document, and the
// document's frame rate. Every step from the stamp on runs; none may crash
// or overflow (UBSan stops the run), and none may leave a value that is not
// finite where the stored value was another: a value a step leaves alone
// may be anything it was.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <vector>

#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/biased_spline_data.h"
#include "C4D/object/fluid_container.h"
#include "C4D/object/scene_upgrade.h"
#include "C4D/object/scene_version.h"
#include "C4D/tag/volume_tag.h"
#include "Core/util/parallel.h"
#include "c4d.h"
#include "fuzz_support.h"
#include "host_stub.h"
#include "scene_upgrade_input.h"

namespace {

namespace up = vlx_fuzz::upgrade;

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }
bool same_bits(const Vector& a, const Vector& b) { return same_bits(a.x, b.x) && same_bits(a.y, b.y) && same_bits(a.z, b.z); }

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

const Gradient* gradient_of(const GeData* d) {
  return d ? static_cast<const Gradient*>(d->GetCustomDataType(CUSTOMDATATYPE_GRADIENT)) : nullptr;
}
const BiasedSplineData* curve_of(const GeData* d) {
  return d ? static_cast<const BiasedSplineData*>(d->GetCustomDataType(kBiasedSplineTypeId)) : nullptr;
}

bool curve_finite(const BiasedSplineData* c) {
  for (const auto& k : c->curve.knots())
    if (!std::isfinite(k.x) || !std::isfinite(k.y)) return false;
  return true;
}

// True when every value of `after` that is not finite is the stored value
// of `before` at its id: a real of the same bits, a vector of the same
// components, a gradient knot's position or brightness of the same knot, a
// curve copied from a stored curve that was not finite itself.
bool nothing_new_is_not_finite(const BaseContainer& before, const BaseContainer& after) {
  for (Int32 i = 0; i < after.GetCount(); ++i) {
    const Int32 id = after.GetIndexId(i);
    const GeData& d = *after.GetIndexData(i);
    const GeData* b = before.GetDataPointer(id);
    switch (d.GetType()) {
      case DA_REAL:
        if (!std::isfinite(d.GetFloat()) && !(b && b->GetType() == DA_REAL && same_bits(b->GetFloat(), d.GetFloat())))
          return false;
        break;
      case DA_VECTOR:
        if (!finite(d.GetVector()) && !(b && b->GetType() == DA_VECTOR && same_bits(b->GetVector(), d.GetVector())))
          return false;
        break;
      case CUSTOMDATATYPE_GRADIENT: {
        const Gradient* g = gradient_of(&d);
        const Gradient* old = gradient_of(b);
        for (Int32 k = 0; k < g->GetKnotCount(); ++k) {
          const GradientKnot now = g->GetKnot(k);
          if (std::isfinite(now.pos) && std::isfinite(now.brightness)) continue;
          if (!old || k >= old->GetKnotCount()) return false;
          const GradientKnot was = old->GetKnot(k);
          if (!same_bits(now.pos, was.pos) || !same_bits(now.brightness, was.brightness)) return false;
        }
        break;
      }
      case kBiasedSplineTypeId: {
        if (curve_finite(curve_of(&d))) break;
        bool stored = false;  // some stored curve that was not finite either
        for (Int32 j = 0; j < before.GetCount() && !stored; ++j) {
          const BiasedSplineData* c = curve_of(before.GetIndexData(j));
          stored = c && !curve_finite(c);
        }
        if (!stored) return false;
        break;
      }
      default:
        break;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlx_fuzz::use_private_config_folder();
  vlx::set_parallel_max_threads(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh host for every input: its documents, registrations and records
  // go with the last one.
  host_stub::reset();
  host_stub::set_resource_string(10000, "Fluid Container");
  host_stub::set_resource_string(10004, "Fluid Emitter");
  if (!register_fluid_container() || !register_volume_tag()) std::abort();

  up::Stored s = up::decode(data, size);
  BaseDocument* doc = GetActiveDocument();
  doc->SetFps(s.fps);
  BaseObject* op = BaseObject::Alloc(kFluidContainerId);
  doc->InsertObject(op, nullptr);
  BaseObject* holder = BaseObject::Alloc(Onull);
  doc->InsertObject(holder, nullptr, op);
  BaseTag* tag = holder->MakeTag(kVolumeTagId);
  C4DFluidContainer* container = op->GetNodeData<C4DFluidContainer>();
  if (!tag || !container) std::abort();
  BaseContainer& bc = *op->GetDataInstance();
  BaseContainer& tc = *tag->GetDataInstance();
  const Int32 bc_id = bc.GetId(), tc_id = tc.GetId();
  bc = s.container;
  tc = s.tag;
  bc.SetId(bc_id);
  tc.SetId(tc_id);
  for (const up::Track& t : s.tracks) {
    CTrack* track = CTrack::Alloc(op, DescID(t.id));
    for (size_t k = 0; k < t.keys.size(); ++k)
      track->GetCurve()->AddKey(BaseTime(double(k), 25.0))->SetValue(track->GetCurve(), t.keys[k]);
    op->InsertTrackSorted(track);
  }
  const BaseContainer before = bc, tag_before = tc;

  bool completed = true;
  try {
    migrate_legacy_parameters(*container, bc, doc);
  } catch (const std::exception&) {
    completed = false;  // the load's handler logs it; the stamp stays
  }
  if (completed && read_scene_version(bc) != kSceneVersion) std::abort();
  if (!nothing_new_is_not_finite(before, bc) || !nothing_new_is_not_finite(tag_before, tc)) std::abort();
  // Keys: every one that is not finite was stored so (on the first track of
  // its parameter, which the upgrade converts).
  for (const up::Track& t : s.tracks) {
    CTrack* track = op->FindCTrack(DescID(t.id));
    CCurve* curve = track ? track->GetCurve() : nullptr;
    for (Int32 k = 0; curve && k < curve->GetKeyCount(); ++k) {
      const double v = curve->GetKey(k)->GetValue();
      if (std::isfinite(v)) continue;
      bool stored = false;
      for (const up::Track& u : s.tracks)
        for (double w : u.keys) stored = stored || same_bits(v, w);
      if (!stored) std::abort();
    }
  }
  return 0;
}
