// Crop routing: the output format from the descriptor, pass-through where
// nothing has to change (a JPEG handed out unchanged, raw lines copied in
// the wanted channel order), and the engines otherwise. jpgPVJpegCrop works
// on one image in one buffer, jpgPVJpegCropStrip on a slot, one output strip
// per call.
#include <string.h>

#include "JPGCommon.h"
#include "JPGJpeg.h"
#include "JPGMemory.h"
#include "JPGPVJpegCrop.h"
#include "Public.h"

namespace pictova {

namespace {

const char kUnit[] = "./JPGPVJpegCrop";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

constexpr double kSingleBufferInches = 42.0;  // longer pages are cropped strip by strip
constexpr int32_t kWholePageLines = 32768;    // JPEG slots decoded whole for a fixed-size crop
// Extra bytes that handOutNode adds, on top of kJFIFSpare, when it allocates the output for a JPEG
// node itself.
constexpr uint64_t kOutputMargin = 1024;

// Common exit of both crop calls. Message and status are separate results: a strip call returns
// message 0 with a non-zero status while strips remain, so callers have to look at both.
int64_t finish(int64_t msg, int64_t status, int64_t *pStatus) {
  if (pStatus) *pStatus = status;
  LOG(0x80000002, "Out: msg=%d, lStatus=%d", static_cast<int>(msg), static_cast<int>(status));
  return msg;
}

// Channel order of a colour mode (low 7 bits of ScanMode or OutMode).
long seqOfMode(int mode) { return mode == PVSCANMODE_RGBX ? kSeqRGBX : mode == PVSCANMODE_XRGB ? kSeqXRGB : kSeqRGB; }

// The wanted output: JPEG or raw, quality, channel order and bits.
struct OutputFormat {
  // The defaults describe raw 8-bit gray; outputFormat only overrides what differs.
  bool jpeg = false;
  long quality = 0;
  long seq = kSeqGray;
  long bits = 8;
};

// Output format of an image of inBits / inSeq, from the descriptor; OutMode
// is updated as the Parts of the crop calls describe.
OutputFormat outputFormat(NIDATA *ni, long inBits, long inSeq) {
  OutputFormat f;
  // A reference, so each assignment below changes the caller's descriptor and not a local copy.
  uint16_t &mode = ni->OutImage.OutMode;
  // 8-bit input stays gray whatever colour mode OutMode asks for. Only the low 7 bits are
  // replaced; the flag bits above them survive.
  if (inBits == 8) {
    f.seq = kSeqGray;
    f.bits = 8;
    mode = static_cast<uint16_t>((mode & ~0x7F) | PVSCANMODE_GRAY);
    if (ni->OutImage.Gray.Compression == PVCOMPRESSION_JPEG) {
      f.jpeg = true;
      f.quality = ni->OutImage.Gray.JPEGQuality;
    }
  } else {
    const int m = mode & 0x7F;
    if (m == PVSCANMODE_RGBX || m == PVSCANMODE_XRGB) {
      f.seq = seqOfMode(m);
      f.bits = 32;
    } else if (m == PVSCANMODE_RGB) {
      f.seq = kSeqRGB;
      f.bits = 24;
    } else {
      // No usable colour mode was asked for, so raw output keeps the channel order and pixel size
      // of the input and can be copied without conversion.
      f.seq = inSeq;
      f.bits = inBits;
      mode = static_cast<uint16_t>((mode & ~0x7F) | PVSCANMODE_RGB);
    }
    // JPEG output overrides the order chosen above: a request for 32-bit RGBX with JPEG
    // compression still yields 24-bit RGB here.
    if (ni->OutImage.Color.Compression == PVCOMPRESSION_JPEG) {
      f.jpeg = true;
      f.quality = ni->OutImage.Color.JPEGQuality;
      f.seq = kSeqRGB;
      f.bits = 24;
    }
  }
  // A descriptor used for an earlier JPEG result can still carry JPEGACCESS. It must not stay on
  // raw output; for JPEG output the crop calls set it themselves once they succeed.
  if (!f.jpeg && (mode & JPEGACCESS)) {
    LOG(0x80000001,
        "Warning!! nDoOutputJpeg=%d, but pNi->OutImage.OutMode=%d has set with JPEGACCESS. Remove JPEGACCESS "
        "setting.",
        0, mode);
    mode = static_cast<uint16_t>(mode & ~JPEGACCESS);
  }
  return f;
}

// Gray images get the one gray value in all three entries, so the engines can be given the same
// three-entry array for both kinds of image.
void padValues(const NIDATA *ni, long bits, int64_t pad[3]) {
  for (int i = 0; i < 3; ++i) pad[i] = bits == 8 ? ni->OutImage.GrayPadValue : ni->OutImage.ColorPadRGB[i];
}

// Zeroes only the first four bytes of pInfo; whatever follows them is left as it was.
void clearInfo(void *pInfo) {
  if (pInfo) memset(pInfo, 0, sizeof(int32_t));
}

// Raw lines copied (or converted) into *pDes at the packed output length.
int64_t rawPassThrough(const uint8_t *src, long stride, long width, long height, long inBits, long inSeq,
                       const OutputFormat &f, uint8_t **pDes, int64_t *status) {
  const long inBpp = inBits / 8, outBpp = f.bits / 8;
  // Output lines are packed without padding: 100 pixels of 24 bits take 300 bytes, whatever the
  // source stride is.
  const uint64_t outLine = uint64_t((int64_t(width) * f.bits + 7) / 8);
  // Has to be noted before the allocation below replaces *pDes.
  const bool inPlace = *pDes == src;
  // Remembers who owns the output, so that a failure releases only a block allocated here and
  // never the caller's buffer.
  bool allocated = false;
  if (!*pDes) {
    *pDes = static_cast<uint8_t *>(AllocateMemory(nullptr, outLine * uint64_t(height), 0));
    if (!*pDes) {
      LOG(0x80000001, "Error!!Low memory. Size=%u", static_cast<unsigned>(outLine * uint64_t(height)));
      *status = PVSTATUS_LOW_MEMORY;
      return PVMSG_LOW_MEMORY;
    }
    allocated = true;
  }
  // Gray needs no order test because outputFormat never changes the order or depth of 8-bit input.
  const bool same = inBits == 8 || (inBits == f.bits && inSeq == f.seq);
  if (inPlace && !same && (outBpp > inBpp || outLine > uint64_t(stride))) {
    // In place with larger output pixels: from the last line and pixel back.
    for (long y = height - 1; y >= 0; --y) {
      const uint8_t *in = src + uint64_t(y) * uint64_t(stride);
      uint8_t *out = *pDes + uint64_t(y) * outLine;
      int ip[4], op[4];
      jpgGetRGBChannelSequence(inBpp, inSeq, ip);
      jpgGetRGBChannelSequence(outBpp, f.seq, op);
      // Within a line the pixels go backwards: from 24 to 32 bits, pixel 0 writes bytes 0 to 3,
      // and byte 3 is still the first byte of source pixel 1, which a forward walk would read too
      // late.
      for (long x = width - 1; x >= 0; --x) {
        // All three channels are read before any is written, because the output pixel can overlap
        // the input pixel it comes from.
        const uint8_t r = in[x * inBpp + ip[0]], g = in[x * inBpp + ip[1]], b = in[x * inBpp + ip[2]];
        uint8_t *o = out + x * outBpp;
        o[op[0]] = r;
        o[op[1]] = g;
        o[op[2]] = b;
        // The filler byte is set explicitly; otherwise it would keep whatever the buffer held
        // before.
        if (outBpp == 4) o[op[3]] = 0;
      }
    }
    return 0;
  }
  for (long y = 0; y < height; ++y) {
    const uint8_t *in = src + uint64_t(y) * uint64_t(stride);
    uint8_t *out = *pDes + uint64_t(y) * outLine;
    int64_t m = 0;
    if (same) {
      // memmove, because in place the two ranges can overlap (304-603 moved to 300-599). Padding
      // at the end of the source line is not copied.
      if (in != out) memmove(out, in, outLine < uint64_t(stride) ? outLine : uint64_t(stride));
    } else {
      m = jpgCropConvertPixels(in, inBpp, inSeq, out, f.seq, width);
    }
    if (m != 0) {
      // Resetting *pDes keeps the caller from holding a released block.
      if (allocated) {
        FreeMemoryPublic(*pDes);
        *pDes = nullptr;
      }
      *status = PVSTATUS_UNSUPPORTED_VALUE;
      return m;
    }
  }
  return 0;
}

}  // namespace

// Checks the arguments, completes InImage from the JPEG header, derives the output format and then
// takes one of three routes: stream unchanged, raw copy, or engine. When *pDes is null the
// pass-through routes allocate the output with the public allocator; otherwise they write to the
// caller's buffer. pNi can already be changed when a later step fails.
int64_t jpgPVJpegCrop(long lDoSetLongPage, long lIsContScan, long lDoDirectJpegOutput, uint8_t *pSrc,
                      uint64_t ulSrcJFIFSize, const uint8_t *pSrcRequest, uint64_t ulSrcRequestJFIFSize,
                      long lSrcRequestLines, uint8_t **pDes, uint64_t *pulDesJFIFSize, NIDATA *pNi, void *pInfo,
                      int64_t *pStatus) {
  LOG(0x80000002, "In: lDoSetLongPage=%ld, lIsContScan=%ld, lDoDirectJpegOutput=%ld, pSrc=%p, ulSrcJFIFSize=%lu",
      lDoSetLongPage, lIsContScan, lDoDirectJpegOutput, static_cast<void *>(pSrc),
      static_cast<unsigned long>(ulSrcJFIFSize));
  (void)lSrcRequestLines;
  if (!pNi) {
    LOG(0x80000001, "Error!!Bad value: pNi=%p", static_cast<void *>(pNi));
    return finish(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  }
  if (!pSrc || !pDes) {
    LOG(0x80000001, "Error!!Illegal input buffer: pSrc=%p, pDes=%p", static_cast<void *>(pSrc),
        static_cast<void *>(pDes));
    return finish(PVMSG_ILLEGAL_BUFFER, PVSTATUS_ILLEGAL_BUFFER, pStatus);
  }
  auto &in = pNi->InImage;
  const bool inJpeg = (in.ScanMode & PVSCANMODE_JPEG) != 0;
  // A JPEG stream cannot be parsed without its length. Raw input may pass 0, as wholeJpegPage and
  // singleNode do, because its size follows from the geometry.
  if ((inJpeg && ulSrcJFIFSize == 0) || (lIsContScan && pSrcRequest && ulSrcRequestJFIFSize == 0 && inJpeg)) {
    LOG(0x80000001, "Error!!Bad value: ulSrcJFIFSize=%u", static_cast<unsigned>(ulSrcJFIFSize));
    return finish(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  int64_t status = 0;
  long inSeq;
  if (inJpeg) {
    int64_t bits = 0, w = 0, h = 0, xr = 0, yr = 0;
    const int64_t m = jpgGetJFIFImageInfo(pSrc, ulSrcJFIFSize, &bits, &w, &h, &xr, &yr, nullptr, nullptr, nullptr,
                                          nullptr, nullptr, &status);
    if (m != 0) return finish(m, status, pStatus);
    // The header decides, not the caller: mode, depth, size and line length in the descriptor are
    // overwritten. 2480 pixels at 24 bits give BytesPerLine 7440, without padding.
    in.ScanMode = static_cast<uint8_t>(PVSCANMODE_JPEG | (bits == 8 ? PVSCANMODE_GRAY : PVSCANMODE_RGB));
    in.BitsPerPixel = static_cast<uint8_t>(bits);
    in.SamplePerPixel = static_cast<uint8_t>(bits / 8);
    in.x = in.y = 0;
    in.Pixel = static_cast<uint32_t>(w);
    in.Line = static_cast<uint32_t>(h);
    in.BytesPerLine = static_cast<uint32_t>(w * (bits / 8));
    // A header without a positive resolution leaves the caller's value in place.
    if (xr > 0) in.XRes = static_cast<uint16_t>(xr);
    if (yr > 0) in.YRes = static_cast<uint16_t>(yr);
    inSeq = bits == 8 ? kSeqGray : kSeqRGB;
  } else {
    const int mode = in.ScanMode & 0x7F;
    if ((mode & 7) == PVSCANMODE_LINEART || (in.BitsPerPixel != 8 && in.BitsPerPixel != 24 && in.BitsPerPixel != 32)) {
      LOG(0x80000001, "Error!!Unsupport: ScanMode=%d", in.ScanMode);
      return finish(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_IMAGE, pStatus);
    }
    // The product is formed in 64 bits, as 200,000,000 pixels of 24 bits would already wrap in 32.
    // The stride may exceed the packed length but never fall below it; rawPassThrough relies on
    // this.
    if (in.Pixel < 1 || in.Line < 1 || in.BytesPerLine < (uint64_t(in.Pixel) * in.BitsPerPixel + 7) / 8) {
      LOG(0x80000001, "Error!!Bad value: ulSrcJFIFSize=%u", static_cast<unsigned>(ulSrcJFIFSize));
      return finish(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
    }
    inSeq = in.BitsPerPixel == 8 ? kSeqGray : seqOfMode(mode);
    // Three-byte pixels have no filler byte, so a four-byte order named in ScanMode does not apply
    // to them.
    if (in.BitsPerPixel == 24) inSeq = kSeqRGB;
  }
  const long inBits = in.BitsPerPixel;
  const OutputFormat f = outputFormat(pNi, inBits, inSeq);
  // Only JPEG output needs the length pointer, since its size cannot be worked out from the
  // geometry. Raw output accepts null.
  if (f.jpeg && !pulDesJFIFSize) {
    LOG(0x80000001, "Error!!Bad pointer: pulDesJFIFSize=%p", static_cast<void *>(pulDesJFIFSize));
    return finish(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  }
  const bool fixed = (pNi->AutoCrop & FIXEDSIZECROP) != 0;
  int64_t msg = 0;
  // The stream can go out untouched only if no fixed size is wanted, both sides are JPEG and the
  // caller permits it. The requested JPEG quality has no effect on this route.
  if (!fixed && inJpeg && f.jpeg && lDoDirectJpegOutput) {
    // The stream unchanged.
    if (!*pDes) {
      *pDes = static_cast<uint8_t *>(AllocateMemory(nullptr, ulSrcJFIFSize + kJFIFSpare, 0));
      if (!*pDes) {
        LOG(0x80000001, "Error!!Low memory. Size=%u", static_cast<unsigned>(ulSrcJFIFSize + kJFIFSpare));
        return finish(PVMSG_LOW_MEMORY, PVSTATUS_LOW_MEMORY, pStatus);
      }
    }
    // When output and source are the same buffer the stream is already in place.
    if (*pDes != pSrc) memmove(*pDes, pSrc, ulSrcJFIFSize);
    *pulDesJFIFSize = ulSrcJFIFSize;
    pNi->OutImage.OutMode = static_cast<uint16_t>(pNi->OutImage.OutMode | JPEGACCESS);
    pNi->OutImage.ImageWidth = static_cast<int32_t>(in.Pixel);
    pNi->OutImage.ImageHeight = static_cast<int32_t>(in.Line);
  } else if (!fixed && !inJpeg && !f.jpeg) {
    msg = rawPassThrough(pSrc, in.BytesPerLine, in.Pixel, in.Line, inBits, inSeq, f, pDes, &status);
    if (msg != 0) return finish(msg, status, pStatus);
    pNi->OutImage.ImageWidth = static_cast<int32_t>(in.Pixel);
    pNi->OutImage.ImageHeight = static_cast<int32_t>(in.Line);
    if (pulDesJFIFSize) *pulDesJFIFSize = 0;
  } else {
    // What remains needs an engine: a fixed-size crop, a change between JPEG and raw, or JPEG to
    // JPEG without direct output.
    int64_t pad[3];
    padValues(pNi, inBits, pad);
    int64_t W = 0, H = 0, bpl = 0;
    // A fixed-size crop passes the wanted size in, for example 1000 pixels of 24 bits with a line
    // length of 3000. Otherwise the three values start at 0, and the size is read back after the
    // call.
    if (fixed) {
      W = pNi->OutImage.ImageWidth;
      H = pNi->OutImage.ImageHeight;
      bpl = (W * f.bits + 7) / 8;
    }
    uint64_t size = 0;
    msg = JPGKZJpegCrop(1, 0, fixed, inJpeg, pSrc, ulSrcJFIFSize, inBits, inSeq, in.Pixel, in.Line,
                        inJpeg ? long(in.Pixel) * (inBits / 8) : long(in.BytesPerLine), in.XRes, in.YRes, f.jpeg,
                        f.quality, pDes, &size, f.seq, pad, &W, &H, &bpl, &status);
    if (msg != 0) {
      LOG(0x80000001, "Error!! Out=%d, Status=%d", static_cast<int>(msg), static_cast<int>(status));
      return finish(msg, status, pStatus);
    }
    pNi->OutImage.ImageWidth = static_cast<int32_t>(W);
    pNi->OutImage.ImageHeight = static_cast<int32_t>(H);
    if (f.jpeg) {
      pNi->OutImage.OutMode = static_cast<uint16_t>(pNi->OutImage.OutMode | JPEGACCESS);
      *pulDesJFIFSize = size;
    } else if (pulDesJFIFSize) {
      *pulDesJFIFSize = 0;
    }
  }
  // Reached only on success; the error exits leave pInfo untouched.
  clearInfo(pInfo);
  LOG(0x80000002, "Out: *pDes=%p", static_cast<void *>(*pDes));
  return finish(0, status, pStatus);
}

namespace {

// The descriptor's InImage rewritten to describe the slot's image.
void describeSlot(NIDATA *ni, const JPGCrop &c) {
  auto &in = ni->InImage;
  // 3 channels of 8 bits give 24 bits per pixel, 4 channels give 32.
  in.BitsPerPixel = static_cast<uint8_t>(c.nChannels * c.nDepth);
  in.SamplePerPixel = static_cast<uint8_t>(c.nChannels);
  const uint8_t mode = c.nChannels == 1          ? PVSCANMODE_GRAY
                       : c.nChannelSeq == kSeqRGBX ? PVSCANMODE_RGBX
                       : c.nChannelSeq == kSeqXRGB ? PVSCANMODE_XRGB
                                                   : PVSCANMODE_RGB;
  in.ScanMode = static_cast<uint8_t>(mode | (c.nIsJpeg ? PVSCANMODE_JPEG : 0));
  in.x = in.y = 0;
  in.Pixel = static_cast<uint32_t>(c.nImageWidth);
  // The height of the whole slot image, not of a single node.
  in.Line = static_cast<uint32_t>(c.nImageHeight);
  in.BytesPerLine = static_cast<uint32_t>(c.nImageWidthStep);
  in.XRes = static_cast<uint16_t>(c.nResolutionX);
  in.YRes = static_cast<uint16_t>(c.nResolutionY);
}

// Fixed-size crop of a JPEG slot of several nodes: decoded into one raw
// image, cropped in one call. Returns false when the route does not apply
// or fails (strip-wise output follows).
bool wholeJpegPage(JPGCrop &c, uint8_t **pDes, uint64_t *pulDesJFIFSize, int64_t *plDesStripHeight, NIDATA *ni,
                   void *pInfo, int64_t *msg, int64_t *status) {
  // Decoded lines are packed, so this can differ from the slot's nImageWidthStep.
  const uint64_t line = uint64_t(c.nChannels) * uint64_t(c.nImageWidth);
  const uint64_t size = line * uint64_t(c.nImageHeight);
  // One block for the complete page: 2480 pixels by 32768 lines in 3 channels is 243,793,920
  // bytes. If it cannot be had, the caller goes on with strip-wise output instead of failing.
  uint8_t *image = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, size, 0));
  LOG(0x80000006, "AllocateMemory. pSrcImageMem=%p, Size=%u.", static_cast<void *>(image), static_cast<unsigned>(size));
  if (!image) {
    LOG(0x80000001, "Don't support single cropping and deskewing.");
    return false;
  }
  uint64_t at = 0;
  bool ok = true;
  for (const JPGCropImage *n = c.pFirst; n && ok; n = n->pNextImage) {
    // A fresh zeroed descriptor per node, so nothing reported for one node carries over to the
    // next and no crop setting reaches the decoder.
    NIDATA d;
    memset(&d, 0, sizeof d);
    d.OutImage.OutMode = c.nChannels == 1 ? PVSCANMODE_GRAY : PVSCANMODE_RGB;
    uint8_t *out = image + at;
    uint64_t jsize = n->nImageSize;
    int64_t st = 0;
    // Each node must decode to the width, height and line length the slot records, because the
    // next node's offset is computed from those values. Any mismatch gives up this route.
    ok = JpegDecoder(n->pMemory, &out, &d, &jsize, &st) == 0 && d.InImage.Line == uint32_t(n->nNodeHeight) &&
         d.InImage.Pixel == uint32_t(c.nImageWidth) && uint64_t(d.InImage.BytesPerLine) == line;
    // With 7440 bytes per line, a node of 512 lines puts the next one 3,809,280 bytes further on.
    at += line * uint64_t(n->nNodeHeight);
  }
  if (!ok) {
    LOG(0x80000001, "Jpeg failed! Don't support single cropping and deskewing.");
    FreeMemoryInternal(image);
    return false;
  }
  // The crop runs on a copy, so that after a failure the strip-wise route still finds the caller's
  // original settings in ni.
  NIDATA d = *ni;
  describeSlot(&d, c);
  // The pixels are raw by now. With the JPEG bit left set, jpgPVJpegCrop would try to parse them
  // as a stream.
  d.InImage.ScanMode &= static_cast<uint8_t>(~PVSCANMODE_JPEG);
  d.InImage.BytesPerLine = static_cast<uint32_t>(line);
  *msg = jpgPVJpegCrop(1, 0, 0, image, 0, nullptr, 0, 0, pDes, pulDesJFIFSize, &d, pInfo, status);
  // The decoded page is only an intermediate and is released on both outcomes.
  FreeMemoryInternal(image);
  if (*msg != 0) {
    LOG(0x80000001, "Don't support single cropping and deskewing.");
    return false;
  }
  *ni = d;
  *plDesStripHeight = d.OutImage.ImageHeight;
  return true;
}

// A slot of one node on its first call: cropped in one call.
bool singleNode(JPGCrop &c, uint8_t **pDes, uint64_t *pulDesJFIFSize, int64_t *plDesStripHeight, NIDATA *ni,
                void *pInfo, int64_t *msg, int64_t *status) {
  // A copy for the same reason as in wholeJpegPage: a failed attempt must leave ni as it was for
  // the strip-wise route.
  NIDATA d = *ni;
  describeSlot(&d, c);
  const JPGCropImage *n = c.pFirst;
  *msg = jpgPVJpegCrop(1, 0, c.nDoDirectJpegOut, n->pMemory, c.nIsJpeg ? n->nImageSize : 0, nullptr, 0, 0, pDes,
                       pulDesJFIFSize, &d, pInfo, status);
  if (*msg != 0) {
    LOG(0x80000001, "Don't support long page cropping on single strip.");
    return false;
  }
  *ni = d;
  *plDesStripHeight = d.OutImage.ImageHeight;
  return true;
}

// Hands out the node holding the next line unchanged (JPEG) or copied in
// the wanted channel order (raw).
int64_t handOutNode(JPGCrop &c, const OutputFormat &f, uint8_t **pDes, uint64_t *pulDesJFIFSize,
                    int64_t *plDesStripHeight, int64_t *status) {
  // On the first call the crop range is set to the full image, as this route neither crops nor
  // scales.
  if (c.nNowPosOfImage == 0 && c.nNowPosOfPage == 0) {
    c.nRangeTop = c.nRangeLeft = 0;
    c.nRangeRight = c.nDesWidth = c.nImageWidth;
    c.nRangeBottom = c.nDesHeight = c.nImageHeight;
  }
  long start = 0;
  const JPGCropImage *n = c.pFirst;
  // Finds the node that contains the current line, with start as its first line. For nodes of 512,
  // 512 and 300 lines and position 512, the first is skipped (512 >= 512) and the second is handed
  // out with start 512.
  while (n && c.nNowPosOfImage >= start + n->nNodeHeight) {
    start += n->nNodeHeight;
    n = n->pNextImage;
  }
  // The walk runs out of nodes when the position lies behind the last one, for instance on another
  // call after the final strip.
  if (!n || !n->pMemory) {
    LOG(0x80000001, "Error!! Out=%d, Status=%d", PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE);
    *status = PVSTATUS_BAD_VALUE;
    return PVMSG_BAD_PARAMETER;
  }
  if (c.nIsJpeg) {
    if (!*pDes) {
      *pDes = static_cast<uint8_t *>(AllocateMemory(nullptr, n->nImageSize + kJFIFSpare + kOutputMargin, 0));
      if (!*pDes) {
        LOG(0x80000001, "Error!!Low memory!! Size=%u", static_cast<unsigned>(n->nImageSize + kJFIFSpare));
        *status = PVSTATUS_LOW_MEMORY;
        return PVMSG_LOW_MEMORY;
      }
    } else if (n->nImageSize > jpgCropCallerCapacity(n->nNodeHeight, int64_t(c.nChannels) * c.nImageWidth, 1)) {
      *status = PVSTATUS_ILLEGAL_BUFFER;
      // The position has not moved yet, so the same node is still next when the call is repeated
      // with another buffer.
      return PVMSG_ILLEGAL_BUFFER;
    }
    memcpy(*pDes, n->pMemory, n->nImageSize);
    *pulDesJFIFSize = n->nImageSize;
  } else {
    // Channels serve directly as bytes per pixel, one byte per sample.
    const long inBpp = c.nChannels;
    const uint64_t outLine = uint64_t((int64_t(c.nImageWidth) * f.bits + 7) / 8);
    if (!*pDes) {
      *pDes = static_cast<uint8_t *>(AllocateMemory(nullptr, outLine * uint64_t(n->nNodeHeight + 1), 0));
      if (!*pDes) {
        LOG(0x80000001, "Error!!Low memory!! Size=%u", static_cast<unsigned>(outLine * uint64_t(n->nNodeHeight)));
        *status = PVSTATUS_LOW_MEMORY;
        return PVMSG_LOW_MEMORY;
      }
    }
    for (long y = 0; y < n->nNodeHeight; ++y) {
      // Source lines are nImageWidthStep apart while output lines are packed, so the node is
      // copied line by line.
      const uint8_t *in = n->pMemory + uint64_t(y) * uint64_t(c.nImageWidthStep);
      uint8_t *out = *pDes + uint64_t(y) * outLine;
      if (inBpp == 1 || (inBpp * 8 == f.bits && c.nChannelSeq == f.seq))
        memcpy(out, in, outLine);
      else
        jpgCropConvertPixels(in, inBpp, c.nChannelSeq, out, f.seq, c.nImageWidth);
    }
    if (pulDesJFIFSize) *pulDesJFIFSize = 0;
  }
  *plDesStripHeight = n->nNodeHeight;
  // A node is always consumed whole. Page and image positions stay equal because output lines
  // match input lines one to one.
  c.nNowPosOfImage = static_cast<int32_t>(start + n->nNodeHeight);
  c.nNowPosOfPage = c.nNowPosOfImage;
  if (c.nNowPosOfImage < c.nImageHeight) {
    *status = PVSTATUS_MORE_STRIPS;
  } else {
    *status = 0;
    // Both positions end exactly at the image height, even if the node heights add up to more.
    c.nNowPosOfImage = c.nNowPosOfPage = c.nImageHeight;
  }
  return 0;
}

}  // namespace

// Each call produces one strip and keeps its progress in the slot's nNowPosOfImage and
// nNowPosOfPage, so calls for one image id depend on each other. The first call may deliver the
// whole page at once; otherwise strips follow while the status is PVSTATUS_MORE_STRIPS.
int64_t jpgPVJpegCropStrip(long lDoSetLongPage, long lIsContScan, const uint8_t *pSrcRequest,
                           uint64_t ulSrcRequestJFIFSize, long lSrcRequestLines, uint8_t **pDes,
                           uint64_t *pulDesJFIFSize, int64_t *plDesStripHeight, NIDATA *pNi, void *pInfo,
                           int64_t *pStatus) {
  LOG(0x80000002, "In: lDoSetLongPage=%ld, lIsContScan=%ld, pDes=%p", lDoSetLongPage, lIsContScan,
      static_cast<void *>(pDes));
  (void)pSrcRequest, (void)ulSrcRequestJFIFSize, (void)lSrcRequestLines;
  if (!pNi) {
    LOG(0x80000001, "Error!!Bad value: pNi=%p", static_cast<void *>(pNi));
    return finish(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  }
  const uint8_t id = pNi->PVJPGImageId;
  JPGCrop *slot = jpgPVSlot(id);
  if (!slot) {
    LOG(0x80000001, "Error!!Illegal image Id: byId=%d", id);
    return finish(PVMSG_FAILED, PVSTATUS_WRONG_SEQUENCE, pStatus);
  }
  if (!pDes || !plDesStripHeight) {
    LOG(0x80000001, "Error!!Illegal input buffer: nImageStripNum=%d, pDes=%p", slot->nImageStripNum,
        static_cast<void *>(pDes));
    return finish(PVMSG_ILLEGAL_BUFFER, PVSTATUS_ILLEGAL_BUFFER, pStatus);
  }
  JPGCrop &c = *slot;
  // A slot that holds no image data yet has nothing to crop.
  if (!c.pFirst || !c.pFirst->pMemory) {
    LOG(0x80000001, "Error!! Out=%d, Status=%d", PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE);
    return finish(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE, pStatus);
  }
  *plDesStripHeight = 0;
  const bool fixed = (pNi->AutoCrop & FIXEDSIZECROP) != 0;
  // Avoids a division by zero. A slot without a resolution counts as 1 line per inch, so any page
  // of 42 lines or more goes strip by strip.
  const double yres = c.nResolutionY > 0 ? c.nResolutionY : 1;
  // A wanted height of 42 inches or more is served strip by strip.
  const bool tallTarget = fixed && double(pNi->OutImage.ImageHeight) / yres >= kSingleBufferInches;
  int64_t msg = 0, status = 0;
  // Only an untouched slot may be delivered in one piece; once a strip has gone out, restarting
  // would repeat lines.
  if (!tallTarget && c.nNowPosOfImage == 0 && c.nNowPosOfPage == 0) {
    bool done = false;
    // Several JPEG nodes are joined first, and only for a fixed-size crop of at most 32768 lines.
    // A single node qualifies in any format if the source is shorter than 42 inches. Everything
    // else, and a failed attempt, continues below.
    if (fixed && c.nIsJpeg && c.nImageStripNum > 1 && c.nImageHeight <= kWholePageLines)
      done = wholeJpegPage(c, pDes, pulDesJFIFSize, plDesStripHeight, pNi, pInfo, &msg, &status);
    else if (c.nImageStripNum == 1 && double(c.nImageHeight) / yres < kSingleBufferInches)
      done = singleNode(c, pDes, pulDesJFIFSize, plDesStripHeight, pNi, pInfo, &msg, &status);
    if (done) {
      // Marks the slot as finished, so a further call does not deliver the page again through the
      // one-piece routes.
      c.nNowPosOfImage = c.nImageHeight;
      c.nNowPosOfPage = pNi->OutImage.ImageHeight;
      return finish(0, 0, pStatus);
    }
  }
  // Needed even after a one-piece attempt, because that attempt described the slot only in its own
  // copy.
  describeSlot(pNi, c);
  const OutputFormat f = outputFormat(pNi, 8L * c.nChannels, c.nChannelSeq);
  if (f.jpeg && !pulDesJFIFSize) {
    LOG(0x80000001, "Error!!Bad value: pulDesJFIFSize=%p", static_cast<void *>(pulDesJFIFSize));
    return finish(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER, pStatus);
  }
  // Nodes go out without an engine in two cases only: raw to raw, and JPEG to JPEG with direct
  // output allowed, both without a fixed size.
  const bool engine = fixed || (c.nIsJpeg != 0) != f.jpeg || (c.nIsJpeg && !c.nDoDirectJpegOut);
  if (engine) {
    int64_t pad[3];
    padValues(pNi, 8L * c.nChannels, pad);
    int64_t W = fixed ? pNi->OutImage.ImageWidth : 0, H = fixed ? pNi->OutImage.ImageHeight : 0;
    int64_t bpl = fixed ? (W * f.bits + 7) / 8 : 0;
    uint64_t size = 0;
    // JPEG strips are given a line limit of kCropNodeMaxLines; raw output passes 0 instead.
    msg = JPGKZJpegCropStrip(1, 0, fixed, c.nIsJpeg, &c, f.jpeg, f.jpeg ? kCropNodeMaxLines : 0, f.quality, pDes,
                             &size, f.seq, pad, plDesStripHeight, &W, &H, &bpl, &status);
    if (msg != 0) {
      LOG(0x80000001, "Error!! Out=%d, Status=%d", static_cast<int>(msg), static_cast<int>(status));
      return finish(msg, status, pStatus);
    }
    // These are the dimensions of the page; the lines in this strip are reported separately
    // through plDesStripHeight.
    pNi->OutImage.ImageWidth = static_cast<int32_t>(W);
    pNi->OutImage.ImageHeight = static_cast<int32_t>(H);
    if (f.jpeg) *pulDesJFIFSize = size;
    else if (pulDesJFIFSize) *pulDesJFIFSize = 0;
  } else {
    msg = handOutNode(c, f, pDes, pulDesJFIFSize, plDesStripHeight, &status);
    if (msg != 0) return finish(msg, status, pStatus);
    // The full image size again, repeated with every strip, not the height of the node just handed
    // out.
    pNi->OutImage.ImageWidth = c.nImageWidth;
    pNi->OutImage.ImageHeight = c.nImageHeight;
  }
  if (f.jpeg) pNi->OutImage.OutMode = static_cast<uint16_t>(pNi->OutImage.OutMode | JPEGACCESS);
  // pInfo is cleared only with the final strip; while more strips are due it stays as it is.
  if (status == 0) clearInfo(pInfo);
  LOG(0x80000002, "Out: *plDesStripHeight=%d", static_cast<int>(*plDesStripHeight));
  return finish(0, status, pStatus);
}

}  // namespace pictova
