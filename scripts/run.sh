#!/usr/bin/env bash
# Sets up Solvane, builds the main job and the render tool (the tests are
# built by ./scripts/test.sh) and runs the main job: the built-in fire plume
# simulated headless into a cache folder, read back and rendered. Every
# option is passed on to the program (see ./scripts/run.sh --help). On a
# built tree nothing is installed or configured again: the package check
# is remembered in the build folder until the setup script or the system's
# packages change.
set -euo pipefail
cd "$(dirname "$0")/.."
export BUILD_DIR="${BUILD_DIR:-build}"
SETUP_STAMP="$BUILD_DIR/setup.stamp" ./scripts/setup.sh
BUILD_TARGETS="solvane render_tool" ./scripts/build.sh
exec "$BUILD_DIR/solvane" "$@"
