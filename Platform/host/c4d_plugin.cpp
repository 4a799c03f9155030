/*
 * Turns each registration call into a Registration record and hands it to hd::record or
 * hd::refuse. Node kinds (object, tag, video post, preferences, operator) go through
 * register_class, which also enters their allocator in the shared hd::state() under the id.
 * Commands, data types and widgets arrive as objects, are owned from the first statement on and
 * move into hd::state() only after the record succeeds. Each path fills the record before it
 * checks the arguments, so a refusal still carries what the caller passed.
 */
#include "c4d_plugin.h"

#include "c4d_bitmap.h"
#include "host_gui_stub.h"
#include "host_state.h"

namespace hd = host_stub::detail;

namespace {

// A null icon gives an empty source, so registrations without an icon need no branch of their own.
std::string icon_of(const BaseBitmap* icon) { return icon ? icon->GetSource().GetUtf8() : std::string(); }

// Fills only the fields that the kinds share; callers add description, icon, help or extra values
// before passing the record on.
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
  // All node kinds share one id map: once an object holds id 1000, a tag with id 1000 is refused
  // too. A null allocator is refused because no node could be made from it.
  if (!allocator || hd::state().classes.count(r.id)) return hd::refuse(std::move(r));
  // Copied out here because the record is moved away before the map entry is written.
  const std::string kind = r.kind;
  const Int32 id = r.id;
  const std::string description = r.description;
  if (!hd::record(std::move(r))) return false;
  // Written only after the record succeeded, so a failed registration leaves its id free for
  // another try.
  hd::state().classes[id] = {kind, allocator, description};
  return true;
}

// Does nothing; it only lends its address to the function table filled by FillBaseCustomGui.
void standard_widget_function() {}

// Records a registration of a class object known by its own id; the host
// keeps the object when it succeeds.
template <class T>
Bool register_owned(const char* kind, const String& name, Int32 info, T* data, std::vector<std::unique_ptr<T>>& keep,
                    std::map<std::string, Int64> extra) {
  // Takes ownership before anything can fail, so both failing returns below delete the object and
  // the caller must not use it afterwards.
  std::unique_ptr<T> owned(data);
  // The id comes from the object itself; null data is refused under id 0.
  host_stub::Registration r = make(kind, owned ? owned->GetId() : 0, name, info);
  r.extra = std::move(extra);
  if (!owned) return hd::refuse(std::move(r));
  if (!hd::record(std::move(r))) return false;
  keep.push_back(std::move(owned));
  return true;
}

}  // namespace

void FillBaseCustomGui(CustomGuiLibrary& library) {
  // Iterates by reference to write the slots themselves; every slot gets the same address, so none
  // stays null.
  for (void*& f : library.functions) f = reinterpret_cast<void*>(&standard_widget_function);
}

Bool RegisterCommandPlugin(Int32 id, const String& name, Int32 info, BaseBitmap* icon, const String& help,
                           CommandData* data) {
  // Owned from here on, so a refused or failed command is deleted on return.
  std::unique_ptr<CommandData> owned(data);
  host_stub::Registration r = make("command", id, name, info);
  r.icon = icon_of(icon);
  r.help = help.GetUtf8();
  // A command needs both its object and a non-empty name.
  if (!owned || name.IsEmpty()) return hd::refuse(std::move(r));
  if (!hd::record(std::move(r))) return false;
  hd::state().commands.push_back(std::move(owned));
  // Passes a borrowed pointer, taken from the list because owned is empty after the move. The
  // object itself does not move when the list grows.
  hd::note_command(id, hd::state().commands.back().get());
  return true;
}

Bool RegisterObjectPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                          const String& description, BaseBitmap* icon, Int32 disk_level) {
  host_stub::Registration r = make("object", id, name, info);
  r.description = description.GetUtf8();
  r.icon = icon_of(icon);
  // Values that only some kinds have travel as named extras, which keeps the common record the
  // same for all kinds.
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
  // Preference pages take no info flags, so the record gets 0.
  host_stub::Registration r = make("preferences", id, name, 0);
  r.description = description.GetUtf8();
  r.extra = {{"parent", parent_id}, {"sort", sort_id}};
  return register_class(std::move(r), allocator);
}

Bool PrefsDialogObject::InitPrefsValue(Int32 id, const GeData& value, Description* description, BaseContainer* prefs) {
  // The container is required even when a description is given and the container is left
  // untouched.
  if (!prefs) return false;
  // With a description the default is set on every call. Without one a stored value wins: if prefs
  // holds 5 and the default is 3, it stays 5.
  if (description)
    description->defaults().SetData(id, value);
  else if (!prefs->GetDataPointer(id))
    prefs->SetData(id, value);
  return true;
}

Bool RegisterCustomDataTypePlugin(const String& name, Int32 info, CustomDataTypeClass* data, Int32 disk_level) {
  return register_owned("datatype", name, info, data, hd::state().data_types, {{"disk_level", disk_level}});
}

Bool RegisterCustomGuiPlugin(const String& name, Int32 info, CustomGuiData* data) {
  return register_owned("customgui", name, info, data, hd::state().guis, {});
}

Bool GvRegisterOpGroupType(Int32 id, GvOperatorGroupNameFunction* name, GvOperatorGroupIconFunction* icon) {
  // A callback that returns null gives an empty name and is still recorded; only a missing
  // callback is refused below.
  const String* text = name ? name() : nullptr;
  host_stub::Registration r = make("opgroup", id, text ? *text : String(), 0);
  r.icon = icon_of(icon ? icon() : nullptr);
  if (!name) return hd::refuse(std::move(r));
  // Goes straight to the record, so the id is not entered in the node class map and not checked
  // against it here.
  return hd::record(std::move(r));
}

Bool GvRegisterOperatorPlugin(Int32 id, const String& name, Int32 info, DataAllocator* allocator,
                              const String& description, Int32 disk_level, Int32 op_class, Int32 op_group,
                              Int32 op_owner, BaseBitmap* icon) {
  host_stub::Registration r = make("operator", id, name, info);
  r.description = description.GetUtf8();
  r.icon = icon_of(icon);
  // The group id is stored as given; this function does not check that such a group was
  // registered.
  r.extra = {{"disk_level", disk_level}, {"class", op_class}, {"group", op_group}, {"owner", op_owner}};
  return register_class(std::move(r), allocator);
}
