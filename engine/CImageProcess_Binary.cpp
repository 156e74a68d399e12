// Grey to 1-bit stages: lineart, halftone and error diffusion. Output bits
// run most significant first, 1 = black, and the bit position runs on
// continuously across lines.
#include <string.h>

#include "engine/CImageProcess.h"
#include "engine/CImageProcess_Internal.h"

namespace kz {

using namespace ip;

// ---- 0x0D Gray 8 to Lineart ----

void CImageProcess::InitG8ToLineart(CImageProcess_StageInformation *) {}
void CImageProcess::ResetG8ToLineart(CImageProcess_StageInformation *) {}
// Packs eight grey bytes into one output byte, so up to seven trailing pixels of a block are
// dropped. A byte starts all black and a bit is cleared where the grey value lies above the
// threshold: with threshold 128, a pixel of 128 stays black and 129 turns white.
void CImageProcess::DoG8ToLineart(CImageProcess_StageInformation *s) {
  uint8_t threshold = Param<CImageProcess_Parameter_G8ToLineart>(s)->bThreshold;
  uint64_t bytes = s->dwInputLength / 8;
  if (!Output(s, bytes)) return;
  const uint8_t *in = s->pInput;
  uint8_t *out = s->pOutput;
  for (uint64_t i = 0; i < bytes; ++i, in += 8) {
    uint8_t b = 0xFF;
    for (int k = 0; k < 8; ++k)
      if (in[k] > threshold) b = static_cast<uint8_t>(b & ~(0x80u >> k));
    out[i] = b;
  }
}

// ---- 0x0E Gray 8 to Halftone ----

namespace {
struct HalftonePrivate {
  uint64_t qwLineCounter;
  uint8_t bMatrix[64];
};
}  // namespace

void CImageProcess::InitG8ToHalftone(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_G8ToHalftone *p = Param<CImageProcess_Parameter_G8ToHalftone>(s);
  HalftonePrivate *q = NewPrivate<HalftonePrivate>(s);
  if (!q) return;
  // The matrix is copied into the private record, so the blocks need not repeat this choice. A
  // table index above 15 falls back to table 0.
  if (p->blCustomHalftoneTable)
    memcpy(q->bMatrix, p->bCustomHalftoneTable, 64);
  else
    memcpy(q->bMatrix, CImageProcess_HalftoneTable[p->bTableIndex <= 15 ? p->bTableIndex : 0], 64);
  q->qwLineCounter = 0;
}

void CImageProcess::ResetG8ToHalftone(CImageProcess_StageInformation *s) {
  Private<HalftonePrivate>(s)->qwLineCounter = 0;
}

void CImageProcess::DoG8ToHalftone(CImageProcess_StageInformation *s) {
  HalftonePrivate *q = Private<HalftonePrivate>(s);
  uint64_t pixel = Param<CImageProcess_Parameter_G8ToHalftone>(s)->Pixel;
  uint64_t n = s->dwInputLength;
  uint64_t bytes = n / 8;
  if (!Output(s, bytes)) return;
  memset(s->pOutput, 0xFF, bytes);
  const uint8_t *in = s->pInput;
  uint64_t bits = bytes * 8;
  for (uint64_t i = 0; i < bits; ++i) {
    uint64_t line = pixel ? i / pixel : 0;
    const uint8_t *row = q->bMatrix + ((q->qwLineCounter + line) & 7) * 8;
    unsigned column = static_cast<unsigned>(i & 7);
    if (in[i] > row[column]) s->pOutput[i >> 3] = static_cast<uint8_t>(s->pOutput[i >> 3] & ~(0x80u >> column));
  }
  q->qwLineCounter += Lines(n, pixel);
}

// ---- 0x0F Gray 8 to Error Diffusion ----

namespace {
struct ErrorDiffusionPrivate {
  uint64_t qwLineCounter;
  int16_t *pStore;  // row 0, row 1, then 45 spare slots
};
inline int Abs(int v) { return v < 0 ? -v : v; }
}  // namespace

void CImageProcess::InitG8ToErrorDiffusion(CImageProcess_StageInformation *s) {
  uint64_t pixel = Param<CImageProcess_Parameter_Pixel>(s)->Pixel;
  ErrorDiffusionPrivate *q = NewPrivate<ErrorDiffusionPrivate>(s);
  if (!q) return;
  // 4 x Pixel + 90 bytes of signed 16-bit slots.
  q->pStore = NewArray<int16_t>(s, 2 * pixel + 45);
}

void CImageProcess::ResetG8ToErrorDiffusion(CImageProcess_StageInformation *s) {
  // A counter of 0 makes the next Do refill both error rows, so no error carries over a reset.
  Private<ErrorDiffusionPrivate>(s)->qwLineCounter = 0;
}

void CImageProcess::TerminateG8ToErrorDiffusion(CImageProcess_StageInformation *s) {
  ErrorDiffusionPrivate *q = Private<ErrorDiffusionPrivate>(s);
  if (q) {
    free(q->pStore);
    q->pStore = nullptr;
  }
}

// Floyd-Steinberg diffusion on darkness (255 - grey). Slot x + 1 of a row holds the error of pixel
// x, so upper[x], upper[x + 1] and upper[x + 2] belong to the pixels above left, above and above
// right, and cur[x] to the one on the left.
void CImageProcess::DoG8ToErrorDiffusion(CImageProcess_StageInformation *s) {
  ErrorDiffusionPrivate *q = Private<ErrorDiffusionPrivate>(s);
  uint64_t pixel = Param<CImageProcess_Parameter_Pixel>(s)->Pixel;
  uint64_t n = s->dwInputLength;
  uint64_t bytes = n / 8;
  if (!Output(s, bytes)) return;
  uint8_t *out = s->pOutput;
  memset(out, 0xFF, bytes);
  if (pixel == 0) return;
  int16_t *store = q->pStore;
  if (q->qwLineCounter == 0)
    for (uint64_t i = 0; i < 2 * pixel; ++i) store[i] = -1;
  uint64_t lines = n / pixel;
  uint64_t bits = bytes * 8;
  // The rows swap after each line, so the counter's parity tells which row the previous block
  // wrote last; that row must be the upper one here.
  int16_t *upper = (q->qwLineCounter & 1) ? store + pixel : store;
  int16_t *cur = (q->qwLineCounter & 1) ? store : store + pixel;
  const uint8_t *in = s->pInput;
  for (uint64_t l = 0; l < lines; ++l) {
    const uint8_t *line = in + l * pixel;
    // The block's last line has no successor at hand and is compared with itself, which leaves
    // only horizontal differences in the edge sum.
    const uint8_t *next = (l + 1 < lines) ? line + pixel : line;
    for (uint64_t x = 0; x < pixel; ++x) {
      bool last = x + 1 == pixel;
      uint64_t x1 = last ? x : x + 1;
      int d = 255 - line[x], d1 = 255 - line[x1];
      int nn = 255 - next[x], n1 = 255 - next[x1];
      int edge = static_cast<int16_t>(Abs(d - d1) + Abs(n1 - nn) + Abs(d - nn) + Abs(n1 - d1));
      int e = 0;
      // Near an edge the pixel is thresholded without inherited error. Two equal pixels 40 levels
      // away from the pair below sum to 0 + 0 + 40 + 40 = 80, so e stays 0.
      if (edge < 71) {
        int u0 = upper[x];
        int u1 = last ? u0 : upper[x + 1];
        int u2 = last ? u0 : upper[x + 2];
        e = (u0 + 5 * u1 + 3 * u2 + 7 * cur[x]) / 16;
      }
      // On the first line all slots are -1. For a flat darkness of 100 the first pixel gets e =
      // -16 / 16 = -1, so v = 99: white, carry 99. The second gets e = (693 - 9) / 16 = 42, so v =
      // 142: black, carry -113.
      int v = e + d;
      bool black;
      int carry;
      if (v > 255) {
        black = true;
        carry = 0;
      } else if (v < 0) {
        black = false;
        carry = 0;
      } else if (v <= 127) {
        black = false;
        carry = v;
      } else {
        black = true;
        carry = v - 255;
      }
      cur[x + 1] = static_cast<int16_t>(carry);
      uint64_t bit = l * pixel + x;
      // Pixels beyond the last whole output byte still pass on their error but write no bit.
      if (!black && bit < bits) out[bit >> 3] = static_cast<uint8_t>(out[bit >> 3] & ~(0x80u >> (bit & 7)));
    }
    int16_t *t = upper;
    upper = cur;
    cur = t;
  }
  q->qwLineCounter += lines;
}

}  // namespace kz
