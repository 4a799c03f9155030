#include "c4d_plugin.h"

#include "c4d_bitmap.h"
#include "host_state.h"

namespace hd = host_stub::detail;

namespace {

std::string icon_of(const BaseBitmap* icon) { return icon ? icon->GetSource().GetUtf8() : std::string(); }

host_stub::Registration make(const char* kind, Int32 id, const String& name, Int32 info) {
  host_stub::Registration r;
  r.kind = kind;
  r.id = id;
  r.name = name.GetUtf8();
  r.info = info;
  return r;
}

// Records a node class and makes its nodes allocatable.
Bool register_class(host_stub::Registration r, DataAllocator* allocator) {
  if (!allocator || hd::state().classes.count(r.id)) {
    r.ok = false;
    hd::state().registrations.push_back(r);
    return false;
  }
  const std::string kind = r.kind;
  const Int32 id = r.id;
  if (!hd::record(std::move(r))) return false;
  hd::state().classes[id] = {kind, allocator};
  return true;
}

}  // namespace

namespace {
void standard_widget_function() {}
}  // namespace

void FillBaseCustomGui(CustomGuiLibrary& library) {
  for (void*& f : library.functions) f = reinterpret_cast<void*>(&standard_widget_function);
}

Bool RegisterCommandPlugin(Int32 id, const String& name, Int32 info, BaseBitmap* icon, const String& help,
                           CommandData* data) {
  std::unique_ptr<CommandData> owned(data);
  host_stub::Registration r = make("command", id, name, info);
  r.icon = icon_of(icon);
  r.help = help.GetUtf8();
  if (!owned || name.IsEmpty()) {
    hd::state().registrations.push_back(r);
    return false;
  }
  if (!hd::record(std::move(r))) return false;
  hd::state().commands.push_back(std::move(owned));
  return true;
}

Bool RegisterObjectPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                          const String& description, BaseBitmap* icon, Int32 disk_level) {
  host_stub::Registration r = make("object", id, name, info);
  r.description = description.GetUtf8();
  r.icon = icon_of(icon);
  r.extra = {{"disk_level", disk_level}};
  return register_class(std::move(r), allocator);
}

Bool RegisterTagPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator, const String& description,
                       BaseBitmap* icon, Int32 disk_level) {
  host_stub::Registration r = make("tag", id, name, info);
  r.description = description.GetUtf8();
  r.icon = icon_of(icon);
  r.extra = {{"disk_level", disk_level}};
  return register_class(std::move(r), allocator);
}

Bool RegisterVideoPostPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                             const String& description, Int32 disk_level, Int32 priority) {
  host_stub::Registration r = make("videopost", id, name, info);
  r.description = description.GetUtf8();
  r.extra = {{"disk_level", disk_level}, {"priority", priority}};
  return register_class(std::move(r), allocator);
}

Bool PrefsDialogObject::Register(Int32 id, DataAllocator* allocator, const String& name, const String& description,
                                 Int32 parent_id, Int32 sort_id) {
  host_stub::Registration r = make("preferences", id, name, 0);
  r.description = description.GetUtf8();
  r.extra = {{"parent", parent_id}, {"sort", sort_id}};
  return register_class(std::move(r), allocator);
}

Bool RegisterCustomDataTypePlugin(const String& name, Int32 info, CustomDataTypeClass* data, Int32 disk_level) {
  std::unique_ptr<CustomDataTypeClass> owned(data);
  host_stub::Registration r = make("datatype", owned ? owned->GetId() : 0, name, info);
  r.extra = {{"disk_level", disk_level}};
  if (!owned) {
    hd::state().registrations.push_back(r);
    return false;
  }
  if (!hd::record(std::move(r))) return false;
  hd::state().data_types.push_back(std::move(owned));
  return true;
}

Bool RegisterCustomGuiPlugin(const String& name, Int32 info, CustomGuiData* data) {
  std::unique_ptr<CustomGuiData> owned(data);
  host_stub::Registration r = make("customgui", owned ? owned->GetId() : 0, name, info);
  if (!owned) {
    hd::state().registrations.push_back(r);
    return false;
  }
  if (!hd::record(std::move(r))) return false;
  hd::state().guis.push_back(std::move(owned));
  return true;
}

Bool GvRegisterOpGroupType(Int32 id, GvOperatorGroupNameFunction* name, GvOperatorGroupIconFunction* icon) {
  const String* text = name ? name() : nullptr;
  host_stub::Registration r = make("opgroup", id, text ? *text : String(), 0);
  r.icon = icon_of(icon ? icon() : nullptr);
  if (!name) {
    hd::state().registrations.push_back(r);
    return false;
  }
  return hd::record(std::move(r));
}

Bool GvRegisterOperatorPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                              const String& description, Int32 disk_level, Int32 op_class, Int32 op_group,
                              Int32 op_owner, BaseBitmap* icon) {
  host_stub::Registration r = make("operator", id, name, info);
  r.description = description.GetUtf8();
  r.icon = icon_of(icon);
  r.extra = {{"disk_level", disk_level}, {"class", op_class}, {"group", op_group}, {"owner", op_owner}};
  return register_class(std::move(r), allocator);
}
