#!/usr/bin/env bash
# Folder dependencies point down: a source of a layout folder may include
# headers of its own folder, of the public include/ folder and of the
# folders below it, never of a folder beside it or above it.
#
#   level 0  include, platform
#   level 1  log, imaging
#   level 2  device
#   level 3  models
#   level 4  engine
#   level 5  kzapi, classic, compact (the driver folders)
#
# The record headers of engine/ (KZ_InquiryData.h, *Records.h) hold only
# records that the model classes fill; models/ may read them, and they are
# held to the rules of models/ themselves. tests/, sim/, tools/, bench/ and
# fuzz/ may include anything and are not checked.
#
# Usage: check-includes.sh [source root]   (exit 1 and a list on a violation)
set -euo pipefail
root="${1:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

declare -A level=([include]=0 [platform]=0 [log]=1 [imaging]=1 [device]=2 [models]=3 [engine]=4
                  [kzapi]=5 [classic]=5 [compact]=5)

# Includes that break the rule for now, each with the work that removes it.
# An entry is "including file -> included file".
allow=(
)

is_record_header() {  # engine/ headers models/ may read
  case "$1" in
    engine/KZ_InquiryData.h | engine/*Records.h) return 0 ;;
  esac
  return 1
}

# The layout folder a file belongs to, as far as the rules go ("" for none).
folder_of() {
  local f="$1" top="${1%%/*}"
  if [ "$top" = engine ] && is_record_header "$f"; then echo models; return; fi
  [ -n "${level[$top]+x}" ] && echo "$top" || echo ""
}

# The file an include names, relative to the root ("" when not found).
resolve() {
  local from="$1" name="$2" dir="${1%/*}"
  if [ -f "$dir/$name" ]; then
    if [[ "$name" == *..* ]]; then realpath --relative-to=. -m "$dir/$name"; else echo "$dir/${name#./}"; fi
    return
  fi
  if [ -f "$name" ]; then echo "$name"; return; fi
  if [ -f "${from%%/*}/$name" ]; then echo "${from%%/*}/$name"; return; fi
  if [ -f "include/$name" ]; then echo "include/$name"; return; fi
  # A bare name reached through another folder's include directory.
  if [[ "$name" != */* ]] && [ -n "${byname[$name]+x}" ]; then echo "${byname[$name]}"; return; fi
  echo ""
}

allowed_pair() {
  local pair="$1 -> $2" a
  for a in "${allow[@]}"; do [ "$a" = "$pair" ] && return 0; done
  return 1
}

bad=0
checked=0
files=()
declare -A byname=()
for t in "${!level[@]}"; do
  [ -d "$t" ] || continue
  while IFS= read -r f; do
    files+=("$f")
    b="${f##*/}"
    [ -n "${byname[$b]+x}" ] || byname[$b]="$f"
  done < <(find "$t" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) | sort)
done
for f in "${files[@]}"; do
  src="$(folder_of "$f")"
  [ -n "$src" ] || continue
  while IFS= read -r name; do
    checked=$((checked + 1))
    target_file="$(resolve "$f" "$name")"
    if [ -z "$target_file" ]; then
      echo "$f: includes \"$name\", which is no file of the tree"
      bad=1
      continue
    fi
    dst="$(folder_of "$target_file")"
    if [ -z "$dst" ]; then
      echo "$f: includes \"$name\" ($target_file), outside the layout folders"
      bad=1
      continue
    fi
    if [ "$dst" = "$src" ] || [ "$dst" = include ] || [ "${level[$dst]}" -lt "${level[$src]}" ]; then
      continue
    fi
    allowed_pair "$f" "$target_file" && continue
    echo "$f: includes \"$name\" ($target_file): $dst is not below $src"
    bad=1
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$f")
done
if [ "$bad" -ne 0 ]; then
  echo "check-includes: an include points up or sideways (see the order at the top of $0)"
  exit 1
fi
echo "check-includes: ${#files[@]} files, $checked includes, all pointing down"
