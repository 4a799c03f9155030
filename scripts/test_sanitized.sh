#!/usr/bin/env bash
# Builds the container-file robustness tests, the host suites that handle
# outside data (the dialogs with the cache-list widget, the web request, the
# update check and the interfaces for other libraries) and the suites of the
# field operations, the solver and the renderer, whose loops run on OpenMP
# threads, with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# in the build the fuzz targets share (scripts/build_asan.sh) and runs them:
# truncated and corrupted files, odd folders and answers must never crash,
# leak or reach undefined behaviour, nor may the loops on their threads.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
JOBS="${JOBS:-$(nproc)}"
export ASAN_BUILD_DIR="$BUILD_DIR" JOBS
# Set before the build too: it runs each test program to list its cases.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions='$PWD/scripts/ubsan.supp'}"
# What the runtimes of the plug-in's platform allocate once at their start.
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions='$PWD/scripts/lsan.supp':print_suppressions=0}"
# Without the accessibility bridge, whose start-up (on the session's message
# bus) the toolkit never gives back.
export NO_AT_BRIDGE=1
LOOP_TESTS=(fieldops_test solver_operators_test solver_projection_test solver_velocity_test solver_pipeline_test
            solver_channels_test solver_forces_test rendering_test)
./scripts/build_asan.sh io_robust_test c4d_dialogs_test c4d_web_request_test c4d_update_check_test \
  interfaces_test interfaces_bare_test "${LOOP_TESTS[@]}"
# The suites of LOOP_TESTS carry the label parallel_loops.
ctest --test-dir "$BUILD_DIR" -L '^(io_robust|outside_data|parallel_loops)$' --output-on-failure -j "$JOBS"
