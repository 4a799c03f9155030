/*
 * Translates between the host's documents, parameters and views and the core's types. One
 * stack-based walk over a document's objects serves the search for a container, the search for its
 * copy in a cloned document and the collecting of tags. Curve values are rebuilt whole and stored
 * back when their channel changes. Gradients and temperature parameters are sampled into core
 * colour tables, with the host's render setup and release paired around the sampling.
 */
#include "C4D/c4d_util.h"

#include <boost/filesystem.hpp>
#include <cmath>
#include <memory>

#include "C4D/c4d_fluid_container.h"
#include "C4D/plugin_ids.h"
#include "C4D/volume_tag.h"
#include "Core/math/number_util.h"
#include "Core/rendering/transfer_tables.h"
#include "Core/simulation/channel_names.h"
#include "Core/util/logger.h"

namespace {

// The walk of a document's objects: a stack onto which the top-level
// objects are pushed in their order; each popped object (the one pushed
// last) is visited, and its children are pushed in their order.
template <class Visit>
void walk_objects(BaseDocument* doc, Visit&& visit) {
  // With top-level objects A and B, where B has children c1 and c2, the visits run B, c2, c1, A.
  // Children are read after the visit, so a visitor must not delete or move the object it is
  // given.
  std::vector<BaseObject*> stack;
  for (BaseObject* op = doc ? doc->GetFirstObject() : nullptr; op; op = op->GetNext()) stack.push_back(op);
  while (!stack.empty()) {
    BaseObject* op = stack.back();
    stack.pop_back();
    visit(op);
    for (BaseObject* c = op->GetDown(); c; c = c->GetNext()) stack.push_back(c);
  }
}

// The type check comes first because GetNodeData casts without checking; null or another object
// type gives null.
C4DFluidContainer* container_of(BaseObject* op) {
  return op && op->GetType() == kFluidContainerId ? op->GetNodeData<C4DFluidContainer>() : nullptr;
}

vlx::VectorT<float, 3> to_float3(const Vector& v) { return {{float(v.x), float(v.y), float(v.z)}}; }

// The constants are 1 / 1.055 and 1 / 12.92. An input of 0.5 gives about 0.214. Negative inputs
// take the linear branch, so pow gets no negative base.
float srgb_to_linear(float x) {
  return x > 0.04045f ? float(std::pow((double(x) + 0.055) * 0.9478672985781991, 2.4)) : float(double(x) * 0.07739938080495357);
}

}  // namespace

void walk_document_objects(BaseDocument* doc, const std::function<void(BaseObject*)>& visit) {
  walk_objects(doc, visit);
}

C4DFluidContainer* get_fluid_container(BaseDocument* doc) {
  if (!doc) return nullptr;
  if (C4DFluidContainer* active = container_of(doc->GetActiveObject())) return active;
  // Each later match replaces the earlier one. As the walk starts from the last top-level object,
  // the result lies under the first top-level object that holds a container.
  C4DFluidContainer* last = nullptr;
  walk_objects(doc, [&](BaseObject* op) {
    if (C4DFluidContainer* c = container_of(op)) last = c;
  });
  return last;
}

C4DFluidContainer* clone_container_document(C4DFluidContainer* container) {
  if (!container) return nullptr;
  // 0 means "not being cloned", so a random 0 is drawn again; otherwise every container in the
  // clone would match.
  uint64_t stamp = 0;
  while (stamp == 0) stamp = vlx::random_uint32();
  // The stamp has to be set before GetClone, whose node copies take it over in CopyTo, and is
  // cleared on the source straight afterwards so that a failed clone leaves none behind.
  container->set_clone_stamp(stamp);
  BaseDocument* doc = container->Get() ? container->Get()->GetDocument() : nullptr;
  BaseDocument* clone = doc ? static_cast<BaseDocument*>(doc->GetClone(COPYFLAGS::NONE, nullptr)) : nullptr;
  container->set_clone_stamp(0);
  if (!clone) {
    vlx::log_message("Failed to clone document!", 3);
    return nullptr;
  }
  C4DFluidContainer* copy = nullptr;
  walk_objects(clone, [&](BaseObject* op) {
    C4DFluidContainer* c = container_of(op);
    if (!copy && c && c->clone_stamp() == stamp) copy = c;
  });
  if (!copy) {
    vlx::log_message("Failed to find volume object in cloned doc", 3);
    // No caller would get a pointer into this clone, so it is freed here. On success it stays
    // alive and is reached through the copy's document.
    BaseDocument::Free(clone);
    return nullptr;
  }
  copy->set_clone_stamp(0);
  return copy;
}

