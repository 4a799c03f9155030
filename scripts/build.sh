#!/usr/bin/env bash
# Configures and builds Solvane (Release with debug info) into ./build:
# everything, or only the targets named in BUILD_TARGETS (for example
# BUILD_TARGETS="solvane render_tool"). A build folder that is configured
# for this source tree is not configured again (the build reconfigures
# itself when a CMake file changes); options given to this script (such as
# -DVLX_ENABLE_CUDA=OFF) configure it anew.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"

# Whether the build folder holds a finished configuration of this tree.
configured() {
  local cache="$BUILD_DIR/CMakeCache.txt" home
  [ -f "$cache" ] || return 1
  home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
  [ -n "$home" ] && [ "$(cd "$home" 2>/dev/null && pwd -P)" = "$(pwd -P)" ] || return 1
  [ -f "$BUILD_DIR/Makefile" ] || [ -f "$BUILD_DIR/build.ninja" ]
}

if [ $# -gt 0 ] || ! configured; then
  echo "build: configuring the build in $BUILD_DIR (the first run takes about a minute)..."
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
fi
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
cmake --build "$BUILD_DIR" -j "$JOBS" "${targets[@]}"
