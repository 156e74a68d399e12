// YCC stages: the R2 YCC 2 x 2 form (decode and encode) and the Pevrel YCC
// 4:2:2 planes (to colour and to grey). Constants are scaled by 2000.
#include <math.h>
#include <string.h>

#include "engine/CImageProcess.h"
#include "engine/CImageProcess_Internal.h"

namespace kz {

using namespace ip;

namespace {

// Integer factors for the decoders: kR times Cr goes into red, kB times Cb into blue, and green
// takes kGr times Cr plus kGb times Cb. The pixel loops divide by 2000 again after adding the
// luminance.
struct YCCConstants {
  int32_t kR, kGr, kGb, kB;
};

// False when the weights cannot give constants (green weight 0, or values
// that do not fit).
bool MakeConstants(double kr, double kg, double kb, YCCConstants &c) {
  if (kg == 0) return false;
  // With weights 0.25, 0.5 and 0.25 the results are 3000, -1500, -1500 and 3000. Both green
  // factors are divided by kg, hence the test above.
  double v[4] = {(2 - 2 * kr) * 2000, -2 * kr * (1 - kr) / kg * 2000, -2 * kb * (1 - kb) / kg * 2000,
                 (2 - 2 * kb) * 2000};
  // The condition is written as a negated range so that NaN fails too, as comparisons with NaN are
  // false. The limit also keeps the casts to int32_t below in range.
  for (double d : v)
    if (!(d > -1e9 && d < 1e9)) return false;
  c.kR = static_cast<int32_t>(v[0]);
  c.kGr = static_cast<int32_t>(v[1]);
  c.kGb = static_cast<int32_t>(v[2]);
  c.kB = static_cast<int32_t>(v[3]);
  return true;
}

struct R2DecodePrivate {
  YCCConstants k;
};

// Clamp tables of the 4:2:2 decoder, indexed -384 to 639.
enum { kClampLow = -384, kClampHigh = 639, kClampSize = kClampHigh - kClampLow + 1 };

// Filled by InitPevrelYCC422ToC24 so that the pixel loop needs no clamping or gamma branch of its
// own: both are already contained in tR, tG and tB.
struct Pevrel422Private {
  YCCConstants k;
  // Luminance already multiplied by 2000, to match the scale of the constants.
  int32_t Yt[256];
  // Chroma with its offset of 128 removed, giving -128 to 127.
  int32_t Ct[256];
  uint8_t tR[kClampSize], tG[kClampSize], tB[kClampSize];
};

// Limits the index, then shifts it by 384 so that -384 reads entry 0 and 639 reads entry 1023.
// Stopping at the ends loses nothing: entries below 0 equal the entry for 0, and entries above 255
// equal the one for 255.
inline uint8_t Lookup(const uint8_t *table, int64_t i) {
  if (i < kClampLow) i = kClampLow;
  if (i > kClampHigh) i = kClampHigh;
  return table[i - kClampLow];
}

}  // namespace

// ---- 0x10 R2 YCC to Color 24 ----

void CImageProcess::InitR2YCCToC24(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_YCCToC24 *p = Param<CImageProcess_Parameter_YCCToC24>(s);
  R2DecodePrivate *q = NewPrivate<R2DecodePrivate>(s);
  if (!q) return;
  if (!MakeConstants(p->fYCCRPart, p->fYCCGPart, p->fYCCBPart, q->k)) s->lError = KZ_PARAMETER_ERROR;
}
void CImageProcess::ResetR2YCCToC24(CImageProcess_StageInformation *) {}

void CImageProcess::DoR2YCCToC24(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_YCCToC24 *p = Param<CImageProcess_Parameter_YCCToC24>(s);
  const YCCConstants &k = Private<R2DecodePrivate>(s)->k;
  uint64_t pixel = p->Pixel;
  // A group of 3 * pixel input bytes describes two image lines, as each 2 x 2 block takes 6 bytes
  // instead of 12. The output is therefore twice the size of the input groups.
  uint64_t pairs = Lines(s->dwInputLength, 3 * pixel);
  if (!Output(s, pairs * 6 * pixel)) return;
  if (pixel & 1) memset(s->pOutput, 0, pairs * 6 * pixel);  // the odd last pixel has no block
  const bool gamma = p->blApplyGamma != 0;
  for (uint64_t l = 0; l < pairs; ++l) {
    const uint8_t *in = s->pInput + l * 3 * pixel;
    uint8_t *outA = s->pOutput + l * 6 * pixel;
    uint8_t *outB = outA + 3 * pixel;
    // Written as x + 2 <= pixel because pixel - 2 would wrap round in unsigned arithmetic for
    // widths 0 and 1.
    for (uint64_t x = 0; x + 2 <= pixel; x += 2) {
      const uint8_t *g = in + 3 * x;  // 6 bytes per 2 x 2 block
      // One Cr and Cb pair serves all four pixels of the block. Cr comes first here, unlike the
      // plane order of the 4:2:2 stage.
      int32_t cr = g[4] - 128, cb = g[5] - 128;
      const uint8_t ys[4] = {g[0], g[1], g[2], g[3]};  // A x, B x, A x+1, B x+1
      uint8_t *dst[4] = {outA + 3 * x, outB + 3 * x, outA + 3 * (x + 1), outB + 3 * (x + 1)};
      for (int i = 0; i < 4; ++i) {
        // With ys = 100, Cr byte 178 and kR = 3000, red is (200000 + 3000 * 50) / 2000 = 175. The
        // 64-bit arithmetic is needed because the constants may approach 1e9, and multiplying by
        // 128 would overflow 32 bits.
        int64_t y = 2000 * int64_t(ys[i]);
        uint8_t r = Clamp255((y + int64_t(k.kR) * cr) / 2000);
        uint8_t gg = Clamp255((y + int64_t(k.kGr) * cr + int64_t(k.kGb) * cb) / 2000);
        uint8_t b = Clamp255((y + int64_t(k.kB) * cb) / 2000);
        // Gamma follows the clamping, so the table index is always within 0 to 255.
        if (gamma) {
          r = p->bGammaR[r];
          gg = p->bGammaG[gg];
          b = p->bGammaB[b];
        }
        dst[i][0] = r;
        dst[i][1] = gg;
        dst[i][2] = b;
      }
    }
  }
}

// ---- 0x11 Color 24 to R2 YCC ----

namespace {
// One pixel: Y truncated and clamped; Cr and Cb as the low byte of
// trunc(x - 128). The one value that would wrap round to the far end of the
// range (a fully saturated red or blue, x - 128 > -1) is held at 255.
inline void RGBtoYCrCb(double kr, double kg, double kb, const uint8_t *px, uint8_t &y, uint8_t &cr,
                       uint8_t &cb) {
  double R = px[0], G = px[1], B = px[2];
  double Y = kr * R + kg * G + kb * B;
  // Subtracting 128 and keeping the low byte equals adding 128, as the two differ by 256: a grey
  // pixel gives -128, stored as 128. With weights 0.25, 0.5 and 0.25, pure red 255 has Y = 63.75
  // and Cr = 127.5 - 128 = -0.5, which truncates to 0 and is stored as 255. Its Cb is -170.5,
  // truncated to -170 and stored as 86.
  int64_t vcr = static_cast<int64_t>(trunc((R - Y) / (2 - 2 * kr) - 128));
  int64_t vcb = static_cast<int64_t>(trunc((B - Y) / (2 - 2 * kb) - 128));
  cr = vcr >= 0 && vcr < 128 ? 255 : static_cast<uint8_t>(vcr);
  cb = vcb >= 0 && vcb < 128 ? 255 : static_cast<uint8_t>(vcb);
  // The range is checked on the double, so the cast only sees values a byte can hold.
  double t = trunc(Y);
  y = t < 0 ? 0 : (t > 255 ? 255 : static_cast<uint8_t>(t));
}
}  // namespace

void CImageProcess::InitC24ToR2YCC(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_C24ToR2YCC *p = Param<CImageProcess_Parameter_C24ToR2YCC>(s);
  // A green weight of 0 is accepted here, unlike in MakeConstants, because encoding does not
  // divide by it.
  if (p->fYCCRPart == 1 || p->fYCCBPart == 1) s->lError = KZ_PARAMETER_ERROR;  // divides by 2 - 2K
}
void CImageProcess::ResetC24ToR2YCC(CImageProcess_StageInformation *) {}

void CImageProcess::DoC24ToR2YCC(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_C24ToR2YCC *p = Param<CImageProcess_Parameter_C24ToR2YCC>(s);
  uint64_t pixel = p->Pixel;
  uint64_t lineSize = 3 * pixel;
  // Two input lines make one output group of lineSize bytes. An unpaired last line is dropped: 5
  // lines give 2 pairs.
  uint64_t pairs = Lines(s->dwInputLength, lineSize) / 2;
  if (!Output(s, pairs * lineSize)) return;
  if (pixel & 1) memset(s->pOutput, 0, pairs * lineSize);  // the odd last pixel has no block
  const double kr = p->fYCCRPart, kg = p->fYCCGPart, kb = p->fYCCBPart;
  for (uint64_t l = 0; l < pairs; ++l) {
    const uint8_t *a = s->pInput + 2 * l * lineSize;
    const uint8_t *b = a + lineSize;
    uint8_t *out = s->pOutput + l * lineSize;
    for (uint64_t x = 0; x + 2 <= pixel; x += 2) {
      uint8_t y[4], cr[4], cb[4];
      // The order is upper left, lower left, upper right, lower right, and must match the ys order
      // in DoR2YCCToC24.
      RGBtoYCrCb(kr, kg, kb, a + 3 * x, y[0], cr[0], cb[0]);
      RGBtoYCrCb(kr, kg, kb, b + 3 * x, y[1], cr[1], cb[1]);
      RGBtoYCrCb(kr, kg, kb, a + 3 * (x + 1), y[2], cr[2], cb[2]);
      RGBtoYCrCb(kr, kg, kb, b + 3 * (x + 1), y[3], cr[3], cb[3]);
      uint8_t *g = out + 3 * x;
      g[0] = y[0];
      g[1] = y[1];
      g[2] = y[2];
      g[3] = y[3];
      // The four chroma bytes are averaged after rounding and wrapping. The sum is formed as int,
      // so it cannot overflow a byte, and the division cuts off: 128, 128, 129 and 130 give 128.
      g[4] = static_cast<uint8_t>((cr[0] + cr[1] + cr[2] + cr[3]) / 4);
      g[5] = static_cast<uint8_t>((cb[0] + cb[1] + cb[2] + cb[3]) / 4);
    }
  }
}

// ---- 0x1D Pevrel YCC422 to C24 ----

void CImageProcess::InitPevrelYCC422ToC24(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_YCCToC24 *p = Param<CImageProcess_Parameter_YCCToC24>(s);
  Pevrel422Private *q = NewPrivate<Pevrel422Private>(s);
  if (!q) return;
  if (!MakeConstants(p->fYCCRPart, p->fYCCGPart, p->fYCCBPart, q->k)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  for (int v = 0; v < 256; ++v) {
    q->Yt[v] = 2000 * v;
    q->Ct[v] = v - 128;
  }
  const bool gamma = p->blApplyGamma != 0;
  // Each table covers the whole index range that Lookup allows. Out-of-range indexes get the entry
  // for 0 or 255, passed through gamma if it is on, so the result equals clamping first and
  // applying gamma second.
  for (int i = kClampLow; i <= kClampHigh; ++i) {
    int c = i < 0 ? 0 : (i > 255 ? 255 : i);
    q->tR[i - kClampLow] = gamma ? p->bGammaR[c] : static_cast<uint8_t>(c);
    q->tG[i - kClampLow] = gamma ? p->bGammaG[c] : static_cast<uint8_t>(c);
    q->tB[i - kClampLow] = gamma ? p->bGammaB[c] : static_cast<uint8_t>(c);
  }
}
void CImageProcess::ResetPevrelYCC422ToC24(CImageProcess_StageInformation *) {}

void CImageProcess::DoPevrelYCC422ToC24(CImageProcess_StageInformation *s) {
  const Pevrel422Private *q = Private<Pevrel422Private>(s);
  uint64_t pixel = Param<CImageProcess_Parameter_YCCToC24>(s)->Pixel;
  // A group is four planes of pixel bytes: luminance of line A, luminance of line B, Cb, then Cr.
  // Both lines share the chroma, so 4 * pixel input bytes become two colour lines of 3 * pixel
  // bytes.
  uint64_t groups = Lines(s->dwInputLength, 4 * pixel);
  if (!Output(s, groups * 6 * pixel)) return;
  const YCCConstants &k = q->k;
  for (uint64_t l = 0; l < groups; ++l) {
    const uint8_t *ya = s->pInput + l * 4 * pixel;
    const uint8_t *yb = ya + pixel;
    const uint8_t *cbp = yb + pixel;
    const uint8_t *crp = cbp + pixel;
    uint8_t *outA = s->pOutput + l * 6 * pixel;
    uint8_t *outB = outA + 3 * pixel;
    for (uint64_t x = 0; x < pixel; ++x) {
      int64_t cr = q->Ct[crp[x]], cb = q->Ct[cbp[x]];
      // The chroma shares are computed once per column and used for both lines. The products are
      // 64-bit because cr and cb are.
      int64_t r = k.kR * cr, g = int64_t(k.kGr) * cr + int64_t(k.kGb) * cb, b = k.kB * cb;
      for (int line = 0; line < 2; ++line) {
        int64_t y = q->Yt[line ? yb[x] : ya[x]];
        uint8_t *o = (line ? outB : outA) + 3 * x;
        // The sum may be negative or above 255 after the division; Lookup turns it into a valid
        // byte.
        o[0] = Lookup(q->tR, (y + r) / 2000);
        o[1] = Lookup(q->tG, (y + g) / 2000);
        o[2] = Lookup(q->tB, (y + b) / 2000);
      }
    }
  }
}

// ---- 0x1E Pevrel YCC422 to TrueGray ----

void CImageProcess::InitPevrelYCC422ToTrueGray(CImageProcess_StageInformation *) {}
void CImageProcess::ResetPevrelYCC422ToTrueGray(CImageProcess_StageInformation *) {}

void CImageProcess::DoPevrelYCC422ToTrueGray(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_PevrelYCC422ToTrueGray *p =
      Param<CImageProcess_Parameter_PevrelYCC422ToTrueGray>(s);
  uint64_t pixel = p->Pixel;
  uint64_t groups = Lines(s->dwInputLength, 4 * pixel);
  // Only the two luminance planes at the start of each group are kept. With pixel = 2, bytes 0 to
  // 3 go out as two grey lines and the chroma bytes 4 to 7 are skipped.
  if (!Output(s, groups * 2 * pixel)) return;
  for (uint64_t l = 0; l < groups; ++l) {
    const uint8_t *in = s->pInput + l * 4 * pixel;
    uint8_t *out = s->pOutput + l * 2 * pixel;
    // Gamma is read straight from the parameters, so this stage needs no private block.
    if (p->blApplyGamma)
      for (uint64_t i = 0; i < 2 * pixel; ++i) out[i] = p->bGammaTable[in[i]];
    else
      memcpy(out, in, 2 * pixel);
  }
}

}  // namespace kz
