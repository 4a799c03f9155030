#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup.sh
./scripts/build.sh
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${JOBS:-$(nproc)}"
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"
# The container-file readers and the host suites that handle outside data
# once more under AddressSanitizer, LeakSanitizer and UBSan.
./scripts/test_sanitized.sh
# The readers of stored data and of outside texts under libFuzzer (a short
# run of each target).
./scripts/test_fuzz.sh
# The concurrency suites under ThreadSanitizer.
./scripts/test_tsan.sh
