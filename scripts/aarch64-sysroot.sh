#!/usr/bin/env bash
# aarch64-sysroot.sh [dir]: makes the project-local arm64 sysroot of the
# aarch64 cross build (default build/aarch64/sysroot). The distribution's
# arm64 packages of every build and test dependency, and of what they need,
# are fetched with apt-get download through a private apt state (its own
# package lists and an empty package status, under <dir>.apt) and unpacked
# with dpkg-deb -x. Nothing is installed into the system and the system's
# architectures stay as they are. The downloaded packages are kept in
# <dir>.apt/debs, so a second run downloads nothing; the sysroot is made
# again only when the package set changed.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(realpath -m "${1:-build/aarch64/sysroot}")
STATE="$ROOT.apt"

# The arm64 packages the build links against and the tests run with; their
# dependencies are added below.
PACKAGES=(
  libc6-dev libstdc++6 libgcc-s1
  libusb-1.0-0-dev libusb-dev
  libjpeg62-turbo-dev libturbojpeg0-dev
  libgtest-dev libgmock-dev
  libumockdev-dev umockdev libglib2.0-dev
)
# Dependencies that only serve programs of the packages (interpreters,
# package tools, code generators, sources), not linking or running ours.
SKIP='^(dpkg|install-info|tar|perl.*|libperl.*|python3.*|libpython3.*|pkg-config|pkgconf.*|libpkgconf.*|mailcap|media-types|mime-support|readline-common|libglib2\.0-(bin|dev-bin|data)|gir1\.2-.*|libgirepository.*|libc-dev-bin|rpcsvc-proto|googletest)$'

mkdir -p "$STATE/lists/partial" "$STATE/cache/archives/partial" "$STATE/debs"
touch "$STATE/status"
APT=(-o APT::Architecture=arm64 -o APT::Architectures=arm64
     -o Dir::State="$STATE" -o Dir::State::Lists="$STATE/lists"
     -o Dir::State::status="$STATE/status" -o Dir::Cache="$STATE/cache"
     -o Debug::NoLocking=1 -o APT::Sandbox::User=root -q)

# The arm64 package lists: fetched once, again only when older than a day.
if [ -z "$(find "$STATE/lists" -maxdepth 1 -name '*_Packages*' -mtime -1 2>/dev/null)" ]; then
  apt-get "${APT[@]}" update >/dev/null
fi

mapfile -t all < <(apt-cache "${APT[@]}" depends --recurse --no-recommends --no-suggests \
    --no-conflicts --no-breaks --no-replaces --no-enhances "${PACKAGES[@]}" |
  grep -v '^[ <]' | sort -u | grep -Ev "$SKIP")
if [ "${#all[@]}" -lt "${#PACKAGES[@]}" ]; then
  echo "aarch64-sysroot: could not resolve the arm64 packages" >&2; exit 1
fi

# Exact versions, so a cached package of another version is not reused.
mapfile -t wanted < <(apt-cache "${APT[@]}" show --no-all-versions "${all[@]}" |
  awk '/^Package:/{p=$2} /^Version:/{print p "=" $2}')
want_files=()
fetch=()
for pv in "${wanted[@]}"; do
  p=${pv%%=*} v=${pv#*=}
  f="$STATE/debs/${p}_${v//:/%3a}_arm64.deb"
  [ -e "$f" ] || f="$STATE/debs/${p}_${v//:/%3a}_all.deb"
  if [ ! -e "$f" ]; then fetch+=("$pv"); fi
done
if [ "${#fetch[@]}" -gt 0 ]; then
  echo "aarch64-sysroot: downloading ${#fetch[@]} arm64 packages"
  (cd "$STATE/debs" && apt-get "${APT[@]}" download "${fetch[@]}" >/dev/null)
fi
for pv in "${wanted[@]}"; do
  p=${pv%%=*} v=${pv#*=}
  f="$STATE/debs/${p}_${v//:/%3a}_arm64.deb"
  [ -e "$f" ] || f="$STATE/debs/${p}_${v//:/%3a}_all.deb"
  [ -e "$f" ] || { echo "aarch64-sysroot: $pv was not downloaded" >&2; exit 1; }
  want_files+=("$f")
done

stamp=$(printf '%s\n' "${wanted[@]}" | sha256sum | cut -d' ' -f1)
if [ -e "$ROOT/.kz-sysroot" ] && [ "$(cat "$ROOT/.kz-sysroot")" = "$stamp" ]; then
  echo "aarch64-sysroot: $ROOT up to date (${#wanted[@]} packages)"
  exit 0
fi

rm -rf "$ROOT"
mkdir -p "$ROOT"
for f in "${want_files[@]}"; do dpkg-deb -x "$f" "$ROOT"; done
# Absolute symbolic links (libm.so -> /lib/aarch64-linux-gnu/libm.so.6,
# say) would point into the host: make them relative inside the sysroot.
find "$ROOT" -type l -lname '/*' -print0 | while IFS= read -r -d '' l; do
  t=$(readlink "$l")
  ln -sfn "$(realpath -m --relative-to="$(dirname "$l")" "$ROOT$t")" "$l"
done
echo "$stamp" > "$ROOT/.kz-sysroot"
echo "aarch64-sysroot: $ROOT made from ${#wanted[@]} packages"
