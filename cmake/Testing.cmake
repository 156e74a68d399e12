# kz_add_gtest(<name> SOURCES ... [LIBS ...] [LABELS ...] [UMOCKDEV] [NO_RUN] [TIMEOUT s])
# One GoogleTest binary, registered as one ctest test (NO_RUN: built only,
# its runs registered with kz_add_gtest_run). Every test runs in a private
# mount namespace with its own empty /tmp (scripts/private-tmp.sh), so no
# test sees or changes the machine's real /tmp/DrvLog, and tests can run in
# parallel. UMOCKDEV runs the binary under umockdev-wrapper. In a cross build
# every test binary runs under CMAKE_CROSSCOMPILING_EMULATOR (qemu-user).
find_package(GTest REQUIRED)
# Emulated runs are many times slower: their time limits are this many times
# the native ones, and the tests named in KZ_EMULATOR_LONG_TESTS are started
# first, so that the parallel run does not end waiting for one of them.
set(KZ_EMULATOR_TIMEOUT_FACTOR 4 CACHE STRING "Time limit factor of tests run under the emulator")
set(KZ_EMULATOR_LONG_TESTS "" CACHE STRING "Tests started first under the emulator")
set(KZ_PRIVATE_TMP ${CMAKE_SOURCE_DIR}/scripts/private-tmp.sh)

function(kz_add_gtest name)
  cmake_parse_arguments(ARG "UMOCKDEV;NO_RUN" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock Threads::Threads)
  if(ARG_NO_RUN)
    return()
  endif()
  set(_umockdev)
  if(ARG_UMOCKDEV)
    set(_umockdev UMOCKDEV)
  endif()
  set(_timeout)
  if(ARG_TIMEOUT)
    set(_timeout TIMEOUT ${ARG_TIMEOUT})
  endif()
  kz_add_gtest_run(${name} TARGET ${name} ${_umockdev} ${_timeout} LABELS ${ARG_LABELS})
endfunction()

# kz_add_gtest_run(<test> TARGET <binary> [ARGS ...] [ENV ...] [LABELS ...] [UMOCKDEV] [TIMEOUT s])
# One ctest run of a GoogleTest binary built by kz_add_gtest: its arguments
# (a --gtest_filter, say) and extra environment (GTEST_SHARD_INDEX, ...).
function(kz_add_gtest_run test)
  cmake_parse_arguments(ARG "UMOCKDEV" "TARGET;TIMEOUT" "ARGS;ENV;LABELS" ${ARGN})
  set(_cmd ${KZ_PRIVATE_TMP})
  if(ARG_UMOCKDEV)
    list(APPEND _cmd umockdev-wrapper)
  endif()
  add_test(NAME ${test} COMMAND ${_cmd} ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${ARG_TARGET}> ${ARG_ARGS})
  set(_labels ${ARG_LABELS})
  if(NOT _labels)
    set(_labels unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  if(CMAKE_CROSSCOMPILING_EMULATOR)
    math(EXPR ARG_TIMEOUT "${ARG_TIMEOUT} * ${KZ_EMULATOR_TIMEOUT_FACTOR}")
  endif()
  set(_env "KZ_SOURCE_DIR=${CMAKE_SOURCE_DIR};KZ_BINARY_DIR=${CMAKE_BINARY_DIR}" ${ARG_ENV})
  if(KZ_SANITIZE STREQUAL "address")
    list(APPEND _env "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=1:abort_on_error=0"
                     "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  elseif(KZ_SANITIZE STREQUAL "thread")
    list(APPEND _env "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_SOURCE_DIR}/scripts/tsan.supp")
  endif()
  set_tests_properties(${test} PROPERTIES LABELS "${_labels}" TIMEOUT ${ARG_TIMEOUT}
    ENVIRONMENT "${_env}")
  if(CMAKE_CROSSCOMPILING_EMULATOR AND test IN_LIST KZ_EMULATOR_LONG_TESTS)
    set_tests_properties(${test} PROPERTIES COST 1000)
  endif()
endfunction()
