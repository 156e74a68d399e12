// JFIF and EXIF markers: the stream the own encoder writes around its
// entropy-coded data, the EXIF APP1 block with the Software and Artist
// texts, its insertion into a JFIF stream and its reading.
#include "JPGInfoSettings.h"

#include <string.h>

#include "JPGMarkers.h"
#include "JPGMemory.h"

namespace pictova {

namespace {

// Identification text of the encoder's COM segment: exactly 57 bytes.
const char kEncoderComment[] = "Pictova imaging library 1.2.230.0 - own baseline encoder.";
static_assert(sizeof(kEncoderComment) - 1 == 57, "COM text length");

struct Out {
  uint8_t *p;
  size_t cap;
  size_t n;
  bool ok;
  void byte(unsigned v) {
    if (n < cap)
      p[n++] = static_cast<uint8_t>(v);
    else
      ok = false;
  }
  void word(unsigned v) {
    byte(v >> 8);
    byte(v & 0xFF);
  }
  void marker(int code) {
    byte(kMarkerPrefix);
    byte(static_cast<unsigned>(code));
  }
  void dword(uint32_t v) {
    word(v >> 16);
    word(v & 0xFFFF);
  }
  void bytes(const void *s, size_t len) {
    if (len > cap - n) {
      ok = false;
      return;
    }
    memcpy(p + n, s, len);
    n += len;
  }
};

inline unsigned clamp16(int32_t v) { return v < 0 ? 0 : v > 65535 ? 65535 : static_cast<unsigned>(v); }

inline uint32_t get16(const uint8_t *p, bool big) { return big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]); }
inline uint32_t get32(const uint8_t *p, bool big) {
  return big ? (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3])
             : (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0]);
}

size_t textLength(const char *s) {
  size_t n = 0;
  while (n < 256 && s[n]) ++n;
  return n;
}

// Header segments of a stream: from after SOI, walks the segments by their
// lengths. Returns the marker code and the segment's start (at its 0xFF)
// and end; -1 at the end of the header or of the data.
int nextSegment(const uint8_t *data, size_t length, size_t *pos, size_t *segStart, size_t *segEnd) {
  size_t p = *pos;
  while (p + 1 < length) {
    if (data[p] != kMarkerPrefix) return -1;  // not at a marker: the header walk ends
    if (data[p + 1] == kMarkerPrefix) {  // fill
      ++p;
      continue;
    }
    const int code = data[p + 1];
    *segStart = p;
    if (code == kMarkerSOI || code == kMarkerEOI || jpgIsRestartMarker(code) || code == kMarkerTEM) {
      *segEnd = p + 2;
    } else {
      if (p + 4 > length) return -1;
      const size_t len = size_t(data[p + 2]) << 8 | data[p + 3];
      if (len < 2 || p + 2 + len > length) return -1;
      *segEnd = p + 2 + len;
    }
    *pos = *segEnd;
    return code;
  }
  return -1;
}

// Position just after SOI; false when there is none.
bool findSOI(const uint8_t *data, size_t length, size_t *afterSOI) {
  size_t pos = 0, seg = 0;
  for (;;) {
    const int code = jpgReadJpegTagSize(data, &pos, &seg, length);
    if (code < 0) return false;
    if (code == kMarkerSOI) {
      *afterSOI = pos;
      return true;
    }
  }
}

}  // namespace

int jpgReadJpegTagSize(const uint8_t *data, size_t *position, size_t *segmentLength, size_t length) {
  if (!data || !position) return -1;
  size_t p = *position;
  while (p + 1 < length) {
    if (data[p] == kMarkerPrefix && data[p + 1] != kMarkerPrefix) {
      const int code = data[p + 1];
      p += 2;
      *position = p;
      if (code == kMarkerSOI || code == kMarkerEOI) return code;
      if (length - p > 2) {
        if (segmentLength) *segmentLength = size_t(data[p]) << 8 | data[p + 1];
        return code;
      }
      return -1;
    }
    ++p;
  }
  *position = length;
  return -1;
}

