#!/usr/bin/env bash
# Configures and builds Solvane (Release with debug info) into ./build:
# everything, or only the targets named in BUILD_TARGETS (for example
# BUILD_TARGETS="solvane render_tool"). A build folder that is configured
# for this source tree is not configured again (the build reconfigures
# itself when a CMake file changes); options given to this script (such as
# -DVLX_ENABLE_CUDA=OFF) configure it anew. A new build folder uses Ninja
# where it is installed, so that a build with nothing to do is checked in a
# moment.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
cache="$BUILD_DIR/CMakeCache.txt"

# The source tree a configured build folder was made for.
configured_home() { sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache"; }
same_tree() { [ "$(cd "$1" 2>/dev/null && pwd -P)" = "$(pwd -P)" ]; }

if [ -f "$cache" ] && ! same_tree "$(configured_home)"; then
  # Copied or moved from another tree: CMake configures it only afresh.
  echo "build: $BUILD_DIR was configured for $(configured_home); configuring it for this tree"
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
