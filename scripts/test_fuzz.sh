#!/usr/bin/env bash
# Builds the fuzz targets of the readers of stored data and of outside texts
# (the update server's answer, the cache-list names) with clang, libFuzzer,
# AddressSanitizer and UndefinedBehaviorSanitizer in the build the sanitized
# suites share (scripts/build_asan.sh), writes their seed inputs with the
# system's own writers and runs each target for a short while. A crash, a hang (an input taking more
# than FUZZ_TIMEOUT seconds) or an allocation above FUZZ_MALLOC_MB fails.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${ASAN_BUILD_DIR:-build-asan}"
JOBS="${JOBS:-$(nproc)}"
export ASAN_BUILD_DIR="$BUILD_DIR" JOBS
SECONDS_PER_TARGET="${FUZZ_SECONDS:-40}"
FUZZ_TIMEOUT="${FUZZ_TIMEOUT:-10}"
FUZZ_MALLOC_MB="${FUZZ_MALLOC_MB:-256}"
TARGETS=(fuzz_container_file fuzz_codecs fuzz_settings fuzz_update_answer fuzz_cache_list_names fuzz_scene_upgrade)
./scripts/build_asan.sh fuzz_seeds "${TARGETS[@]}"

# Scratch folders (configuration, corpora) on a memory file system when
# there is one: the settings target saves a file per input.
SCRATCH_BASE=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && SCRATCH_BASE=/dev/shm
SCRATCH="$(mktemp -d "$SCRATCH_BASE/solvane-fuzz.XXXXXX")"
trap 'rm -rf "$SCRATCH"' EXIT
export VLX_FUZZ_TMP="$SCRATCH"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:allocator_may_return_null=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1:suppressions='$PWD/scripts/ubsan.supp'}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions='$PWD/scripts/lsan.supp':print_suppressions=0}"
# libFuzzer runs one input after the other on its own thread: the targets'
# loops stay on it, with no OpenMP team to wake or to spin between inputs.
export OMP_NUM_THREADS=1

# The seeds go beside the build and the configuration folder into the
# scratch folder: two file systems when the scratch is on /dev/shm, as the
# seed writer must handle.
SEED_DIR="$BUILD_DIR/seeds"
rm -rf "$SEED_DIR"
"$BUILD_DIR/fuzz_seeds" "$SEED_DIR"
declare -A SEEDS=([fuzz_container_file]=container [fuzz_codecs]=codecs [fuzz_settings]=settings
                  [fuzz_update_answer]=update [fuzz_cache_list_names]=cache_list [fuzz_scene_upgrade]=scene_upgrade)
for t in "${TARGETS[@]}"; do
  corpus="$SCRATCH/corpus-$t"
  mkdir -p "$corpus"
  echo "fuzz: $t for ${SECONDS_PER_TARGET}s"
  "$BUILD_DIR/$t" "$corpus" "$SEED_DIR/${SEEDS[$t]}" \
    -max_total_time="$SECONDS_PER_TARGET" -timeout="$FUZZ_TIMEOUT" -max_len=8192 \
    -malloc_limit_mb="$FUZZ_MALLOC_MB" -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$BUILD_DIR/$t-" 2>"$SCRATCH/$t.log" || {
    tail -n 60 "$SCRATCH/$t.log"
    echo "fuzz: $t failed; the input is in $BUILD_DIR/$t-*" >&2
    exit 1
  }
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$SCRATCH/$t.log" | sed "s/^/fuzz: $t /"
done