size_t jpgWriteJFIFHeader(const JPGImage *img, uint8_t *buf, size_t capacity) {
  Out o{buf, capacity, 0, true};
  o.marker(kMarkerSOI);
  if (!img->lNoColorTransform) {
    o.marker(kMarkerAPP0);
    o.word(16);
    o.bytes("JFIF", 5);
    o.word(0x0100);
    o.byte(1);
    o.word(clamp16(img->lXResolution));
    o.word(clamp16(img->lYResolution));
    o.word(0);
  } else {
    o.marker(kMarkerAPP14);
    o.word(14);
    o.bytes("Adobe", 5);
    for (int i = 0; i < 7; ++i) o.byte(0);
  }
  o.marker(kMarkerCOM);
  o.word(59);
  o.bytes(kEncoderComment, 57);
  for (int t = 0; t < 4; ++t) {
    const JPGQuantTb *q = img->pQuant[t];
    if (!q) continue;
    o.marker(kMarkerDQT);
    o.word(67);
    o.byte(t);
    for (int k = 0; k < 64; ++k) o.byte(q->byQuant[pZz2Org[k]]);
  }
  const int n = img->lComponents;
  o.marker(kMarkerSOF0);
  o.word(8 + 3 * n);
  o.byte(8);
  o.word(clamp16(img->lHeight));
  o.word(clamp16(img->lWidth));
  o.byte(n);
  for (int c = 0; c < n; ++c) {
    o.byte(c + 1);
    o.byte(img->byFactor[c] << 4 | img->byFactor[4 + c]);
    o.byte(img->byQuantIndex[c]);
  }
  for (int cls = 0; cls < 2; ++cls) {
    for (int t = 0; t < 4; ++t) {
      const JPGHuffTb *h = cls == 0 ? img->pDCTable[t] : img->pACTable[t];
      if (!h) continue;
      o.marker(kMarkerDHT);
      o.word(19 + h->lCount);
      o.byte(cls << 4 | t);
      o.bytes(h->byBits, 16);
      o.bytes(h->byValues, h->lCount);
    }
  }
  o.marker(kMarkerSOS);
  o.word(6 + 2 * n);
  o.byte(n);
  for (int c = 0; c < n; ++c) {
    o.byte(c + 1);
    o.byte(img->byDCIndex[c] << 4 | img->byACIndex[c]);
  }
  o.byte(0);
  o.byte(63);
  o.byte(0);
  return o.ok ? o.n : 0;
}

int32_t jpgWriteJFIFInfo(JPGImage *img) {
  if (!img || !img->pECSHead || img->lECSCount < 1) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_NoContext);
    return JPGMsg_NoContext;
  }
  if (!img->lFrameMarker) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  // The segment already holds the header and the stuffed entropy-coded
  // bytes; EOI closes it and the area becomes the stream.
  JPGECS *seg = img->pECSHead;
  size_t n = seg->ulPos + (seg->lBitPos ? 1 : 0);
  if (n + 2 > seg->ulCapacity + 4) return JPGMsg_BadArg;
  seg->pData[n] = kMarkerPrefix;
  seg->pData[n + 1] = kMarkerEOI;
  jpgFree(img->pJFIF);
  img->pJFIF = seg->pData;
  img->ulJFIFSize = n + 2;
  seg->pData = nullptr;
  jpgFreeECS(img->pECSHead);
  img->pECSHead = img->pECSCurrent = nullptr;
  img->lECSCount = 0;
  return JPGMsg_Ok;
}

