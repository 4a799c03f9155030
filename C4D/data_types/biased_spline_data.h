#pragma once
// The value of a curve parameter and the update of its channel.
#include <string>

#include "Core/math/rational_spline.h"
#include "Core/math/vector.h"
#include "c4d.h"

// The value of a curve parameter (host custom data type 1025069): the curve,
// the channel whose values it maps, a link to the object that owns the
// parameter, the editor's label, its view (offset and scale) and two flags:
// flag1, the view was taken from an open editor; flag2, the editor shows
// the container's shading colours.
class BiasedSplineData : public CustomDataType {
 public:
  using Pair = vlx::VectorT<double, 2>;

  // No knots, no channel, label or link; view offset (0, 0), scale (1, 1).
  BiasedSplineData();
  BiasedSplineData(const String& label, const vlx::RationalSpline& curve, const std::string& channel,
                   BaseList2D* owner, const Pair& view_offset, const Pair& view_scale, bool flag1, bool flag2);
  BiasedSplineData(const BiasedSplineData& o);
  BiasedSplineData& operator=(const BiasedSplineData&) = delete;
  ~BiasedSplineData() override;
  CustomDataType* Clone() const override { return new BiasedSplineData(*this); }

  BaseList2D* owner(const BaseDocument* doc = nullptr) const { return link ? link->GetLink(doc) : nullptr; }

  vlx::RationalSpline curve;
  std::string channel;
  BaseLink* link = nullptr;
  std::string label;
  Pair view_offset;
  Pair view_scale;
  bool flag1;
  bool flag2;
};

// Gives the curve parameter `curve_id` (when it holds a curve value) the
// label of resource `label_resource` and the channel of the choice
// parameter `choice_id`; keeps its curve, view and flags.
void set_biased_spline_channel(BaseContainer& data, Int32 label_resource, Int32 curve_id, Int32 choice_id,
                               BaseList2D* owner);
