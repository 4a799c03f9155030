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
# The build says what it builds; a build with nothing to do says nothing
# (the build tool's check of the source folders and its "no work to do",
# or make's "Built target" lines, are left out).
quiet_when_built() {
  grep --line-buffered -v -E \
    -e $'^(\r|\e\\[K)*\\[[0-9]+/[0-9]+\\] Re-checking globbed directories\\.\\.\\.(\r|\e\\[K)*$' \
    -e $'^(\r|\e\\[K)*ninja: no work to do\\.(\r|\e\\[K)*$' \
    -e '^\[ *[0-9]+%\] Built target ' || true
}
BUILD_TARGETS="solvane render_tool" ./scripts/build.sh | quiet_when_built
case "$BUILD_DIR" in
  /*) program="$BUILD_DIR/solvane" ;;
  *) program="$root/$BUILD_DIR/solvane" ;;
esac
cd "$caller"
exec "$program" "$@"
