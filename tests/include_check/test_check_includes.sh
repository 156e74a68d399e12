#!/usr/bin/env bash
# The include-order check against small trees made here: each row is one
# include and whether the check must pass it.
set -uo pipefail
script="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
# row <name> <expect pass|fail> <including file> <include text> [<extra file>...]
row() {
  local name="$1" expect="$2" from="$3" text="$4"
  shift 4
  local tree="$work/tree"
  rm -rf "$tree"
  mkdir -p "$tree"
  for f in "$from" "$@"; do
    mkdir -p "$tree/$(dirname "$f")"
    touch "$tree/$f"
  done
  echo "#include \"$text\"" >> "$tree/$from"
  if bash "$script" "$tree" >"$work/out" 2>&1; then got=pass; else got=fail; fi
  if [ "$got" != "$expect" ]; then
    echo "row '$name': expected $expect, got $got"
    cat "$work/out"
    failures=$((failures + 1))
  fi
}
row "same folder"                      pass device/a.cpp "b.h" device/b.h
row "folder below"                     pass device/a.cpp "log/DbgPrint.h" log/DbgPrint.h
row "public header"                    pass platform/a.cpp "kzlld.h" include/kzlld.h
row "two levels below"                 pass kzapi/a.cpp "models/CScanner.h" models/CScanner.h
row "device up to models"              fail device/a.cpp "models/CDeviceDescription.h" models/CDeviceDescription.h
row "log up to models"                 fail log/a.cpp "models/CDriverSetting.h" models/CDriverSetting.h
row "log beside imaging"               fail log/a.cpp "imaging/JPGMemory.h" imaging/JPGMemory.h
row "driver folder beside kzapi"       fail classic/a.cpp "kzapi/kzapi_internal.h" kzapi/kzapi_internal.h
row "engine down from classic"         pass classic/a.cpp "engine/CImageProcess.h" engine/CImageProcess.h
row "bare name of an upper folder"     fail device/a.cpp "CScanner.h" models/CScanner.h
row "models reads an inquiry record"   pass models/a.h "engine/KZ_InquiryData.h" engine/KZ_InquiryData.h
row "models reads a records header"    pass models/a.h "engine/StageRecords.h" engine/StageRecords.h
row "models reads another engine file" fail models/a.h "engine/IOThread.h" engine/IOThread.h
row "records header reads engine"      fail engine/StageRecords.h "engine/IOThread.h" engine/IOThread.h
row "records header reads device"      pass engine/StageRecords.h "device/IoObject.h" device/IoObject.h
row "platform up to log"               fail platform/a.cpp "log/DbgPrint.h" log/DbgPrint.h
row "tests read anything"              pass tests/a.cpp "kzapi/kzapi_internal.h" kzapi/kzapi_internal.h
row "no such header"                   fail device/a.cpp "nowhere/x.h"
exit $((failures != 0))
