#pragma once
// Stand-in of the host SDK: the registration of plug-in classes and the
// bases of command, data-type, GUI, preferences and node-operator plug-ins.
// The host takes ownership of the data objects handed to it, also when a
// registration fails.
#include "c4d_baselist.h"
#include "c4d_general.h"
#include "c4d_graphview.h"

class BaseBitmap;
class BaseDocument;
class GeDialog;

// Commands in menus and palettes.
enum : Int32 { PLUGINFLAG_HIDEPLUGINMENU = 0x20000000 };
enum : Int32 { CMD_ENABLED = 0x40000000, CMD_VALUE = 0x20000000 };

class CommandData {
 public:
  virtual ~CommandData() = default;
  virtual Bool Execute(BaseDocument* /*doc*/, GeDialog* /*parent*/) { return false; }
  virtual Int32 GetState(BaseDocument* /*doc*/, GeDialog* /*parent*/) { return CMD_ENABLED; }
  virtual Bool RestoreLayout(void* /*secret*/) { return false; }
};

// The class of a custom data type; its id is the type's id. The host makes,
// copies, compares, stores and frees the type's values through it; each
// default is the host's own behaviour.
class CustomDataTypeClass {
 public:
  virtual ~CustomDataTypeClass() = default;
  virtual Int32 GetId() = 0;
  virtual CustomDataType* AllocData() { return nullptr; }
  virtual void FreeData(CustomDataType* data) { delete data; }
  virtual Bool CopyData(const CustomDataType* /*src*/, CustomDataType* /*dest*/, AliasTrans* /*aliastrans*/) { return false; }
  // Negative, 0 or positive like a three-way comparison.
  virtual Int32 Compare(const CustomDataType* /*d1*/, const CustomDataType* /*d2*/) { return 0; }
  virtual Bool WriteData(const CustomDataType* /*d*/, HyperFile* /*hf*/) { return true; }
  // `level` is the disk level the value was written with.
  virtual Bool ReadData(CustomDataType* /*d*/, HyperFile* /*hf*/, Int32 /*level*/) { return true; }
  virtual const char* GetResourceSym() { return ""; }
  // The node-graph calculations the type offers (a set of operation bits)
  // and one of them: `dest` receives the result of `type` on the values
  // `a` and `b` with the factor `t`.
  virtual Int32 GetCalculationFlags() { return 0; }
  virtual Bool Calculate(Int32 /*type*/, const GeData& /*a*/, const GeData& /*b*/, GeData& /*dest*/, Float /*t*/) {
    return false;
  }
  // Keyframe interpolation between two values with mix m in [0, 1].
  virtual Bool Interpolate(const GeData& /*first*/, const GeData& /*second*/, GeData& /*result*/, Float /*mix*/) {
    return false;
  }
  // Fills the description properties of a new parameter of the type.
  virtual void GetDefaultProperties(BaseContainer& /*data*/) {}
};

// Description properties of a parameter.
enum : Int32 { DESC_ANIMATE = 10, DESC_CUSTOMGUI = 21 };

class iCustomGui;

// The class of a custom parameter widget. The host makes a widget for each
// parameter it shows with the widget's id (c4d_customgui.h).
class CustomGuiData {
 public:
  virtual ~CustomGuiData() = default;
  virtual Int32 GetId() = 0;
  // A new widget for a parameter with these settings; null leaves the
  // parameter to the host's default widget.
  virtual iCustomGui* Alloc(const BaseContainer& /*settings*/) { return nullptr; }
  // Destroys a widget made by Alloc.
  virtual void Free(iCustomGui* gui);
  virtual const char* GetResourceSym() { return ""; }
  // The data types the widget shows: their count, and `table` pointed at
  // their ids.
  virtual Int32 GetResourceDataType(Int32*& table) {
    table = nullptr;
    return 0;
  }
};

// The table of a custom widget's host library: the host's standard widget
// functions, which FillBaseCustomGui puts in.
struct CustomGuiLibrary : C4DLibrary {
  void* functions[64] = {};
};
static_assert(sizeof(CustomGuiLibrary) == 520);
void FillBaseCustomGui(CustomGuiLibrary& library);

// A page of the host's preferences.
class PrefsDialogObject : public NodeData {
 public:
  // The default of a preference value: with a description it becomes the
  // parameter's default there; without one it is stored in `prefs` when
  // that holds no value for the id. False without a container.
  static Bool InitPrefsValue(Int32 id, const GeData& value, Description* description, BaseContainer* prefs);
  // Registers the page `id` under `parent_id` (0: top level).
  static Bool Register(Int32 id, DataAllocator* allocator, const String& name, const String& description,
                       Int32 parent_id, Int32 sort_id);
};

Bool RegisterCommandPlugin(Int32 id, const String& name, Int32 info, BaseBitmap* icon, const String& help,
                           CommandData* data);
Bool RegisterObjectPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                          const String& description, BaseBitmap* icon, Int32 disk_level);
Bool RegisterTagPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator, const String& description,
                       BaseBitmap* icon, Int32 disk_level);
Bool RegisterVideoPostPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                             const String& description, Int32 disk_level, Int32 priority);
Bool RegisterCustomDataTypePlugin(const String& name, Int32 info, CustomDataTypeClass* data, Int32 disk_level);
Bool RegisterCustomGuiPlugin(const String& name, Int32 info, CustomGuiData* data);

// The host's callbacks for a group of node operators: its name and its icon
// (null for none).
using GvOperatorGroupNameFunction = const String*();
using GvOperatorGroupIconFunction = BaseBitmap*();
Bool GvRegisterOpGroupType(Int32 id, GvOperatorGroupNameFunction* name, GvOperatorGroupIconFunction* icon);
Bool GvRegisterOperatorPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                              const String& description, Int32 disk_level, Int32 op_class, Int32 op_group,
                              Int32 op_owner, BaseBitmap* icon);
