#!/usr/bin/env bash
# Installs the Debian packages Solvane builds and tests with. Idempotent: when
# every package is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake pkg-config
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

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
