// The curve parameter type: its values' operations, stored form and
// arithmetic (the widget and the registration: biased_spline_widget.cpp).
#include <cstring>

#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/biased_spline.h"

namespace {

const BiasedSplineData* value_of(const GeData& d) {
  return static_cast<const BiasedSplineData*>(d.GetCustomDataType(kBiasedSplineTypeId));
}

void assign(BiasedSplineData& dest, const BiasedSplineData& src) {
  // Copying a value onto itself must stop here, because the link is freed below before the
  // source's link is cloned.
  if (&dest == &src) return;
  dest.curve = src.curve;
  dest.channel = src.channel;
  if (dest.link) BaseLink::Free(dest.link);
  dest.link = src.link ? src.link->GetClone() : nullptr;
  dest.label = src.label;
  dest.view_offset = src.view_offset;
  dest.view_scale = src.view_scale;
  dest.flag1 = src.flag1;
  dest.flag2 = src.flag2;
}

// a · sa + b · sb knot by knot (copied into `out`, which keeps a's other
// fields): the spline arithmetic pairs the knots by list index, and when b
// has more knots its further knots, scaled by sb, are appended.
void blend_knots(BiasedSplineData& out, const BiasedSplineData& a, double sa, const BiasedSplineData& b, double sb) {
  // `out` may be the same object as a, but not as b: this step overwrites it before b's curve is
  // read.
  assign(out, a);
  out.curve *= float(sa);
  vlx::RationalSpline other = b.curve;
  other *= float(sb);
  out.curve += other;
}

}  // namespace

Bool BiasedSplineDataTypeClass::CopyData(const CustomDataType* src, CustomDataType* dest, AliasTrans*) {
  if (!src || !dest) return false;
  assign(*static_cast<BiasedSplineData*>(dest), *static_cast<const BiasedSplineData*>(src));
  return true;
}

