#pragma once
// Questions about the host's render in progress and the host variant it
// runs in.
#include "c4d.h"

// False without a render or for a render of one frame; else the host's
// animation flag of the render.
bool is_multi_frame_render(const VideoPostStruct* vps);

// True in the host variants without user interface (application types 4
// and 11); defined by the plug-in shell.
Bool is_non_gui_host();
