#!/usr/bin/env bash
# qemu-aarch64.sh <sysroot> <program> [args...]: runs an aarch64 program of
# the cross build under qemu-user with the arm64 sysroot's libraries (the
# CMAKE_CROSSCOMPILING_EMULATOR of cmake/aarch64-linux-gnu.cmake, whose
# executables name the sysroot's loader). A preload asked for in LD_PRELOAD
# (umockdev-wrapper's) is meant for the program, not for the emulator: it
# is taken out of the emulator's environment and handed to the program,
# whose loader finds the arm64 build of it in the sysroot.
set -euo pipefail
sysroot=$1; shift
args=(-E "LD_LIBRARY_PATH=$sysroot/lib/aarch64-linux-gnu:$sysroot/usr/lib/aarch64-linux-gnu")
if [ -n "${LD_PRELOAD:-}" ]; then
  args+=(-E "LD_PRELOAD=$LD_PRELOAD")
  unset LD_PRELOAD
fi
exec qemu-aarch64 "${args[@]}" "$@"
