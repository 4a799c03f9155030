#!/usr/bin/env bash
# Builds the concurrency suites (sequence cache, frame cache, field pools,
# device registry, logger, settings, reader/writer lock, the curve editor's
# histogram worker, the tracked GPU command queues, the simulation window's
# runs, the interactive hand-over, the container's preview hand-over, the
# preview window's render thread, the web request's abort, the interface
# loader, the container's proxy adapter, the video post's render threads,
# the render-time simulation, and the main job: a small run with pictures
# stopped in each phase and resumed, whose every program runs sanitized)
# with clang and ThreadSanitizer in
# ./build-tsan (CPU and emulated device only, serial parallel loops, so that
# only the system's own threads meet) and runs them; any reported race
# fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${TSAN_BUILD_DIR:-build-tsan}"
JOBS="${JOBS:-$(nproc)}"
CC="${TSAN_CC:-clang-14}" CXX="${TSAN_CXX:-clang++-14}" \
  cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_TSAN=ON -DVLX_OPENMP=OFF \
  -DVLX_ENABLE_CUDA=OFF -DVLX_BUILD_BENCH=OFF -DVLX_SPLIT_LIBS=ON >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target io_cache_test device_dispatch_test device_threads_test foundation_test \
  ui_histogram_test metal_bridge_test c4d_simcontrol_test c4d_container_behaviour_test c4d_dialogs_test \
  c4d_web_request_test interfaces_test c4d_render_test solvane render_tool runs_job_test
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
SUITES='^((IoCacheFrame|IoCacheFrameGuard|IoSequenceCache|IoSimulationCache|IoCacheHive|Dispatch|DeviceThreads|LoggerTest|LoggerFileTest|SettingsTest|RWLockTest|HistogramCount|HistogramWorker|HookTest|BatchRunTest|InteractiveRunTest|ProgressDialogTest|ViewportTest|PreviewTest|PreviewRows|CacheInUseTest|WebRequestTest|LoaderTest|ProxyTest|VideoPostTest|LightingTest|ShadingTest|RenderSimulationTest|RenderPictureTest)\.|MainJob\.CtrlCInEveryPhaseStopsCleanlyAndThePrintedCommandFinishesTheJob$)'
ctest --test-dir "$BUILD_DIR" -R "$SUITES" --output-on-failure -j "$JOBS"
