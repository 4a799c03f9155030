#!/usr/bin/env bash
# Sets up Solvane, builds the main job and the render tool (the tests are
# built by ./scripts/test.sh) and runs the main job: the built-in fire plume
# simulated headless into a cache folder, read back and rendered. Every
# option is passed on to the program (see ./scripts/run.sh --help), and a
# relative path among them (--cache here) is taken from the folder this
# script is called from, wherever the clone is. On a built tree nothing is
# installed or configured again: the package check is remembered in the
# build folder until the setup script or the system's packages change.
set -euo pipefail
caller="$(pwd)"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export BUILD_DIR="${BUILD_DIR:-build}"
SETUP_STAMP="$BUILD_DIR/setup.stamp" ./scripts/setup.sh
BUILD_TARGETS="solvane render_tool" ./scripts/build.sh
case "$BUILD_DIR" in
  /*) program="$BUILD_DIR/solvane" ;;
  *) program="$root/$BUILD_DIR/solvane" ;;
esac
cd "$caller"
exec "$program" "$@"
