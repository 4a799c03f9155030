// The cache-list parameter type and its widget.
#include "C4D/plugin_registration.h"

namespace {
// The value and the widget come with the cache list; until then the type
// and the widget are the host's defaults.
class CacheListDataType : public CustomDataTypeClass {
 public:
  Int32 GetId() override { return 1024587; }
};
class CacheListGuiData : public CustomGuiData {
 public:
  Int32 GetId() override { return 1024585; }
};
}  // namespace

Bool RegisterCacheList() {
  return register_data_type_with_gui({1024585, "VLX_CACHE_LIST", 128, 1, "VLX_CACHE_LIST_GUI", 0},
                                     new CacheListDataType, new CacheListGuiData);
}
