/*
 * Manages the emitter tag's parameters from creation through loading and saving. Init fills the
 * container from the default tables below. Once a document has loaded, Message hands the tag to
 * upgrade_volume_tag, which applies one conversion step after another in ascending version order
 * and then writes the current version number. The methods keep no state of their own and read what
 * they need from the node's container. The enabled and solid switches stored there also decide the
 * icon and which other parameters can be edited.
 */
#include "C4D/tag/volume_tag.h"

#include <cmath>
#include <memory>

#include "C4D/common/fluid_container_view.h"
#include "C4D/common/parameter_readers.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/common/scene_walk.h"
#include "C4D/data_types/biased_spline_data.h"

namespace {

struct Real {
  Int32 id;
  double value;
};
struct Int {
  Int32 id;
  Int32 value;
};

const Real kReals[] = {
    {kVolumeTagDensity, 0.0},      {kVolumeTagTemperature, 0.0},  {kVolumeTagFuel, 0.0},
    {kVolumeTagBurn, 0.0},         {kVolumeTagDivergence, 0.0},   {kVolumeTagSurfaceSpeed, 0.0},
    {kVolumeTagThickness, 2.0},    {kVolumeTagVelocityTransfer, 0.0}, {kVolumeTagAttributeVariation, 0.0},
};
const Int kInts[] = {
    {kVolumeTagVersion, kVolumeTagCurrentVersion}, {kVolumeTagDensityMode, kEmissionLevel},
    {kVolumeTagTemperatureMode, kEmissionLevel},   {kVolumeTagFuelMode, kEmissionLevel},
    {kVolumeTagBurnMode, kEmissionLevel},          {kVolumeTagAttribute, kAttributeNone},
    {kVolumeTagTextureChannel, kTextureChannelNone},
};
// These reuse the integer pair, but Init stores them with SetBool, where any value other than 0
// means on.
const Int kFlags[] = {
    {kVolumeTagEnabled, 1}, {kVolumeTagSolid, 0}, {kVolumeTagFillInside, 0}, {kVolumeTagUseVertexMap, 0}};

// A null node, or one that is not a BaseList2D, gives null because the dynamic_cast fails; callers
// must check the result.
BaseContainer* data_of(GeListNode* node) {
  auto* tag = dynamic_cast<BaseList2D*>(node);
  return tag ? tag->GetDataInstance() : nullptr;
}

BaseDocument* document_of(GeListNode* node) { return node ? node->GetDocument() : nullptr; }

// The document's first fluid container in the walk order of its objects.
C4DFluidContainer* first_container(BaseDocument* doc) {
  C4DFluidContainer* found = nullptr;
  // The callback cannot end the walk, so the test on `found` keeps later containers from replacing
  // the first.
  walk_document_objects(doc, [&](BaseObject* op) {
    if (!found) found = fluid_container_of(op);
  });
  return found;
}

// The parameter times f: every key of its track when the track has keys
// (in double), otherwise the stored value (read with the preset, written
// back in single precision).
void scale_parameter(BaseTag* tag, Int32 id, double preset, double f) {
  BaseContainer& bc = *tag->GetDataInstance();
  // With keys, only the keys are scaled and the function returns before the stored value. A track
  // without a curve or without keys falls through to the stored value.
  if (CTrack* track = tag->FindCTrack(DescID(id))) {
    CCurve* curve = track->GetCurve();
    if (curve && curve->GetKeyCount() > 0) {
      for (Int32 k = 0; k < curve->GetKeyCount(); ++k) {
        CKey* key = curve->GetKey(k);
        key->SetValue(curve, key->GetValue() * f);
      }
      return;
    }
  }
  bc.SetFloat(id, double(float(bc.GetFloat(id, preset) * f)));
}

// Each component is narrowed to float before and after the product, the same single precision that
// scale_parameter uses for stored values.
Vector scaled_vector(const Vector& v, double k) {
  return Vector(double(float(float(v.x) * k)), double(float(float(v.y) * k)), double(float(float(v.z) * k)));
}

}  // namespace