size_t jpgWriteEXIFAPP1(const JPGExifText *info, uint8_t *buf, size_t capacity) {
  if (!info || !buf) return 0;
  const size_t ls = textLength(info->Software), la = textLength(info->Artist);
  const int entries = (ls ? 1 : 0) + (la ? 1 : 0);
  const size_t length = 22 + (ls ? 12 + ls + 1 : 0) + (la ? 12 + la + 1 : 0);
  Out o{buf, capacity, 0, true};
  o.marker(kMarkerAPP1);
  o.word(static_cast<unsigned>(length));
  o.bytes("Exif\0\0", 6);
  o.bytes("\x4D\x4D\x00\x2A\x00\x00\x00\x08", 8);
  o.word(entries);
  uint32_t valueOffset = 14 + 12 * entries;
  const char *texts[2] = {info->Software, info->Artist};
  const size_t lens[2] = {ls, la};
  const unsigned tags[2] = {0x0131, 0x013B};
  for (int i = 0; i < 2; ++i) {
    if (!lens[i]) continue;
    o.word(tags[i]);
    o.word(2);
    o.dword(static_cast<uint32_t>(lens[i] + 1));
    if (lens[i] + 1 <= 4) {
      // A value of four bytes or less stands in the entry itself.
      uint8_t inl[4] = {0, 0, 0, 0};
      memcpy(inl, texts[i], lens[i]);
      o.bytes(inl, 4);
    } else {
      o.dword(valueOffset);
    }
    valueOffset += static_cast<uint32_t>(lens[i] + 1);
  }
  o.dword(0);
  for (int i = 0; i < 2; ++i) {
    if (!lens[i]) continue;
    o.bytes(texts[i], lens[i]);
    o.byte(0);
  }
  return o.ok ? o.n : 0;
}

int32_t PVJPGWriteEXIFImageInfo(const JPGExifText *pInfo, const uint8_t *pSrc, uint64_t ulSrcSize, uint8_t *pDst,
                                uint64_t ulDstCapacity, uint64_t *pulDstSize) {
  PV_MDBG(kJPGLogUnit, 0x80000003, "In");
  if (!pSrc || ulSrcSize == 0 || !pDst || !pulDstSize) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  const size_t srcSize = static_cast<size_t>(ulSrcSize);
  uint8_t *copy = nullptr;
  const uint8_t *src = pSrc;
  // Overlapping source and destination (in-place insertion): work from a copy.
  const uintptr_t s0 = reinterpret_cast<uintptr_t>(pSrc), d0 = reinterpret_cast<uintptr_t>(pDst);
  if (d0 - s0 < srcSize || s0 - d0 < ulDstCapacity) {
    copy = static_cast<uint8_t *>(jpgAlloc(srcSize, false));
    if (!copy) {
      PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d, Allocate size: %d", JPGMsg_NoMemory,
              static_cast<int>(srcSize));
      return JPGMsg_NoMemory;
    }
    memcpy(copy, pSrc, srcSize);
    src = copy;
  }
  int32_t rc = JPGMsg_Ok;
  size_t afterSOI = 0;
  do {
    if (!findSOI(src, srcSize, &afterSOI)) {
      rc = JPGMsg_DamagedData;
      PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", rc);
      break;
    }
    if (!pInfo) {  // no texts: the stream is copied unchanged
      if (srcSize > ulDstCapacity) {
        rc = JPGMsg_BadArg;
        break;
      }
      memmove(pDst, src, srcSize);
      *pulDstSize = srcSize;
      break;
    }
    // The block goes after the first APP0 or APP14 (else right after SOI);
    // the first EXIF APP1 after that point is replaced. The header is walked
    // by segment lengths, so bytes inside a segment are never taken as
    // markers; other APP1 blocks (not EXIF) are kept.
    size_t insertAt = afterSOI, pos = afterSOI, s = 0, e = 0;
    int code;
    while ((code = nextSegment(src, srcSize, &pos, &s, &e)) >= 0 && code != kMarkerSOS && code != kMarkerEOI) {
      if (code == kMarkerAPP0 || code == kMarkerAPP14) {
        insertAt = e;
        break;
      }
    }
    size_t dropStart = 0, dropEnd = 0;
    pos = insertAt;
    while ((code = nextSegment(src, srcSize, &pos, &s, &e)) >= 0 && code != kMarkerSOS && code != kMarkerEOI) {
      if (code == kMarkerAPP1 && e - s >= 10 && memcmp(src + s + 4, "Exif\0", 5) == 0) {
        dropStart = s;
        dropEnd = e;
        break;
      }
    }
    uint8_t block[kJPGExifMaxBlock];
    const size_t blockSize = jpgWriteEXIFAPP1(pInfo, block, sizeof(block));
    if (blockSize == 0) {
      rc = JPGMsg_BadArg;
      break;
    }
    const size_t total = srcSize - (dropEnd - dropStart) + blockSize;
    if (total > ulDstCapacity) {
      PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
      rc = JPGMsg_BadArg;
      break;
    }
    size_t n = 0;
    memcpy(pDst, src, insertAt);
    n = insertAt;
    memcpy(pDst + n, block, blockSize);
    n += blockSize;
    if (dropEnd > dropStart) {
      memcpy(pDst + n, src + insertAt, dropStart - insertAt);
      n += dropStart - insertAt;
      memcpy(pDst + n, src + dropEnd, srcSize - dropEnd);
      n += srcSize - dropEnd;
    } else {
      memcpy(pDst + n, src + insertAt, srcSize - insertAt);
      n += srcSize - insertAt;
    }
    *pulDstSize = n;
  } while (false);
  jpgFree(copy);
  PV_MDBG(kJPGLogUnit, 0x80000003, "MSGOut: %d", rc);
  return rc;
}

