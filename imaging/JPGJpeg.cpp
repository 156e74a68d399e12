// Codec slots and dispatch.
#include "JPGJpeg.h"

#include <string.h>

#include <atomic>
#include <mutex>

#include "JPGCommon.h"
#include "JPGJpegLib.h"
#include "JPGMemory.h"

namespace pictova {

namespace {

const char kUnit[] = "./JPGJpeg";
#define LOG(level, ...) PV_MDBG(kUnit, (level), __VA_ARGS__)

// Starts at 1, and in this file only jpgDoRunLibJPEG writes it, from 1 to 0. It is atomic because
// it is read and switched without g_jpgLibLock.
std::atomic<int> g_doLibJPEG{1};
// False until the first reset that reaches a slot. jpgLibJPEGResetSlot receives this value and,
// while it is false, only zeroes a slot without destroying or freeing what its fields point to.
std::atomic<bool> g_libraryHasReset{false};
// Taken only through jpgLock and jpgUnlock; the encode, decode and reset functions here do not
// take it themselves.
std::mutex g_jpgLibLock;

// The EXIF functions copy texts between the two records with the field size of one record as the
// limit for both, so a layout change in either must stop the build.
static_assert(sizeof(JPGExifText) == sizeof(EXIFImageInfo), "EXIF text records agree");
static_assert(offsetof(JPGExifText, Artist) == offsetof(EXIFImageInfo, Artist), "EXIF text records agree");

// Counts the bytes before the terminator but stops at max, so a text that fills its whole field
// needs no terminator. With max 8, "ab" gives 2 and eight non-zero bytes give 8.
size_t TextLength(const char *text, size_t max) {
  size_t n = 0;
  while (n < max && text[n]) ++n;
  return n;
}

}  // namespace

// ---- slots ----------------------------------------------------------------------
void jpgReset(uint8_t *pbyImageId, int all) {
  // With neither an id nor all there is nothing to release. A null pointer together with all is
  // valid and still resets every slot.
  if (!pbyImageId && !all) {
    LOG(0x80000006, "In");
    LOG(0x80000006, "Out");
    return;
  }
  // Read before the flag is set below, so the very first reset passes false for each slot it
  // touches and later resets pass true.
  bool hasReset = g_libraryHasReset.load();
  if (all) {
    LOG(0x80000001, "LIBJPEG_VERSION=%d", 62);
    for (int i = 1; i <= kMaxImageId; ++i) jpgLibJPEGResetSlot(i, hasReset);
    g_libraryHasReset = true;
    int every = -1;
    PVJPGResetJpeg(&every);
  } else {
    // Widened to int because PVJPGResetJpeg takes the address of an int. The caller's byte is
    // cleared separately at the end, whatever that call does to this copy.
    int id = *pbyImageId;
    // Id 0 means that no coder is held. Both codecs use the same id numbers, so the adapter's slot
    // and the own codec's context are given up together.
    if (id >= 1 && id <= kMaxImageId) {
      jpgLibJPEGResetSlot(id, hasReset);
      g_libraryHasReset = true;
      PVJPGResetJpeg(&id);
    }
  }
  if (pbyImageId) *pbyImageId = 0;
  LOG(0x80000006, "Out: pbyImageId[0]=%d", 0);
}

// Trades the caller's id for a new one. The id is non-zero afterwards only when the returned Msg
// is 0, since jpgReset clears it first and it is written again only after the range check.
int64_t jpgAssign(uint8_t *pbyImageId, int64_t *pStatus) {
  if (!pbyImageId) {
    LOG(0x80000001, "Error!!MSGOut: %d", JPGMsg_BadArg);
    if (pStatus) *pStatus = PVSTATUS_NULL_POINTER;
    return PVMSG_BAD_PARAMETER;
  }
  LOG(0x80000006, "In: pbyImageId[0]=%d", *pbyImageId);
  // The old id has to go back before the new one overwrites it, otherwise its slot and context
  // would stay occupied with nobody holding the number.
  jpgReset(pbyImageId, 0);
  int id = 0;
  int64_t status = 0;
  int64_t msg = jpgGetPVMessage(jpgAssignImageId(&id), &status);
  // The range check comes before the narrowing to one byte; without it an id of 257 would be
  // stored as 1 and point at another coder's slot.
  if (msg == 0 && id >= 1 && id <= kMaxImageId) {
    *pbyImageId = static_cast<uint8_t>(id);
  } else if (msg == 0) {
    // A success code with an id outside 1 to 64 is turned into a failure, so callers need to test
    // only Msg.
    msg = PVMSG_FAILED, status = PVSTATUS_BAD_VALUE;
  }
  LOG(0x80000006, "Out: pbyImageId[0]=%d", *pbyImageId);
  LOG(0x80000002, "Out: *pStatus=%d", static_cast<int>(status));
  LOG(0x80000002, "MSGOut: %d", static_cast<int>(msg));
  if (pStatus) *pStatus = status;
  return msg;
}

// Only flag 0 takes the mutex; with another value both functions do nothing, so a pair of calls
// must pass the same flag. The mutex is not recursive: a thread that holds it must not call
// jpgLock(0) again.
void jpgLock(int flag) {
  if (flag == 0) g_jpgLibLock.lock();
}
void jpgUnlock(int flag) {
  if (flag == 0) g_jpgLibLock.unlock();
}

// With turnOff 0 this is a plain query. The compare and exchange lets exactly one caller change 1
// to 0, so the warning is logged once even when several threads report a failure together.
int jpgDoRunLibJPEG(int turnOff) {
  if (turnOff) {
    int expected = 1;
    if (g_doLibJPEG.compare_exchange_strong(expected, 0)) {
      LOG(0x80000001, "Warning!!LibJPEG throws exception.");
      return 0;
    }
  }
  return g_doLibJPEG.load();
}

int jpgDoRunIntelJpeg() { return 0; }

void jpgEncoderRun() {}
void jpgEncoderStop() {}
void jpgDecoderRun() {}
void jpgDecoderStop() {}
void jpgCropRun() {}
void jpgCropStop() {}

// Callers continue while Msg is 0 and treat Status as extra detail. *pStatus is written on success
// too, so in a chain of calls sharing one status variable the last call's value is what remains.
int64_t jpgGetPVMessage(int64_t code, int64_t *pStatus) {
  int64_t msg, status;
  switch (code) {
    case JPGMsg_Ok: msg = 0, status = 0; break;
    case JPGMsg_BadArg: msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE; break;
    case JPGMsg_CodecFailure: msg = PVMSG_CODEC_EXCEPTION, status = PVSTATUS_WRONG_SEQUENCE; break;
    case JPGMsg_Unsupported: msg = PVMSG_UNSUPPORTED, status = PVSTATUS_BAD_VALUE; break;
    case JPGMsg_NoContext: msg = PVMSG_DAMAGED, status = PVSTATUS_WRONG_SEQUENCE; break;
    case JPGMsg_NoMemory: msg = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY; break;
    case JPGMsg_NullPointer: msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_NULL_POINTER; break;
    // Msg 0 with a negative Status is a warning: the callers carry on with the image and still
    // report the Status.
    case JPGMsg_DamagedECS: msg = 0, status = PVSTATUS_BAD_VALUE; break;
    case JPGMsg_DamagedData: msg = PVMSG_DAMAGED, status = PVSTATUS_BAD_VALUE; break;
    default:
      // Codes not listed above are sorted by sign alone: negative ones become a general failure,
      // the others count as success.
      if (code < 0) msg = PVMSG_FAILED, status = PVSTATUS_BAD_VALUE;
      else msg = 0, status = 0;
      break;
  }
  if (pStatus) *pStatus = status;
  return msg;
}

// ---- own codec ---------------------------------------------------------------------
int64_t jpgEncoder(const uint8_t *pImage, uint8_t **ppJFIF, long lCompactMode, long quality, long lBitsPerPixel,
                   long lChannelSeq, long lWidth, long lHeight, long lBytesPerLine, long lXResolution,
                   long lYResolution, uint64_t *pulJFIFSize, int64_t *pStatus) {
  LOG(0x80000002, "In: pImage=%p, ppJFIF=%p, lCompactMode=%ld, quality=%ld, lBitsPerPixel=%ld, lChannelSeq=%ld",
      static_cast<const void *>(pImage), static_cast<void *>(ppJFIF), lCompactMode, quality, lBitsPerPixel,
      lChannelSeq);
  LOG(0x80000002, "In: lWidth=%ld, lHeight=%ld, lBytesPerLine=%ld, lXResolution=%ld, lYResolution=%ld", lWidth,
      lHeight, lBytesPerLine, lXResolution, lYResolution);
  // One quality argument carries two settings, the sampling and the quality value proper. An
  // invalid sampling is noticed further down, after the pointer and size checks.
  long sampling = jpgQualitySampling(quality);
  long q = jpgQualityValue(quality);
  int64_t msg = 0, status = 0;
  // Common exit that logs the results, stores Status when the caller wants it and hands Msg back.
  auto out = [&](int64_t m, int64_t s) {
    if (pulJFIFSize) LOG(0x80000002, "Out: *pulJFIFSize=%ld", static_cast<long>(*pulJFIFSize));
    LOG(0x80000002, "Out: *pStatus=%d", static_cast<int>(s));
    LOG(0x80000002, "MSGOut: %d", static_cast<int>(m));
    if (pStatus) *pStatus = s;
    return m;
  };
  // Cleared before the checks, so that a refused call does not leave an old size behind.
  if (pulJFIFSize) *pulJFIFSize = 0;
  if (lChannelSeq < 0 || lChannelSeq > kMaxChannelSeq) return out(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE);
  if (!pulJFIFSize) {
    LOG(0x80000001, "Error!!Bad value");
    return PVMSG_BAD_PARAMETER;
  }
  if (!pImage || !ppJFIF) {
    LOG(0x80000001, "Error!!Bad value: pImage=%p, pJFIF=%p", static_cast<const void *>(pImage),
        static_cast<void *>(ppJFIF));
    return out(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER);
  }
  // A source line must hold all its pixels: 100 pixels at 24 bits need 24 * 100 / 8 = 300 bytes,
  // and a smaller lBytesPerLine would make the encoder read past the last line. Larger values
  // allow padded lines.
  if (lWidth <= 0 || lHeight <= 0 || lBytesPerLine < lBitsPerPixel * lWidth / 8) {
    LOG(0x80000001, "Error!!Bad value: lWidth=%ld, lHeight=%ld, lBytesPerLine=%ld", lWidth, lHeight, lBytesPerLine);
    return out(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE);
  }
  if (sampling == kSamplingInvalid) {
    LOG(0x80000001, "Error!!Bad value: lPVJpgSampling=%ld, lPVQuality=%ld", sampling, q);
    return out(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE);
  }
  if (lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) {
    LOG(0x80000001, "Error!!Bad value: lBitsPerPixel=%ld", lBitsPerPixel);
    return out(PVMSG_UNSUPPORTED, PVSTATUS_UNSUPPORTED_VALUE);
  }
  // The context lives only for this call. Every path from here on runs through PVJPGResetJpeg
  // below, so no early return may be added in between.
  int id = 0;
  uint64_t size = 0;
  msg = jpgGetPVMessage(PVJPGJpegEncoder(&id, lCompactMode ? 1 : 0, sampling, q, lBitsPerPixel, lChannelSeq, lWidth,
                                         lHeight, lXResolution, lYResolution),
                        &status);
  if (msg == 0) msg = jpgGetPVMessage(PVJPGWriteImage(&id, pImage, lBytesPerLine, &size), &status);
  // An encode that reports success but no bytes is made a failure, so an empty stream is not
  // handed out.
  if (msg == 0 && size == 0) msg = PVMSG_FAILED, status = PVSTATUS_BAD_VALUE;
  if (msg == 0) {
    if (*ppJFIF) {
      msg = jpgGetPVMessage(PVJPGReadJFIF(&id, *ppJFIF, size), &status);
    } else {
      uint8_t *buffer = static_cast<uint8_t *>(AllocateMemory(nullptr, size + kJFIFSpare, 0));
      if (!buffer) {
        LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d", PVMSG_LOW_MEMORY, static_cast<int>(size + kJFIFSpare));
        msg = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY;
      } else {
        msg = jpgGetPVMessage(PVJPGReadJFIF(&id, buffer, size + kJFIFSpare), &status);
        // *ppJFIF is set only after the stream was read into the buffer; on failure the buffer is
        // freed and the caller's pointer stays null.
        if (msg != 0) FreeMemoryPublic(buffer);
        else *ppJFIF = buffer;
      }
    }
  }
  *pulJFIFSize = msg == 0 ? size : 0;
  PVJPGResetJpeg(&id);
  return out(msg, status);
}

// A strip decode starts with lPosY 0, which parses the data and sets up the context; later calls
// pass the returned id with rising lPosY. Size, depth and line length are reported on each call
// that gets past the argument checks. The context ends with the last strip or on a failure.
int64_t jpgDecoder(uint8_t *pbyImageId, const uint8_t *pJFIF, uint8_t **ppImage, uint64_t ulJFIFSize, long lPosY,
                   long lStripLines, long lRGBChannelSeq, int64_t *plBitsPerPixel, int64_t *plWidth,
                   int64_t *plHeight, int64_t *plBytesPerLine, int64_t *plXResolution, int64_t *plYResolution,
                   int64_t *pStatus) {
  LOG(0x80000002, "In: pbyImageId=%p, pJFIF=%p, ppImage=%p, ulJFIFSize=%lu, lPosY=%ld, lStripLines=%ld",
      static_cast<void *>(pbyImageId), static_cast<const void *>(pJFIF), static_cast<void *>(ppImage),
      static_cast<unsigned long>(ulJFIFSize), lPosY, lStripLines);
  int64_t msg = 0, status = 0;
  auto out = [&](int64_t m, int64_t s) {
    LOG(0x80000002, "Out: *pStatus=%d", static_cast<int>(s));
    LOG(0x80000002, "MSGOut: %d", static_cast<int>(m));
    if (pStatus) *pStatus = s;
    return m;
  };
  if (!pbyImageId) return out(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER);
  int id = *pbyImageId;
  if (!pJFIF || !ppImage || !plBitsPerPixel || !plWidth || !plHeight || !plBytesPerLine) {
    LOG(0x80000001, "Error!!ID=%d, Bad value: pJFIF=%p, pImage=%p", id, static_cast<const void *>(pJFIF),
        static_cast<void *>(ppImage));
    return out(PVMSG_BAD_PARAMETER, PVSTATUS_NULL_POINTER);
  }
  if (lStripLines < 0 || lPosY < 0 || ulJFIFSize == 0) {
    LOG(0x80000001, "Error!!ID=%d, Bad value: ulJFIFSize=%d, lPosY=%d", id, static_cast<int>(ulJFIFSize),
        static_cast<int>(lPosY));
    LOG(0x80000001, "Error!!ID=%d, Bad value: lStripLines=%d", id, static_cast<int>(lStripLines));
    return out(PVMSG_BAD_PARAMETER, PVSTATUS_BAD_VALUE);
  }
  int64_t bits = 0, width = 0, height = 0, xres = 0, yres = 0, outBits = 0, bpl = 0;
  // Only the first strip parses the JFIF. Later strips take the header values from the context
  // under id, and the JFIF arguments are merely checked.
  if (lPosY == 0) {
    msg = jpgGetPVMessage(PVJPGWriteJFIF(&id, pJFIF, ulJFIFSize, 0, &bits, &width, &height, &xres, &yres, nullptr,
                                         nullptr, nullptr, nullptr, nullptr),
                          &status);
  } else {
    msg = jpgGetPVMessage(
        PVJPGGetJFIFInfo(&id, &bits, &width, &height, &xres, &yres, nullptr, nullptr, nullptr, nullptr, nullptr),
        &status);
  }
  long seq = kSeqGray;
  bool allocated = false;
  if (msg == 0) {
    // Any depth other than 24 or 32 is handled as gray and keeps its own value, which the check
    // below then accepts only if it is 8.
    if (bits != 24 && bits != 32) {
      seq = kSeqGray;
      outBits = bits;
    } else {
      switch (lRGBChannelSeq) {
        case kSeqRGBX: seq = kSeqRGBX, outBits = 32; break;
        case kSeqBGRX: seq = kSeqBGRX, outBits = 32; break;
        case kSeqXRGB: seq = kSeqXRGB, outBits = 32; break;
        case kSeqBGR: seq = kSeqBGR, outBits = 24; break;
        // Every other order, gray included, yields RGB for a colour image.
        default: seq = kSeqRGB, outBits = 24; break;
      }
    }
    // Lines are packed without padding: 101 pixels at 24 bits give (2424 + 7) / 8 = 303 bytes.
    bpl = (outBits * width + 7) / 8;
    if ((outBits != 8 && outBits != 24 && outBits != 32) || width < 1 || width > 0xFFFF || height < 1 ||
        height > 0xFFFF) {
      LOG(0x80000001, "Error!!ID=%d, Wrong Jpeg calling sequence.", id);
      msg = PVMSG_DAMAGED, status = PVSTATUS_WRONG_SEQUENCE;
    }
  }
  // A position at or below the bottom of the image decodes nothing and is no error; the header
  // values are still returned.
  if (msg == 0 && lPosY < height) {
    int64_t lines = height;
    if (lStripLines != 0 && lStripLines < height) {
      lines = lStripLines;
      // A strip that ends above the bottom must be a multiple of 16 lines. For a height of 100, 32
      // lines from 0 pass and 40 are refused, while 10 lines from 96 pass because they reach the
      // end and are cut to 4 below.
      if (lines % 16 != 0 && lPosY + lines < height) msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
    } else if (lPosY != 0) {
      // Zero lines, or at least the full height, ask for the whole image, which is possible only
      // from the top.
      msg = PVMSG_BAD_PARAMETER, status = PVSTATUS_BAD_VALUE;
    }
    if (msg != 0) {
      LOG(0x80000001, "Error!!ID=%d, Wrong Jpeg decoding lines: lPosY=%d, lStripLines=%d", id,
          static_cast<int>(lPosY), static_cast<int>(lStripLines));
    }
    if (lines > height - lPosY) lines = height - lPosY;
    if (msg == 0 && !*ppImage) {
      uint64_t size = uint64_t(bpl) * uint64_t(lines);
      *ppImage = static_cast<uint8_t *>(AllocateMemory(nullptr, size, 0));
      if (!*ppImage) {
        LOG(0x80000001, "Error!!ID=%d, MSGOut: %d, Allocate size: %d", id, PVMSG_LOW_MEMORY, static_cast<int>(size));
        msg = PVMSG_LOW_MEMORY, status = PVSTATUS_LOW_MEMORY;
      } else {
        allocated = true;
      }
    }
    if (msg == 0) {
      msg = jpgGetPVMessage(PVJPGJpegDecoderStrip(&id, *ppImage, static_cast<long>(outBits), seq, lPosY,
                                                  static_cast<long>(lines), static_cast<long>(bpl)),
                            &status);
    }
    // Once the last line is out the context has no further use and is released without a separate
    // finish call.
    if (msg == 0 && lPosY + lines >= height) PVJPGResetJpeg(&id);
  }
  *plBitsPerPixel = outBits;
  *plWidth = width;
  *plHeight = height;
  *plBytesPerLine = bpl;
  if (plXResolution) *plXResolution = xres;
  if (plYResolution) *plYResolution = yres;
  if (msg != 0) {
    PVJPGResetJpeg(&id);
    // Only a buffer allocated in this call is freed; one supplied by the caller stays the
    // caller's, even after a failure.
    if (allocated) {
      FreeMemoryPublic(*ppImage);
      *ppImage = nullptr;
    }
  }
  *pbyImageId = static_cast<uint8_t>(id >= 0 && id <= kMaxImageId ? id : 0);
  LOG(0x80000002, "Out: *pImage=%p", static_cast<void *>(*ppImage));
  LOG(0x80000002, "Out: *plBitsPerPixel=%d", static_cast<int>(outBits));
  LOG(0x80000002, "Out: *plWidth=%d", static_cast<int>(width));
  LOG(0x80000002, "Out: *plHeight=%d", static_cast<int>(height));
  LOG(0x80000002, "Out: pbyImageId[0]=%d", *pbyImageId);
  return out(msg, status);
}

// Parses the header without a context: the null id means there is nothing to release afterwards.
// Any of the output pointers may be null.
int64_t jpgGetJFIFImageInfo(const uint8_t *pJFIF, uint64_t ulJFIFSize, int64_t *plBitsPerPixel, int64_t *plWidth,
                            int64_t *plHeight, int64_t *plXResolution, int64_t *plYResolution,
                            int64_t *plMCUCount, int64_t *plStripCount, int64_t *plStripMCUCount,
                            int64_t *plMCUWidth, int64_t *plMCUHeight, int64_t *pStatus) {
  int64_t status = 0;
  if (!pJFIF) {
    LOG(0x80000001, "Error!!ID=0, Bad value: pJFIF=%p", static_cast<const void *>(pJFIF));
    if (pStatus) *pStatus = PVSTATUS_NULL_POINTER;
    return PVMSG_BAD_PARAMETER;
  }
  if (ulJFIFSize == 0) {
    LOG(0x80000001, "Error!!ID=0, Bad value: ulJFIFSize=%d", 0);
    if (pStatus) *pStatus = PVSTATUS_BAD_VALUE;
    return PVMSG_BAD_PARAMETER;
  }
  int64_t v[10] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  int64_t msg = jpgGetPVMessage(PVJPGWriteJFIF(nullptr, pJFIF, ulJFIFSize, 1, &v[0], &v[1], &v[2], &v[3], &v[4],
                                               &v[5], &v[6], &v[7], &v[8], &v[9]),
                                &status);
  // Values gathered before a failure are dropped, so the outputs are either all from a good header
  // or all 0.
  if (msg != 0)
    for (int64_t &x : v) x = 0;
  // The order must match the order in which PVJPGWriteJFIF fills v, because the two are paired by
  // index alone.
  int64_t *outs[10] = {plBitsPerPixel, plWidth,        plHeight,        plXResolution, plYResolution,
                       plMCUCount,     plStripCount,   plStripMCUCount, plMCUWidth,    plMCUHeight};
  for (int i = 0; i < 10; ++i)
    if (outs[i]) *outs[i] = v[i];
  LOG(0x80000002, "Out: *plBitsPerPixel=%d", static_cast<int>(v[0]));
  LOG(0x80000002, "Out: *plWidth=%d", static_cast<int>(v[1]));
  LOG(0x80000002, "Out: *plHeight=%d", static_cast<int>(v[2]));
  if (pStatus) *pStatus = status;
  return msg;
}

int64_t jpgWriteEXIFImageInfo(const uint8_t *pJFIFSrc, uint64_t ulJFIFSizeSrc, uint8_t **ppJFIFDst,
                              uint64_t ulDstCapacity, uint64_t *pulJFIFSizeDst, const EXIFImageInfo *pInfo,
                              int64_t *pStatus) {
  int64_t msg = 0, status = 0;
  if (!ppJFIFDst || !pJFIFSrc || !pulJFIFSizeDst || !pInfo) {
    LOG(0x80000001, "Error!!Bad value: pJFIFSrc=%p, pJFIFDst=%p, pulJFIFSizeDst=%p",
        static_cast<const void *>(pJFIFSrc), static_cast<void *>(ppJFIFDst), static_cast<void *>(pulJFIFSizeDst));
    if (pStatus) *pStatus = PVSTATUS_NULL_POINTER;
    return PVMSG_BAD_PARAMETER;
  }
  if (ulJFIFSizeSrc == 0) {
    LOG(0x80000001, "Error!!Bad value.");
    if (pStatus) *pStatus = PVSTATUS_BAD_VALUE;
    return PVMSG_BAD_PARAMETER;
  }
  bool allocated = false;
  if (!*ppJFIFDst) {
    // The capacity argument describes a caller's buffer, so it is replaced when the buffer is
    // allocated here.
    ulDstCapacity = ulJFIFSizeSrc + kJFIFSpare;
    *ppJFIFDst = static_cast<uint8_t *>(AllocateMemory(nullptr, ulDstCapacity, 0));
    if (!*ppJFIFDst) {
      LOG(0x80000001, "Error!!MSGOut: %d, Allocate size: %d", PVMSG_LOW_MEMORY, static_cast<int>(ulDstCapacity));
      if (pStatus) *pStatus = PVSTATUS_LOW_MEMORY;
      return PVMSG_LOW_MEMORY;
    }
    allocated = true;
  }
  // The texts go through a zeroed record, so bytes that follow the terminator in the caller's
  // fields are not passed on to the EXIF writer.
  JPGExifText work;
  memset(&work, 0, sizeof work);
  memcpy(work.Software, pInfo->Software, TextLength(pInfo->Software, sizeof work.Software));
  memcpy(work.Artist, pInfo->Artist, TextLength(pInfo->Artist, sizeof work.Artist));
  uint64_t size = 0;
  msg = jpgGetPVMessage(PVJPGWriteEXIFImageInfo(&work, pJFIFSrc, ulJFIFSizeSrc, *ppJFIFDst, ulDstCapacity, &size),
                        &status);
  if (msg == 0) {
    *pulJFIFSizeDst = size;
  } else if (allocated) {
    FreeMemoryPublic(*ppJFIFDst);
    *ppJFIFDst = nullptr;
  }
  if (pStatus) *pStatus = status;
  return msg;
}

int64_t jpgReadEXIFImageInfo(const uint8_t *pJFIF, uint64_t ulJFIFSize, EXIFImageInfo *pInfo, int64_t *pStatus) {
  if (!pJFIF || !pInfo) {
    LOG(0x80000001, "Error!!Bad pointer.");
    if (pStatus) *pStatus = PVSTATUS_NULL_POINTER;
    return PVMSG_BAD_PARAMETER;
  }
  if (ulJFIFSize == 0) {
    LOG(0x80000001, "Error!!Bad value.");
    if (pStatus) *pStatus = PVSTATUS_BAD_VALUE;
    return PVMSG_BAD_PARAMETER;
  }
  // Read into a local record first, so a failure leaves pInfo as it was. On success only Software
  // and Artist are replaced, each cleared to its full length before the copy.
  JPGExifText work;
  memset(&work, 0, sizeof work);
  int64_t status = 0;
  int64_t msg = jpgGetPVMessage(PVJPGReadEXIFImageInfo(&work, pJFIF, ulJFIFSize), &status);
  if (msg == 0) {
    memset(pInfo->Software, 0, sizeof pInfo->Software);
    memcpy(pInfo->Software, work.Software, TextLength(work.Software, sizeof work.Software));
    memset(pInfo->Artist, 0, sizeof pInfo->Artist);
    memcpy(pInfo->Artist, work.Artist, TextLength(work.Artist, sizeof work.Artist));
  }
  if (pStatus) *pStatus = status;
  return msg;
}

}  // namespace pictova