// Label, link, view and flags take no part, so two values that differ only in those compare as
// equal.
Int32 BiasedSplineDataTypeClass::Compare(const CustomDataType* d1, const CustomDataType* d2) {
  const auto* a = static_cast<const BiasedSplineData*>(d1);
  const auto* b = static_cast<const BiasedSplineData*>(d2);
  // The comparisons rebuild the curves' tables; the values stay as they are.
  vlx::RationalSpline ca = a->curve, cb = b->curve;
  if (!(ca == cb)) return ca < cb ? -1 : 1;
  const int c = a->channel.compare(b->channel);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Stores the magic, the knot count, eight fields per knot and then the view. ReadData() relies on
// exactly this order. Channel, label, link and flag2 are not stored. The first refused write ends
// the chain, and nothing more is written after it.
Bool BiasedSplineDataTypeClass::WriteData(const CustomDataType* d, HyperFile* hf) {
  const auto* v = static_cast<const BiasedSplineData*>(d);
  const auto& knots = v->curve.knots();
  bool ok = hf->WriteInt32(kSplineMagicRS02) && hf->WriteInt32(Int32(knots.size()));
  for (size_t i = 0; ok && i < knots.size(); ++i) {
    const auto& k = knots[i];
    ok = hf->WriteFloat32(k.x) && hf->WriteFloat32(k.y) && hf->WriteFloat32(k.in_scale) &&
         hf->WriteFloat32(k.out_scale) && hf->WriteFloat32(k.aux) && hf->WriteFloat32(k.w) &&
         hf->WriteInt32(k.in_mode) && hf->WriteInt32(k.out_mode);
  }
  return ok && hf->WriteBool(v->flag1) && hf->WriteFloat64(v->view_offset[0]) && hf->WriteFloat64(v->view_offset[1]) &&
         hf->WriteFloat64(v->view_scale[0]) && hf->WriteFloat64(v->view_scale[1]);
}

Bool BiasedSplineDataTypeClass::ReadData(CustomDataType* d, HyperFile* hf, Int32) {
  auto* v = static_cast<BiasedSplineData*>(d);
  Int32 magic = 0, count = 0;
  if (!hf->ReadInt32(&magic) || !hf->ReadInt32(&count)) return false;
  if (magic != kSplineMagicRS01 && magic != kSplineMagicRS02) return false;
  // Knots are added to those the value already holds, so a freshly allocated value is expected.
  // When a read fails midway, the knots added so far stay in it. A count of zero or less adds
  // none.
  for (Int32 i = 0; i < count; ++i) {
    Float32 x = 0.f, y = 0.f, in_scale = 0.f, out_scale = 0.f, aux = 0.5f, w = 0.5f;
    Int32 in_mode = 1, out_mode = 1;
    if (!hf->ReadFloat32(&x) || !hf->ReadFloat32(&y) || !hf->ReadFloat32(&in_scale) || !hf->ReadFloat32(&out_scale) ||
        !hf->ReadFloat32(&aux) || !hf->ReadFloat32(&w) || !hf->ReadInt32(&in_mode) || !hf->ReadInt32(&out_mode))
      return false;
    // The stored tangent scales are not applied: every knot keeps those of
    // a new knot.
    const int k = v->curve.add_knot(x, y, in_mode, out_mode);
    // The index returned by add_knot() is used rather than i, since the curve decides where the
    // new knot goes.
    v->curve.set_knot_aux(k, aux);
    v->curve.set_weight(k, w);
  }
  // The older form ends after the knots; reading on would take bytes that belong to whatever
  // follows in the stream.
  if (magic == kSplineMagicRS01) {
    v->flag1 = false;
    return true;
  }
  Bool view_set = false;
  // The view goes through local values first, so a stream that ends partway leaves the value's own
  // offset and scale untouched. The curve is complete by then, which is why a missing view still
  // counts as success and only clears flag1.
  double view[4] = {0.0, 0.0, 1.0, 1.0};
  if (hf->ReadBool(&view_set) && hf->ReadFloat64(&view[0]) && hf->ReadFloat64(&view[1]) && hf->ReadFloat64(&view[2]) &&
      hf->ReadFloat64(&view[3])) {
    v->flag1 = view_set;
    v->view_offset = {{view[0], view[1]}};
    v->view_scale = {{view[2], view[3]}};
  } else {
    v->flag1 = false;
  }
  return true;
}

void BiasedSplineDataTypeClass::GetDefaultProperties(BaseContainer& data) {
  data.SetInt32(DESC_CUSTOMGUI, kBiasedSplineGuiId);
  data.SetInt32(DESC_ANIMATE, 1);
}

Bool BiasedSplineDataTypeClass::Calculate(Int32 type, const GeData& a, const GeData& b, GeData& dest, Float t) {
  const BiasedSplineData* va = value_of(a);
  const BiasedSplineData* vb = value_of(b);
  // Clearing works on the destination in place and needs neither operand. Knots are removed from
  // the last index down.
  if (type == 1) {
    BiasedSplineData* d = static_cast<BiasedSplineData*>(dest.GetCustomDataType(kBiasedSplineTypeId));
    if (!d) return false;
    while (d->curve.knot_count() > 0) d->curve.remove_knot(d->curve.knot_count() - 1);
    return true;
  }
  if (type == 1024) {
    if (!va || !vb) return false;
    dest = GeData(Compare(va, vb));
    return true;
  }
  if (!va) return false;
  // The remaining operations work on a copy of a, so the result keeps a's channel, label, link,
  // view and flags. Because `dest` is assigned only at the end, it may be the same object as an
  // operand, and a failed operation leaves it unchanged.
  BiasedSplineData out;
  assign(out, *va);
  switch (type) {
    case 2:
    case 3: break;
    case 4:
      if (!vb) return false;
      out.curve += vb->curve;
      break;
    case 8:
      if (!vb) return false;
      out.curve -= vb->curve;
      break;
    case 0x8000:
      if (!vb) return false;
      // Here t weights the first operand: t = 0.25 gives 0.25 a + 0.75 b. Interpolate() weights
      // the other way round, and its mix of 0.25 gives 0.75 a + 0.25 b.
      blend_knots(out, *va, t, *vb, 1.0 - t);
      break;
    case 0x80000: out.curve *= float(t); break;
    // Dividing by 4 scales by 0.25. Dividing by zero scales by 2^52 instead, which keeps the
    // factor finite.
    case 0x100000: out.curve *= t == 0.0 ? 4503599627370496.f : float(1.0 / t); break;
    default: return false;
  }
  dest = GeData(kBiasedSplineTypeId, out);
  return true;
}

Bool BiasedSplineDataTypeClass::Interpolate(const GeData& first, const GeData& second, GeData& result, Float mix) {
  const BiasedSplineData* a = value_of(first);
  const BiasedSplineData* b = value_of(second);
  if (!a || !b) return false;
  BiasedSplineData out;
  blend_knots(out, *a, 1.0 - mix, *b, mix);
  result = GeData(kBiasedSplineTypeId, out);
  return true;
}