int32_t PVJPGReadEXIFImageInfo(JPGExifText *pInfo, const uint8_t *pJFIF, uint64_t ulJFIFSize) {
  PV_MDBG(kJPGLogUnit, 0x80000003, "In");
  if (!pJFIF || ulJFIFSize == 0 || !pInfo) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  const size_t size = static_cast<size_t>(ulJFIFSize);
  size_t pos = 0;
  if (!findSOI(pJFIF, size, &pos)) {
    PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_DamagedData);
    return JPGMsg_DamagedData;
  }
  size_t s = 0, e = 0;
  int code;
  bool found = false;
  // The first APP1 that carries EXIF data (an XMP APP1 is passed over).
  while ((code = nextSegment(pJFIF, size, &pos, &s, &e)) >= 0 && code != kMarkerSOS && code != kMarkerEOI) {
    if (code == kMarkerAPP1 && e - s >= 2 + 18 && memcmp(pJFIF + s + 4, "Exif\0\0", 6) == 0) {
      found = true;
      break;
    }
  }
  if (!found) return JPGMsg_Ok;
  const uint8_t *seg = pJFIF + s + 4;  // segment payload
  const uint8_t *tiff = seg + 6;
  // Offsets count from the TIFF header; values may lie anywhere in the
  // stream after it.
  const size_t tiffLen = size - static_cast<size_t>(tiff - pJFIF);
  bool big;
  if (memcmp(tiff, "\x4D\x4D\x00\x2A", 4) == 0)
    big = true;
  else if (memcmp(tiff, "\x49\x49\x2A\x00", 4) == 0)
    big = false;
  else
    return JPGMsg_Ok;
  // IFD0 stands where the TIFF header says; every offset is checked against
  // the TIFF data in 64 bits.
  const uint64_t ifd = get32(tiff + 4, big);
  if (ifd + 2 > tiffLen) return JPGMsg_DamagedData;
  const uint32_t count = get16(tiff + ifd, big);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t ent = ifd + 2 + uint64_t(12) * i;
    if (ent + 12 > tiffLen) {
      PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_DamagedData);
      return JPGMsg_DamagedData;
    }
    const uint8_t *p = tiff + ent;
    const uint32_t tag = get16(p, big);
    if (tag != 0x0131 && tag != 0x013B) continue;
    const uint64_t n = get32(p + 4, big);
    const uint8_t *value;
    if (n <= 4) {
      value = p + 8;
    } else {
      const uint64_t off = get32(p + 8, big);
      if (off + n > tiffLen) {
        PV_MDBG(kJPGLogUnit, 0x80000001, "Error!!MSGOut: %d", JPGMsg_DamagedData);
        return JPGMsg_DamagedData;
      }
      value = tiff + off;
    }
    char *field = tag == 0x0131 ? pInfo->Software : pInfo->Artist;
    memset(field, 0, 256);
    memcpy(field, value, n < 256 ? static_cast<size_t>(n) : 256);
  }
  return JPGMsg_Ok;
}

}  // namespace pictova
