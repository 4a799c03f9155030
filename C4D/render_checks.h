#pragma once
// Questions about the host's render in progress.
#include "c4d.h"

// False without a render or for a render of one frame; else the host's
// animation flag of the render.
bool is_multi_frame_render(const VideoPostStruct* vps);
