#pragma once
// The data type class of curve parameters (custom data type 1025069), whose
// values are BiasedSplineData: their copies, comparison, stored form
// ("RS02"; "RS01" is read too), node-graph arithmetic and keyframe
// interpolation.
#include "C4D/common/plugin_ids.h"
#include "C4D/data_types/biased_spline_data.h"

enum : Int32 {
  kBiasedSplineGuiId = 1025068,
  kSplineMagicRS01 = 0x52533031,
  kSplineMagicRS02 = 0x52533032,
};

class BiasedSplineDataTypeClass : public CustomDataTypeClass {
 public:
  Int32 GetId() override { return kBiasedSplineTypeId; }
  CustomDataType* AllocData() override { return new BiasedSplineData; }
  void FreeData(CustomDataType* data) override { delete data; }
  // Every field; the destination gets its own clone of the source's link.
  Bool CopyData(const CustomDataType* src, CustomDataType* dest, AliasTrans* aliastrans) override;
  // By the curves, then by the channel names.
  Int32 Compare(const CustomDataType* d1, const CustomDataType* d2) override;
  // False when the stream refuses a write.
  Bool WriteData(const CustomDataType* d, HyperFile* hf) override;
  Bool ReadData(CustomDataType* d, HyperFile* hf, Int32 level) override;
  const char* GetResourceSym() override { return "VLX_BIASED_SPLINE"; }
  void GetDefaultProperties(BaseContainer& data) override;
  Int32 GetCalculationFlags() override { return 0x18840F; }
  // 1 clear, 2 and 3 copy, 4 add, 8 subtract, 1024 compare (an Int32
  // result), 0x8000 blend a·t + b·(1 − t), 0x80000 scale by t, 0x100000
  // divide by t, all knot by knot as the spline arithmetic pairs knots.
  Bool Calculate(Int32 type, const GeData& a, const GeData& b, GeData& dest, Float t) override;
  // first·(1 − m) + second·m, knot by knot.
  Bool Interpolate(const GeData& first, const GeData& second, GeData& result, Float mix) override;
};
