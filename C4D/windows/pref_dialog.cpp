// The preferences page.
#include "C4D/windows/pref_dialog.h"

#include "C4D/common/plugin_registration.h"
#include "Core/util/logger.h"
#include "Core/util/settings.h"

// The sub-container exists only after the set, so it is looked up a second time. The result points
// into the host's live preferences, and writes through it change them directly.
BaseContainer* S4DPrefsDialog::get_prefs() {
  BaseContainer* world = GetWorldContainerInstance();
  if (!world) return nullptr;
  if (!world->GetContainerInstance(kPrefsId)) world->SetContainer(kPrefsId, BaseContainer(kPrefsId));
  return world->GetContainerInstance(kPrefsId);
}

Bool S4DPrefsDialog::InitValues(Int32 id, Description* description) {
  BaseContainer* prefs = get_prefs();
  if (!prefs) return false;
  switch (id) {
    case kPrefCacheBase:
      InitPrefsValue(id, GeData(Filename(String::FromUtf8(vlx::home_dir()))), description, prefs);
      break;
    case kPrefAutosave:
    case kPref1002:
    case kPrefAskAutosave: InitPrefsValue(id, GeData(Int32(1)), description, prefs); break;
    case kPref1003: InitPrefsValue(id, GeData(Int32(1004)), description, prefs); break;
    // An id without a default changes nothing and still gives true.
    default: break;
  }
  return true;
}

// Passes no description, so the defaults go to the container. A new preference needs its id in
// this list, in the one of GetDDescription, and in the switches of InitValues, GetDParameter and
// SetDParameter.
Bool S4DPrefsDialog::Init(GeListNode*) {
  for (Int32 id : {kPrefCacheBase, kPrefAutosave, kPref1002, kPref1003, kPrefAskAutosave}) InitValues(id);
  return true;
}

Bool S4DPrefsDialog::GetDDescription(GeListNode* node, Description* description, DESCFLAGS_DESC& flags) {
  // The description has to be loaded first, because InitValues writes defaults into it.
  if (!description || !description->LoadDescription(String("PSolvane"))) return false;
  if (flags & DESCFLAGS_DESC::NEEDDEFAULTVALUE)
    for (Int32 id : {kPrefCacheBase, kPrefAutosave, kPref1002, kPref1003, kPrefAskAutosave})
      InitValues(id, description);
  flags = flags | DESCFLAGS_DESC::LOADED;
  return PrefsDialogObject::GetDDescription(node, description, flags);
}

// Answers from the container and reports the id as handled through the flags; other ids, or a
// missing container, go to the base class with the flags untouched.
Bool S4DPrefsDialog::GetDParameter(GeListNode* node, const DescID& id, GeData& t_data, DESCFLAGS_GET& flags) {
  BaseContainer* prefs = get_prefs();
  if (!prefs) return PrefsDialogObject::GetDParameter(node, id, t_data, flags);
  switch (id.GetId()) {
    case kPrefCacheBase: t_data = GeData(prefs->GetFilename(kPrefCacheBase)); break;
    case kPrefAutosave:
    case kPref1002:
    // Stored as Bool but handed out as the integer 0 or 1; a value not stored yet reads as 1, the
    // default InitValues gives.
    case kPrefAskAutosave: t_data = GeData(Int32(prefs->GetBool(id.GetId(), true) ? 1 : 0)); break;
    case kPref1003: t_data = GeData(prefs->GetInt32(kPref1003, 1004)); break;
    default: return PrefsDialogObject::GetDParameter(node, id, t_data, flags);
  }
  flags = DESCFLAGS_GET::PARAM_GET;
  return true;
}

Bool S4DPrefsDialog::SetDParameter(GeListNode* node, const DescID& id, const GeData& t_data, DESCFLAGS_SET& flags) {
  BaseContainer* prefs = get_prefs();
  if (!prefs) return PrefsDialogObject::SetDParameter(node, id, t_data, flags);
  switch (id.GetId()) {
    case kPrefCacheBase:
      prefs->SetFilename(kPrefCacheBase, t_data.GetFilename());
      vlx::log_message("set: " + t_data.GetFilename().GetUtf8(), vlx::LogLevel::Detail);
      break;
    case kPrefAutosave:
    case kPref1002:
    // Any non-zero integer is stored as true, so 5 reads back as 1.
    case kPrefAskAutosave: prefs->SetBool(id.GetId(), t_data.GetInt32() != 0); break;
    case kPref1003: prefs->SetInt32(kPref1003, t_data.GetInt32()); break;
    default: return PrefsDialogObject::SetDParameter(node, id, t_data, flags);
  }
  flags = DESCFLAGS_SET::PARAM_SET;
  // Tells the host that something changed; an open preview window receives it as EVMSG_CHANGE.
  EventAdd();
  return true;
}

// The host's answer: a page that did not register is reported.
Bool RegisterS4DPrefsDialog() {
  return PrefsDialogObject::Register(kPrefsId, S4DPrefsDialog::Alloc, String("Solvane"), String("PSolvane"), 0,
                                     10000070);
}
