#pragma once
// The gradient display parameter type (custom data type 1025112) and its
// widget (custom GUI 1025113): a bevelled bar drawn with the fire colours
// of the active fluid container's temperature colour parameters, sRGB
// encoded, lightened while the parameter is disabled.
#include "c4d.h"

enum : Int32 {
  kGradientDisplayTypeId = 1025112,
  kGradientDisplayGuiId = 1025113,
  kGradientDisplayArea = 1000,
};

class GradientDisplayControl : public GeUserArea {
 public:
  Bool GetMinSize(Int32& w, Int32& h) override;
  void DrawMsg(Int32 x1, Int32 y1, Int32 x2, Int32 y2, const BaseContainer& msg) override;
};

class GradientDisplayGui : public iCustomGui {
 public:
  GradientDisplayGui(const BaseContainer& settings, CustomGuiData* plugin);
  Bool CreateLayout() override;
  // Redraws the bar at every change of the host's scene (core message 604).
  Int32 Message(const BaseContainer& msg, BaseContainer& result) override;

  GradientDisplayControl& control() { return control_; }

 private:
  GradientDisplayControl control_;
};

// The value holds nothing: copies, comparisons and the stored form are
// empty.
class GradientDisplayDataTypeClass : public CustomDataTypeClass {
 public:
  Int32 GetId() override { return kGradientDisplayTypeId; }
  CustomDataType* AllocData() override;
  Bool CopyData(const CustomDataType*, CustomDataType*, AliasTrans*) override { return true; }
  Int32 Compare(const CustomDataType*, const CustomDataType*) override { return 0; }
  Bool WriteData(const CustomDataType*, HyperFile*) override { return true; }
  Bool ReadData(CustomDataType*, HyperFile*, Int32) override { return true; }
  const char* GetResourceSym() override { return "VLX_GRADIENT_DISPLAY"; }
  void GetDefaultProperties(BaseContainer& data) override;
};

class GradientDisplayGuiData : public CustomGuiData {
 public:
  Int32 GetId() override { return kGradientDisplayGuiId; }
  iCustomGui* Alloc(const BaseContainer& settings) override { return new GradientDisplayGui(settings, this); }
  void Free(iCustomGui* gui) override { delete gui; }
  const char* GetResourceSym() override { return "VLX_GRADIENT_DISPLAY_GUI"; }
  // The gradient display type.
  Int32 GetResourceDataType(Int32*& table) override;
};
