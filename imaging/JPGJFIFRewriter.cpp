// JFIF rewriter: joins JPEG strips into one JFIF stream. The first strip's
// header is kept (less its APP0, APP1, COM and APP14 segments); the EOI
// between strips becomes a restart marker when restart markers are asked
// for; finishing puts SOI, APP0 or APP14, COM (and DRI) in front and patches
// the frame height. Strips without a header get a standard header built
// from the record. Every length read from a strip is checked against it.
#include <string.h>

#include "JPGInfoSettings.h"
#include "JPGMarkers.h"
#include "JPGMemory.h"

namespace pictova {

namespace {

constexpr size_t kHeaderRoom = 1024;  // in front of the output, for the header built at the end
const char kRewriterComment[] = "Pictova imaging library 1.2.230.0 - JFIF strip joiner 1.";
static_assert(sizeof(kRewriterComment) - 1 == 56, "COM text length");

int32_t wrongParameters() {
  PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Wrong parameters.");
  return JPGMsg_BadArg;
}
int32_t wrongSequence() {
  PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Wrong calling sequence.");
  return JPGMsg_NoContext;
}

// Makes room for more bytes after nJFIFSize in the working buffer.
bool reserve(PVJFIF *r, size_t more) {
  const size_t used = static_cast<size_t>(r->nJFIFSize);
  const size_t cap = static_cast<size_t>(r->nJFIFMemSize);
  if (used + more + 1 < cap) return true;
  size_t c = cap + cap / 2;
  if (c < used + more + 2 * 1048576) c = used + more + 2 * 1048576;
  if (c > 0x7FFFFFFF) return false;
  uint8_t *m = static_cast<uint8_t *>(jpgAlloc(c, true));
  if (!m) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d, Allocate size: %d", JPGMsg_NoMemory, static_cast<int>(c));
    return false;
  }
  if (used) memcpy(m, r->pJFIFMem, used);
  jpgFree(r->pJFIFMem);
  r->pJFIFMem = r->pJFIF = m;
  r->nJFIFMemSize = static_cast<int32_t>(c);
  return true;
}

void append(PVJFIF *r, const uint8_t *p, size_t n) {
  memcpy(r->pJFIFMem + r->nJFIFSize, p, n);
  r->nJFIFSize += static_cast<int32_t>(n);
}

// Offset just past the last EOI within the last 258 bytes; 0 when none.
size_t endAfterEOI(const uint8_t *p, size_t n) {
  const size_t from = n > 258 ? n - 258 : 0;
  for (size_t i = n; i >= from + 2; --i)
    if (p[i - 2] == kMarkerPrefix && p[i - 1] == kMarkerEOI) return i;
  return 0;
}

// Offset of the data after the SOS segment of a strip with a header, and
// (first strip) the kept header segments appended to the output. Returns
// false for a header that runs past the strip.
bool walkHeader(PVJFIF *r, const uint8_t *p, size_t n, bool keep, size_t *dataStart) {
  size_t pos = 2;
  while (pos + 4 <= n) {
    if (p[pos] != kMarkerPrefix) return false;
    const int code = p[pos + 1];
    if (code == kMarkerPrefix) {
      ++pos;
      continue;
    }
    const size_t len = size_t(p[pos + 2]) << 8 | p[pos + 3];
    if (len < 2 || pos + 2 + len > n) return false;
    const uint8_t *s = p + pos + 4;
    const size_t sl = len - 2;
    if (keep) {
      if (code == kMarkerAPP14) r->nEncoderColorTransform = 1;
      const bool drop = code == kMarkerAPP0 || code == kMarkerAPP1 || code == kMarkerCOM || code == kMarkerAPP14;
      if (!drop) {
        const size_t at = static_cast<size_t>(r->nJFIFSize);
        if (code == kMarkerSOF0 && sl >= 6) {
          const int comps = s[5];
          r->nBitPerPixel = s[0] * comps;
          r->nHeightStrip = s[1] << 8 | s[2];
          r->nWidth = s[3] << 8 | s[4];
          if (r->nDRI == 0) r->nHeight = r->nHeightStrip;
          r->nHeightPos = static_cast<int32_t>(at + 5);
          r->nSampling = 0;
          if (comps > 1 && sl >= 8) {
            const uint8_t f = s[7];
            r->nSampling = f == 0x21 ? 16 : f == 0x12 ? 32 : f == 0x22 ? 48 : 0;
          }
        }
        if (code == kMarkerDRI && sl >= 2) r->nDRINumPos = static_cast<int32_t>(at + 4);
        append(r, p + pos, 2 + len);
      }
    }
    pos += 2 + len;
    if (code == kMarkerSOS) {
      *dataStart = pos;
      return true;
    }
  }
  return false;
}

// Writes bytes in front of the data, ending at *front (moving it back).
void prepend(PVJFIF *r, size_t *front, const uint8_t *p, size_t n) {
  *front -= n;
  memcpy(r->pJFIFMem + *front, p, n);
}

struct Seg {
  uint8_t b[512];
  size_t n = 0;
  void byte(unsigned v) { b[n++] = static_cast<uint8_t>(v); }
  void word(unsigned v) {
    byte(v >> 8);
    byte(v & 0xFF);
  }
  void marker(int code) {
    byte(kMarkerPrefix);
    byte(static_cast<unsigned>(code));
  }
};

}  // namespace

