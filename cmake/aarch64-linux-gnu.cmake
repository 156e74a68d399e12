# Cross build for 64-bit Arm Linux: the distribution's aarch64-linux-gnu gcc
# against the project-local arm64 sysroot that scripts/aarch64-sysroot.sh
# unpacks (default build/aarch64/sysroot of the source tree; KZ_SYSROOT
# names another). Tests run under qemu-aarch64 through
# scripts/qemu-aarch64.sh, which gives the programs the sysroot's libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

get_filename_component(_kz_src "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(NOT KZ_SYSROOT)
  set(KZ_SYSROOT "${_kz_src}/build/aarch64/sysroot")
endif()
set(KZ_SYSROOT "${KZ_SYSROOT}" CACHE PATH "arm64 sysroot of the cross build")
# try_compile projects read this file again and need the same sysroot.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KZ_SYSROOT)
if(NOT EXISTS "${KZ_SYSROOT}/usr/include/stdio.h")
  message(FATAL_ERROR "no arm64 sysroot in ${KZ_SYSROOT}: run scripts/aarch64-sysroot.sh first")
endif()

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_SYSROOT "${KZ_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH "${KZ_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the sysroot's .pc files and prefixes their paths.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${KZ_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${KZ_SYSROOT}/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "${KZ_SYSROOT}")

# The executables of this build name the sysroot's dynamic loader, so that
# qemu-aarch64 runs them with no library prefix (-L): that prefix redirects
# every absolute path that exists in the sysroot, "/" itself included, and
# a walk from "/" would then see the sysroot instead of the machine.
# KZ_SYSROOT_LOADER=OFF gives executables for an Arm machine.
option(KZ_SYSROOT_LOADER "Executables use the sysroot's loader (for qemu-aarch64)" ON)
if(KZ_SYSROOT_LOADER)
  set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${KZ_SYSROOT}/lib/ld-linux-aarch64.so.1")
endif()

set(CMAKE_NM aarch64-linux-gnu-nm CACHE FILEPATH "nm for the target's libraries")
set(CMAKE_CROSSCOMPILING_EMULATOR "${_kz_src}/scripts/qemu-aarch64.sh;${KZ_SYSROOT}")
