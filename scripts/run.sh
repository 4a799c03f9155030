#!/usr/bin/env bash
# Sets up Solvane, builds the main job alone (the tests are built by
# ./scripts/test.sh) and runs it: the built-in fire plume simulated headless
# into a cache folder, read back and rendered. Every option is passed on to
# the program (see ./scripts/run.sh --help).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
BUILD_TARGETS=solvane ./scripts/build.sh
exec "${BUILD_DIR:-build}/solvane" "$@"
