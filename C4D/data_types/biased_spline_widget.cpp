// The curve parameter's widget: the gadget's drawing, the curve editor it
// opens, the value exchange with undo steps, shortcut forwarding, the
// histogram and shading colours of the editor, and the registration of the
// curve type with its widget.
#include "C4D/data_types/biased_spline_widget.h"

#include <cmath>
#include <cstring>
#include <wx/event.h>

#include "C4D/common/fluid_container_time.h"
#include "C4D/common/fluid_container_view.h"
#include "C4D/common/plugin_ids.h"
#include "C4D/common/plugin_registration.h"
#include "C4D/data_types/gadget_frame.h"
#include "Core/math/function1d.h"
#include "Core/simulation/fluid_container.h"
#include "Core/ui/function_editor/curve_canvas.h"
#include "Core/ui/function_editor/curve_editor.h"
#include "Core/ui/host_main_window.h"
#include "Core/ui/wx_string.h"

namespace {

// The colours of the histogram bars: blue, cyan, green, yellow, red.
std::shared_ptr<vlx::DiscreteFunction1D<vlx::Vec3f>> histogram_colours() {
  auto f = std::make_shared<vlx::DiscreteFunction1D<vlx::Vec3f>>();
  f->x_min = 0.0;
  f->x_max = 1.0;
  f->width = 1.0;
  f->samples = {vlx::Vec3f{{0, 0, 1}}, vlx::Vec3f{{0, 1, 1}}, vlx::Vec3f{{0, 1, 0}}, vlx::Vec3f{{1, 1, 0}},
                vlx::Vec3f{{1, 0, 0}}};
  f->low_slope = f->high_slope = vlx::Vec3f{{0, 0, 0}};
  return f;
}

// The pixel row of a curve value y in a gadget of height h, kept to the
// rows -1 (above the gadget) to h (below it): a curve far above or below
// the gadget draws along its edge. A value that is not a number has no row
// and draws below the gadget.
Int32 row_of(float y, Int32 h) {
  // In a gadget of height 60, y = 0 gives floor(57 + 1.5) = 58, the row h - 2 on which the columns
  // stand, and y = 1 gives floor(58.5 - 57) = 1, just inside the top edge.
  const float product = y * float(h - 3);
  const double row = std::floor(double(h - 3) + 1.5 - double(product));
  // The negated test also catches a value that is not a number, since each comparison with it is
  // false. Both limits are applied before the cast, because converting a double outside the Int32
  // range is undefined.
  if (!(row < double(h))) return h;
  if (row < -1.0) return -1;
  return Int32(row);
}

Vector grey(double v) { return Vector(v, v, v); }

}  // namespace

// --- The gadget --------------------------------------------------------------------

Bool BiasedSplineControl::GetMinSize(Int32& w, Int32& h) {
  w = 100;
  h = 60;
  return true;
}

void BiasedSplineControl::DrawMsg(Int32, Int32, Int32, Int32, const BaseContainer&) {
  const Int32 w = GetWidth(), h = GetHeight();
  draw_gadget_frame(*this, w, h);

  // Takes the curve from the editor when there is one, so the gadget follows edits. A dirty curve
  // must be updated before it is evaluated.
  vlx::RationalSpline& spline = gui_.current_value().curve;
  if (spline.dirty()) spline.update();
  const bool enabled = IsEnabled();
  Int32 row = row_of(spline.evaluate(0.0f), h);
  DrawSetPen(grey(enabled ? 0.5 : 0.7));
  DrawLine(1, h - 2, 1, row);
  if (w >= 4) {
    for (Int32 c = 2; c <= w - 2; ++c) {
      // Column c shows the curve at c / (w - 2): with a width of 100, column 49 is at 0.5 and the
      // last one, 98, at 1. The value at 0 was drawn in column 1.
      const Int32 next = row_of(spline.evaluate(float(c) / float(w - 2)), h);
      if (enabled) {
        DrawSetPen(grey(0.5));
        // The column's fill goes first so that the darker curve segment lies on top of it. A
        // disabled gadget gets the curve line without this fill.
        DrawLine(c, h - 2, c, next);
        DrawSetPen(grey(0.3));
      } else {
        DrawSetPen(COLOR_EDGE_DARK);
      }
      DrawLine(c - 1, row, c, next);
      row = next;
    }
  }
  gui_.refresh_shading();
}

Bool BiasedSplineControl::InputEvent(const BaseContainer& msg) {
  BaseContainer forwarded(msg);
  // Message() recognises a click by the gadget's id, so the copy of the event is given this id
  // before it is passed on.
  forwarded.SetInt32(BFM_ACTION_ID, GetId());
  forwarded.SetInt32(BFM_ACTION_VALUE, 0);
  BaseContainer result;
  gui_.Message(forwarded, result);
  return false;
}

// --- The widget ----------------------------------------------------------------------

BiasedSplineGui::BiasedSplineGui(const BaseContainer& settings, CustomGuiData* plugin)
    : iCustomGui(settings, plugin), settings_(settings), gadget_(*this) {}

