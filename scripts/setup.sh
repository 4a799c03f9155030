#!/usr/bin/env bash
# Installs the Debian packages Solvane builds and tests with. Idempotent: when
# every package is present it only checks and returns. With SETUP_STAMP set
# to a file (./scripts/run.sh keeps one in its build folder), a check that
# passed is remembered there with this script's hash and the package
# database's time to the nanosecond, size and inode (the package manager
# replaces the file on every change), and a later call returns at once while
# none of them changed.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config lld
  libboost1.74-all-dev
  libwxgtk3.2-dev
  libglew-dev libgl-dev libegl1-mesa-dev libosmesa6-dev libopengl-dev libegl-dev
  gobjc++
  rapidjson-dev
  libcurl4-openssl-dev openssl
  libomp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libzstd-dev
  libgtk-3-dev
  libpng-dev
  xvfb xauth
  python3-numpy python3-scipy
  clang-14 libclang-rt-14-dev
)

STAMP="${SETUP_STAMP:-}"
stamp_key() {
  # The database dpkg-query reads (DPKG_ADMINDIR names another, as for dpkg).
  local status="${DPKG_ADMINDIR:-/var/lib/dpkg}/status"
  echo "$(sha256sum <"${BASH_SOURCE[0]}" | cut -d' ' -f1) $(stat -c '%y %s %i' "$status" 2>/dev/null || echo none)"
}
remember() {
  [ -n "$STAMP" ] || return 0
  mkdir -p "$(dirname "$STAMP")" && stamp_key >"$STAMP" || true
}
if [ -n "$STAMP" ] && [ -f "$STAMP" ] && [ "$(cat "$STAMP")" = "$(stamp_key)" ]; then
  exit 0
fi

# One query for every package; a package it does not know is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  if ! grep -qxF "$p install ok installed" <<<"$installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  remember
  exit 0
fi

# Another package install (unattended upgrades, a second checkout's setup)
# may hold the package manager's lock: apt-get waits for it, and a run that
# still finds it taken is repeated, for at most SETUP_LOCK_WAIT seconds in
# all, before the setup gives up.
LOCK_WAIT="${SETUP_LOCK_WAIT:-900}"
LOCK_POLL="${SETUP_LOCK_POLL:-10}"
DEADLINE=$(( $(date +%s) + LOCK_WAIT ))

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

apt_get() {
  local out rc left
  while :; do
    left=$(( DEADLINE - $(date +%s) ))
    [ "$left" -gt 0 ] || left=0
    rc=0
    out=$($SUDO env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout="$left" "$@" 2>&1) || rc=$?
    [ -n "$out" ] && printf '%s\n' "$out"
    [ "$rc" -eq 0 ] && return 0
    if ! grep -qiE 'could not get lock|unable to acquire the (dpkg )?frontend lock|unable to lock' <<<"$out"; then
      return "$rc"
    fi
    if [ "$(date +%s)" -ge "$DEADLINE" ]; then
      echo "setup: the package manager's lock is still held by another install after ${LOCK_WAIT} s; giving up" >&2
      return "$rc"
    fi
    echo "setup: another package install holds the lock; waiting"
    sleep "$LOCK_POLL"
  done
}

echo "setup: installing ${missing[*]}"
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
remember
