#pragma once
// The plug-in's page of the host's preferences. Its values live in the
// sub-container kPrefsId of the host's world preferences: 1000 the default
// base folder of caches, 1001 the project's autosave into the cache folder,
// 1002 and 1003 kept for the page, 1007 whether a start asks about an
// autosave already in the cache folder.
#include "C4D/data_types/cache_list.h"
#include "c4d.h"

enum : Int32 {
  kPrefCacheBase = 1000,
  kPrefAutosave = 1001,
  kPref1002 = 1002,
  kPref1003 = 1003,
  kPrefAskAutosave = 1007,
};

class S4DPrefsDialog : public PrefsDialogObject {
 public:
  static NodeData* Alloc() { return new S4DPrefsDialog; }
  // The preferences container; made empty when the world preferences have
  // none.
  static BaseContainer* get_prefs();
  // The default of a preference: into the description when given, else into
  // the container when it holds no value. False without a container.
  static Bool InitValues(Int32 id, Description* description = nullptr);

  Bool Init(GeListNode* node) override;
  Bool GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) override;
  Bool GetDParameter(GeListNode* node, const DescID& id, GeData& t_data, DESCFLAGS_GET& flags) override;
  Bool SetDParameter(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_SET& flags) override;
};
