#pragma once
// Stand-in of the host SDK's plug-in entry: the routine the host calls (it
// is compiled into the plug-in) and the three hooks it routes to, which the
// plug-in defines.
#include "c4d_types.h"

// Actions of the entry routine. For C4DPL_INIT_VERSION the host passes its
// API version in p1; for C4DPL_MESSAGE the message id in p1 and its data in
// p2.
enum : Int32 { C4DPL_INIT_VERSION = 1, C4DPL_INIT = 2, C4DPL_MESSAGE = 3, C4DPL_END = 4 };
// The API version the plug-in is built for; older hosts are refused.
constexpr Int32 kPluginApiVersion = 26000;

// Plug-in messages of the host.
enum : Int32 { C4DPL_INIT_SYS = 1, C4DPL_STARTACTIVITY = 1000, C4DPL_ENDACTIVITY = 1001 };

extern "C" Int32 c4d_main(Int32 action, void* p1, void* p2, void* p3);

Bool PluginStart();
Bool PluginMessage(Int32 id, void* data);
void PluginEnd();