Bool VolumeTag::Init(GeListNode* node) {
  BaseContainer* bcp = data_of(node);
  if (!bcp) return false;
  BaseContainer& bc = *bcp;
  for (const Real& r : kReals) bc.SetFloat(r.id, r.value);
  for (const Int& i : kInts) bc.SetInt32(i.id, i.value);
  for (const Int& f : kFlags) bc.SetBool(f.id, f.value != 0);
  bc.SetVector(kVolumeTagVelocity, Vector());
  bc.SetLink(kVolumeTagTexture, nullptr);
  bc.SetData(kVolumeTagSelections, GeData(CUSTOMDATATYPE_INEXCLUDE_LIST, InExcludeData()));
  vlx::RationalSpline ramp;
  ramp.add_knot(0.0f, 0.0f, 0, 0);
  ramp.add_knot(1.0f, 1.0f, 0, 0);
  // The default curve rises from the knot at (0, 0) to the knot at (1, 1).
  const BiasedSplineData curve(GeLoadString(10078), ramp, "", Get(), {{0.0, 0.0}}, {{1.0, 1.0}}, false, false);
  bc.SetData(kVolumeTagAttributeCurve, GeData(kBiasedSplineTypeId, curve));
  return true;
}

void upgrade_volume_tag(BaseTag* tag, BaseDocument* doc) {
  BaseContainer* bcp = tag ? tag->GetDataInstance() : nullptr;
  if (!bcp) return;
  BaseContainer& bc = *bcp;
  // The version is read once, and the steps below compare this copy, not the numbers they store on
  // the way. A tag of version 3 therefore runs the steps for 3, 4 and 5 in that order, and each
  // builds on the values left by the one before.
  const Int32 version = bc.GetInt32(kVolumeTagVersion, 1);
  // Any other version number leaves the tag untouched. Version 6 passes this test but has no
  // conversion step, so it only gets the final stamp.
  if (version < 1 || version > 6) return;
  // A frame rate that is not positive leaves the per-frame amounts alone.
  const Int32 fps = doc ? doc->GetFps() : 0;
  const double per_frame = fps > 0 ? 1.0 / double(fps) : 1.0;
  if (version <= 1) {
    // Amounts become per-frame amounts: a density of 50 at 25 frames per second is stored as 50 *
    // 1/25 = 2. A missing value counts as 1.0 before scaling.
    for (Int32 id : {kVolumeTagDensity, kVolumeTagTemperature, kVolumeTagFuel}) scale_parameter(tag, id, 1.0, per_frame);
    bc.SetInt32(kVolumeTagVersion, 2);
  }
  if (version <= 2) {
    scale_parameter(tag, kVolumeTagDivergence, 1.0, per_frame);
    bc.SetInt32(kVolumeTagVersion, 3);
  }
  if (version <= 3) {
    // This step takes the voxel size and scale from the document's first container; without one,
    // thickness, surface speed and velocity are not converted here.
    if (C4DFluidContainer* container = first_container(doc)) {
      BaseList2D* object = container_object(*container);
      const BaseContainer* cbc = object ? object->GetDataInstance() : nullptr;
      const double voxel = cbc ? read_float_param(*cbc, 1219, 0.1) : 0.1;
      const double unit = cbc ? read_float_param(*cbc, 1001, 0.01) : 0.01;
      // Thickness is raised to at least the voxel size times the square root of 3, the diagonal of
      // a cube with that edge. A voxel of 0.1 lifts 0.05 to about 0.173 and leaves 2.0 as it is.
      bc.SetFloat(kVolumeTagThickness,
                  double(std::max(read_float_param(bc, kVolumeTagThickness, 0.0), float(voxel * 1.7320508075688772))));
      // Speeds per scene unit; a container scale of 0 gives no unit to convert from.
      if (unit != 0.0) {
        // The default scale of 0.01 gives k = 1 and changes nothing; a scale of 0.1 gives k = 0.1,
        // so a speed of 2 becomes 0.2.
        const double k = 0.01 / unit;
        bc.SetFloat(kVolumeTagSurfaceSpeed, double(float(read_float_param(bc, kVolumeTagSurfaceSpeed, 0.0) * k)));
        bc.SetVector(kVolumeTagVelocity, scaled_vector(bc.GetVector(kVolumeTagVelocity), k));
      }
      bc.SetInt32(kVolumeTagVersion, 4);
    }
  }
  if (version <= 4) {
    bc.SetFloat(kVolumeTagDivergence, double(float(read_float_param(bc, kVolumeTagDivergence, 0.0) * per_frame)));
    bc.SetInt32(kVolumeTagVersion, 5);
  }
  if (version <= 5) {
    // This multiplies what the earlier steps left: the 0.2 from the example above ends as 20.
    bc.SetFloat(kVolumeTagSurfaceSpeed, double(float(read_float_param(bc, kVolumeTagSurfaceSpeed, 0.0) * 100.0)));
    bc.SetVector(kVolumeTagVelocity, scaled_vector(bc.GetVector(kVolumeTagVelocity), 100.0));
    bc.SetInt32(kVolumeTagVersion, 6);
  }
  bc.SetInt32(kVolumeTagVersion, kVolumeTagCurrentVersion);
}

