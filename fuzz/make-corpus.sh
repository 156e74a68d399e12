#!/usr/bin/env bash
# Regenerates the seed corpora of the own codec's fuzz targets
# (fuzz/corpus/fuzz_own_decoder, fuzz_own_markers, fuzz_own_jfif_rewriter): small
# streams of the own encoder (kz_fuzz_corpus_gen of a fuzz build) and of
# cjpeg (every sampling, restart intervals, optimised tables, gray with
# factors, progressive, arithmetic), and EXIF variants for the marker reader.
# Usage: fuzz/make-corpus.sh [fuzz build folder, default build/fuzz]
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build/fuzz}
DEC=fuzz/corpus/fuzz_own_decoder
MARK=fuzz/corpus/fuzz_own_markers
REW=fuzz/corpus/fuzz_own_jfif_rewriter
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
cmake --build "$BUILD" --target kz_fuzz_corpus_gen >/dev/null
mkdir -p "$DEC" "$MARK" "$REW"
rm -f "$DEC"/* "$MARK"/* "$REW"/*
"$BUILD/fuzz/kz_fuzz_corpus_gen" "$TMP"

# Small test pictures for cjpeg.
python3 - "$TMP" <<'PY'
import math, sys
d = sys.argv[1]
def write(name, w, h, comps):
    kind = b"P6" if comps == 3 else b"P5"
    px = bytearray()
    for y in range(h):
        for x in range(w):
            for c in range(comps):
                px.append(int(128 + 100 * math.sin(x * 0.35 + c) * math.cos(y * 0.25)) & 255)
    open(f"{d}/{name}", "wb").write(kind + b"\n%d %d\n255\n" % (w, h) + bytes(px))
write("c.ppm", 37, 21, 3)
write("g.pgm", 29, 19, 1)
PY
cj() { local out=$1; shift; cjpeg "$@" > "$TMP/$out"; }
cj cj_420 -quality 75 -sample 2x2 "$TMP/c.ppm"
cj cj_422_rst1 -quality 60 -sample 2x1 -restart 1B "$TMP/c.ppm"
cj cj_440_rst3 -quality 90 -sample 1x2 -restart 3B "$TMP/c.ppm"
cj cj_444_opt -quality 95 -sample 1x1 -optimize "$TMP/c.ppm"
cj cj_420_rows -quality 50 -restart 1 "$TMP/c.ppm"
cj cj_gray -quality 70 "$TMP/g.pgm"
cj cj_gray_21 -quality 70 -sample 2x1 -restart 2B "$TMP/g.pgm"
cj cj_gray_22 -quality 70 -sample 2x2 "$TMP/g.pgm"
cj cj_prog -quality 75 -progressive "$TMP/c.ppm"
cj cj_arith -quality 75 -arithmetic "$TMP/c.ppm"

# Decoder seeds: byte 0 chooses the pixel layout and the strip height.
i=0
for f in "$TMP"/own_* "$TMP"/cj_*; do
  flags=$(( (i * 37) % 256 ))
  { printf "\\$(printf '%03o' "$flags")"; cat "$f"; } > "$DEC/$(basename "$f")"
  i=$((i + 1))
done
# Marker seeds: streams with and without EXIF, big- and little-endian.
cp "$TMP/own_422_exif" "$TMP/own_gray_17x13" "$TMP/cj_420" "$MARK/"
python3 - "$TMP/cj_gray" "$MARK" <<'PY'
import struct, sys
src = open(sys.argv[1], "rb").read()
def app1(tiff):
    body = b"Exif\0\0" + tiff
    return b"\xff\xe1" + struct.pack(">H", len(body) + 2) + body
# Little-endian IFD0 away from the header, Software at an offset, Artist inline.
le = b"II*\0" + struct.pack("<I", 12) + b"\0" * 4 + struct.pack("<H", 2)
le += struct.pack("<HHII", 0x0131, 2, 9, 38) + struct.pack("<HHI", 0x013B, 2, 3) + b"ab\0\0" + b"\0" * 4
le += b"software\0"
open(sys.argv[2] + "/exif_le", "wb").write(src[:2] + app1(le) + src[2:])
be = b"MM\0*" + struct.pack(">I", 8) + struct.pack(">H", 1) + struct.pack(">HHII", 0x011A, 5, 1, 26)
be += b"\0" * 4 + struct.pack(">II", 600, 2)
open(sys.argv[2] + "/exif_be_xres", "wb").write(src[:2] + app1(be) + src[2:])
PY
# Rewriter seeds: flags and width bytes, then a stream twice (two strips
# with headers).
python3 - "$DEC" "$REW" <<'PY'
import os, sys
src, dst = sys.argv[1], sys.argv[2]
for i, name in enumerate(sorted(os.listdir(src))):
    if not name.startswith("own_") and name not in ("cj_420", "cj_422_rst1", "cj_gray"):
        continue
    body = open(os.path.join(src, name), "rb").read()[1:]
    flags = [0x05, 0x26, 0x4D, 0x94, 0xE7][i % 5]
    open(os.path.join(dst, name), "wb").write(bytes([flags, 0, 37]) + body + body)
PY
ls -l "$DEC" "$MARK" "$REW" | awk '{s += $5} END {print "corpus bytes:", s}'