int32_t jpgJFIFGetDRI(long sampling, long bitsPerPixel, long width, long stripHeight, long *result) {
  if (bitsPerPixel == 1) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!Wrong parameters.");
    if (result) *result = 0;
    return JPGMsg_Unsupported;
  }
  if ((bitsPerPixel != 8 && bitsPerPixel != 24) || width <= 0 || stripHeight <= 0 || stripHeight % 16 != 0 ||
      !result) {
    if (result) *result = 0;
    return wrongParameters();
  }
  const long w8 = (width + 7) / 8, w16 = (width + 15) / 16, h8 = (stripHeight + 7) / 8, h16 = (stripHeight + 15) / 16;
  long n;
  if (bitsPerPixel == 8 || sampling == 0)
    n = w8 * h8;
  else if (sampling == 16)
    n = w16 * h8;
  else if (sampling == 32)
    n = w8 * h16;
  else if (sampling == 48)
    n = w16 * h16;
  else {
    *result = 0;
    return wrongParameters();
  }
  *result = n;
  if (n > 65535) return wrongParameters();
  return JPGMsg_Ok;
}

void jpgJFIFFree(PVJFIF *r) {
  if (!r) return;
  jpgFree(r->pJFIFMem);
  memset(r, 0, sizeof(*r));
}

