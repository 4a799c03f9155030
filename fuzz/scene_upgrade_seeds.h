#pragma once
// The seed inputs of the scene-upgrade target (fuzz_scene_upgrade.cpp),
// written into `folder` (made when missing).
#include <boost/filesystem.hpp>

void write_scene_upgrade_seeds(const boost::filesystem::path& folder);