BiasedSplineGui::~BiasedSplineGui() {
  // The last value is sent while the editor still exists, because GetData() reads the curve and
  // the view from its canvas.
  send_value();
  if (editor_) editor_->Hide();
  // The editor's callbacks end with it, before the widget goes.
  delete editor_;
  editor_ = nullptr;
  // The parent window goes last, as the editor was created as its child.
  editor_parent_.reset();
}

Bool BiasedSplineGui::CreateLayout() {
  AddUserArea(kBiasedSplineArea, BFH_SCALEFIT | BFV_SCALEFIT, 0, 0);
  AttachUserArea(gadget_, kBiasedSplineArea, USERAREAFLAGS_COREMESSAGE);
  return true;
}

Bool BiasedSplineGui::CoreMessage(Int32 id, const BaseContainer& msg) {
  if (id == EVMSG_CHANGE) {
    // A document change may have moved the current time. The refresh is not forced, so the
    // histogram is rebuilt only when the frame or the channel differs. Shading colours have no
    // such check and are rebuilt each time.
    refresh_histogram(editor_, false);
    if (editor_) refresh_shading();
  }
  return iCustomGui::CoreMessage(id, msg);
}

Int32 BiasedSplineGui::Message(const BaseContainer& msg, BaseContainer& result) {
  // Only a left click on the gadget opens the editor, and the message still goes on to the base
  // class.
  if (msg.GetId() == BFM_INPUT && msg.GetInt32(BFM_ACTION_ID) == kBiasedSplineArea &&
      msg.GetInt32(BFM_INPUT_DEVICE) == BFM_INPUT_MOUSE && msg.GetInt32(BFM_INPUT_CHANNEL) == BFM_INPUT_MOUSELEFT)
    open_editor();
  return iCustomGui::Message(msg, result);
}

// Gives the linked owner only if it is a volume tag or a fluid container; callers must expect null
// for other types and for a link that finds nothing.
BaseList2D* BiasedSplineGui::owner_node(BaseDocument* doc) const {
  BaseList2D* owner = value_.owner(doc);
  if (!owner) return nullptr;
  if (owner->GetType() == kVolumeTagId || owner->GetType() == kFluidContainerId) return owner;
  return nullptr;
}

void BiasedSplineGui::open_editor() {
  // The editor is built on the first opening and then kept until the widget ends. Later openings
  // skip this block, as SetData() keeps the canvas's curve in step with the value.
  if (!editor_) {
    editor_parent_ = std::make_unique<vlx::HostMainWindow>(0);
    editor_ = new vlx::CurveEditor(editor_parent_.get());
    vlx::CurveCanvas& canvas = *editor_->canvas;
    canvas.histogram_color_function = histogram_colours();
    canvas.Refresh();
    // These callbacks capture the widget itself, so the editor must not outlive it.
    editor_->spline_changed.connect(
        std::make_shared<std::function<void(vlx::CurveEditor*)>>([this](vlx::CurveEditor*) { on_curve_changed(); }));
    editor_->histogram_requested.connect(std::make_shared<std::function<void(vlx::CurveEditor*)>>(
        [this](vlx::CurveEditor* e) { refresh_histogram(e, true); }));
    editor_->key_pressed.connect(
        std::make_shared<std::function<void(wxKeyEvent&)>>([this](wxKeyEvent& e) { forward_shortcut(e); }));
    canvas.current_spline = vlx::RationalSpline();
    canvas.selection.clear();
    canvas.selected_segment = -1;
    // From now on current_value() takes the canvas's curve as the true one, so the stored curve
    // has to be in place before anything is drawn or sent.
    canvas.current_spline = value_.curve;
  }
  BaseDocument* doc = GetActiveDocument();
  std::string name;
  if (BaseList2D* owner = owner_node(doc)) {
    BaseList2D* object = owner;
    // A tag is titled by the object that carries it. Without an object the name stays empty and
    // the title ends after the dash.
    if (owner->GetType() == kVolumeTagId) object = static_cast<BaseTag*>(owner)->GetObject();
    if (object) name = object->GetName().GetUtf8();
  }
  editor_->canvas->Refresh();
  editor_->update_controls();
  editor_->SetTitle(vlx::to_wx_string(value_.label + " - " + name));
  editor_->Show();
  editor_->Raise();
}

// Once an editor exists its curve replaces the stored one on each call. The address test avoids
// copying a curve onto itself.
BiasedSplineData& BiasedSplineGui::current_value() {
  if (editor_ && &editor_->canvas->current_spline != &value_.curve) value_.curve = editor_->canvas->current_spline;
  return value_;
}

// Reports the value to the parent dialog under the widget's own id. GetData() first collects the
// editor's latest state, so callers need not do it.
Bool BiasedSplineGui::send_value() {
  BaseContainer msg(BFM_ACTION_MESSAGE);
  msg.SetInt32(BFM_ACTION_ID, GetId());
  msg.SetData(BFM_ACTION_VALUE, GetData().GetValue());
  return SendParentMessage(msg);
}

