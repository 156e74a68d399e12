// Pass-through substitutes for the deskew, crop and edge clean-up steps of
// the optional algorithm library: a fixed-size crop (horizontally centred,
// top-aligned, fill colour around) and plain copies.
#include <string.h>

#include "JPGCommon.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"
#include "Public.h"

namespace pictova {

namespace {

const char kUnit[] = "./Interface";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

// Stores the status only when the caller passed a pointer and hands the message back, so each exit
// can be one return statement.
int64_t result(int64_t msg, int64_t status, int64_t *pStatus) {
  if (pStatus) *pStatus = status;
  return msg;
}

// The last line counts only up to its last used pixel, so a buffer without padding after the final
// row passes the probe. With a stride of 100, 10 lines, 24 pixels of 24 bits and x = 0 this gives
// 100 * 9 + 72 = 972, not 1000.
uint64_t rawBytes(const NIDATA *ni, uint64_t lines) {
  const auto &in = ni->InImage;
  return (lines > 0 ? uint64_t(in.BytesPerLine) * (lines - 1) : 0) +
         ((uint64_t(in.Pixel) + in.x) * in.BitsPerPixel + 7) / 8;
}

// W and H for the crop: the wanted size in fixed-size mode, else the input's.
int64_t cropSize(NIDATA *ni, int64_t *pStatus) {
  if (!(ni->AutoCrop & FIXEDSIZECROP)) {
    ni->OutImage.ImageWidth = static_cast<int32_t>(ni->InImage.Pixel);
    ni->OutImage.ImageHeight = static_cast<int32_t>(ni->InImage.Line);
    return 0;
  }
  // Only 0 is refused here. A negative size passes and ends in the early return of
  // INT_GetDeskewCropContImage, without an image.
  if (ni->OutImage.ImageWidth == 0 || ni->OutImage.ImageHeight == 0) {
    LOG(0x80000001, "Error!!Wrong arugments.");
    return result(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  return 0;
}

// The top bit of ScanMode is masked off before the comparison. A 32-bit input with neither
// four-channel mode counts as RGBX.
long inputSeq(const NIDATA *ni) {
  if (ni->InImage.BitsPerPixel <= 8) return kSeqGray;
  const int mode = ni->InImage.ScanMode & 0x7F;
  if (mode == PVSCANMODE_RGBX) return kSeqRGBX;
  if (mode == PVSCANMODE_XRGB) return kSeqXRGB;
  return ni->InImage.BitsPerPixel == 32 ? kSeqRGBX : kSeqRGB;
}

}  // namespace

// The size step: it checks the source, clears the crop info and settles ImageWidth and
// ImageHeight, but writes no pixels. pParam, when given, must have room for kCropInfoSize bytes.
int64_t INT_DeskewCropCont(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam, int64_t *pStatus) {
  (void)ppDes;
  if (!pNi) {
    if (pParam) memset(pParam, 0, kCropInfoSize);
    return result(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  int64_t status = 0;
  const int64_t probe = MemoryAllocationTest(pSrc, rawBytes(pNi, uint64_t(pNi->InImage.Line) + pNi->InImage.y), 1,
                                             &status);
  if (probe < 0) return result(probe, status, pStatus);
  if (pParam) memset(pParam, 0, kCropInfoSize);
  const int64_t m = cropSize(pNi, pStatus);
  if (m != 0) return m;
  return result(0, 0, pStatus);
}

// The pixel step: fills the whole output with the pad colour, then lays the input over it. The
// request strip is only probed; its bytes are not copied to the output.
int64_t INT_GetDeskewCropContImage(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, const uint8_t *pRequest,
                                   int64_t *pStatus, long lRequestLines) {
  if (!pNi) return result(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  int64_t status = 0;
  int64_t m = MemoryAllocationTest(pSrc, rawBytes(pNi, uint64_t(pNi->InImage.Line) + pNi->InImage.y), 1, &status);
  if (m == 0 && lRequestLines > 0) m = MemoryAllocationTest(pRequest, rawBytes(pNi, uint64_t(lRequestLines)), 1, &status);
  if (m < 0) return result(m, status, pStatus);
  m = cropSize(pNi, pStatus);
  if (m != 0) return m;
  const auto &in = pNi->InImage;
  const long w = in.Pixel, h = in.Line, bits = in.BitsPerPixel;
  const long W = pNi->OutImage.ImageWidth, H = pNi->OutImage.ImageHeight;
  // Missing buffers or an empty image count as success, so a caller can ask for the output size
  // alone.
  if (!pSrc || !ppDes || !w || !h || W <= 0 || H <= 0 || !bits) return result(0, 0, pStatus);
  const long b = (bits + 7) / 8;
  const uint64_t outLine = (uint64_t(bits) * uint64_t(W) + 7) / 8;
  const uint64_t stride = in.BytesPerLine;
  if (stride < uint64_t(w) * uint64_t(b)) return result(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  // The source is read from a copy when it is the output buffer itself.
  uint8_t *copy = nullptr;
  const uint8_t *src = pSrc;
  // Filling the output and moving rows sideways would overwrite source rows that are still to be
  // read.
  if (*ppDes == pSrc) {
    copy = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, stride * uint64_t(h), 0));
    if (!copy) {
      LOG(0x80000001, "Error!!Low memory.");
      return result(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
    memcpy(copy, pSrc, stride * uint64_t(h));
    src = copy;
  }
  // A null *ppDes gets a new buffer that becomes the caller's. A buffer brought by the caller must
  // hold outLine * H bytes, as no size comes with it to check.
  if (!*ppDes) {
    *ppDes = static_cast<uint8_t *>(AllocateMemory(nullptr, outLine * uint64_t(H), 0));
    if (!*ppDes) {
      LOG(0x80000001, "Error!!Low memory.");
      FreeMemoryInternal(copy);
      return result(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
  }
  uint8_t *out = *ppDes;
  // The fill row: gray value, or R, G, B at the input order's positions
  // with 0 in a pad byte.
  if (b == 1) {
    memset(out, pNi->OutImage.GrayPadValue, outLine);
  } else {
    int pos[4];
    if (jpgGetRGBChannelSequence(b, inputSeq(pNi), pos) != JPGMsg_Ok) pos[0] = 0, pos[1] = 1, pos[2] = 2, pos[3] = 3;
    uint8_t px[4] = {0, 0, 0, 0};
    for (int i = 0; i < 3; ++i) px[pos[i]] = pNi->OutImage.ColorPadRGB[i];
    for (long x = 0; x < W; ++x) memcpy(out + x * b, px, static_cast<size_t>(b));
  }
  // Row 0 serves as the pattern for the rest, so it must be complete before this loop and before
  // image data is laid over it.
  for (long y = 1; y < H; ++y) memcpy(out + uint64_t(y) * outLine, out, outLine);
  const long rows = h < H ? h : H;
  // A narrower input is centred, a wider one loses both edges. For w = 100 and W = 160, dstX is 30
  // and n is 100; for w = 200 and W = 160, srcX is 20 and n is 160.
  const long dstX = w < W ? (W - w) / 2 : 0, srcX = w < W ? 0 : (w - W) / 2, n = w < W ? w : W;
  for (long y = 0; y < rows; ++y)
    memcpy(out + uint64_t(y) * outLine + uint64_t(dstX * b), src + uint64_t(y) * stride + uint64_t(srcX * b),
           uint64_t(n * b));
  FreeMemoryInternal(copy);
  return result(0, 0, pStatus);
}

int64_t INT_DeskewCrop(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam, int64_t *pStatus) {
  const int64_t m = INT_DeskewCropCont(pSrc, ppDes, pNi, pParam, pStatus);
  if (m != 0) return m;
  return INT_GetDeskewCropContImage(pSrc, ppDes, pNi, nullptr, pStatus, 0);
}

int64_t INT_EdgeCleanup(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pIgnored, int64_t *pStatus) {
  (void)pIgnored;
  if (!pNi) return result(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  const auto &in = pNi->InImage;
  // Set before the buffer checks, so a call without buffers still learns the size.
  pNi->OutImage.ImageWidth = static_cast<int32_t>(in.Pixel);
  pNi->OutImage.ImageHeight = static_cast<int32_t>(in.Line);
  const uint64_t line = (uint64_t(in.Pixel) * in.BitsPerPixel + 7) / 8;
  if (!pSrc || !ppDes || !in.Pixel || !in.Line || !in.BitsPerPixel) return result(0, 0, pStatus);
  if (in.BytesPerLine < line) return result(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  if (!*ppDes) {
    *ppDes = static_cast<uint8_t *>(AllocateMemory(nullptr, line * in.Line, 0));
    if (!*ppDes) {
      LOG(0x80000001, "Error!!Low memory.");
      return result(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
    }
  }
  // Copying packs the rows to line bytes and drops the input's padding. When the output is the
  // source itself nothing moves, and the rows keep the input's stride.
  if (*ppDes != pSrc)
    for (uint32_t y = 0; y < in.Line; ++y)
      memcpy(*ppDes + uint64_t(y) * line, pSrc + uint64_t(y) * in.BytesPerLine, line);
  return result(0, 0, pStatus);
}

}  // namespace pictova
