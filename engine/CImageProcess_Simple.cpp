// Byte-widening, packing and copying stages, colour to grey and the software
// gamma.
#include <string.h>

#include "engine/CImageProcess.h"
#include "engine/CImageProcess_Internal.h"

namespace kz {

using namespace ip;

// Stages that use this macro keep nothing between calls: their Do method reads the parameters from
// the stage information each time, so there is nothing to prepare or release. The macro expands to
// two complete member definitions, which is why its uses carry no semicolon.
#define KZ_EMPTY_INIT_RESET(stem)                                          \
  void CImageProcess::Init##stem(CImageProcess_StageInformation *) {}      \
  void CImageProcess::Reset##stem(CImageProcess_StageInformation *) {}

// ---- byte doubling: 0x04 Color 24 to Color 48, 0x0C Gray 8 to Gray 16 ----

static void DoubleBytes(CImageProcess_StageInformation *s) {
  // The length is held in 64 bits, so doubling a 32-bit length cannot wrap.
  uint64_t n = s->dwInputLength;
  if (!Output(s, 2 * n)) return;
  const uint8_t *in = s->pInput;
  uint8_t *out = s->pOutput;
  for (uint64_t i = 0; i < n; ++i) {
    // Writing the byte twice multiplies it by 257, so the full range is kept: 0 stays 0, 0x80
    // becomes 0x8080 and 255 becomes 65535. Both halves are equal, so the result reads the same in
    // either byte order.
    out[2 * i] = in[i];
    out[2 * i + 1] = in[i];
  }
}

KZ_EMPTY_INIT_RESET(C24ToC48)
void CImageProcess::DoC24ToC48(CImageProcess_StageInformation *s) { DoubleBytes(s); }

KZ_EMPTY_INIT_RESET(G8ToG16)
void CImageProcess::DoG8ToG16(CImageProcess_StageInformation *s) { DoubleBytes(s); }

// ---- 0x12 Vexmoor Color Pack: three planes to interleaved pixels ----

KZ_EMPTY_INIT_RESET(VexmoorColorPack)
void CImageProcess::DoVexmoorColorPack(CImageProcess_StageInformation *s) {
  uint64_t pixel = Param<CImageProcess_Parameter_Pixel>(s)->Pixel;
  // One line is three planes of pixel bytes each, hence 3 * pixel. The output size is computed
  // from the line count, so bytes after the last counted line are not packed.
  uint64_t lines = Lines(s->dwInputLength, 3 * pixel);
  if (!Output(s, lines * 3 * pixel)) return;
  for (uint64_t l = 0; l < lines; ++l) {
    // The planes of a line follow each other directly. With pixel = 2 the input R0 R1 G0 G1 B0 B1
    // becomes R0 G0 B0 R1 G1 B1. Input and output must be separate buffers, because later plane
    // bytes would otherwise be overwritten before they are read.
    const uint8_t *r = s->pInput + l * 3 * pixel;
    const uint8_t *g = r + pixel;
    const uint8_t *b = g + pixel;
    uint8_t *out = s->pOutput + l * 3 * pixel;
    for (uint64_t j = 0; j < pixel; ++j) {
      out[3 * j] = r[j];
      out[3 * j + 1] = g[j];
      out[3 * j + 2] = b[j];
    }
  }
}

// ---- 0x1A Background Color Unpack: interleaved pixels to three planes ----

KZ_EMPTY_INIT_RESET(BackgroundColorUnpack)
void CImageProcess::DoBackgroundColorUnpack(CImageProcess_StageInformation *s) {
  uint64_t pixel = Param<CImageProcess_Parameter_Pixel>(s)->Pixel;
  uint64_t lines = Lines(s->dwInputLength, 3 * pixel);
  if (!Output(s, lines * 3 * pixel)) return;
  for (uint64_t l = 0; l < lines; ++l) {
    const uint8_t *in = s->pInput + l * 3 * pixel;
    // This is the inverse of DoVexmoorColorPack, with the same line size on both sides: for pixel
    // = 2, R0 G0 B0 R1 G1 B1 becomes R0 R1 G0 G1 B0 B1.
    uint8_t *r = s->pOutput + l * 3 * pixel;
    uint8_t *g = r + pixel;
    uint8_t *b = g + pixel;
    for (uint64_t j = 0; j < pixel; ++j) {
      r[j] = in[3 * j];
      g[j] = in[3 * j + 1];
      b[j] = in[3 * j + 2];
    }
  }
}

// ---- 0x21 Horizontal Mirror ----

KZ_EMPTY_INIT_RESET(HorizontalMirror)
void CImageProcess::DoHorizontalMirror(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_HorizontalMirror *p = Param<CImageProcess_Parameter_HorizontalMirror>(s);
  uint64_t pixels = p->dwPixelPerLine, bpp = p->dwBytePerPixel;
  uint64_t lineSize = pixels * bpp;
  uint64_t lines = Lines(s->dwInputLength, lineSize);
  if (!Output(s, lines * lineSize)) return;
  for (uint64_t l = 0; l < lines; ++l) {
    const uint8_t *in = s->pInput + l * lineSize;
    uint8_t *out = s->pOutput + l * lineSize;
    // Whole pixels change places while the bytes inside a pixel keep their order, so colours are
    // not swapped. With 3 pixels of 3 bytes, output pixel 0 comes from input bytes 6 to 8. This
    // does not work in place, since the right half would be read after being overwritten.
    for (uint64_t j = 0; j < pixels; ++j) memcpy(out + j * bpp, in + (pixels - 1 - j) * bpp, bpp);
  }
}

// ---- 0x22 Left Right Padding ----

KZ_EMPTY_INIT_RESET(LeftRightPadding)
void CImageProcess::DoLeftRightPadding(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_LeftRightPadding *p = Param<CImageProcess_Parameter_LeftRightPadding>(s);
  uint64_t src = p->dwSourceBytesPerLine, left = p->dwLeftPaddingBytes, right = p->dwRightPaddingBytes;
  uint64_t dst = left + src + right;
  uint64_t lines = Lines(s->dwInputLength, src), total;
  // Padding can make the output far larger than the input, so the product goes through Mul, and a
  // failure ends the stage before a buffer is asked for.
  if (!Mul(lines, dst, total)) {
    s->lError = KZ_PARAMETER_ERROR;
    return;
  }
  if (!Output(s, total)) return;
  for (uint64_t l = 0; l < lines; ++l) {
    uint8_t *out = s->pOutput + l * dst;
    // The three writes fill exactly dst bytes. With left = 2, src = 4 and right = 1, dst is 7:
    // bytes 0 and 1 are padding, 2 to 5 are the line and 6 is padding.
    memset(out, p->bPaddingValue, left);
    memcpy(out + left, s->pInput + l * src, src);
    memset(out + left + src, p->bPaddingValue, right);
  }
}

// ---- 0x23 Modify Width ----

KZ_EMPTY_INIT_RESET(ModifyWidth)
void CImageProcess::DoModifyWidth(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_ModifyWidth *p = Param<CImageProcess_Parameter_ModifyWidth>(s);
  uint64_t src = p->dwSrcBytesPerLine, dst = p->dwDstBytesPerLine;
  uint64_t lines = Lines(s->dwInputLength, src);
  if (!Output(s, lines * dst)) return;
  for (uint64_t l = 0; l < lines; ++l) {
    uint8_t *out = s->pOutput + l * dst;
    const uint8_t *in = s->pInput + l * src;
    // The left edge stays fixed and only the right end changes. Going from 4 to 6 bytes appends
    // two padding bytes, while going from 6 to 4 drops the last two. Equal widths take the else
    // branch and copy the whole line.
    if (src < dst) {
      memcpy(out, in, src);
      memset(out + src, p->bPaddingValue, dst - src);
    } else {
      memcpy(out, in, dst);
    }
  }
}

// ---- 0x1C Software gamma ----

void CImageProcess::InitSWGamma(CImageProcess_StageInformation *s) {
  // One table per channel: more than three channels have no table.
  if (Param<CImageProcess_Parameter_SWGamma>(s)->dwBytesPerPixel > 3) s->lError = KZ_PARAMETER_ERROR;
}
void CImageProcess::ResetSWGamma(CImageProcess_StageInformation *) {}
void CImageProcess::DoSWGamma(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_SWGamma *p = Param<CImageProcess_Parameter_SWGamma>(s);
  uint64_t bpp = p->dwBytesPerPixel;
  uint64_t lineSize = bpp * p->dwPixels;
  uint64_t n = s->dwInputLength;
  uint64_t lines = Lines(n, lineSize);
  // The output is as long as the input, not just the converted part, because the tail is copied as
  // well.
  if (!Output(s, n)) return;
  const uint8_t *in = s->pInput;
  uint8_t *out = s->pOutput;
  // Only whole lines go through the tables: with n = 100 and lineSize = 30, 90 bytes are converted
  // and 10 copied. If bpp is 0, converted is 0 too, so the loop below, which advances by bpp, does
  // not run.
  uint64_t converted = lines * lineSize;
  for (uint64_t i = 0; i < converted; i += bpp)
    for (uint64_t k = 0; k < bpp; ++k) out[i + k] = p->bGammaTable[k][in[i + k]];
  // The trailing partial line is reported but not converted.
  if (n > converted) memcpy(out + converted, in + converted, n - converted);
}

// ---- 0xFFFE No Processing ----

KZ_EMPTY_INIT_RESET(NoProcessing)
void CImageProcess::DoNoProcessing(CImageProcess_StageInformation *s) {
  if (!Output(s, s->dwInputLength)) return;
  // The length test keeps memcpy from being called for an empty input, where a null pointer would
  // be invalid even with a size of 0.
  if (s->dwInputLength) memcpy(s->pOutput, s->pInput, s->dwInputLength);
}

// ---- 0x05 Color 24 to Gray 16, 0x06 Color 24 to Gray 8 ----

namespace {
// Worked out once by InitColorToGray and read by ColorToGray for each pixel, so the floating-point
// coefficients are not needed in the pixel loop.
struct ColorToGrayPrivate {
  uint32_t dwChannel;  // 0-2: take that channel; 3: weighted sum
  // Weights in ten-thousandths, set and read only when dwChannel is 3.
  uint32_t wR, wG, wB;
};
}  // namespace

void CImageProcess::InitColorToGray(CImageProcess_StageInformation *s) {
  const CImageProcess_Parameter_ColorToGray *p = Param<CImageProcess_Parameter_ColorToGray>(s);
  ColorToGrayPrivate *q = NewPrivate<ColorToGrayPrivate>(s);
  if (!q) return;
  // Filters 1 to 3 become byte offsets 0 to 2 within the pixel, so filter 2 takes the second byte.
  // Other values, 0 included, select the weighted sum.
  if (p->ColorFilter >= 1 && p->ColorFilter <= 3) {
    q->dwChannel = p->ColorFilter - 1u;
  } else {
    q->dwChannel = 3;
    // A coefficient of 0.5 becomes 5000, with further decimals cut off. The step through int32_t
    // matters for negative coefficients: converting a negative floating-point value straight to an
    // unsigned type is undefined, whereas int32_t to uint32_t wraps in a defined way.
    q->wR = static_cast<uint32_t>(static_cast<int32_t>(p->CofficientR * 10000));
    q->wG = static_cast<uint32_t>(static_cast<int32_t>(p->CofficientG * 10000));
    q->wB = static_cast<uint32_t>(static_cast<int32_t>(p->CofficientB * 10000));
  }
}

// Shared by both grey stages; copies is the number of output bytes per pixel. With 2, the grey
// byte is repeated as in DoubleBytes. Input is counted in pixels rather than lines, so one or two
// leftover bytes are ignored.
static void ColorToGray(CImageProcess_StageInformation *s, uint64_t copies) {
  const ColorToGrayPrivate *q = Private<ColorToGrayPrivate>(s);
  uint64_t pixels = s->dwInputLength / 3;
  if (!Output(s, pixels * copies)) return;
  const uint8_t *in = s->pInput;
  uint8_t *out = s->pOutput;
  for (uint64_t j = 0; j < pixels; ++j, in += 3) {
    uint8_t g;
    // For weights 5000, 3000 and 2000 and the pixel 100, 50, 200, the sum is 1050000 and the grey
    // value 105.
    if (q->dwChannel < 3)
      g = in[q->dwChannel];
    else
      g = static_cast<uint8_t>((q->wR * in[0] + q->wG * in[1] + q->wB * in[2]) / 10000u);
    for (uint64_t c = 0; c < copies; ++c) *out++ = g;
  }
}

// Init must have run before the Do method, because ColorToGray reads the private block that
// InitColorToGray creates.
void CImageProcess::InitC24ToG16(CImageProcess_StageInformation *s) { InitColorToGray(s); }
void CImageProcess::ResetC24ToG16(CImageProcess_StageInformation *) {}
void CImageProcess::DoC24ToG16(CImageProcess_StageInformation *s) { ColorToGray(s, 2); }

void CImageProcess::InitC24ToG8(CImageProcess_StageInformation *s) { InitColorToGray(s); }
void CImageProcess::ResetC24ToG8(CImageProcess_StageInformation *) {}
void CImageProcess::DoC24ToG8(CImageProcess_StageInformation *s) { ColorToGray(s, 1); }

}  // namespace kz
