#!/usr/bin/env bash
# The setup script against a stand-in package manager (fake dpkg-query,
# apt-get and id on PATH): one case per run, named by the first argument.
#   lock-released  the lock is held for two attempts, then the install runs
#   lock-kept      the lock stays held: the setup gives up after its bound
#   other-failure  an error that is not the lock fails at once
#   stamp          with SETUP_STAMP, a passed check is not repeated until the
#                  script or the package database changes (also within the
#                  second of the stamp)
set -euo pipefail
case_name="$1"
setup="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'FAKE'
#!/usr/bin/env bash
# Every package is missing, or with DPKG_MODE=installed every one is there,
# with DPKG_MODE=one-missing all but the last.
echo "$*" >>"$DPKG_LOG"
case "${DPKG_MODE:-}" in
  installed|one-missing)
    shift 2  # -W -f=FORMAT
    [ "$DPKG_MODE" = installed ] || set -- "${@:1:$#-1}"
    for p in "$@"; do echo "$p install ok installed"; done
    exit 0 ;;
esac
exit 1
FAKE
cat >"$work/bin/id" <<'FAKE'
#!/usr/bin/env bash
echo 0
FAKE
cat >"$work/bin/apt-get" <<'FAKE'
#!/usr/bin/env bash
n=$(( $(cat "$APT_CALLS" 2>/dev/null || echo 0) + 1 ))
echo "$n" >"$APT_CALLS"
echo "$*" >>"$APT_LOG"
case "$APT_MODE" in
  lock-released) limit=2 ;;
  lock-kept) limit=1000000 ;;
  other-failure) echo "E: Unable to locate package nothing-here" >&2; exit 100 ;;
  *) limit=0 ;;
esac
if [ "$n" -le "$limit" ]; then
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 4242 (apt-get)" >&2
  exit 100
fi
exit 0
FAKE
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" APT_CALLS="$work/calls" APT_LOG="$work/log" APT_MODE="$case_name"
export DPKG_LOG="$work/dpkg"
export SETUP_LOCK_POLL=0.1

fail() { echo "FAILED: $*"; echo "--- output"; cat "$work/out"; echo "--- apt-get calls"; cat "$work/log" 2>/dev/null; exit 1; }

if [ "$case_name" = stamp ]; then
  # A copy of the script, so that a changed package list can be tried.
  cp "$setup" "$work/setup.sh"
  export DPKG_MODE=installed SETUP_STAMP="$work/build/setup.stamp"
  # A package database of the test's own, replaced as dpkg replaces it (a
  # new file renamed over the old), its time set to the nanosecond.
  export DPKG_ADMINDIR="$work/dpkg-db"
  mkdir "$DPKG_ADMINDIR"
  database() { # TEXT TIME
    printf '%s\n' "$1" >"$DPKG_ADMINDIR/status-new"
    touch -d "$2" "$DPKG_ADMINDIR/status-new"
    mv "$DPKG_ADMINDIR/status-new" "$DPKG_ADMINDIR/status"
  }
  database "Package: cmake" "@1700000000.100000000"
  queries() { wc -l <"$DPKG_LOG" 2>/dev/null || echo 0; }
  bash "$work/setup.sh" >"$work/out" 2>&1 || fail "first check failed"
  [ "$(queries)" -eq 1 ] || fail "the first check queried dpkg $(queries) times"
  [ -s "$SETUP_STAMP" ] || fail "no stamp after a passed check"
  bash "$work/setup.sh" >"$work/out" 2>&1 || fail "second check failed"
  [ "$(queries)" -eq 1 ] || fail "an unchanged setup queried dpkg again"
  echo "# another package" >>"$work/setup.sh"
  bash "$work/setup.sh" >"$work/out" 2>&1 || fail "check after a change failed"
  [ "$(queries)" -eq 2 ] || fail "a changed setup script was not checked again"
  grep -q 'all packages present' "$work/out" || fail "the check after a change says nothing"
  # A package removed within the same second as the stamp: the database's
  # whole-second time is the same, its nanoseconds and inode are not.
  database "Package: cmake
Package: lld" "@1700000000.100000000"
  database "Package: gone" "@1700000000.900000000"
  export DPKG_MODE=one-missing
  bash "$work/setup.sh" >"$work/out" 2>&1 || fail "check after a removal within the second failed"
  [ "$(queries)" -eq 3 ] || fail "a package removed within the stamp's second was not seen"
  grep -q 'setup: installing ' "$work/out" || fail "the removed package was not installed again"
  grep -q ' install ' "$work/log" || fail "apt-get did not install the removed package"
  # The same text again, at the same nanosecond and of the same size, as a
  # new file: still a change of the database.
  database "Package: gone" "@1700000000.900000000"
  export DPKG_MODE=installed
  bash "$work/setup.sh" >"$work/out" 2>&1 || fail "check after a replaced database failed"
  [ "$(queries)" -eq 4 ] || fail "a replaced package database was not checked again"
  bash "$work/setup.sh" >"$work/out" 2>&1 || fail "check of an unchanged database failed"
  [ "$(queries)" -eq 4 ] || fail "an unchanged database was checked again"
  : >"$APT_CALLS"
  # Without a stamp every call checks, as on a clean clone.
  unset SETUP_STAMP
  bash "$work/setup.sh" >"$work/out" 2>&1 || fail "check without a stamp failed"
  [ "$(queries)" -eq 5 ] || fail "a call without a stamp skipped the check"
  [ ! -s "$APT_CALLS" ] || fail "apt-get ran with every package present"
  echo "ok: $case_name"
  exit 0
fi

start=$(date +%s)
rc=0
case "$case_name" in
  lock-released) SETUP_LOCK_WAIT=60 bash "$setup" >"$work/out" 2>&1 || rc=$? ;;
  lock-kept) SETUP_LOCK_WAIT=2 bash "$setup" >"$work/out" 2>&1 || rc=$? ;;
  other-failure) SETUP_LOCK_WAIT=60 bash "$setup" >"$work/out" 2>&1 || rc=$? ;;
esac
elapsed=$(( $(date +%s) - start ))
calls=$(cat "$work/calls")

case "$case_name" in
  lock-released)
    [ "$rc" -eq 0 ] || fail "exit status $rc"
    grep -q ' install ' "$work/log" || fail "nothing installed"
    grep -q 'waiting' "$work/out" || fail "the wait is not reported"
    grep -q 'DPkg::Lock::Timeout=' "$work/log" || fail "apt-get is not asked to wait for the lock"
    ;;
  lock-kept)
    [ "$rc" -ne 0 ] || fail "succeeded without the lock"
    grep -q 'still held' "$work/out" || fail "no message about the held lock"
    [ "$elapsed" -le 20 ] || fail "waited $elapsed s past a bound of 2 s"
    [ "$calls" -ge 2 ] || fail "never tried again"
    ;;
  other-failure)
    [ "$rc" -ne 0 ] || fail "succeeded"
    [ "$calls" -eq 1 ] || fail "repeated $calls times an error that is not the lock"
    grep -q 'Unable to locate package' "$work/out" || fail "the error is not shown"
    ;;
esac
echo "ok: $case_name"