Bool VolumeTag::Message(GeListNode* node, Int32 type, void* data) {
  // Messages without data end here, so the cases below can cast and dereference `data`.
  if (!data) return true;
  auto* tag = dynamic_cast<BaseTag*>(node);
  switch (type) {
    case MSG_DESCRIPTION_POSTSETPARAMETER: {
      const auto* set = static_cast<const DescriptionPostSetValue*>(data);
      if (!set->descid || set->descid->GetId() != kVolumeTagSolid) break;
      // The containers' status texts say whether the scene has solids.
      walk_document_objects(document_of(node), [](BaseObject* op) {
        if (C4DFluidContainer* c = fluid_container_of(op)) update_container_status_text(*c);
      });
      break;
    }
    case MSG_DOCUMENTINFO: {
      const auto* info = static_cast<const DocumentInfoData*>(data);
      // A null tag may be passed on, since upgrade_volume_tag checks for it; the save branch has
      // to test the tag itself before it dereferences it.
      if (info->type == MSG_DOCUMENTINFO_TYPE_LOAD)
        upgrade_volume_tag(tag, document_of(node));
      else if (info->type == MSG_DOCUMENTINFO_TYPE_SAVE_AFTER && tag)
        tag->GetDataInstance()->SetInt32(kVolumeTagVersion, kVolumeTagCurrentVersion);
      break;
    }
    case MSG_GETCUSTOMICON: {
      auto* icon = static_cast<GetCustomIconData*>(data);
      BaseContainer* bc = data_of(node);
      if (!icon->dat || !icon->dat->bmp || !bc) break;
      const bool enabled = bc->GetBool(kVolumeTagEnabled, false);
      BaseBitmap* bmp = icon->dat->bmp;
      // The size is read only after Init has loaded the image into the host's bitmap. If loading
      // fails, `filled` and the rectangle stay as the host passed them.
      if (bmp->Init(plugin_resource_file(enabled ? "icon_emitter.png" : "icon_emitter_inactive.png")) ==
          IMAGERESULT::OK) {
        icon->dat->x = 0;
        icon->dat->y = 0;
        icon->dat->w = bmp->GetBw();
        icon->dat->h = bmp->GetBh();
        icon->filled = true;
      }
      break;
    }
    default: break;
  }
  return true;
}

void VolumeTag::GetBubbleHelp(GeListNode*, maxon::String& str) { str = GeLoadString(10005); }

Bool VolumeTag::GetDEnabling(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_ENABLE flags,
                             const BaseContainer* itemdesc) {
  const BaseContainer* bc = data_of(node);
  const Int32 p = id.GetId();
  if (bc) {
    // The order of these tests matters: a disabled tag locks everything except the enabled switch
    // itself, whatever the later tests would say.
    if (p != kVolumeTagEnabled && !bc->GetBool(kVolumeTagEnabled, false)) return false;
    // These two can be edited only while the tag is not solid.
    if (p == kVolumeTagVelocityTransfer || p == kVolumeTagFillInside) return !bc->GetBool(kVolumeTagSolid, false);
    if (p == kVolumeTagSolid || p == kVolumeTagSelections || p == kVolumeTagTextureChannel ||
        p == kVolumeTagUseVertexMap || p == kVolumeTagAttribute)
      return true;
    if (p == kVolumeTagAttributeCurve) return bc->GetInt32(kVolumeTagAttribute, kAttributeNone) != kAttributeNone;
  }
  // Parameters not decided above, including the enabled switch, and nodes without a container get
  // the base class's answer.
  return TagData::GetDEnabling(node, id, t_data, flags, itemdesc);
}

Bool register_volume_tag() {
  String name;
  // When registration_name returns false, nothing is registered and the result is still true.
  if (!registration_name(10004, kVolumeTagId, name)) return true;
  std::unique_ptr<BaseBitmap> icon = load_plugin_icon("icon_emitter.png");
  return RegisterTagPlugin(kVolumeTagId, name, 11, VolumeTag::Alloc, String("Tvolume"), icon.get(), 0);
}

