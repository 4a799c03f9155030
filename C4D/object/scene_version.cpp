/*
 * Reads and writes the version stamp among the container's own parameters, under one id.
 */
#include "C4D/object/scene_version.h"

#include "C4D/common/fluid_container_ids.h"

void write_scene_version(BaseContainer& data) { data.SetInt32(kFcSceneVersion, kSceneVersion); }

Int32 read_scene_version(const BaseContainer& data) { return data.GetInt32(kFcSceneVersion, 1); }
