// Cutting, colour line alignment and the sensor-specific pixel packs.
#include <string.h>

#include "engine/CImageProcess.h"
#include "engine/CImageProcess_Internal.h"

namespace kz {

using namespace ip;

// ---- 0x16 Cut Image ----

namespace {
struct CutPrivate {
  uint64_t qwLineSize;  // bytes of an input line
  uint64_t qwLeft;      // first kept byte
  uint64_t qwKept;      // kept bytes per line
  uint64_t qwCutTop;    // lines
  uint64_t qwLineCounter;
  uint64_t qwRingPos;   // oldest ring line
  uint8_t *pRing;       // dwCutTop kept lines when the top cut is delayed
};
}  // namespace

// Turns the pixel geometry into bytes. A colour line of 100 pixels with cuts of 10 and 5 gives
// 300, 30 and 15 bytes, so 255 are kept.
void CImageProcess::InitCutImage(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_CutImage *p = Param<CImageProcess_Parameter_CutImage>(s);
  CutPrivate *q = NewPrivate<CutPrivate>(s);
  if (!q) return;
  uint64_t m = p->blColor ? 3 : 1;
  uint64_t pixel = m * p->Pixel, left = m * p->dwCutLeft, right = m * p->dwCutRight;
  // Without this test the unsigned subtraction for qwKept would wrap. Cuts that add up to exactly
  // the line width pass and keep 0 bytes.
  if (left + right > pixel) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  q->qwLineSize = pixel;
  q->qwLeft = left;
  q->qwKept = pixel - left - right;
  q->qwCutTop = p->dwCutTop;
  // The ring exists only for a top cut above 0, which also keeps the modulo by qwCutTop in
  // DoCutImage from dividing by zero.
  if (p->blDelayCutTop && p->dwCutTop > 0) {
    uint64_t bytes;
    if (!Mul(q->qwKept, q->qwCutTop, bytes)) {
      s->lError = KZ_PARAMETER_ERROR;
      return;
    }
    q->pRing = NewArray<uint8_t>(s, bytes);
  }
}

void CImageProcess::ResetCutImage(CImageProcess_StageInformation *s) {
  CutPrivate *q = Private<CutPrivate>(s);
  // The ring's old bytes may stay: qwCutTop new lines overwrite every slot before the first one is
  // emitted.
  q->qwLineCounter = 0;
  q->qwRingPos = 0;
}

void CImageProcess::TerminateCutImage(CImageProcess_StageInformation *s) {
  CutPrivate *q = Private<CutPrivate>(s);
  if (q) {
    free(q->pRing);
    q->pRing = nullptr;
  }
}

// Both modes hold back output for the first qwCutTop lines, counted across blocks. With a cut of 2
// and lines A B C D, the direct mode emits C and D; the ring mode emits A and B, and C and D stay
// in the ring.
void CImageProcess::DoCutImage(CImageProcess_StageInformation *s) {
  CutPrivate *q = Private<CutPrivate>(s);
  uint64_t lines = Lines(s->dwInputLength, q->qwLineSize);
  // This count must follow the same condition as emit below, since it alone sizes the buffer that
  // the copies fill.
  uint64_t outLines = 0;
  for (uint64_t l = 0; l < lines; ++l)
    if (q->qwLineCounter + l >= q->qwCutTop) ++outLines;
  if (!Output(s, outLines * q->qwKept)) return;
  uint8_t *out = s->pOutput;
  for (uint64_t l = 0; l < lines; ++l) {
    const uint8_t *in = s->pInput + l * q->qwLineSize + q->qwLeft;
    const bool emit = q->qwLineCounter >= q->qwCutTop;
    if (q->pRing) {
      uint8_t *slot = q->pRing + q->qwRingPos * q->qwKept;
      // The slot holds the line from qwCutTop lines ago, so it has to be copied out before the
      // current line replaces it.
      if (emit) {
        memcpy(out, slot, q->qwKept);
        out += q->qwKept;
      }
      memcpy(slot, in, q->qwKept);
      q->qwRingPos = (q->qwRingPos + 1) % q->qwCutTop;
    } else if (emit) {
      memcpy(out, in, q->qwKept);
      out += q->qwKept;
    }
    ++q->qwLineCounter;
  }
}

// ---- 0x17 Line Difference ----

namespace {
struct LineDifferencePrivate {
  uint64_t qwSize[3];  // delay line bytes per channel
  uint64_t qwPos[3];
  uint32_t dwSkip[3];  // remaining skip lines
  uint32_t blPrimed;
  uint8_t *pDelay;     // the three delay lines back to back
};
}  // namespace

// The channel with the largest skip needs no delay, and the others wait for it. Skips of 0, 4 and
// 8 lines at 100 pixels give delay lines of 800, 400 and 0 bytes.
void CImageProcess::InitLineDifference(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_LineDifference *p = Param<CImageProcess_Parameter_LineDifference>(s);
  LineDifferencePrivate *q = NewPrivate<LineDifferencePrivate>(s);
  if (!q) return;
  uint32_t m = p->dwSkipLines[0];
  for (int c = 1; c < 3; ++c)
    if (p->dwSkipLines[c] > m) m = p->dwSkipLines[c];
  uint64_t total = 0;
  for (int c = 0; c < 3; ++c) {
    if (!Mul(uint64_t(m - p->dwSkipLines[c]), p->Pixel, q->qwSize[c])) {
      s->lError = KZ_PARAMETER_ERROR;
      return;
    }
    total += q->qwSize[c];
  }
  q->pDelay = NewArray<uint8_t>(s, total);
  // A total of 0 still yields a one-byte block from NewArray, so null here means failure, not
  // equal skips.
  if (!q->pDelay) return;
  // The skip counters must start from the parameters; the zero fill of the record would mean no
  // lines left to skip.
  ResetLineDifference(s);
}

void CImageProcess::ResetLineDifference(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_LineDifference *p = Param<CImageProcess_Parameter_LineDifference>(s);
  LineDifferencePrivate *q = Private<LineDifferencePrivate>(s);
  for (int c = 0; c < 3; ++c) {
    q->dwSkip[c] = p->dwSkipLines[c];
    q->qwPos[c] = 0;
  }
  // Without any skip there is nothing to align: every line passes at once
  // (priming on the first line would drop it).
  q->blPrimed = (p->dwSkipLines[0] | p->dwSkipLines[1] | p->dwSkipLines[2]) == 0;
}

void CImageProcess::TerminateLineDifference(CImageProcess_StageInformation *s) {
  LineDifferencePrivate *q = Private<LineDifferencePrivate>(s);
  if (q) {
    free(q->pDelay);
    q->pDelay = nullptr;
  }
}

void CImageProcess::DoLineDifference(CImageProcess_StageInformation *s) {
  LineDifferencePrivate *q = Private<LineDifferencePrivate>(s);
  uint64_t pixel = Param<CImageProcess_Parameter_LineDifference>(s)->Pixel;
  uint64_t lineSize = 3 * pixel;
  uint64_t lines = Lines(s->dwInputLength, lineSize);
  // Lines still needed to prime (all counters reach 0) produce no output.
  uint32_t toPrime = 0;
  if (!q->blPrimed)
    for (int c = 0; c < 3; ++c)
      if (q->dwSkip[c] > toPrime) toPrime = q->dwSkip[c];
  // With 8 lines left to prime, a block of 5 gives no output and leaves 3; the next block of 5
  // gives 2 lines.
  uint64_t outLines = lines > toPrime ? lines - toPrime : 0;
  if (!Output(s, outLines * lineSize)) return;
  uint8_t *out = s->pOutput;
  uint8_t *delay[3] = {q->pDelay, q->pDelay + q->qwSize[0], q->pDelay + q->qwSize[0] + q->qwSize[1]};
  for (uint64_t l = 0; l < lines; ++l) {
    const uint8_t *in = s->pInput + l * lineSize;
    if (!q->blPrimed) {
      for (int c = 0; c < 3; ++c) {
        // A channel starts storing on the line after its counter reaches 0. It thus stores exactly
        // as many lines as its delay holds, and its position is back at the oldest line when
        // priming ends.
        if (q->dwSkip[c] == 0) {
          if (q->qwSize[c]) {
            uint8_t *d = delay[c] + q->qwPos[c];
            for (uint64_t j = 0; j < pixel; ++j) d[j] = in[3 * j + c];
            q->qwPos[c] = (q->qwPos[c] + pixel) % q->qwSize[c];
          }
        } else {
          --q->dwSkip[c];
        }
      }
      if ((q->dwSkip[0] | q->dwSkip[1] | q->dwSkip[2]) == 0) q->blPrimed = 1;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      if (q->qwSize[c] == 0) {
        for (uint64_t j = 0; j < pixel; ++j) out[3 * j + c] = in[3 * j + c];
      } else {
        // Each byte is read before the new one takes its place, so one buffer serves as both the
        // tail and the head of the delay.
        uint8_t *d = delay[c] + q->qwPos[c];
        for (uint64_t j = 0; j < pixel; ++j) {
          out[3 * j + c] = d[j];
          d[j] = in[3 * j + c];
        }
        q->qwPos[c] = (q->qwPos[c] + pixel) % q->qwSize[c];
      }
    }
    out += lineSize;
  }
}

// ---- 0x1F Pevrel Cis Pack ----

namespace {
struct CisPackPrivate {
  uint64_t qwLineSize;  // raw bytes per line
  uint64_t qwUsed;      // used entries of the table
  uint64_t qwFirst;     // first entry of the output window
  uint64_t qwCount;     // entries per output line
  uint16_t *pTable;     // points just past this record, in the same block
};

// The record and its index table in one block: the kind has no Terminate,
// so everything it makes is released with the private data.
CisPackPrivate *NewCisPrivate(CImageProcess_StageInformation *s, uint64_t entries) {
  // 65536 entries cover all 16-bit indices; the four-section pack asks for one entry more.
  if (entries > 65537) {
    s->lError = KZ_PARAMETER_ERROR;
    return nullptr;
  }
  CisPackPrivate *q = static_cast<CisPackPrivate *>(calloc(1, sizeof(CisPackPrivate) + 2 * entries));
  if (!q) {
    s->lError = KZ_NO_MEMORY;
    return nullptr;
  }
  q->pTable = reinterpret_cast<uint16_t *>(q + 1);
  s->pPrivate = q;
  return q;
}
}  // namespace

// Builds a table that gives, for each output byte, its offset in the raw line. The raw line
// interleaves the pixels of three segments, and the table puts the segments one after another: at
// 2580 pixels of one byte, output pixel 1 comes from raw pixel 3, and output pixel 860, the first
// of segment 1, from raw pixel 1.
void CImageProcess::InitPevrelCisPack(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_PevrelCisPack *p = Param<CImageProcess_Parameter_PevrelCisPack>(s);
  const uint64_t n = p->dwResolution == 600 ? 5160 : 2580, m = n / 3, ps = p->dwPixelSize;
  // Indices are 16-bit; the output window must lie within the sensor line.
  if (n * ps > 65536 || uint64_t(p->dwLeft) + p->dwPixels > n) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  CisPackPrivate *q = NewCisPrivate(s, n * ps);
  if (!q) return;
  uint64_t e = 0;
  for (uint64_t seg = 0; seg < 3; ++seg)
    for (uint64_t g = 0; g < m; ++g)
      for (uint64_t b = 0; b < ps; ++b) q->pTable[e++] = static_cast<uint16_t>((3 * g + seg) * ps + b);
  if (p->blReverse)
    for (uint64_t i = 0, j = n - 1; i < j; ++i, --j)
      for (uint64_t b = 0; b < ps; ++b) {
        // Whole pixels trade places while the bytes inside a pixel keep their order, so the
        // channels are not swapped.
        uint16_t t = q->pTable[i * ps + b];
        q->pTable[i * ps + b] = q->pTable[j * ps + b];
        q->pTable[j * ps + b] = t;
      }
  q->qwLineSize = n * ps;
  q->qwUsed = n * ps;
  // The window is counted on the finished table, so after a reversal dwLeft starts from the other
  // end of the sensor line.
  q->qwFirst = uint64_t(p->dwLeft) * ps;
  q->qwCount = uint64_t(p->dwPixels) * ps;
}
void CImageProcess::ResetPevrelCisPack(CImageProcess_StageInformation *) {}

// Shared gather of both packs; entries past the used count give 0xFF.
static void CisGather(CImageProcess_StageInformation *s) {
  const CisPackPrivate *q = Private<CisPackPrivate>(s);
  uint64_t lines = Lines(s->dwInputLength, q->qwLineSize);
  if (!Output(s, lines * q->qwCount)) return;
  for (uint64_t l = 0; l < lines; ++l) {
    const uint8_t *in = s->pInput + l * q->qwLineSize;
    uint8_t *out = s->pOutput + l * q->qwCount;
    for (uint64_t i = 0; i < q->qwCount; ++i) {
      uint64_t e = q->qwFirst + i;
      // The test also keeps e inside the table, because the four-section pack does not check its
      // window against the used entries.
      out[i] = e < q->qwUsed ? in[q->pTable[e]] : 0xFF;
    }
  }
}

void CImageProcess::DoPevrelCisPack(CImageProcess_StageInformation *s) { CisGather(s); }

// ---- 0x20 Wendrake RGB Cis Pack ----

void CImageProcess::InitWendrakeRgbCisPack(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_WendrakeRgbCisPack *p = Param<CImageProcess_Parameter_WendrakeRgbCisPack>(s);
  // P is the pixel count of one section; a raw line holds four sections, hence 4 * P * bpp bytes.
  const uint64_t P = p->dwPixelsPerSection, bpp = p->dwBytesPerPixel;
  const uint8_t cuts[4][2] = {{p->bCutSection0Left, p->bCutSection0Right},
                              {p->bCutSection1Left, p->bCutSection1Right},
                              {p->bCutSection2Left, p->bCutSection2Right},
                              {p->bCutSection3Left, p->bCutSection3Right}};
  // Indices are 16-bit, sections are 0 to 3.
  bool bad = P > 16384 || bpp > 65536 || 4 * P * bpp > 65536;
  for (int i = 0; i < 4 && !p->blNotReorderSection; ++i) bad |= p->bSectionOrder[i] > 3;
  // Passing this test keeps P minus both cuts from wrapping when the entry count of a section is
  // worked out below.
  for (int i = 0; i < 4 && !p->blNotCutUnUsedPixels; ++i) bad |= uint64_t(cuts[i][0]) + cuts[i][1] > P;
  if (bad) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  CisPackPrivate *q = NewCisPrivate(s, 4 * P * bpp + 1);
  if (!q) return;
  uint64_t e = 0;
  for (int i = 0; i < 4; ++i) {
    uint64_t sec = p->blNotReorderSection ? i : p->bSectionOrder[i];
    // The cuts belong to the sensor section, not to its place in the output, so they are looked up
    // by sec after reordering.
    uint64_t first = p->blNotCutUnUsedPixels ? 0 : cuts[sec][0];
    uint64_t count = p->blNotCutUnUsedPixels ? P : P - cuts[sec][0] - cuts[sec][1];
    // The raw line holds one plane of 4 * P bytes per pixel byte, with the four sections
    // interleaved inside it. For P = 100, section 2, position 5 and byte 1 the index is 2 + 20 +
    // 400 = 422. Each section adds at most P * bpp entries, so the table cannot overrun even if a
    // section is listed twice.
    for (uint64_t pos = first; pos < first + count; ++pos)
      for (uint64_t b = 0; b < bpp; ++b) q->pTable[e++] = static_cast<uint16_t>(sec + 4 * pos + b * 4 * P);
  }
  uint64_t pixels = bpp ? e / bpp : 0;
  if (p->blReverse)
    for (uint64_t i = 0, j = pixels ? pixels - 1 : 0; i < j; ++i, --j)
      for (uint64_t b = 0; b < bpp; ++b) {
        uint16_t t = q->pTable[i * bpp + b];
        q->pTable[i * bpp + b] = q->pTable[j * bpp + b];
        q->pTable[j * bpp + b] = t;
      }
  q->pTable[4 * P * bpp] = static_cast<uint16_t>(e);
  q->qwUsed = e;
  q->qwLineSize = 4 * P * bpp;
  // The window applies after cutting, reordering and reversal. With P = 100 and cuts of 4 and 4 in
  // each section, 368 pixels remain; a window of 400 from 0 ends in 32 pixels of 0xFF.
  q->qwFirst = uint64_t(p->dwLeft) * bpp;
  q->qwCount = uint64_t(p->dwPixels) * bpp;
}
void CImageProcess::ResetWendrakeRgbCisPack(CImageProcess_StageInformation *) {}
void CImageProcess::DoWendrakeRgbCisPack(CImageProcess_StageInformation *s) { CisGather(s); }

}  // namespace kz