namespace {

// Appends one strip to the output.
int32_t appendStrip(PVJFIF *r, const uint8_t *strip, size_t n) {
  const bool first = r->pJFIFMem == nullptr;
  if (first) {
    if (!reserve(r, kHeaderRoom + n)) return JPGMsg_NoMemory;
    PV_MDBG(kJPGLogUnit, 0x80000003, "Reset pJFIF->pJFIF buffer...");
    memset(r->pJFIFMem, 0, kHeaderRoom);
    r->nJFIFSize = static_cast<int32_t>(kHeaderRoom);
  } else if (!reserve(r, n + 2)) {
    return JPGMsg_NoMemory;
  }
  const bool header = n >= 3 && strip[0] == kMarkerPrefix && strip[1] == kMarkerSOI && strip[2] == kMarkerPrefix;
  size_t from = 0, to = n;
  if (header) {
    size_t dataStart = 0;
    if (!walkHeader(r, strip, n, first, &dataStart)) return JPGMsg_DamagedData;
    if (first) r->nHasHeader = 1;
    from = dataStart;
    if (!first) {
      const size_t e = endAfterEOI(strip + from, n - from);
      if (e) to = from + e;
    }
  }
  // Joining: the EOI that ends the output becomes a restart marker, or goes.
  uint8_t *out = r->pJFIFMem;
  const size_t used = static_cast<size_t>(r->nJFIFSize);
  if (used >= kHeaderRoom + 2 && out[used - 2] == kMarkerPrefix && out[used - 1] == kMarkerEOI) {
    if (r->nDRI != 0 && r->nRSTCount > 0)
      out[used - 1] = static_cast<uint8_t>(kMarkerRST0 + (r->nRSTCount - 1) % kRestartCycle);
    else
      r->nJFIFSize -= 2;
  }
  PV_MDBG(kJPGLogUnit, 0x80000003, "Copy Jpeg data into output JFIF buffer...");
  append(r, strip + from, to - from);
  if (!(to - from >= 2 && strip[to - 2] == kMarkerPrefix && strip[to - 1] == kMarkerEOI)) {
    const uint8_t eoi[2] = {kMarkerPrefix, kMarkerEOI};
    append(r, eoi, 2);
  }
  if (r->nDRI != 0) ++r->nRSTCount;
  return JPGMsg_Ok;
}

// The restart interval computed from the strip geometry (left as it is when
// it cannot be); a failure only when the record asked for a computed one.
int32_t computedInterval(const PVJFIF *r, long *value) {
  long v = 0;
  if (r->nHeightStrip < 1) return JPGMsg_Ok;
  const int32_t rc = jpgJFIFGetDRI(r->nSampling, r->nBitPerPixel, r->nWidth, r->nHeightStrip, &v);
  if (rc == JPGMsg_Ok && v > 0) *value = v;
  return r->nDRI < 0 && rc != JPGMsg_Ok ? rc : JPGMsg_Ok;
}

void prependDRI(PVJFIF *r, size_t *front, long dri) {
  Seg seg;
  seg.marker(kMarkerDRI);
  seg.word(4);
  seg.word(static_cast<unsigned>(dri));
  prepend(r, front, seg.b, seg.n);
}

// First strip with a header: patches the frame height and sets the
// restart interval (a DRI segment in front, or the first strip's own).
int32_t finishWithHeader(PVJFIF *r, size_t *front) {
  uint8_t *out = r->pJFIFMem;
  if (r->nHeightPos > 0 && r->nHeight > 0) {
    out[r->nHeightPos] = static_cast<uint8_t>(r->nHeight >> 8);
    out[r->nHeightPos + 1] = static_cast<uint8_t>(r->nHeight);
  }
  if (r->nDRI == 0 || r->nRSTCount <= 1) return JPGMsg_Ok;
  long dri = r->nDRI;
  if (!r->nDRINumPos) {
    const int32_t rc = computedInterval(r, &dri);
    if (rc != JPGMsg_Ok) return rc;
    if (dri > 0) {
      r->nDRI = static_cast<int32_t>(dri);
      prependDRI(r, front, dri);
    }
    return JPGMsg_Ok;
  }
  const unsigned existing = out[r->nDRINumPos] << 8 | out[r->nDRINumPos + 1];
  if (existing == 0 || dri < 0) {
    const int32_t rc = computedInterval(r, &dri);
    if (rc != JPGMsg_Ok) return rc;
  }
  if (dri > 0) {
    r->nDRI = static_cast<int32_t>(dri);
    out[r->nDRINumPos] = static_cast<uint8_t>(dri >> 8);
    out[r->nDRINumPos + 1] = static_cast<uint8_t>(dri);
  }
  return JPGMsg_Ok;
}

// Header-less strips: a standard header (DQT, SOF0, DHT, DRI, SOS) is built
// in front of the data from the record.
int32_t finishWithoutHeader(PVJFIF *r, size_t *front) {
  if ((r->nBitPerPixel != 8 && r->nBitPerPixel != 24) || !r->pLumaTable) return wrongParameters();
  const bool colour = r->nBitPerPixel == 24;
  uint8_t f0;
  switch (r->nSampling) {
    case 0: f0 = 0x11; break;
    case 16: f0 = 0x21; break;
    case 32: f0 = 0x12; break;
    case 48: f0 = 0x22; break;
    default: return wrongParameters();
  }
  if (!colour) f0 = 0x11;
  const int comps = colour ? 3 : 1;
  Seg seg;
  seg.marker(kMarkerSOS);
  seg.word(6 + 2 * comps);
  seg.byte(comps);
  for (int c = 0; c < comps; ++c) {
    seg.byte(c + 1);
    seg.byte(c == 0 ? 0x00 : 0x11);
  }
  seg.byte(0);
  seg.byte(63);
  seg.byte(0);
  prepend(r, front, seg.b, seg.n);
  seg.n = 0;
  if (r->nDRI != 0) {
    long dri = r->nDRI;
    const int32_t rc = computedInterval(r, &dri);
    if (rc != JPGMsg_Ok) return rc;
    if (dri > 0) {
      r->nDRI = static_cast<int32_t>(dri);
      prependDRI(r, front, dri);
    }
  }
  // Standard Huffman tables: DC 0, AC 0, DC 1, AC 1, one segment each.
  JPGHuffTb dc[2], ac[2];
  JPGHuffTb *dcp[2] = {&dc[0], &dc[1]}, *acp[2] = {&ac[0], &ac[1]};
  jpgInitBaselineDCTHuffmanTb(dcp, acp);
  for (int t = colour ? 1 : 0; t >= 0; --t) {
    for (int cls = 1; cls >= 0; --cls) {
      const JPGHuffTb &h = cls ? ac[t] : dc[t];
      seg.marker(kMarkerDHT);
      seg.word(19 + h.lCount);
      seg.byte(cls << 4 | t);
      for (int i = 0; i < 16; ++i) seg.byte(h.byBits[i]);
      for (int i = 0; i < h.lCount; ++i) seg.byte(h.byValues[i]);
      prepend(r, front, seg.b, seg.n);
      seg.n = 0;
    }
  }
  seg.marker(kMarkerSOF0);
  seg.word(8 + 3 * comps);
  seg.byte(8);
  seg.word(static_cast<unsigned>(r->nHeight));
  seg.word(static_cast<unsigned>(r->nWidth));
  seg.byte(comps);
  for (int c = 0; c < comps; ++c) {
    seg.byte(c + 1);
    seg.byte(c == 0 ? f0 : 0x11);
    seg.byte(c == 0 ? 0 : 1);
  }
  prepend(r, front, seg.b, seg.n);
  seg.n = 0;
  const uint8_t *tables[2] = {r->pLumaTable, colour ? r->pChromaTable : nullptr};
  for (int t = 0; t < 2; ++t) {
    if (!tables[t]) continue;
    seg.marker(kMarkerDQT);
    seg.word(67);
    seg.byte(t);
    for (int k = 0; k < 64; ++k) seg.byte(r->nIsZigzagSorted ? tables[t][k] : tables[t][pZz2Org[k]]);
    prepend(r, front, seg.b, seg.n);
    seg.n = 0;
  }
  return JPGMsg_Ok;
}

// SOI, APP0 or APP14 and COM in front of everything.
void prependStreamStart(PVJFIF *r, size_t *front) {
  Seg seg;
  seg.marker(kMarkerCOM);
  seg.word(58);
  for (size_t i = 0; i < 56; ++i) seg.byte(static_cast<uint8_t>(kRewriterComment[i]));
  prepend(r, front, seg.b, seg.n);
  if (r->nEncoderColorTransform == 1) {
    const uint8_t adobe[16] = {kMarkerPrefix, kMarkerAPP14, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e', 0, 0, 0, 0, 0, 0, 0};
    prepend(r, front, adobe, sizeof(adobe));
  } else {
    const unsigned xd = r->nResolutionX < 0 ? 0 : r->nResolutionX > 65535 ? 65535 : r->nResolutionX;
    const unsigned yd = r->nResolutionY < 0 ? 0 : r->nResolutionY > 65535 ? 65535 : r->nResolutionY;
    const uint8_t app0[18] = {kMarkerPrefix, kMarkerAPP0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 0, 1,
                              uint8_t(xd >> 8), uint8_t(xd), uint8_t(yd >> 8), uint8_t(yd), 0, 0};
    prepend(r, front, app0, sizeof(app0));
  }
  const uint8_t soi[2] = {kMarkerPrefix, kMarkerSOI};
  prepend(r, front, soi, 2);
}

}  // namespace

int32_t jpgJFIFWrite(PVJFIF *r, const uint8_t *strip, long stripSize, int finish) {
  if (!r || finish < 0 || r->nWidth < 1 || r->nWidth > 65535 || r->nHeight > 65535 || r->nDRI < -1 ||
      r->nDRI > 65535 || stripSize < 0)
    return wrongParameters();
  if (r->pJFIF && !r->pJFIFMem) return wrongSequence();  // an output this writer did not make
  if (!finish) {
    if (!strip || stripSize == 0) return wrongParameters();
    return appendStrip(r, strip, static_cast<size_t>(stripSize));
  }
  PV_MDBG(kJPGLogUnit, 0x80000003, "Write JFIF header...");
  if (!r->pJFIFMem || r->nJFIFSize < static_cast<int32_t>(kHeaderRoom)) return wrongSequence();
  size_t front = kHeaderRoom;
  const int32_t rc = r->nHasHeader ? finishWithHeader(r, &front) : finishWithoutHeader(r, &front);
  if (rc != JPGMsg_Ok) return rc;
  prependStreamStart(r, &front);
  r->pJFIF = r->pJFIFMem + front;
  r->nJFIFSize -= static_cast<int32_t>(front);
  return JPGMsg_Ok;
}

}  // namespace pictova
