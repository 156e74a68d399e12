#!/usr/bin/env bash
# check-exports.sh <library> <version-script>: the library's dynamic symbol
# table holds exactly the functions its version script names, and no C++
# (mangled) symbol.
set -euo pipefail
lib=$1 map=$2
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort -u)
if echo "$defined" | grep -q '^_Z'; then
  echo "mangled symbols exported by $lib:"; echo "$defined" | grep '^_Z'; exit 1
fi
wanted=$(sed -e 's:/\*.*\*/::g' "$map" | tr -d ' \t' | grep -E '^[A-Za-z_][A-Za-z0-9_]*;$' | tr -d ';' | sort -u)
if [ "$defined" != "$wanted" ]; then
  echo "exports of $lib differ from $map:"; diff <(echo "$wanted") <(echo "$defined") || true; exit 1
fi
echo "exports of $(basename "$lib") ok: $(echo "$defined" | wc -l) functions"
