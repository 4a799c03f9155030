#!/usr/bin/env bash
# The build script against a stand-in cmake on PATH (it records its calls
# and writes what a configure leaves in the build folder) and a stand-in
# ninja: a new folder is configured once, for Ninja, says so, and is then
# only built; a folder configured for another tree, one copied or moved from
# where it was configured, one whose configure stopped, or a call with
# options, configures again (keeping its generator).
#   build_script_test.sh <scripts/build.sh>
set -euo pipefail
build="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/tree/scripts"
cp "$build" "$work/tree/scripts/build.sh"
cat >"$work/bin/cmake" <<'FAKE'
#!/usr/bin/env bash
echo "$*" >>"$CMAKE_LOG"
if [ "$1" = "-S" ]; then
  mkdir -p "$4/CMakeFiles"
  printf 'CMAKE_CACHEFILE_DIR:INTERNAL=%s\nCMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$(cd "$4" && pwd -P)" "$(pwd -P)" \
    >"$4/CMakeCache.txt"
  case " $* " in *" -G Ninja "*) : >"$4/build.ninja" ;; *) : >"$4/Makefile" ;; esac
fi
FAKE
printf '#!/usr/bin/env bash\nexit 0\n' >"$work/bin/ninja"
chmod +x "$work/bin/cmake" "$work/bin/ninja"
export PATH="$work/bin:$PATH" CMAKE_LOG="$work/calls" BUILD_TARGETS="solvane render_tool" JOBS=2

fail() { echo "FAILED: $*"; echo "--- output"; cat "$work/out"; echo "--- cmake calls"; cat "$CMAKE_LOG"; exit 1; }
configures() { grep -c -- '^-S ' "$CMAKE_LOG" || true; }
builds() { grep -c -- '^--build ' "$CMAKE_LOG" || true; }
run() { (cd "$work/tree" && bash scripts/build.sh "$@") >"$work/out" 2>&1 || fail "build.sh $* failed"; }

last_configure() { grep -- '^-S ' "$CMAKE_LOG" | tail -1; }

run
[ "$(configures)" -eq 1 ] || fail "a fresh folder was configured $(configures) times"
grep -q 'configuring the build in build' "$work/out" || fail "the first configure says nothing"
last_configure | grep -q -- '-G Ninja' || fail "a new folder is not made for Ninja"
grep -q -- '--build build -j 2 --target solvane --target render_tool' "$CMAKE_LOG" || fail "the targets are not built"

run
[ "$(configures)" -eq 1 ] || fail "a configured folder was configured again"
[ "$(builds)" -eq 2 ] || fail "the second call did not build"
! grep -q configuring "$work/out" || fail "the second call says it configures"

# A build folder copied from another tree belongs to that tree.
printf 'CMAKE_HOME_DIRECTORY:INTERNAL=/nowhere/else\n' >"$work/tree/build/CMakeCache.txt"
run
[ "$(configures)" -eq 2 ] || fail "a folder of another tree was not configured"
grep -q 'configured for /nowhere/else' "$work/out" || fail "the other tree is not named"
grep -q "CMAKE_HOME_DIRECTORY:INTERNAL=$(cd "$work/tree" && pwd -P)\$" "$work/tree/build/CMakeCache.txt" ||
  fail "the folder still belongs to the other tree"

# A build folder copied (or moved) within the tree still names the original
# as its folder: used as it is, its re-runs would write the original's build
# files. It is configured afresh, for itself, and the original is left alone.
cp -a "$work/tree/build" "$work/tree/build copy"
original_cache="$(cat "$work/tree/build/CMakeCache.txt")"
BUILD_DIR="build copy" run
[ "$(configures)" -eq 3 ] || fail "a copied folder was not configured"
grep -q "configured as the build folder $(cd "$work/tree/build" && pwd -P); configuring it afresh" "$work/out" ||
  fail "the folder it was copied from is not named"
last_configure | grep -q -- '-B build copy ' || fail "the copy was not configured for itself"
grep -q "CMAKE_CACHEFILE_DIR:INTERNAL=$(cd "$work/tree/build copy" && pwd -P)\$" "$work/tree/build copy/CMakeCache.txt" ||
  fail "the copy still names the original"
[ "$(cat "$work/tree/build/CMakeCache.txt")" = "$original_cache" ] || fail "the original folder was changed"
BUILD_DIR="build copy" run
[ "$(configures)" -eq 3 ] || fail "the copy, once configured, was configured again"
mv "$work/tree/build copy" "$work/tree/build moved"
BUILD_DIR="build moved" run
[ "$(configures)" -eq 4 ] || fail "a moved folder was not configured"
rm -rf "$work/tree/build moved"
run
[ "$(configures)" -eq 4 ] || fail "the original was configured again after its copy"

# A configure that stopped before writing the build files keeps the
# generator its cache names.
rm "$work/tree/build/build.ninja"
run
[ "$(configures)" -eq 5 ] || fail "a folder without build files was not configured"
! last_configure | grep -q -- '-G' || fail "a configured folder was given a generator"

# Options are configure options.
run -DVLX_ENABLE_CUDA=OFF
[ "$(configures)" -eq 6 ] || fail "options given did not configure"
last_configure | grep -q -- '-DVLX_ENABLE_CUDA=OFF' || fail "the options were not passed to cmake"
echo "ok"
