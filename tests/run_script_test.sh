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
echo "run script: ok"
