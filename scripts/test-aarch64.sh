#!/usr/bin/env bash
# The aarch64 stage of the test command, also run alone: cross-builds every
# library, test and tool for 64-bit Arm with the distribution's
# aarch64-linux-gnu g++ against the project-local arm64 sysroot
# (scripts/aarch64-sysroot.sh, under build/aarch64), then runs all tests
# under qemu-aarch64 (CMAKE_CROSSCOMPILING_EMULATOR of
# cmake/aarch64-linux-gnu.cmake), in parallel. Benchmarks are not built
# for Arm: their timings under an emulator mean nothing. The build is a
# Release build at -O2 (the native build's level, without debug data).
# crop_e2e, mostly one test case and many times longer than any other
# binary under the emulator, is started first.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
t0=$SECONDS
bash scripts/aarch64-sysroot.sh build/aarch64/sysroot
t1=$SECONDS
cmake -S . -B build/aarch64 "${GEN[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake \
  -DKZ_SYSROOT="$PWD/build/aarch64/sysroot" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKZ_BUILD_BENCH=OFF -DKZ_EMULATOR_LONG_TESTS=crop_e2e >/dev/null
cmake --build build/aarch64 -j "$JOBS"
t2=$SECONDS
# The tests that race a cancel or a stop against a page in flight, paced by
# the simulated scanner, depend on timing, and the emulator runs unevenly on
# a fully loaded machine: a test that fails runs once more (its first
# failure stays in the log); one that fails twice fails the stage.
ctest --test-dir build/aarch64 -j "$JOBS" --output-on-failure --no-tests=error --repeat until-pass:2
t3=$SECONDS
echo "aarch64 stage: sysroot $((t1 - t0)) s, build $((t2 - t1)) s, tests under qemu-aarch64 $((t3 - t2)) s"
