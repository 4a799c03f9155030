#!/usr/bin/env bash
# Builds the given targets in the one build with AddressSanitizer,
# LeakSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage (clang,
# CPU only, the parallel loops on OpenMP threads of clang's runtime, no
# benchmarks) that the sanitized suites (scripts/test_sanitized.sh) and the
# fuzz targets (scripts/test_fuzz.sh) share, so that the system is compiled
# once for both. The folder is ASAN_BUILD_DIR (./build-asan).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
JOBS="${JOBS:-$(nproc)}"
CC="${ASAN_CC:-clang-14}" CXX="${ASAN_CXX:-clang++-14}" \
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_FUZZ=ON -DVLX_OPENMP=ON \
  -DVLX_ENABLE_CUDA=OFF -DVLX_BUILD_BENCH=OFF -DVLX_SPLIT_LIBS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target "$@"
