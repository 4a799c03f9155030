#pragma once
// The widget of curve parameters (custom GUI 1025068): a small gadget that
// draws the curve, and a click on it that opens the curve editor on the
// value, with the histogram of the parameter's channel in the current
// cached frame under the curve and, where the value asks for it, the owning
// container's shading colours. Every edit in the editor goes to the host at
// once as a change of the parameter with an undo step; keys the editor does
// not use run the host's shortcuts.
#include <cstdint>
#include <memory>
#include <vector>

#include "C4D/data_types/biased_spline.h"
#include "c4d.h"

class wxKeyEvent;
namespace vlx {
class CurveEditor;
class HostMainWindow;
}  // namespace vlx

enum : Int32 { kBiasedSplineArea = 1000 };

class BiasedSplineGui;

class BiasedSplineControl : public GeUserArea {
 public:
  explicit BiasedSplineControl(BiasedSplineGui& gui) : gui_(gui) {}
  Bool GetMinSize(Int32& w, Int32& h) override;
  void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer& msg) override;
  // Hands the event to the widget (with this gadget's id) and leaves it
  // unhandled.
  Bool InputEvent(const BaseContainer& msg) override;

 private:
  BiasedSplineGui& gui_;
};

class BiasedSplineGui : public iCustomGui {
 public:
  BiasedSplineGui(const BaseContainer& settings, CustomGuiData* plugin);
  // Sends the parent the last value, hides the editor and destroys it, then
  // its parent window.
  ~BiasedSplineGui() override;

  Bool CreateLayout() override;
  Bool CoreMessage(Int32 id, const BaseContainer& msg) override;
  // Opens the editor on a left click into the gadget.
  Int32 Message(const BaseContainer& msg, BaseContainer& result) override;
  // Takes a curve value (type 1025069) and keeps an open editor in step;
  // false for any other value.
  Bool SetData(const TriState<GeData>& tristate) override;
  // The value with the editor's curve and view.
  TriState<GeData> GetData() override;

  // Opens the curve editor on the value (made on first use, reused later).
  void open_editor();
  // The value, its curve taken from an open editor.
  BiasedSplineData& current_value();
  // Asks the editor's canvas for the histogram of the value's channel at
  // the document's current cache frame; without `force` only when the
  // channel or the frame changed.
  void refresh_histogram(vlx::CurveEditor* editor, bool force);
  // Gives the editor's canvas the owning container's shading colours.
  void refresh_shading();

  vlx::CurveEditor* editor() const { return editor_; }
  BiasedSplineControl& gadget() { return gadget_; }

 private:
  void on_curve_changed();
  void forward_shortcut(wxKeyEvent& event);
  // The object whose parameter this is: the emitter tag's object or the
  // fluid container; null when the link resolves to neither.
  BaseList2D* owner_node(BaseDocument* doc) const;
  Bool send_value();

  std::unique_ptr<vlx::HostMainWindow> editor_parent_;
  vlx::CurveEditor* editor_ = nullptr;
  BaseContainer settings_;
  BiasedSplineData value_;
  std::vector<uint8_t> histogram_key_;
  BiasedSplineControl gadget_;
};

class BiasedSplineGuiData : public CustomGuiData {
 public:
  Int32 GetId() override { return kBiasedSplineGuiId; }
  iCustomGui* Alloc(const BaseContainer& settings) override { return new BiasedSplineGui(settings, this); }
  void Free(iCustomGui* gui) override { delete gui; }
  const char* GetResourceSym() override { return "VLX_BIASED_SPLINE"; }
  Int32 GetResourceDataType(Int32*& table) override;
};
