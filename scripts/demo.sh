#!/usr/bin/env bash
# Scans a few pages with the simulated scanner in one command.
#
# Builds what is missing (build/demo), starts the virtual-scanner service
# stand-in (qnl-service) with a temporary HOME holding its device file and
# a simulated feeder of several sheets, runs the host application
# (kz-scanhost) against libkzlld.so and prints where the pages are.
# Ctrl-C stops both and removes the temporary HOME; the pages stay.
#
#   bash scripts/demo.sh [kz-scanhost options]   (kz-scanhost --help lists them)
#
# Environment: SHEETS (default 4), LINES per sheet (600), PIXELS per line
# (1200), MODE (color, gray or lineart), OUT (folder of the pages,
# default demo-pages/ in the current folder), DRIVER (kzlld, the default,
# or classic: libkzdrv.so with the host serving the simulated scanner on an
# in-process USB bus under umockdev-wrapper).
set -euo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build/demo}"
SHEETS="${SHEETS:-4}"
LINES="${LINES:-600}"
PIXELS="${PIXELS:-1200}"
MODE="${MODE:-color}"
OUT="${OUT:-$PWD/demo-pages}"
DRIVER="${DRIVER:-kzlld}"

if [ "$DRIVER" = classic ]; then
  if [ ! -x "$BUILD/tools/kz-scanhost/kz-scanhost" ] || [ ! -f "$BUILD/libkzdrv.so" ]; then
    echo "demo: building libkzdrv.so and kz-scanhost in $BUILD ..."
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_BUILD_TESTS=OFF -DKZ_BUILD_BENCH=OFF >/dev/null
    cmake --build "$BUILD" -j "$(nproc)" --target kzdrv kz-scanhost >/dev/null
  fi
  status=0
  umockdev-wrapper "$BUILD/tools/kz-scanhost/kz-scanhost" --lib "$BUILD/libkzdrv.so" --simulate \
    --sheets "$SHEETS" --source feeder --mode "$MODE" --width "$PIXELS" --lines "$LINES" --out "$OUT" "$@" ||
    status=$?
  if [ "$status" -eq 0 ]; then echo "demo: the pages are in $OUT"; else echo "demo: the scan failed ($status)" >&2; fi
  exit "$status"
fi

if [ ! -x "$BUILD/tools/kz-scanhost/kz-scanhost" ] || [ ! -x "$BUILD/tools/qnl-service/qnl-service" ] ||
   [ ! -f "$BUILD/libkzlld.so" ]; then
  echo "demo: building libkzlld.so, qnl-service and kz-scanhost in $BUILD ..."
  cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_BUILD_TESTS=OFF -DKZ_BUILD_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j "$(nproc)" --target kzlld qnl-service kz-scanhost >/dev/null
fi

for a in "$@"; do
  case "$a" in
    --help|-h) exec "$BUILD/tools/kz-scanhost/kz-scanhost" --help ;;
  esac
done

DEMO_HOME="$(mktemp -d "${TMPDIR:-/tmp}/kz-scanhost-home.XXXXXX")"
SERVICE_PID=""
cleanup() {
  if [ -n "$SERVICE_PID" ] && kill -0 "$SERVICE_PID" 2>/dev/null; then
    kill "$SERVICE_PID" 2>/dev/null || true
    wait "$SERVICE_PID" 2>/dev/null || true
  fi
  rm -rf "$DEMO_HOME"
}
trap cleanup EXIT
trap 'echo; echo "demo: stopped"; exit 130' INT TERM

# Its own session: Ctrl-C at the terminal reaches the scan, not the service.
setsid "$BUILD/tools/qnl-service/qnl-service" --home "$DEMO_HOME" --sheets "$SHEETS" --lines "$LINES" \
  --port-file "$DEMO_HOME/port" >"$DEMO_HOME/service.log" 2>&1 &
SERVICE_PID=$!
for _ in $(seq 1 50); do
  [ -s "$DEMO_HOME/port" ] && break
  if ! kill -0 "$SERVICE_PID" 2>/dev/null; then
    echo "demo: the virtual-scanner service did not start:" >&2
    cat "$DEMO_HOME/service.log" >&2
    exit 1
  fi
  sleep 0.1
done
echo "demo: virtual-scanner service on 127.0.0.1:$(cat "$DEMO_HOME/port"), $SHEETS sheets in the feeder"

status=0
HOME="$DEMO_HOME" "$BUILD/tools/kz-scanhost/kz-scanhost" --lib "$BUILD/libkzlld.so" --source feeder \
  --mode "$MODE" --width "$PIXELS" --lines "$LINES" --out "$OUT" "$@" || status=$?
if [ "$status" -eq 0 ]; then
  echo "demo: the pages are in $OUT"
elif [ "$status" -eq 130 ]; then
  echo "demo: stopped; the pages so far are in $OUT"
elif [ "$status" -eq 2 ]; then
  echo "demo: wrong options for kz-scanhost (bash scripts/demo.sh --help lists them)" >&2
else
  echo "demo: the scan failed ($status)" >&2
fi
exit "$status"
