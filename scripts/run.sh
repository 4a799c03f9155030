#!/usr/bin/env bash
# Sets up and builds Solvane, then runs the main job: the built-in fire plume
# simulated headless into a cache folder and read back. Every option is
# passed on to the program (see ./scripts/run.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
exec "${BUILD_DIR:-build}/solvane" "$@"
