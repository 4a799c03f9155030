#pragma once
// The scene version stamp of a container's parameters.
#include "c4d.h"

// The current value of the scene version stamp (kFcSceneVersion).
enum : Int32 { kSceneVersion = 39 };

void write_scene_version(BaseContainer& data);
// The stamp; 1 for a container without one.
Int32 read_scene_version(const BaseContainer& data);
