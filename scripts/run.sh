#!/usr/bin/env bash
# Sets up and builds Solvane. The simulation pipeline, and with it a main job
# to run on a built-in default scene, does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
echo "Solvane built in ${BUILD_DIR:-build}/"
