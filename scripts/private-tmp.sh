#!/usr/bin/env bash
# Runs a command with a private, empty /tmp (a tmpfs in its own mount
# namespace), so that tests never see or change the machine's /tmp/DrvLog.
set -euo pipefail
if [ "${KZ_IN_PRIVATE_TMP:-}" = "1" ]; then exec "$@"; fi
export KZ_IN_PRIVATE_TMP=1
inner='mount -t tmpfs -o mode=1777 kztmp /tmp && exec "$@"'
if [ "$(id -u)" -eq 0 ]; then
  exec unshare --mount --propagation private -- sh -c "$inner" sh "$@"
else
  exec unshare --user --map-root-user --mount --propagation private -- sh -c "$inner" sh "$@"
fi
