/*
 * Manages the lifetime of a curve value and the change of its channel. A value owns its link:
 * copies clone it and the destructor frees it, so no two values share one. A channel change builds
 * a new value from the stored one and puts it in that one's place.
 */
#include "C4D/data_types/biased_spline_data.h"

#include "C4D/common/channel_choice.h"
#include "C4D/common/plugin_ids.h"

BiasedSplineData::BiasedSplineData(const String& label_text, const vlx::RationalSpline& c, const std::string& ch,
                                   BaseList2D* owner_node, const Pair& offset, const Pair& scale, bool f1, bool f2)
    : curve(c), channel(ch), label(label_text.GetUtf8()), view_offset(offset), view_scale(scale), flag1(f1), flag2(f2) {
  // A link is allocated even for a null owner; owner() then simply finds no object.
  link = BaseLink::Alloc();
  link->SetLink(owner_node);
}

BiasedSplineData::BiasedSplineData()
    : view_offset{{0.0, 0.0}}, view_scale{{1.0, 1.0}}, flag1(false), flag2(false) {}

BiasedSplineData::BiasedSplineData(const BiasedSplineData& o)
    : CustomDataType(),
      curve(o.curve),
      channel(o.channel),
      link(o.link ? o.link->GetClone() : nullptr),
      label(o.label),
      view_offset(o.view_offset),
      view_scale(o.view_scale),
      flag1(o.flag1),
      flag2(o.flag2) {}

BiasedSplineData::~BiasedSplineData() {
  if (link) BaseLink::Free(link);
}

void set_biased_spline_channel(BaseContainer& data, Int32 label_resource, Int32 curve_id, Int32 choice_id,
                               BaseList2D* owner) {
  const auto* old = static_cast<const BiasedSplineData*>(data.GetCustomDataType(curve_id, kBiasedSplineTypeId));
  // A parameter that holds no curve value is left as it is.
  if (!old) return;
  const BiasedSplineData value(GeLoadString(label_resource), old->curve, channel_name_for_id(data.GetInt32(choice_id)),
                               owner, old->view_offset, old->view_scale, old->flag1, old->flag2);
  // The new value is complete before it is stored, because `old` points into the container and
  // must not be used after this call.
  data.SetData(curve_id, GeData(kBiasedSplineTypeId, value));
}
