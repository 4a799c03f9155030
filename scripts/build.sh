#!/usr/bin/env bash
# Configures and builds Solvane (Release with debug info) into ./build:
# everything, or only the targets named in BUILD_TARGETS (for example
# BUILD_TARGETS="solvane render_tool"). A build folder that is configured
# for this source tree, as this folder, is not configured again (the build
# reconfigures itself when a CMake file changes); one copied or moved is
# configured afresh, and options given to this script (such as
# -DVLX_ENABLE_CUDA=OFF) configure it anew. A new build folder uses Ninja
# where it is installed, so that a build with nothing to do is checked in a
# moment.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
cache="$BUILD_DIR/CMakeCache.txt"

# The source tree a configured build folder was made for, and the folder it
# was made as (a copy or a move keeps the original's).
configured_home() { sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache"; }
configured_folder() { sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache"; }
# Whether the folder named by $1 exists and is the folder $2 (both resolved).
same_folder() { [ -n "$1" ] && [ "$(cd "$1" 2>/dev/null && pwd -P)" = "$(cd "$2" && pwd -P)" ]; }

# A folder copied or moved from another tree, or from another place in this
# one, still names the original in its files (its re-runs would regenerate
# the original's build files): CMake configures it only afresh.
if [ -f "$cache" ] && ! same_folder "$(configured_home)" .; then
  echo "build: $BUILD_DIR was configured for $(configured_home); configuring it for this tree"
  rm -rf "$cache" "$BUILD_DIR/CMakeFiles"
elif [ -f "$cache" ] && ! same_folder "$(configured_folder)" "$BUILD_DIR"; then
  echo "build: $BUILD_DIR was configured as the build folder $(configured_folder); configuring it afresh"
  rm -rf "$cache" "$BUILD_DIR/CMakeFiles"
fi
if [ $# -gt 0 ] || [ ! -f "$cache" ] || { [ ! -f "$BUILD_DIR/Makefile" ] && [ ! -f "$BUILD_DIR/build.ninja" ]; }; then
  generator=()
  if [ ! -f "$cache" ] && command -v ninja >/dev/null; then generator=(-G Ninja); fi
  echo "build: configuring the build in $BUILD_DIR (the first run takes about a minute)..."
  cmake -S . -B "$BUILD_DIR" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
