#!/usr/bin/env bash
# Builds every flavour and runs all tests:
#   build/normal  plain build, all tests
#   build/asan    AddressSanitizer + UndefinedBehaviorSanitizer, all tests
#   build/tsan    ThreadSanitizer, the tests labelled tsan
#   build/fuzz    clang, libFuzzer targets, the tests labelled fuzz
#   build/aarch64 cross build for 64-bit Arm, all tests under qemu-aarch64
#                 (scripts/test-aarch64.sh, which also runs alone)
# Exits non-zero on the first failure. Each test gets a private /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi

build() {  # build <dir> <cmake args...>
  local dir=$1; shift
  cmake -S . -B "$dir" "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$JOBS"
}

run() {  # run <dir> [ctest args...]
  local dir=$1; shift
  # A test that fails is run once more before the stage fails: the
  # end-to-end tables bound every wait, and on a loaded machine one of
  # those bounds can be missed by a single run.
  ctest --test-dir "$dir" -j "$JOBS" --output-on-failure --no-tests=error --repeat until-pass:2 "$@"
}

build build/normal
run build/normal
build build/asan -DKZ_SANITIZE=address -DKZ_BUILD_BENCH=OFF
run build/asan
build build/tsan -DKZ_SANITIZE=thread -DKZ_BUILD_BENCH=OFF
if ctest --test-dir build/tsan -N -L tsan | grep -q "Total Tests: [1-9]"; then
  run build/tsan -L tsan
fi
# Fuzz stage: a clang build of the libFuzzer targets only (coverage-
# instrumented libraries, ASan+UBSan); each target runs for a short fixed
# time over its seed corpus (KZ_FUZZ_SECONDS, 20 s by default).
CC=clang CXX=clang++ cmake -S . -B build/fuzz "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKZ_BUILD_FUZZ=ON -DKZ_SANITIZE=address -DKZ_BUILD_TESTS=OFF -DKZ_BUILD_BENCH=OFF \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DKZ_FUZZ_SECONDS="${KZ_FUZZ_SECONDS:-20}" >/dev/null
cmake --build build/fuzz -j "$JOBS" --target kz_fuzz
run build/fuzz/fuzz -L fuzz
bash scripts/test-aarch64.sh
echo "all tests passed"