void BiasedSplineGui::on_curve_changed() {
  gadget_.Redraw();
  BaseDocument* doc = GetActiveDocument();
  // Without an active document only the gadget is redrawn, and the change is not sent.
  if (!doc) return;
  doc->StartUndo();
  // The undo step has to be recorded before the value is sent, because it keeps the owner's state
  // from before the change. Without a suitable owner the value is still sent, but no object is
  // recorded for undo.
  if (BaseList2D* owner = owner_node(doc)) doc->AddUndo(UNDOTYPE::CHANGE_SMALL, owner);
  send_value();
  doc->EndUndo();
}

void BiasedSplineGui::forward_shortcut(wxKeyEvent& event) {
  // The modifiers add up to the host's qualifier bits: Shift with Ctrl gives 1 + 2 = 3. The sum
  // must match exactly, so an extra modifier prevents a match.
  const Int32 qualifier = (event.ShiftDown() ? 1 : 0) + (event.ControlDown() ? 2 : 0) + (event.AltDown() ? 4 : 0);
  for (Int32 i = 0; i < GetShortcutCount(); ++i) {
    const BaseContainer shortcut = GetShortcut(i);
    // The loop goes on after a match, so each shortcut entry with this key and qualifier runs its
    // command.
    if (shortcut.GetInt32(0) == qualifier && shortcut.GetInt32(1) == event.GetKeyCode())
      CallCommand(shortcut.GetInt32(1000), 0);
  }
}

TriState<GeData> BiasedSplineGui::GetData() {
  if (editor_) {
    // Called for its effect of copying the editor's curve into the stored value. The view is read
    // beside it, and flag1 then marks it as taken from an editor; without an editor the stored
    // view and flag stay.
    current_value();
    const auto [ox, oy] = editor_->canvas->view_origin();
    const auto [sx, sy] = editor_->canvas->scale();
    value_.view_offset = BiasedSplineData::Pair{{ox, oy}};
    value_.view_scale = BiasedSplineData::Pair{{sx, sy}};
    value_.flag1 = true;
  }
  return TriState<GeData>(GeData(kBiasedSplineTypeId, value_));
}

Bool BiasedSplineGui::SetData(const TriState<GeData>& tristate) {
  const CustomDataType* v = tristate.GetValue().GetCustomDataType(kBiasedSplineTypeId);
  if (!v) return false;
  BiasedSplineDataTypeClass().CopyData(v, &value_, nullptr);
  // The canvas must take the new curve too; otherwise the next current_value() would overwrite the
  // value just set with the editor's old curve.
  if (editor_) {
    editor_->canvas->current_spline = value_.curve;
    editor_->canvas->Refresh();
    editor_->update_controls();
  }
  gadget_.Redraw();
  return true;
}

void BiasedSplineGui::refresh_histogram(vlx::CurveEditor* editor, bool force) {
  BaseDocument* doc = GetActiveDocument();
  if (!editor || !editor_ || !doc || value_.channel.empty()) return;
  // The histogram comes from the container found for the document, not from the curve's owner.
  C4DFluidContainer* container = get_fluid_container(doc);
  BaseList2D* object = container ? container_object(*container) : nullptr;
  if (!object) return;
  const int frame = cache_frame_for_time(doc->GetLoopMinTime(), doc->GetMinTime(), doc->GetTime(),
                                         *object->GetDataInstance(), float(doc->GetFps()));
  // The key is the channel name followed by the four bytes of the frame number, so a two-letter
  // channel gives six bytes. An equal key means the histogram already shows this channel and
  // frame, and only a forced request, made by the editor, rebuilds it.
  std::vector<uint8_t> key(value_.channel.begin(), value_.channel.end());
  const int32_t frame32 = int32_t(frame);
  uint8_t bytes[4];
  std::memcpy(bytes, &frame32, 4);
  key.insert(key.end(), bytes, bytes + 4);
  if (!force && key == histogram_key_) return;
  histogram_key_ = key;
  editor_->canvas->update_histogram(core_view(*container).get_cache(false), frame, value_.channel);
}

void BiasedSplineGui::refresh_shading() {
  BaseDocument* doc = GetActiveDocument();
  BaseList2D* owner = owner_node(doc);
  // Shading colours are shown only for values with flag2 whose owner leads to a fluid container;
  // otherwise the canvas keeps the colours it has.
  if (!editor_ || !value_.flag2 || !fluid_container_of(owner)) return;
  // A new table is made each time and handed to the canvas whole, so the one in use is never
  // altered.
  auto table = std::make_shared<vlx::DiscreteFunction1D<vlx::Vec3f>>();
  build_shading_color_table(*owner->GetDataInstance(), owner->GetDocument(), *table);
  editor_->canvas->value_color_function = table;
  editor_->canvas->Refresh();
}

Int32 BiasedSplineGuiData::GetResourceDataType(Int32*& table) {
  // Static because the caller receives a pointer to the array and uses it after this method has
  // returned.
  static Int32 types[] = {kBiasedSplineTypeId};
  table = types;
  return 1;
}

Bool RegisterBiasedSpline() {
  return register_data_type_with_gui({kBiasedSplineGuiId, "VLX_BIASED_SPLINE", 128, 0, "VLX_BIASED_SPLINE_GUI", 2},
                                     new BiasedSplineDataTypeClass, new BiasedSplineGuiData);
}