void collect_volume_tags(BaseDocument* doc, std::vector<BaseTag*>& tags) {
  walk_objects(doc, [&](BaseObject* op) {
    // Skips the tags of a disabled object only; its children are still walked and may add theirs.
    // The collected pointers belong to the document and last no longer than it does.
    if (!op->GetDeformMode()) return;
    for (Int32 nr = 0;; ++nr) {
      BaseTag* tag = op->GetTag(kVolumeTagId, nr);
      if (!tag) break;
      const BaseContainer* data = tag->GetDataInstance();
      if (data && data->GetBool(kVolumeTagEnabled, false)) tags.push_back(tag);
    }
  });
}

bool any_solid_tag(const std::vector<BaseTag*>& tags) {
  for (BaseTag* tag : tags) {
    const BaseContainer* data = tag ? tag->GetDataInstance() : nullptr;
    if (data && data->GetBool(kVolumeTagSolid, false)) return true;
  }
  return false;
}

// Asks for the cache without creating one. Any exception on the way, such as from building the
// path, counts as "no state".
bool has_last_sim_state() {
  try {
    C4DFluidContainer* container = get_fluid_container(GetActiveDocument());
    std::shared_ptr<vlx::SimulationCache> cache = container ? container->get_cache(false) : nullptr;
    if (!cache) return false;
    boost::system::error_code ec;
    // symlink_status does not follow a link, so a link with a missing target still counts as
    // present; an error yields a status for which exists is false.
    const auto status = boost::filesystem::symlink_status(boost::filesystem::path(cache->get_directory()) / "LastSimState.bcf", ec);
    return boost::filesystem::exists(status);
  } catch (...) {
    return false;
  }
}

const std::string& channel_name_for_id(Int32 id) {
  // Returned by reference, so the empty name needs static storage.
  static const std::string none;
  switch (id) {
    case kChannelDensity: return vlx::kDensityChannel;
    case kChannelTemperature: return vlx::kTemperatureChannel;
    case kChannelFuel: return vlx::kFuelChannel;
    case kChannelBurn: return vlx::kBurnChannel;
    case kChannelSolid: return vlx::kSolidChannel;
    case kChannelDivergence: return vlx::kDivergenceChannel;
    case kChannelTextureU: return vlx::kTextureUChannel;
    case kChannelTextureV: return vlx::kTextureVChannel;
    case kChannelTextureW: return vlx::kTextureWChannel;
    case kChannelVelocityU: return vlx::kVelocityUChannel;
    case kChannelVelocityV: return vlx::kVelocityVChannel;
    case kChannelVelocityW: return vlx::kVelocityWChannel;
    default: return none;
  }
}

BiasedSplineData::BiasedSplineData(const String& label_text, const vlx::RationalSpline& c, const std::string& ch,
                                   BaseList2D* owner_node, const Pair& offset, const Pair& scale, bool f1, bool f2)
    : curve(c), channel(ch), label(label_text.GetUtf8()), view_offset(offset), view_scale(scale), flag1(f1), flag2(f2) {
  // The link does not keep the owner alive: owner() gives null once the node is gone. This object
  // owns the link itself and frees it in the destructor.
  link = BaseLink::Alloc();
  link->SetLink(owner_node);
}

BiasedSplineData::BiasedSplineData()
    : view_offset{{0.0, 0.0}}, view_scale{{1.0, 1.0}}, flag1(false), flag2(false) {}

// The link is cloned, not shared, because each value frees its own; a shared pointer would be
// freed twice.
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
  // old points into the container, so the new value copies the curve, view and flags before
  // SetData replaces the entry.
  const auto* old = static_cast<const BiasedSplineData*>(data.GetCustomDataType(curve_id, kBiasedSplineTypeId));
  if (!old) return;
  const BiasedSplineData value(GeLoadString(label_resource), old->curve, channel_name_for_id(data.GetInt32(choice_id)),
                               owner, old->view_offset, old->view_scale, old->flag1, old->flag2);
  data.SetData(curve_id, GeData(kBiasedSplineTypeId, value));
}

