#pragma once
// Stand-in of the host SDK: calling the host's commands, and the host's
// storage of small plug-in values that outlive a session. Main thread.
#include "c4d_types.h"

// Runs the host command `id` (a plug-in's command runs its Execute; the
// host's own, such as the render of the active document, 12099, are only
// recorded here).
void CallCommand(Int32 id, Int32 sub_id = 0);

// Plug-in storage: `size` bytes under the plug-in id. A read answers false
// when nothing of that size is stored.
Bool WritePluginInfo(Int32 plugin_id, const void* buffer, Int32 size);
Bool ReadPluginInfo(Int32 plugin_id, void* buffer, Int32 size);
