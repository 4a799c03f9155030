#!/usr/bin/env bash
# Builds the container-file robustness tests with AddressSanitizer and
# UndefinedBehaviorSanitizer in ./build-asan (CPU only, no benchmarks) and
# runs them: truncated and corrupted files must never crash a reader.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
JOBS="${JOBS:-$(nproc)}"
cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVLX_SANITIZE=ON -DVLX_ENABLE_CUDA=OFF -DVLX_BUILD_BENCH=OFF -DVLX_SPLIT_LIBS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target io_robust_test
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
ctest --test-dir "$BUILD_DIR" -L io_robust --output-on-failure -j "$JOBS"
