#!/usr/bin/env bash
# The run script in a copy of the tree whose setup and build scripts are
# stand-ins and whose program reports where it runs and what it is given:
# called from another folder, from the tree's root (as the README shows it)
# or by a relative path, the program runs in the caller's folder, so that a
# relative --cache lands there, with every argument passed on as it is.
#   run_script_test.sh <scripts/run.sh>
set -euo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree with space/scripts" "$work/tree with space/build" "$work/caller's folder"
tree="$work/tree with space"
cp "$script" "$tree/scripts/run.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/setup.sh"
printf '#!/usr/bin/env bash\nexit 0\n' >"$tree/scripts/build.sh"
cat >"$tree/build/solvane" <<'PROGRAM'
#!/usr/bin/env bash
printf 'cwd=%s\n' "$(pwd)"
for a in "$@"; do printf 'arg=%s\n' "$a"; done
PROGRAM
chmod +x "$tree/scripts/"*.sh "$tree/build/solvane"

fail() { echo "FAILED: $*"; echo "--- output"; cat "$work/out"; exit 1; }
expect() { grep -qxF -- "$1" "$work/out" || fail "$2"; }

(cd "$work/caller's folder" && bash "$tree/scripts/run.sh" --cache here --frames 2 'a b') >"$work/out" 2>&1 ||
  fail "run.sh from another folder failed"
expect "cwd=$work/caller's folder" "the program does not run in the caller's folder"
expect "arg=here" "an argument was not passed on"
expect "arg=a b" "an argument with a space was split"

(cd "$work/caller's folder" && bash "../tree with space/scripts/run.sh" --cache here) >"$work/out" 2>&1 ||
  fail "run.sh by a relative path failed"
expect "cwd=$work/caller's folder" "called by a relative path, the program does not run in the caller's folder"

(cd "$tree" && bash ./scripts/run.sh --cache here) >"$work/out" 2>&1 || fail "run.sh from the root failed"
expect "cwd=$tree" "called from the tree's root, the program does not run there"

# A build with nothing to do says nothing: what the build tool prints then
# (its check of the source folders, raw terminal codes and all, and its "no
# work to do"; make's "Built target" lines) stays out of the output, while
# a build that builds shows its lines and a build that fails stops the run
# with its output.
cat >"$tree/scripts/build.sh" <<'BUILD'
#!/usr/bin/env bash
printf '[0/2] Re-checking globbed directories...\n\033[K'
printf 'ninja: no work to do.\n'
printf '[100%%] Built target solvane\n'
BUILD
(cd "$tree" && bash ./scripts/run.sh --cache here) >"$work/out" 2>&1 || fail "run.sh with nothing to build failed"
[ "$(cat "$work/out")" = "$(printf 'cwd=%s\narg=--cache\narg=here' "$tree")" ] ||
  fail "run.sh printed more than the program's output when there was nothing to build"
printf '#!/usr/bin/env bash\necho "[1/2] Building CXX object x.o"\n' >"$tree/scripts/build.sh"
(cd "$tree" && bash ./scripts/run.sh) >"$work/out" 2>&1 || fail "run.sh after a build failed"
expect "[1/2] Building CXX object x.o" "a build's own lines were left out"
printf '#!/usr/bin/env bash\necho "x.cpp:1: error: broken"\nexit 1\n' >"$tree/scripts/build.sh"
if (cd "$tree" && bash ./scripts/run.sh) >"$work/out" 2>&1; then fail "run.sh went on after a failed build"; fi
expect "x.cpp:1: error: broken" "a failed build's output was left out"
grep -q '^cwd=' "$work/out" && fail "the program ran after a failed build"
echo "run script: ok"
