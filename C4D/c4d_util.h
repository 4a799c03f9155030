#pragma once
// Host utilities shared by the host-side code: the fluid container of a
// document and its clone for a simulation, emitter tags, channel ids, the
// curve parameter value, colour tables from host gradients, the scene
// version stamp, view matrices of a host view, render queries and bitmaps.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "C4D/c4d_fluid_container_ids.h"
#include "Core/math/function1d.h"
#include "Core/math/matrix.h"
#include "Core/math/rational_spline.h"
#include "Core/math/vector.h"
#include "c4d.h"

class C4DFluidContainer;

// The current value of the scene version stamp (kFcSceneVersion).
enum : Int32 { kSceneVersion = 39 };

// x clamped to [lo, hi]; a value that is not finite (NaN or infinite)
// takes lo, as a parameter without a usable value.
template <typename T>
T clamp_finite(T x, T lo, T hi) {
  return std::isfinite(x) ? std::clamp(x, lo, hi) : lo;
}

// Calls `visit` for every object of the document's lists (caches not
// included): a stack onto which the top-level objects are pushed in their
// order; each popped object (the one pushed last) is visited, and its
// children are pushed in their order. So the last top-level object comes
// first, each object before its children, siblings from last to first.
void walk_document_objects(BaseDocument* doc, const std::function<void(BaseObject*)>& visit);

// The container of the document's active object when that is a fluid
// container, else the last one met in the walk of the document's objects
// (a stack: the top-level objects pushed in order, each popped object's
// children pushed in order); null when there is none.
C4DFluidContainer* get_fluid_container(BaseDocument* doc);

// The container's copy in a fresh clone of its document, found by a random
// stamp that the clone carries; the caller owns the clone (the copy's
// document). Null, after a log line, when the clone or the copy is
// missing.
C4DFluidContainer* clone_container_document(C4DFluidContainer* container);

// Appends the enabled emitter tags (parameter 1057) of the document's
// enabled objects, in the walk order of get_fluid_container.
void collect_volume_tags(BaseDocument* doc, std::vector<BaseTag*>& tags);
// True when a tag of the list marks its object as a solid (parameter 1003).
bool any_solid_tag(const std::vector<BaseTag*>& tags);

// True when the cache of the active document's container holds the resume
// state "LastSimState.bcf".
bool has_last_sim_state();

// The channel name of a channel choice id; empty for any other id.
const std::string& channel_name_for_id(Int32 id);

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

// A colour function over a private copy of a host gradient, its knot
// colours multiplied by `scale`. May be evaluated from several threads once
// made.
class C4DColorFunction : public vlx::Function1D<vlx::VectorT<float, 3>> {
 public:
  C4DColorFunction(BaseDocument* doc, const Gradient* source, float scale);
  ~C4DColorFunction() override;
  C4DColorFunction(const C4DColorFunction&) = delete;
  C4DColorFunction& operator=(const C4DColorFunction&) = delete;

  vlx::VectorT<float, 3> evaluate(double x) const override;

 private:
  Gradient gradient_;
  InitRenderStruct irs_;
};

// n entries of the gradient over [0, 1]: (colour · m · k, alpha) with
// alpha from the gradient's alpha gradient times a (else a) and m the alpha
// when premultiplied (else 1); colours converted from sRGB to linear first
// when asked. The end slopes are left as they are.
void build_color_transfer_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 4>>& table, Gradient* gradient,
                                bool premultiply, bool srgb, int n, float k, float a);

// The colours of the temperature colouring: 256 black-body colours over
// [0, 1] from parameter 1234 (the low temperature, read default 1000) to
// 1127 (the high one, default 2000, the low one when not above it), tinted
// by 1300 to 1302 and scaled by 1 / 1299 (2^52 for 0), with the physical mix
// exp(-1403).
void build_temperature_color_table(vlx::DiscreteFunction1D<vlx::VectorT<float, 3>>& table, const BaseContainer& data);

void write_scene_version(BaseContainer& data);
// The stamp; 1 for a container without one.
Int32 read_scene_version(const BaseContainer& data);

// The model-view and projection matrices of a host view for the drawport
// drawing, in the core's units (the host's centimetres times 100, the z
// axis mirrored).
void drawport_view_matrices(vlx::Matrix4d& modelview, vlx::Matrix4d& projection, const BaseView* view);

// False without a render or for a render of one frame; else the host's
// animation flag of the render.
bool is_multi_frame_render(const VideoPostStruct* vps);

// An 8-bit RGBA picture: `row_stride` bytes from row to row.
struct RgbaImage {
  int row_stride = 0;
  int width = 0;
  int height = 0;
  const uint8_t* pixels = nullptr;
};
// Copies the picture into the bitmap (24 bits and an alpha channel); leaves
// the bitmap alone when it cannot be set up.
void copy_image_to_bitmap(const RgbaImage& image, BaseBitmap* bitmap);
