#!/usr/bin/env bash
# install-test.sh <cmake> <build dir> <C compiler> <this folder> <version>: installs
# the build into a temporary prefix and builds and runs tests/install/app.c
# against the installed kzlld, once through pkg-config and once through
# find_package.
set -euo pipefail
cmake=$1 build=$2 cc=$3 here=$4 version=$5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install test: $*" >&2; exit 1; }
libdir=$(dirname "$(find "$prefix" -name 'libkzlld.so.*.*.*' | head -n1)")
[ -d "$libdir" ] || fail "no versioned libkzlld.so under $prefix"
for h in kzlld.h pictova.h; do [ -f "$prefix/include/$h" ] || fail "no include/$h"; done
[ -x "$prefix/bin/kz-scanhost" ] || fail "no bin/kz-scanhost"

# Every installed library: versioned file, SONAME link, development link,
# pkg-config file and CMake package.
export PKG_CONFIG_PATH=$libdir/pkgconfig
for pc in "$libdir"/pkgconfig/*.pc; do
  name=$(basename "$pc" .pc)
  file="$libdir/lib$name.so.$version"
  [ -f "$file" ] || fail "no lib$name.so.$version"
  soname=$(readelf -d "$file" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "lib$name.so.${version%%.*}" ] || fail "SONAME of lib$name is '$soname'"
  [ -L "$libdir/$soname" ] && [ -L "$libdir/lib$name.so" ] || fail "links of lib$name missing"
  [ "$(pkg-config --modversion "$name")" = "$version" ] || fail "pkg-config version of $name"
  libs=$(pkg-config --libs "$name")
  [[ " $libs " == *" -l$name "* ]] || fail "pkg-config libs of $name: $libs"
  ldir=$(pkg-config --variable=libdir "$name")
  [ "$(realpath "$ldir")" = "$(realpath "$libdir")" ] || fail "pkg-config libdir of $name: $ldir"
  [ -f "$libdir/cmake/$name/${name}Config.cmake" ] || fail "no CMake package of $name"
  echo "installed: lib$name.so.$version ($soname), $name.pc, ${name}Config.cmake"
done

# The libraries that load libjpeg-turbo at run time find it beside them.
if [ -e "$libdir/libkzdrv.so.$version" ]; then
  [ -L "$libdir/libjpeg-turbo.so" ] && [ -e "$libdir/libjpeg-turbo.so" ] || fail "no libjpeg-turbo.so link"
fi

# pkg-config, from the installed file alone.
# shellcheck disable=SC2046
"$cc" -Wall -Wextra -Werror -o "$work/app-pc" "$here/app.c" $(pkg-config --cflags --libs kzlld)
LD_LIBRARY_PATH=$libdir "$work/app-pc"

# find_package, with only the prefix given.
"$cmake" -S "$here/consumer" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" >/dev/null
"$cmake" --build "$work/consumer" >/dev/null
"$work/consumer/app"
echo "install test passed: pkg-config and find_package builds ran against $prefix"
