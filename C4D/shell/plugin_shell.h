#pragma once
// The plug-in shell: the host's start, message and end hooks (declared by
// the host SDK's entry routine), the host-version gate and the start-up's
// registration of every plug-in class.
#include "c4d.h"

// The version gate, evaluated anew at each hook: false below 24000
// (silently) and from 24000 to 24110 (the host's message box tells the user,
// once per process); true above.
Bool check_host_version();
// The host's particle library, looked up at the host's start of activity;
// null when the host has none.
C4DLibrary* thinking_particles_library();

// Forgets what the shell did in this process, as if the process were new:
// for tests that run many host sessions in one process.
void reset_plugin_shell();
