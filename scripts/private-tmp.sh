#!/usr/bin/env bash
# Runs a command with a private, empty /tmp (a tmpfs in its own mount
# namespace), so that tests never see or change the machine's /tmp/DrvLog.
# When the project or its build folder itself lives under /tmp (a clone in
# /tmp/x, say), that folder is bound back into the private /tmp, so the
# command still finds its files.
set -euo pipefail
if [ "${KZ_IN_PRIVATE_TMP:-}" = "1" ]; then exec "$@"; fi
export KZ_IN_PRIVATE_TMP=1
KZ_PRIVATE_TMP_KEEP="$(cd "$(dirname "$0")/.." && pwd -P) ${KZ_BINARY_DIR:-} $(pwd -P)"
export KZ_PRIVATE_TMP_KEEP
inner='
exec 3</tmp
mount -t tmpfs -o mode=1777 kztmp /tmp
for p in $KZ_PRIVATE_TMP_KEEP; do
  case "$p" in
    /tmp/*)
      top=${p#/tmp/}; top=${top%%/*}
      if [ ! -e "/tmp/$top" ]; then
        mkdir "/tmp/$top"
        mount --no-canonicalize --bind "/proc/self/fd/3/$top" "/tmp/$top"
      fi ;;
  esac
done
exec 3<&-
# On request, private empty folders over the USB reset configuration
# folders (/etc/sane.d when it exists, and /usr/local/etc with an empty
# sane.d in it), so a test can write its own reset settings.
if [ "${KZ_PRIVATE_SANE:-}" = "1" ]; then
  if [ -d /etc/sane.d ]; then mount -t tmpfs -o mode=0755 kzsane /etc/sane.d; fi
  if [ -d /usr/local/etc ]; then
    mount -t tmpfs -o mode=0755 kzlocaletc /usr/local/etc
    mkdir -m 0755 /usr/local/etc/sane.d
  fi
fi
cd "$KZ_PRIVATE_TMP_CWD"
exec "$@"'
export KZ_PRIVATE_TMP_CWD="$(pwd -P)"
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount --propagation private -- sh -c "$inner" sh "$@"
else
  exec unshare --user --map-root-user --mount --propagation private -- sh -c "$inner" sh "$@"
fi