// Knots are copied one by one so that their colours can be scaled, while position and brightness
// stay as they are. Without a source the gradient gets no knots. InitRender has to come last, once
// knots and settings are in place, and before any evaluate.
C4DColorFunction::C4DColorFunction(BaseDocument* doc, const Gradient* source, float scale) : irs_(doc) {
  if (source) {
    for (Int32 i = 0; i < source->GetKnotCount(); ++i) {
      GradientKnot knot = source->GetKnot(i);
      knot.col = knot.col * double(scale);
      gradient_.InsertKnot(knot);
    }
    for (Int32 id : {1005, 1002, 1003}) gradient_.SetData(id, source->GetData(id));
  }
  if (!gradient_.InitRender(irs_)) vlx::log_message("Gradient::InitRender failed", 3);
}

C4DColorFunction::~C4DColorFunction() { gradient_.FreeRender(); }

vlx::VectorT<float, 3> C4DColorFunction::evaluate(double x) const { return to_float3(gradient_.CalcGradientPixel(x)); }

void build_color_transfer_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 4>>& table, Gradient* gradient,
                                bool premultiply, bool srgb, int n, float k, float a) {
  table.x_min = 0.0;
  table.x_max = 1.0;
  table.width = 1.0;
  // The table is sized and zeroed before the checks, so a missing gradient or a failed setup
  // leaves n transparent black entries; a negative n gives an empty table.
  table.samples.resize(size_t(n > 0 ? n : 0), vlx::VectorT<float, 4>::filled(0.f));
  if (!gradient) return;
  const InitRenderStruct irs;
  Gradient* alpha = gradient->GetAlphaGradient();
  if (!gradient->InitRender(irs) || (alpha && !alpha->InitRender(irs))) {
    vlx::log_message("Gradient::InitRender failed", 3);
    gradient->FreeRender();
    return;
  }
  for (int i = 0; i < n; ++i) {
    // A one-entry table samples the gradient's start.
    const float t = n > 1 ? float(i) / float(n - 1) : 0.f;
    // Alpha is read from the red component, so alpha gradients are expected to be grey.
    const float al = alpha ? float(alpha->CalcGradientPixel(t).x) * a : a;
    const float m = premultiply ? al : 1.f;
    vlx::VectorT<float, 3> c = to_float3(gradient->CalcGradientPixel(t));
    if (srgb)
      for (int j = 0; j < 3; ++j) c[j] = srgb_to_linear(c[j]);
    // k scales the colour only, while a scales alpha and, when premultiplied, the colour too.
    // Colour 0.8, gradient alpha 0.5, a = 1 and k = 2 give 0.8 · 0.5 · 2 = 0.8 with alpha 0.5.
    table.samples[size_t(i)] = {{c[0] * m * k, c[1] * m * k, c[2] * m * k, al}};
  }
  gradient->FreeRender();
  if (alpha) alpha->FreeRender();
}

void build_temperature_color_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 3>>& table, const BaseContainer& bc) {
  const float low = float(bc.GetFloat(kFcBlackBodyLow, 1000.0));
  float high = float(bc.GetFloat(kFcBlackBodyHigh, 2000.0));
  // Written as a negated comparison so that a high value that is NaN also falls back to low.
  if (!(high > low)) high = low;
  const float q = float(bc.GetFloat(kFcBlackBodyScale, 0.0));
  const double scale = q != 0.0f ? 1.0 / double(q) : 4503599627370496.0;
  // A falloff of 0 gives a mix of 1; the new container's 5 gives about 0.0067.
  const double mix = std::exp(-bc.GetFloat(kFcBlackBodyFalloff, 0.0));
  const vlx::Vec3f tint{{float(bc.GetFloat(kFcBlackBodyTintRed, 1.0)), float(bc.GetFloat(kFcBlackBodyTintGreen, 1.0)),
                              float(bc.GetFloat(kFcBlackBodyTintBlue, 1.0))}};
  vlx::blackbody_ramp(table, tint, 256, double(low), double(high), scale, mix);
}

void write_scene_version(BaseContainer& data) { data.SetInt32(kFcSceneVersion, kSceneVersion); }

Int32 read_scene_version(const BaseContainer& data) { return data.GetInt32(kFcSceneVersion, 1); }

