#!/usr/bin/env bash
# Installs every package the build, the tests, the benchmarks and the fuzz
# targets need. Safe to run again: packages already present are skipped and
# the package lists are refreshed at most once per run.
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config ninja-build
  clang libclang-rt-dev
  libusb-1.0-0-dev libusb-dev
  libjpeg62-turbo-dev libturbojpeg0-dev libjpeg-turbo-progs
  libgtest-dev libgmock-dev libbenchmark-dev
  umockdev libumockdev-dev libglib2.0-dev
  util-linux procps
  g++-aarch64-linux-gnu qemu-user
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
  $SUDO apt-get update
  $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
