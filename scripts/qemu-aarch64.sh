#!/usr/bin/env bash
# qemu-aarch64.sh <sysroot> <program> [args...]: runs an aarch64 program of
# the cross build under qemu-user with the arm64 sysroot's libraries (the
# CMAKE_CROSSCOMPILING_EMULATOR of cmake/aarch64-linux-gnu.cmake, whose
# executables name the sysroot's loader).
#
# A preload asked for in LD_PRELOAD (umockdev-wrapper's) is meant for the
# program, not for the emulator: it is taken out of the emulator's
# environment and handed to the program, whose loader finds the arm64 build
# of it in the sysroot.
#
# Programs that the program starts itself (a test that runs the service
# stand-in or the host application) are aarch64 programs too: the program
# runs in a user and mount namespace of its own with a private binfmt_misc
# instance, in which aarch64 executables are handed to qemu-aarch64 by the
# kernel. The machine's binfmt_misc is not touched. Where that namespace
# cannot be made, the program still runs, but programs it starts do not.
set -euo pipefail
sysroot=$1; shift

if [ "${KZ_AARCH64_BINFMT:-}" = "" ]; then
  if [ "$(id -u)" -eq 0 ] && unshare --user true 2>/dev/null; then
    # As root the namespace keeps every user id as it is (tests give files
    # to other users): unshare execs in this process, whose id maps a
    # helper writes once the process is in its new user namespace.
    pid=$$ outer=$(readlink /proc/self/ns/user)
    (for _ in $(seq 500); do
       if [ "$(readlink "/proc/$pid/ns/user" 2>/dev/null)" != "$outer" ]; then
         echo "0 0 65536" > "/proc/$pid/uid_map"; echo "0 0 65536" > "/proc/$pid/gid_map"; exit 0
       fi
       sleep 0.01
     done) </dev/null >/dev/null 2>&1 &
    export KZ_AARCH64_BINFMT=setup
    exec unshare --user --mount -- "$0" "$sysroot" "$@"
  elif unshare --user --map-root-user --mount true 2>/dev/null; then
    # Otherwise the user is root in it, as in private-tmp.sh.
    export KZ_AARCH64_BINFMT=setup
    exec unshare --user --map-root-user --mount -- "$0" "$sysroot" "$@"
  fi
  echo "qemu-aarch64.sh: no user namespace: programs started by $1 will not run" >&2
  export KZ_AARCH64_BINFMT=none
elif [ "$KZ_AARCH64_BINFMT" = "setup" ]; then
  export KZ_AARCH64_BINFMT=active
  for _ in $(seq 500); do [ -n "$(cat /proc/self/uid_map)" ] && break; sleep 0.01; done
  qemu=$(command -v qemu-aarch64)
  # 64-bit little-endian ELF executables or shared objects for machine 183
  # (aarch64); P keeps the program's argv[0].
  magic='\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'
  mask='\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'
  if ! { mount -t binfmt_misc kz-binfmt /proc/sys/fs/binfmt_misc &&
         printf '%s' ":kz-aarch64:M::$magic:$mask:$qemu:P" > /proc/sys/fs/binfmt_misc/register; } 2>/dev/null; then
    echo "qemu-aarch64.sh: no private binfmt_misc: programs started by $1 will not run" >&2
  fi
fi

args=(-E "LD_LIBRARY_PATH=$sysroot/lib/aarch64-linux-gnu:$sysroot/usr/lib/aarch64-linux-gnu")
if [ -n "${LD_PRELOAD:-}" ]; then
  args+=(-E "LD_PRELOAD=$LD_PRELOAD")
  unset LD_PRELOAD
fi
exec qemu-aarch64 "${args[@]}" "$@"
