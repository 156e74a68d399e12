#!/usr/bin/env bash
# Runs the benchmarks that CI only builds, and prints their ratios:
#   bench_jpeg    own JPEG codec against libjpeg-turbo (one core)
#   bench_crop    compact-mode JPEG strips against a one-call encode (one core)
#   bench_pipe    the inter-thread pipe against memcpy (two cores)
#   bench_stages  the image stages in megapixels per second (one core)
#   bench_scan    a feeder batch through libkzlld.so over the service link
#                 and over USB (umockdev): wall-clock and driver CPU rates
#                 against memcpy, peak memory against the bound
# Builds build/normal first (RelWithDebInfo, as scripts/test.sh does). The
# cores: BENCH_CPUS (default the last two of the machine). Results of a
# loaded machine swing: the ratios compare runs of one invocation.
set -euo pipefail
cd "$(dirname "$0")/.."
JOBS=${JOBS:-$(nproc)}
GEN=()
if command -v ninja >/dev/null; then GEN=(-G Ninja); fi
cmake -S . -B build/normal "${GEN[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/normal -j "$JOBS" --target bench_jpeg bench_crop bench_pipe bench_stages bench_scan
B=build/normal/bench
last=$(($(nproc) - 1))
CPUS=${BENCH_CPUS:-$((last > 0 ? last - 1 : 0)),$last}
ONE=${CPUS##*,}
OUT=$(mktemp -d)
trap 'rm -rf "$OUT"' EXIT

echo "== bench_jpeg (cpu $ONE)"
taskset -c "$ONE" "$B/bench_jpeg" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true |
  sed -n '/^speed of the own codec/,$p'
echo "== bench_crop (cpu $ONE)"
taskset -c "$ONE" "$B/bench_crop" | sed -n '/^compact-mode/p'
echo "== bench_stages (cpu $ONE)"
taskset -c "$ONE" "$B/bench_stages" --benchmark_out="$OUT/stages.json" --benchmark_out_format=json >/dev/null
echo "== bench_pipe (cpus $CPUS)"
taskset -c "$CPUS" "$B/bench_pipe" --benchmark_out="$OUT/pipe.json" --benchmark_out_format=json >/dev/null
echo "== bench_scan"
# Under umockdev-wrapper for the USB front end (BM_RawOverUsb).
WRAP=()
if command -v umockdev-wrapper >/dev/null; then WRAP=(umockdev-wrapper); fi
"${WRAP[@]}" "$B/bench_scan" --benchmark_out="$OUT/scan.json" --benchmark_out_format=json >/dev/null
python3 - "$OUT" <<'PY'
import json, sys
d = sys.argv[1]
def runs(name):
    return json.load(open(f"{d}/{name}.json"))["benchmarks"]
print("image stages, megapixels per second:")
for r in runs("stages"):
    mp = r.get("MP/s", r.get("items_per_second", 0) / 1e6)
    print(f"  {r['name']:<50} {mp:10.1f}")
pipe = {r["name"].split("/real_time")[0]: r["bytes_per_second"] for r in runs("pipe")}
print("pipe against memcpy of the same block (bytes per second, 0.5 = the two-copy floor):")
for name, rate in pipe.items():
    kind, arg = name.split("/", 1)
    if kind in ("BM_PipeMemory", "BM_PipeSingleThread", "BM_PipeDisk") and f"BM_Memcpy/{arg}" in pipe:
        print(f"  {name:<32} {rate / pipe[f'BM_Memcpy/{arg}']:.3f} of memcpy, "
              f"{rate / pipe.get(f'BM_MemcpyRing/{arg}', rate):.3f} of memcpy into a ring")
print("scan: wall-clock and driver CPU rates against memcpy, peak resident memory against the bound:")
for r in runs("scan"):
    if "scan_per_memcpy" not in r:
        print(f"  {r['name']:<64} skipped: {r.get('error_message', '')}")
        continue
    print(f"  {r['name'].split('/iterations')[0]:<44} wall {r['scan_per_memcpy']:.3f}  "
          f"driver cpu {r.get('driver_cpu_per_memcpy', 0):.3f}  "
          f"rss {r['peak_rss_MiB']:.1f} / bound {r['bound_MiB']:.1f} MiB")
PY
