// JFIF stream writer: merges the JPEG strips of one page into one stream in
// memory and, when the page is complete, writes the header into the reserve
// in front of the data (or the bi-level image header for 1-bit pages).
//
// Strips come from the device, so every marker segment they carry is walked
// with its length checked against the strip before a byte of it is read.
#include "engine/KZJFIFWriter.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "imaging/JPGStdTables.h"

namespace kz {

namespace {

// PutBefore does not check for space, so this must cover the longest header. That is the colour
// one for bare data: 14 bytes of scan header, 6 of restart interval, 432 of Huffman tables, 19 of
// frame header, 138 of quantization tables, 70 of comment, 18 of APP0 and 2 of SOI, 699 in all.
constexpr int32_t kReserve = 1024;              // header room in front of the data
constexpr int32_t kMiB = 1024 * 1024;
constexpr int32_t kMinStreamMem = 4 * kMiB;
constexpr int32_t kNoStripStreamMem = 6 * kMiB;
constexpr int32_t kStripSlackMem = 2 * kMiB;
constexpr int32_t kGrowStep = 2 * kMiB;
constexpr int32_t kGrowSlack = kMiB + 2;
constexpr int kAllocTries = 99;
constexpr useconds_t kAllocPauseUs = 10;
constexpr int32_t kEoiSearchWindow = 258;       // the EOI lies in a strip's last bytes
constexpr int32_t kMarkerWalkWindow = 1020;     // the first strip's markers lie in its first bytes
constexpr int32_t kBlocksPerAllocUnit = 135000;
constexpr int32_t kDefaultHeightForSize = 4096;
constexpr int32_t kMinHeightForSize = 32;
constexpr int32_t kMaxDimension = 65535;
constexpr int32_t kJbigHeaderSize = 20;

constexpr uint8_t kMarkerPrefix = 0xFF;
constexpr uint8_t kSOI = 0xD8;
constexpr uint8_t kEOI = 0xD9;
constexpr uint8_t kSOS = 0xDA;
constexpr uint8_t kDRI = 0xDD;
constexpr uint8_t kRST0 = 0xD0;
constexpr uint8_t kAPP0 = 0xE0;
constexpr uint8_t kAPP14 = 0xEE;
constexpr uint8_t kAPP15 = 0xEF;
constexpr uint8_t kCOM = 0xFE;
constexpr int kRestartMarkers = 8;

constexpr uint8_t ZzToOrg[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr uint8_t StartOfScanYUV[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
constexpr uint8_t StartOfScanMonochrome[] = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
// The high half of each byte is the horizontal factor and the low half the vertical one. The order
// must match the MCU sizes in KZJFIFGetDRI: index 1 is 0x21 here and 16 by 8 there.
constexpr uint8_t kLumaSampling[4] = {0x11, 0x21, 0x12, 0x22};  // by nSampling
// Segment sizes count the two marker bytes, the length fields written into the stream do not: a
// frame header of 19 bytes carries the length 17.
constexpr int32_t kFrameHeaderColour = 19;
constexpr int32_t kFrameHeaderMono = 13;
constexpr int32_t kFrameHeightAt = 5;           // height field within a frame header
constexpr int32_t kDriValueAt = 4;              // interval field within a DRI segment
constexpr int32_t kDriSegment = 6;
constexpr int32_t kDqtSegment = 69;
// A DC table with 12 values takes 33 bytes and an AC table with 162 takes 183, so one pair is 216
// bytes. Gray pages copy just this first half of what HuffmanStuff builds.
constexpr int32_t kHuffmanLumaBytes = 216;
constexpr int32_t kHuffmanBytes = 432;
constexpr int32_t kApp0Segment = 18;
constexpr int32_t kApp14Segment = 16;

// The identification comment (66 bytes) and the writer's version.
constexpr char kIdentText[] = "KZJFIFWriter 1.48.0: JPEG strips of one page merged into one stream";
constexpr int32_t kIdentBytes = 66;
constexpr int32_t kCommentSegment = 4 + kIdentBytes;
constexpr char kVersionText[] = "1.48.0";
constexpr int32_t kVersionLength = 6;
static_assert(sizeof(kIdentText) - 1 >= kIdentBytes, "identification text too short");

int32_t Be16(const uint8_t *p) { return (int32_t(p[0]) << 8) | p[1]; }

// 0xC4 and 0xCC are left out because they mark table segments and have no height or width to read.
bool IsFrameHeader(uint8_t m) { return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC9 && m <= 0xCB); }

int32_t SamplingFromByte(uint8_t b) {
  for (int32_t i = 0; i < 4; ++i)
    if (kLumaSampling[i] == b) return i;
  return 0;
}

// Makes 99 attempts with a short pause after each failure; a null result means that all of them
// failed.
uint8_t *AllocRetrying(size_t size) {
  for (int i = 0; i < kAllocTries; ++i) {
    if (uint8_t *p = static_cast<uint8_t *>(malloc(size))) return p;
    usleep(kAllocPauseUs);
  }
  return nullptr;
}

// Memory for a new stream, sized from the page geometry.
int64_t InitialStreamSize(const _JFIF &j, int32_t strip) {
  if (strip <= 0) return int64_t(kNoStripStreamMem);
  int64_t n = 8;
  if (j.nWidth > 0) {
    // A height outside 32 to 65535, such as a 0 for a page of unknown length, is replaced by 4096
    // for this estimate alone.
    const int64_t h = (j.nHeight >= kMinHeightForSize && j.nHeight <= kMaxDimension) ? j.nHeight : kDefaultHeightForSize;
    // Counts 8 by 8 blocks and allows one strip size for each 135000 of them, plus one. A page of
    // 2480 by 3508 has 310 * 439 = 136090 blocks, so n is 2, and a strip of 3000000 bytes gives
    // 6000000 plus 2 MiB.
    n = (int64_t(j.nWidth) + 7) / 8 * ((h + 7) / 8) / kBlocksPerAllocUnit + 1;
  }
  const int64_t size = n * strip + kStripSlackMem;
  return size < kMinStreamMem ? int64_t(kMinStreamMem) : size;
}

// Makes room for `more` bytes behind the stream (and one spare byte).
int EnsureRoom(_JFIF &j, int64_t more) {
  // A buffer allocated here is noted in in.pJFIFMem too, which marks it as the writer's own. If
  // pJFIF is set while that field is null, the memory is the caller's: it is used but never grown
  // or freed.
  if (!j.pJFIF) {
    const int64_t size = InitialStreamSize(j, int32_t(more > INT32_MAX ? INT32_MAX : more));
    if (size > INT32_MAX) return kJfifNoMemory;
    uint8_t *mem = AllocRetrying(size_t(size));
    if (!mem) return kJfifNoMemory;
    j.pJFIF = j.in.pJFIFMem = mem;
    j.nJFIFMemSize = int32_t(size);
    j.nJFIFSize = kReserve;
  }
  // Data must begin behind the header room, even in a buffer that came in with a smaller fill
  // size.
  if (j.nJFIFSize < kReserve) {
    if (j.nJFIFMemSize < kReserve) return kJfifNoRoom;
    j.nJFIFSize = kReserve;
  }
  const int64_t needed = int64_t(j.nJFIFSize) + more + 1;
  if (needed <= j.nJFIFMemSize) return kJfifOk;
  if (!j.in.pJFIFMem) return kJfifNoRoom;
  // Grows by more than is needed, to keep reallocation rare: 100 missing bytes add 2 MiB, the
  // least step, and 3 MiB missing add 4 MiB and 2 bytes.
  int64_t grow = needed - j.nJFIFMemSize + kGrowSlack;
  if (grow < kGrowStep) grow = kGrowStep;
  const int64_t size = int64_t(j.nJFIFMemSize) + grow;
  if (size > INT32_MAX) return kJfifNoMemory;
  uint8_t *mem = AllocRetrying(size_t(size));
  if (!mem) return kJfifNoMemory;
  // The reserve is copied along with the data, so offsets already noted in nHeightPos and
  // nDRINumPos stay right in the new block.
  memcpy(mem, j.pJFIF, size_t(j.nJFIFSize));
  free(j.in.pJFIFMem);
  j.pJFIF = j.in.pJFIFMem = mem;
  j.nJFIFMemSize = int32_t(size);
  return kJfifOk;
}

// One marker segment of a strip: its marker at pos and its whole length
// (marker included). False when the bytes at pos are no segment that fits.
struct Segment {
  uint8_t marker;
  int32_t bytes;
};

// The length field counts itself but not the marker, so 17 makes a segment of 19 bytes, and a
// value under 2 is refused. An accepted segment therefore has at least four bytes, which
// guarantees that the loops stepping by seg.bytes move forward and end.
bool SegmentAt(const uint8_t *s, int32_t end, int32_t pos, Segment *seg) {
  if (int64_t(pos) + 4 > end || s[pos] != kMarkerPrefix) return false;
  const int32_t len = Be16(s + pos + 2);
  if (len < 2 || int64_t(pos) + 2 + len > end) return false;
  seg->marker = s[pos + 1];
  seg->bytes = 2 + len;
  return true;
}

// End of a strip that carries its own markers: behind the last EOI in its
// last bytes, or the strip's end when there is none.
int32_t StripEnd(const uint8_t *s, int32_t size) {
  // Searching from the back finds the last EOI and cuts off padding behind it. The size is at
  // least 3, as AppendStrip has tested; for 1000 bytes the search runs from 998 down to 742.
  const int32_t from = size > kEoiSearchWindow ? size - kEoiSearchWindow : 0;
  for (int32_t i = size - 2; i >= from; --i)
    if (s[i] == kMarkerPrefix && s[i + 1] == kEOI) return i + 2;
  return size;
}

// The frame header's page parameters into the state (first strip).
bool TakeFrameHeader(_JFIF &j, const uint8_t *seg, int32_t bytes) {
  // Offsets count from the marker: precision at 4, height at 5, width at 7, component count at 9
  // and then three bytes for each component. The second length test needs the count, so the first
  // one must have admitted byte 9.
  if (bytes < 12) return false;
  const int32_t comps = seg[9];
  if (comps < 1 || bytes < 10 + 3 * comps) return false;
  // Three components of 8 bits make 24, the value the rest of the writer takes to mean colour.
  j.nBitPerPixel = seg[4] * comps;
  if (j.nBitPerPixel == 24) j.nSampling = SamplingFromByte(seg[11]);
  j.nWidth = Be16(seg + 7);
  j.nHeightStrip = Be16(seg + 5);
  // Without a restart interval the strip's height becomes the page height. With one, the height
  // already in the state stays, and later strips can raise it.
  if (j.nDRI == 0) j.nHeight = j.nHeightStrip;
  return true;
}

// Checks no bounds; AppendStrip has to call EnsureRoom for the whole strip first.
void Append(_JFIF &j, const uint8_t *p, int32_t n) {
  memcpy(j.pJFIF + j.nJFIFSize, p, size_t(n));
  j.nJFIFSize += n;
}

// The test stays clear of the reserve, whose bytes are not set until the header is written and
// could look like an EOI by chance.
bool StreamEndsWithEoi(const _JFIF &j) {
  return j.nJFIFSize >= kReserve + 2 && j.pJFIF[j.nJFIFSize - 2] == kMarkerPrefix && j.pJFIF[j.nJFIFSize - 1] == kEOI;
}

// Before a strip's data: the previous strip's EOI goes, or becomes the
// restart marker between the two strips.
void JoinPreviousStrip(_JFIF &j) {
  if (!StreamEndsWithEoi(j)) return;
  // nRSTCount is the number of strips appended so far while an interval is set. The second strip
  // finds 1 and gets RST0 in front of it, the ninth finds 8 and gets RST7, and the tenth starts
  // again at RST0. Decoders expect this cycle of eight.
  if (j.in.nRSTCount < 1 || j.nDRI == 0)
    j.nJFIFSize -= 2;
  else
    j.pJFIF[j.nJFIFSize - 1] = uint8_t(kRST0 + (j.in.nRSTCount - 1) % kRestartMarkers);
}

int AppendData(_JFIF &j, const uint8_t *p, int32_t n) {
  JoinPreviousStrip(j);
  Append(j, p, n);
  // Each strip leaves the stream closed by an EOI, which JoinPreviousStrip looks for when the next
  // one arrives. The two bytes added here are part of the room AppendStrip asked for.
  if (!(n >= 2 && p[n - 2] == kMarkerPrefix && p[n - 1] == kEOI)) {
    const uint8_t eoi[2] = {kMarkerPrefix, kEOI};
    Append(j, eoi, 2);
  }
  if (j.nDRI != 0) j.in.nRSTCount++;
  return kJfifOk;
}

// First strip with its own markers: tables and frame header are kept, the
// application segments dropped, the scan and its data appended.
int AppendFirstMarkedStrip(_JFIF &j, const uint8_t *s, int32_t end) {
  j.in.nHasHeader = 1;
  const int32_t window = end < kMarkerWalkWindow ? end : kMarkerWalkWindow;
  // Skips the strip's SOI, since PutFront writes a new one at the very start.
  int32_t pos = 2;
  while (pos < window) {
    Segment seg;
    if (!SegmentAt(s, end, pos, &seg)) return kJfifBadArgument;
    // The scan header, whole within the strip, and its data go on as data.
    if (seg.marker == kSOS) return AppendData(j, s + pos, end - pos);
    if (seg.marker >= kAPP0 && seg.marker <= kAPP15) {
      // The segment itself is dropped, but the flag makes PutFront write an APP14 segment instead
      // of the JFIF one.
      if (seg.marker == kAPP14) j.nEncoderColorTransform = 1;
    } else if (seg.marker != kCOM) {
      if (IsFrameHeader(seg.marker)) {
        if (!TakeFrameHeader(j, s + pos, seg.bytes)) return kJfifBadArgument;
        // Noted before Append moves the end of the stream. The final height is known only after
        // the last strip, and HeaderForMarkedStrips then fills it in at this offset. Data starts
        // at 1024, so 0 can stand for "no such field".
        j.in.nHeightPos = j.nJFIFSize + kFrameHeightAt;
      } else if (seg.marker == kDRI) {
        j.in.nDRINumPos = j.nJFIFSize + kDriValueAt;
      }
      Append(j, s + pos, seg.bytes);
    }
    pos += seg.bytes;
  }
  return kJfifBadArgument;  // no scan header where the markers lie
}

// Later strip with its own markers: only its scan data is kept; its frame
// header may raise the page height.
int AppendLaterMarkedStrip(_JFIF &j, const uint8_t *s, int32_t end) {
  int32_t pos = 2;
  for (;;) {
    Segment seg;
    if (!SegmentAt(s, end, pos, &seg)) return kJfifBadArgument;
    if (IsFrameHeader(seg.marker) && seg.bytes >= 9) {
      // The strips before this one count with the first strip's height, this one with its own.
      // With strips of 128 lines, a third strip of 100 lines finds a count of 2 and gives 2 * 128
      // + 100 = 356.
      const int64_t h = int64_t(j.in.nRSTCount) * j.nHeightStrip + Be16(s + pos + kFrameHeightAt);
      if (h > j.nHeight && h <= INT32_MAX) j.nHeight = int32_t(h);
    }
    pos += seg.bytes;
    // The step over the segment comes first, so this strip's scan header is left out; the one kept
    // from the first strip serves the whole stream.
    if (seg.marker == kSOS) return AppendData(j, s + pos, end - pos);
  }
}

int AppendStrip(_JFIF &j, const uint8_t *s, int32_t size) {
  // SOI followed by another marker shows a strip with its own header. Anything else is taken as
  // bare scan data, for which Complete builds the whole header.
  const bool marked = size >= 3 && s[0] == kMarkerPrefix && s[1] == kSOI && s[2] == kMarkerPrefix;
  // Room for the strip, a possibly added EOI and the one spare byte.
  if (int rc = EnsureRoom(j, int64_t(size) + 2); rc != kJfifOk) return rc;
  if (!marked) return AppendData(j, s, size);
  const int32_t end = StripEnd(s, size);
  // EnsureRoom has set the fill size to at least the reserve, so equality means that no data has
  // been stored yet.
  const bool first = j.nJFIFSize == kReserve;
  return first ? AppendFirstMarkedStrip(j, s, end) : AppendLaterMarkedStrip(j, s, end);
}

// Header pieces written backwards from `at`, which moves to their start.
void PutBefore(uint8_t *buf, int32_t *at, const uint8_t *p, int32_t n) {
  *at -= n;
  memcpy(buf + *at, p, size_t(n));
}

void PutDri(uint8_t *buf, int32_t *at, int32_t interval) {
  uint8_t seg[kDriSegment] = {kMarkerPrefix, kDRI, 0x00, 0x04, 0, 0};
  PutWordBuffer(uint16_t(interval), seg + kDriValueAt);
  PutBefore(buf, at, seg, kDriSegment);
}

void PutDqt(uint8_t *buf, int32_t *at, const uint8_t *table, uint8_t id, bool zigzagSorted) {
  uint8_t seg[kDqtSegment] = {kMarkerPrefix, 0xDB, 0x00, 0x43, id};
  // A DQT segment holds its values in zigzag order. A table in row order is rearranged on the way,
  // so that output 2 comes from entry 8, the start of the second row.
  for (int i = 0; i < 64; ++i) seg[5 + i] = zigzagSorted ? table[i] : table[ZzToOrg[i]];
  PutBefore(buf, at, seg, kDqtSegment);
}

void FillDht(uint8_t *out, int *n, uint8_t tableClassId, const uint8_t *bits, const uint8_t *values, int count) {
  out[(*n)++] = kMarkerPrefix;
  out[(*n)++] = 0xC4;
  PutWordBuffer(uint16_t(2 + 1 + 16 + count), out + *n);
  *n += 2;
  out[(*n)++] = tableClassId;
  memcpy(out + *n, bits, 16);
  *n += 16;
  memcpy(out + *n, values, size_t(count));
  *n += count;
}

// The four standard Huffman tables as DHT segments, luminance first.
void HuffmanStuff(uint8_t out[kHuffmanBytes]) {
  int n = 0;
  FillDht(out, &n, 0x00, pictova::kStdDCLumaBits, pictova::kStdDCValues, 12);
  FillDht(out, &n, 0x10, pictova::kStdACLumaBits, pictova::kStdACLumaValues, 162);
  FillDht(out, &n, 0x01, pictova::kStdDCChromaBits, pictova::kStdDCValues, 12);
  FillDht(out, &n, 0x11, pictova::kStdACChromaBits, pictova::kStdACChromaValues, 162);
}

void PutFrameHeader(uint8_t *buf, int32_t *at, const _JFIF &j) {
  uint8_t seg[kFrameHeaderColour] = {kMarkerPrefix, 0xC0};
  const bool colour = j.nBitPerPixel == 24;
  const int32_t bytes = colour ? kFrameHeaderColour : kFrameHeaderMono;
  PutWordBuffer(uint16_t(bytes - 2), seg + 2);
  seg[4] = 8;
  PutWordBuffer(uint16_t(j.nHeight), seg + 5);
  PutWordBuffer(uint16_t(j.nWidth), seg + 7);
  seg[9] = colour ? 3 : 1;
  // Each row is component id, sampling factors and quantization table. The table numbers must
  // agree with the ids given to PutDqt, 0 for luminance and 1 for chrominance.
  const uint8_t comps[3][3] = {{1, colour ? kLumaSampling[j.nSampling] : uint8_t(0x11), 0}, {2, 0x11, 1}, {3, 0x11, 1}};
  for (int c = 0; c < seg[9]; ++c) memcpy(seg + 10 + 3 * c, comps[c], 3);
  PutBefore(buf, at, seg, bytes);
}

// Comment, APP segment and SOI, the common front of every JPEG stream.
void PutFront(uint8_t *buf, int32_t *at, const _JFIF &j) {
  uint8_t com[kCommentSegment] = {kMarkerPrefix, kCOM};
  PutWordBuffer(uint16_t(kCommentSegment - 2), com + 2);
  memcpy(com + 4, kIdentText, kIdentBytes);
  PutBefore(buf, at, com, kCommentSegment);
  if (j.nEncoderColorTransform == 1) {
    const uint8_t app14[kApp14Segment] = {kMarkerPrefix, kAPP14, 0x00, 0x0E, 'A', 'd', 'o', 'b', 'e'};
    PutBefore(buf, at, app14, kApp14Segment);
  } else {
    // The 1 at the end sets the density unit to dots per inch, which is how a reader takes the two
    // resolutions. The last two bytes stay 0, meaning no thumbnail.
    uint8_t app0[kApp0Segment] = {kMarkerPrefix, kAPP0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01, 0x00, 0x01};
    PutWordBuffer(uint16_t(j.nResolutionX), app0 + 12);
    PutWordBuffer(uint16_t(j.nResolutionY), app0 + 14);
    PutBefore(buf, at, app0, kApp0Segment);
  }
  const uint8_t soi[2] = {kMarkerPrefix, kSOI};
  PutBefore(buf, at, soi, 2);
}

// The restart interval from the page geometry when the caller asked for one
// to be computed; a failure matters only then.
int ComputedDri(_JFIF &j) {
  if (j.nHeightStrip > 0) {
    int32_t v = 0;
    const int rc = KZJFIFGetDRI(j.nSampling, j.nBitPerPixel, j.nWidth, j.nHeightStrip, &v);
    if (rc == 1 && v > 0)
      j.nDRI = v;
    else if (rc < 0 && j.nDRI < 0)
      return rc;
  }
  // A negative interval is a request to compute one. If it is still negative here, nothing could
  // be computed, and there is no value to write.
  return j.nDRI < 0 ? kJfifDriRange : kJfifOk;
}

int HeaderForMarkedStrips(_JFIF &j, int32_t *at) {
  if (j.nJFIFSize <= kReserve) return kJfifNoRoom;
  if (j.in.nHeightPos > 0) PutWordBuffer(uint16_t(j.nHeight), j.pJFIF + j.in.nHeightPos);
  *at = kReserve;
  // Restart markers stand between strips, so a single strip needs no interval.
  if (j.nDRI != 0 && j.in.nRSTCount >= 2) {
    if (j.in.nDRINumPos == 0) {
      if (int rc = ComputedDri(j); rc != kJfifOk) return rc;
      PutDri(j.pJFIF, at, j.nDRI);
    } else {
      // The strip brought its own interval field. It is overwritten in place, with a computed
      // value if the strip declared 0 or the caller asked for one, otherwise with the caller's.
      if (Be16(j.pJFIF + j.in.nDRINumPos) == 0 || j.nDRI < 0)
        if (int rc = ComputedDri(j); rc != kJfifOk) return rc;
      PutWordBuffer(uint16_t(j.nDRI), j.pJFIF + j.in.nDRINumPos);
    }
  }
  PutFront(j.pJFIF, at, j);
  return kJfifOk;
}

// Bare scan data brings no tables, so all of them are supplied here. The pieces are laid down from
// the back, which makes the code run opposite to the stream: SOI, APP segment, comment,
// quantization tables, frame header, Huffman tables, restart interval, scan header.
int HeaderForPlainData(_JFIF &j, int32_t *at) {
  const bool colour = j.nBitPerPixel == 24;
  if (!j.pLumaTable) return kJfifBadArgument;
  if (colour && (j.nSampling < 0 || j.nSampling > 3)) return kJfifBadArgument;
  *at = kReserve;
  if (colour)
    PutBefore(j.pJFIF, at, StartOfScanYUV, sizeof StartOfScanYUV);
  else
    PutBefore(j.pJFIF, at, StartOfScanMonochrome, sizeof StartOfScanMonochrome);
  if (j.nDRI != 0) {
    if (int rc = ComputedDri(j); rc != kJfifOk) return rc;
    PutDri(j.pJFIF, at, j.nDRI);
  }
  uint8_t huff[kHuffmanBytes];
  HuffmanStuff(huff);
  PutBefore(j.pJFIF, at, huff, colour ? kHuffmanBytes : kHuffmanLumaBytes);
  PutFrameHeader(j.pJFIF, at, j);
  if (colour && j.pChromaTable) PutDqt(j.pJFIF, at, j.pChromaTable, 1, j.nIsZigzagSorted != 0);
  PutDqt(j.pJFIF, at, j.pLumaTable, 0, j.nIsZigzagSorted != 0);
  PutFront(j.pJFIF, at, j);
  return kJfifOk;
}

int HeaderForBiLevel(_JFIF &j, int32_t *at) {
  // AppendData closed the stream with a JPEG EOI, which has no place in bi-level data.
  if (StreamEndsWithEoi(j)) j.nJFIFSize -= 2;
  uint8_t bih[kJbigHeaderSize] = {0, 0, 1, 0};
  const uint32_t xd = uint32_t(j.nWidth), yd = uint32_t(j.nHeight);
  // Width and height are stored as four bytes each, highest first: 2480 becomes 00 00 09 B0.
  for (int i = 0; i < 4; ++i) {
    bih[4 + i] = uint8_t(xd >> (24 - 8 * i));
    bih[8 + i] = uint8_t(yd >> (24 - 8 * i));
  }
  bih[15] = 128;  // L0
  bih[16] = 16;   // MX
  bih[17] = 0;    // MY
  bih[18] = 0;    // order
  bih[19] = 0x40; // options
  *at = kReserve;
  PutBefore(j.pJFIF, at, bih, kJbigHeaderSize);
  return kJfifOk;
}

int Complete(_JFIF &j) {
  if (j.nWidth > kMaxDimension || j.nHeight > kMaxDimension) return kJfifBadArgument;
  int32_t at = kReserve;
  int rc;
  if (j.nBitPerPixel == 1)
    rc = HeaderForBiLevel(j, &at);
  else if (j.nBitPerPixel != 8 && j.nBitPerPixel != 24)
    rc = kJfifBadArgument;
  else if (j.in.nHasHeader)
    rc = HeaderForMarkedStrips(j, &at);
  else
    rc = HeaderForPlainData(j, &at);
  if (rc != kJfifOk) return rc;
  // Everything from the start of the header to the end of the data. For strips with their own
  // markers and no added interval, the front is 70 + 18 + 2 = 90 bytes with a JFIF segment, so it
  // starts at 934.
  const int32_t length = j.nJFIFSize - at;
  // In the writer's own block the pointer simply moves up to the header, while in.pJFIFMem keeps
  // the address needed for freeing. In a caller's buffer the stream must begin at the address the
  // caller knows, so it is moved down; the ranges can overlap, hence memmove.
  if (j.in.pJFIFMem) {
    j.pJFIF += at;
  } else {
    memmove(j.pJFIF, j.pJFIF + at, size_t(length));
  }
  j.nJFIFSize = length;
  return kJfifOk;
}

}  // namespace

void PutWordBuffer(uint16_t value, uint8_t *out) {
  out[0] = uint8_t(value >> 8);
  out[1] = uint8_t(value);
}

// Called once per strip in page order, with nDoWriteHeader set on the last strip or on a further
// call without data. The counters and offsets inside the state are used as they come, so they must
// be zero before a page's first strip. On completion pJFIF and nJFIFSize describe the finished
// stream.
int KZJFIFWrite(_JFIF *pJFIF, const uint8_t *pECSData, int32_t nECSDataSize, int32_t nDoWriteHeader) {
  if (!pJFIF || nDoWriteHeader < 0) return kJfifBadArgument;
  _JFIF &j = *pJFIF;
  const bool strip = pECSData && nECSDataSize > 0;
  const bool hasStream = j.pJFIF && j.nJFIFSize > kReserve;
  if (!hasStream && !strip && nDoWriteHeader) return kJfifNoRoom;
  // Refuses bad dimensions before the strip is stored. Complete tests them again, because the
  // strip's frame header may have changed them.
  if (nDoWriteHeader && (j.nWidth > kMaxDimension || j.nHeight > kMaxDimension)) return kJfifBadArgument;
  // Accepts -1 to 65535 in one comparison: -1 becomes 0 and 65535 becomes 65536, which both pass,
  // whereas -2 wraps round to the largest value and fails.
  if (uint32_t(j.nDRI) + 1u > uint32_t(kMaxDimension) + 1u) return kJfifDriRange;
  if (j.nDRI != 0 && j.nBitPerPixel == 1) return kJfifBiLevelDri;
  if (strip) {
    if (int rc = AppendStrip(j, pECSData, nECSDataSize); rc != kJfifOk) return rc;
  } else if (!j.pJFIF) {
    if (int rc = EnsureRoom(j, 0); rc != kJfifOk) return rc;
  }
  return nDoWriteHeader ? Complete(j) : kJfifOk;
}

void KZJFIFFree(_JFIF *pJFIF) {
  if (!pJFIF) return;
  // Frees through in.pJFIFMem because pJFIF may point into the block after completion. For a
  // caller's buffer this field is null and nothing is freed. Clearing the state readies it for
  // another page.
  free(pJFIF->in.pJFIFMem);
  memset(pJFIF, 0, sizeof *pJFIF);
}

// The interval is the number of MCUs in one strip, which puts each strip boundary on a restart
// boundary. For a width of 2480, strips of 128 lines and sampling 3, the MCU is 16 by 16 and the
// result 155 * 8 = 1240.
int KZJFIFGetDRI(int32_t nSampling, int32_t nBitPerPixel, int32_t nWidth, int32_t nHeightStrip, int32_t *pnDRI) {
  if (nBitPerPixel == 1) {
    if (pnDRI) *pnDRI = 0;
    return kJfifBiLevelDri;
  }
  if (nBitPerPixel != 8 && nBitPerPixel != 24) {
    if (pnDRI) *pnDRI = 0;
    return kJfifBadArgument;
  }
  if (nWidth <= 0 || nHeightStrip <= 0 || !pnDRI) return kJfifBadArgument;
  int32_t mcuW = 8, mcuH = 8;
  if (nBitPerPixel == 24) {
    static constexpr int32_t kMcu[4][2] = {{8, 8}, {16, 8}, {8, 16}, {16, 16}};
    if (nSampling < 0 || nSampling > 3) return kJfifBadArgument;
    mcuW = kMcu[nSampling][0];
    mcuH = kMcu[nSampling][1];
  }
  // A strip has to end on a full MCU row: 100 lines do not divide into rows of 16 and are refused.
  if (nHeightStrip % mcuH != 0) {
    *pnDRI = 0;
    return kJfifBadArgument;
  }
  const int64_t interval = (int64_t(nWidth) + mcuW - 1) / mcuW * ((int64_t(nHeightStrip) + mcuH - 1) / mcuH);
  *pnDRI = interval > INT32_MAX ? INT32_MAX : int32_t(interval);
  // An interval too large for the segment's 16-bit field is still stored for the caller; only the
  // return code tells that it cannot be used.
  return interval <= kMaxDimension ? kJfifOk : kJfifDriRange;
}

// Divides the standard tables by a factor h that rises with nSize and falls as the page gets more
// blocks; a larger h gives smaller steps and so finer quantization. A gray page of 136090 blocks
// with nSize 1 gets h = 1215000 / 136090 / 6, about 1.49, which turns an entry of 16 into 10.
int KZJFIFGetQuantTb(int32_t nSize, int32_t nChannels, int32_t nSampling, int32_t nDocWidth, int32_t nDocHeight,
                     uint8_t *luma, uint8_t *chroma) {
  if (!luma || !chroma || (nChannels != 1 && nChannels != 3) || nSampling > 3) return kJfifBadArgument;
  static constexpr uint8_t kLumaCap[64] = {
      48, 50, 54, 60, 68,  76,  84,  96,  50, 54, 60, 68,  76,  84,  96,  104, 54, 60,  68,  76,  84,  104,
      104, 104, 60, 68, 76, 84, 104, 112, 112, 112, 68, 76, 84,  104, 120, 120, 120, 120, 76,  84,  104, 120,
      120, 120, 128, 128, 84, 104, 104, 112, 120, 128, 128, 128, 96, 104, 104, 112, 120, 128, 128, 128};
  float base = 1215000.0f;
  if (nChannels == 3 && (nSampling == 1 || nSampling == 2)) base = 1944000.1f;
  if (nChannels == 3 && nSampling == 3) base = 3645000.0f;
  int64_t blocks = (int64_t(nDocWidth) + 7) / 8 * ((int64_t(nDocHeight) + 7) / 8);
  // The lower bound keeps the division below away from zero and limits h for small pages, to
  // 5.0625 for gray with nSize 1.
  if (blocks < 40000) blocks = 40000;
  float h = base / float(blocks) * float(nSize > 1 ? nSize : 1) / 6.0f;
  if (h < 1.0f) h = 1.0f;
  if (h > 255.0f) h = 255.0f;
  // Added before the division so that a whole-number h rounds up: with h = 5 and m = 4, an entry
  // of 16 gives 20 / 5 = 4 instead of 3.
  const float m = h <= 1.0f ? 0.0f : float(int32_t(h) - 1);
  for (int i = 0; i < 64; ++i) {
    const int32_t v = int32_t((m + pictova::kStdLumaQuant[i]) / h);
    // Results stay between 4 and the cap of their position, for chrominance between 4 and 255, so
    // they fit the one-byte entries PutDqt writes.
    luma[i] = v < 256 ? uint8_t(v < 4 ? 4 : (v > kLumaCap[i] ? kLumaCap[i] : v)) : kLumaCap[i];
    const int32_t c = int32_t((m + pictova::kStdChromaQuant[i]) / h);
    chroma[i] = uint8_t(c < 4 ? 4 : (c > 255 ? 255 : c));
  }
  return kJfifOk;
}

// Returns the number of characters copied. The text ends in a zero only if length is more than 6;
// a length of 4 yields "1.48" without one.
int KZJFIFGetVersion(int32_t length, char *text) {
  if (!text || length <= 0) return 0;
  memset(text, 0, size_t(length));
  const int32_t n = length < kVersionLength ? length : kVersionLength;
  memcpy(text, kVersionText, size_t(n));
  return n;
}

}  // namespace kz
