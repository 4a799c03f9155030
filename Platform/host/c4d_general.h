#pragma once
// Stand-in of the host SDK: the host's process services (version queries,
// resources, libraries, message boxes, redraw events, icons).
#include "c4d_basecontainer.h"

class BaseBitmap;

// The host's version number (for example 26000).
Int32 GetC4DVersion();

// The kind of host application.
enum class VERSIONTYPE : Int32 {
  UNKNOWN = 0,
  PRIME = 1,
  STUDIO = 2,
  BODYPAINT = 3,
  TEAMRENDER_CLIENT = 4,
  TEAMRENDER_SERVER = 5,
  CINEWARE = 6,
  CINEMA4D_LITE = 7,
  NET_CLIENT = 8,
  NET_SERVER = 9,
  DEMO = 10,
  COMMANDLINE = 11,
};
VERSIONTYPE GeGetVersionType();

// What the machine-information query describes.
enum class MACHINEFEATURESTYPE : Int32 { SYSTEM = 1 };
// Keys of the system description: 2000 operating system, 2001 its version,
// 2002 processor type, 2003 processor, 2004 processor features, 3000 the
// host's installed plug-ins.
BaseContainer GetMachineFeatures(MACHINEFEATURESTYPE type);

// The host's world preferences container: plug-ins keep their preference
// pages' values in sub-containers of it, by page id.
BaseContainer* GetWorldContainerInstance();

// The folder of the plug-in.
Filename GeGetPluginPath();

// The plug-in's string resources, read from "res/strings.txt" in the
// plug-in's folder: one string per line, `<id> "<text>"`; lines starting
// with '#' are comments.
class GeResource {
 public:
  Bool Init();
  Bool Init(const Filename& path);
  // The string; empty when it is missing.
  String LoadString(Int32 id) const;
};
extern GeResource g_resource;
String GeLoadString(Int32 id);

// Asks the host to refresh its views and managers. Main thread.
enum class EVENT : Int32 { NONE = 0, FORCEREDRAW = 1, ANIMATE = 2, NOEXPRESSION = 4 };
void EventAdd(EVENT flags = EVENT::NONE);

// The host's modal message box. Main thread.
enum class GEMB : Int32 {
  OK = 0,
  OKCANCEL = 1,
  ABORTRETRYIGNORE = 2,
  YESNOCANCEL = 3,
  YESNO = 4,
  RETRYCANCEL = 5,
  ICONSTOP = 16,
  ICONQUESTION = 32,
  ICONEXCLAMATION = 48,
  ICONASTERISK = 64,
};
constexpr GEMB operator|(GEMB a, GEMB b) { return GEMB(Int32(a) | Int32(b)); }
enum class GEMB_R : Int32 { V_UNDEFINED = 0, V_OK = 1, V_CANCEL = 2, V_ABORT = 3, V_RETRY = 4, V_IGNORE = 5, V_YES = 6, V_NO = 7 };
GEMB_R GeOutString(const String& str, GEMB flags);

// Host libraries: tables of functions that plug-ins install under an id
// for other plug-ins. Every table starts with this header.
struct C4DLibrary {
  Int32 size = 0;
  Int32 version = 0;
};
// Installs `lib` under `id`; false when the id is taken or `size` is below
// the header's.
Bool InstallLibrary(Int32 id, C4DLibrary* lib, Int32 version, Int32 size);
// The library installed under `id` whose table holds at least `offset`
// bytes, else null. Caches the answer in `*cache`.
C4DLibrary* CheckLib(Int32 id, Int32 offset, C4DLibrary** cache);

// An icon of the host's collection: a bitmap and the icon's rectangle in it.
struct IconData {
  BaseBitmap* bmp = nullptr;
  Int32 x = 0, y = 0, w = 0, h = 0;
};
// False when the host has no icon of that id.
Bool GetIcon(Int32 id, IconData* data);