void drawport_view_matrices(vlx::Matrix4d& modelview, vlx::Matrix4d& projection, const BaseView* view) {
  // Matrices here are indexed m[row][column]; "storage index" k of the
  // column-major form is row k % 4 of column k / 4.
  const Matrix mi = view->GetMi();
  // Built column by column from the view's inverse matrix, which takes world points into view
  // space.
  vlx::Matrix4d m{};
  const Vector cols[4] = {mi.v1, mi.v2, mi.v3, mi.off};
  for (int c = 0; c < 4; ++c) {
    m.m[0][c] = cols[c].x;
    m.m[1][c] = cols[c].y;
    m.m[2][c] = cols[c].z;
    m.m[3][c] = c == 3 ? 1.0 : 0.0;
  }
  Vector offset, scale, scale_z;
  view->GetViewParameter(&offset, &scale, &scale_z);
  const double sx = scale.x / offset.x;
  const double sy = scale.y / offset.y;
  vlx::Matrix4d p{};
  p.m[0][0] = sx;
  p.m[1][1] = sy;
  const Int32 type = view->GetProjection();
  if (type == 0) {
    // Takes z = 1 to depth 0 and z = 100000 to depth 1 after the division by w, which row 3 sets
    // to z.
    p.m[2][2] = 1.000010000100001;
    p.m[2][3] = -1.000010000100001;
    p.m[3][2] = 1.0;
    p.m[3][3] = 0.0;
  } else {
    // h is the near plane. Here z = h maps to -1 and z = 100000 to 1; for h = 1 the near end is (2
    // - 100001) / 99999 = -1.
    const double h = type == 1 ? 1.0 : -1000000.0;
    p.m[2][2] = 2.0 / (100000.0 - h);
    p.m[2][3] = (h + 100000.0) / (h - 100000.0);
    p.m[3][3] = 1.0;
    if (type >= 8 && type <= 11) {
      // Shears x and y in proportion to depth for these projection types.
      p.m[0][2] = sx * scale_z.x;
      p.m[1][2] = -(sy * scale_z.y);
    }
  }
  vlx::Matrix4d to_core = vlx::Matrix4d::identity();  // diag(100, 100, 100, 1) · diag(1, 1, -1, 1)
  to_core.m[0][0] = 100.0;
  to_core.m[1][1] = 100.0;
  to_core.m[2][2] = -100.0;
  vlx::Matrix4d flip_y = vlx::Matrix4d::identity();
  flip_y.m[1][1] = -1.0;
  // to_core acts first: the core point (1, 2, 3) enters the view transform as (100, 200, -300).
  // The y flip acts last, after the projection.
  modelview = m * to_core;
  projection = flip_y * p;
}

bool is_multi_frame_render(const VideoPostStruct* vps) {
  if (!vps || !vps->render || !vps->doc) return false;
  const BaseContainer rd = vps->render->GetRenderData();
  const double fps = double(vps->doc->GetFps());
  auto frame = [&](Int32 id) {
    const BaseTime t = rd.GetTime(id);
    return std::trunc(std::floor(t.GetNumerator() * fps) / std::floor(t.GetDenominator()));
  };
  // Whole frames are compared, not times: at 30 frames per second 2 s and 2.01 s both give frame
  // 60, so that range counts as one picture whatever the animation flag says.
  if (frame(5018) == frame(5017)) return false;
  return vps->animation;
}

void copy_image_to_bitmap(const RgbaImage& image, BaseBitmap* bitmap) {
  if (!bitmap || !image.pixels || bitmap->Init(image.width, image.height, 24) != IMAGERESULT::OK) return;
  BaseBitmap* alpha = bitmap->AddChannel(true, true);
  const uint8_t* row = image.pixels;
  for (int y = 0; y < image.height; ++y, row += image.row_stride) {
    // Both calls step 4 bytes per pixel: colour starts at byte 0, alpha at byte 3, then 7.
    // Advancing by row_stride allows padded rows. If the alpha channel could not be added, the
    // colours are still copied.
    bitmap->SetPixelCnt(0, y, image.width, row, 4, COLORMODE::RGB, PIXELCNT::NONE);
    if (alpha) alpha->SetPixelCnt(0, y, image.width, row + 3, 4, COLORMODE::GRAY, PIXELCNT::NONE);
  }
}
