#pragma once
// The volume-render video post (kVolumeRendererId).
#include "c4d.h"

// The first video post of the volume renderer in the document's render
// settings (in list order); null when there is none.
BaseVideoPost* find_volume_renderer(BaseDocument* doc);
