// Context layer of the own codec: the table of 64 coding contexts and the
// entry points that open, feed, finish, read out and reset them.
#include <string.h>

#include <mutex>

#include "JPGCommon.h"
#include "JPGMarkers.h"
#include "JPGMemory.h"

namespace pictova {

namespace {

constexpr uint32_t kLogIO = 0x80000003;
constexpr uint32_t kLogErr = 0x80000001;

// Index = image id; index 0 is never assigned.
JPGImage *jpegId[kJPGMaxId + 1];
// The in-use flag is kept apart from the record pointer because an id is claimed before its record
// is stored. In between the flag is 1 and jpegId is null, so context() finds nothing. Both tables
// are touched only under idLock().
int pnJpegId[kJPGMaxId + 1];

// The mutex is not recursive, so code that holds it must not call context(), clearIndex() or
// jpgAssignImageId(), which lock it themselves.
std::mutex &idLock() {
  static std::mutex m;  // exists from first use; no set-up order to get wrong
  return m;
}

// Id 0 stands for "no context" and -1 is the reset-all request of PVJPGResetJpeg, so neither may
// index the tables.
inline bool validId(int id) { return id >= 1 && id <= kJPGMaxId; }

// The lock covers the lookup only. The pointer is used after it is released, so a caller must not
// end an id while another call still works on it.
JPGImage *context(int id) {
  if (!validId(id)) return nullptr;
  std::lock_guard<std::mutex> g(idLock());
  return jpegId[id];
}

// The record must already be out of the table, or never have been in it. The reset works on the
// record and so has to come before jpgFree.
void freeRecord(JPGImage *img) {
  if (!img) return;
  jpgResetJpeg(img);
  jpgFree(img);
}

// Clears one index: frees its record and marks it free.
void clearIndex(int id) {
  JPGImage *img;
  {
    // Pointer and flag are cleared in one hold of the lock, so the index can be claimed again at
    // once. The old record is then reachable through img alone and is freed after the lock is
    // released.
    std::lock_guard<std::mutex> g(idLock());
    img = jpegId[id];
    jpegId[id] = nullptr;
    pnJpegId[id] = 0;
  }
  freeRecord(img);
}

// Ends the caller's context (ids outside 1..64 name no context).
void endContext(int *pnId) {
  // Zeroing the caller's id makes repeated calls harmless: 0 fails validId, so a second call
  // clears nothing.
  if (!pnId) return;
  if (validId(*pnId)) clearIndex(*pnId);
  *pnId = 0;
}

// Logs before ending the context, because endContext sets the id shown in the message to 0.
// Returning rc lets callers write "return fail(...)".
int32_t fail(int *pnId, int32_t rc) {
  PV_MDBG(kJPGLogUnit, kLogErr, "Error!!ID=%d, MSGOut: %d", pnId ? *pnId : 0, rc);
  endContext(pnId);
  return rc;
}

// Installs a record under a new id for the caller.
int32_t install(int *pnId, JPGImage *img) {
  // This ends the context the caller's variable named before and claims a free index. On failure
  // img has not been stored, so the caller of install still owns it and must free it.
  int32_t rc = jpgAssignImageId(pnId);
  if (rc != JPGMsg_Ok) return rc;
  // Taken again because jpgAssignImageId locks for itself. The claimed flag keeps other threads
  // off the index between the two holds.
  std::lock_guard<std::mutex> g(idLock());
  jpegId[*pnId] = img;
  return JPGMsg_Ok;
}

void headerValues(const JPGImage *img, int64_t *bitsPerPixel, int64_t *width, int64_t *height, int64_t *xRes,
                  int64_t *yRes, int64_t *mcuCount, int64_t *stripCount, int64_t *stripMCUCount, int64_t *mcuWidth,
                  int64_t *mcuHeight) {
  // Taken from the image's components, not from the caller's pixel size: 3 components of 8 bits
  // give 24 even when the pixels passed in have 4 bytes.
  if (bitsPerPixel) *bitsPerPixel = int64_t(img->lComponents) * img->lPrecision;
  if (width) *width = img->lWidth;
  if (height) *height = img->lHeight;
  if (xRes) *xRes = img->lXResolution;
  if (yRes) *yRes = img->lYResolution;
  // Both directions round up, so a partly filled unit at the edge counts. An image of 100 by 50
  // with units of 16 by 16 gives 115 / 16 = 7 times 65 / 16 = 4, so 28. A unit size of 0 gives 0
  // instead of a division by zero.
  if (mcuCount) {
    *mcuCount = img->lMCUWidth > 0 && img->lMCUHeight > 0
                    ? int64_t((img->lWidth + img->lMCUWidth - 1) / img->lMCUWidth) *
                          ((img->lHeight + img->lMCUHeight - 1) / img->lMCUHeight)
                    : 0;
  }
  if (stripCount) *stripCount = img->lECSCount > 0 ? img->lECSCount : 0;
  if (stripMCUCount) *stripMCUCount = img->lStripMCUCount > 0 ? img->lStripMCUCount : 0;
  if (mcuWidth) *mcuWidth = img->lMCUWidth;
  if (mcuHeight) *mcuHeight = img->lMCUHeight;
}

// Orders 2, 4 and 5 name 4-byte pixels.
inline bool orderFitsPixel(long bytesPerPixel, long order) {
  // Only 3-byte pixels are refused here; 1-byte and 4-byte pixels pass with any order.
  return !(bytesPerPixel == 3 && (order == 2 || order == 4 || order == 5));
}

}  // namespace

// There is nothing to set up: the static tables start zeroed and the mutex is built on first use.
// jpgTerminate leaves open contexts alone; PVJPGResetJpeg with -1 clears them.
int32_t jpgInitialize(int /*flag*/) { return JPGMsg_Ok; }
void jpgTerminate() {}

// Counts claimed flags, not records, so an id that is assigned but not yet filled is included.
int jpgContextsInUse() {
  std::lock_guard<std::mutex> g(idLock());
  int n = 0;
  for (int i = 1; i <= kJPGMaxId; ++i) n += pnJpegId[i] != 0;
  return n;
}

// Returns JPGMsg_Ok for any input. A null pointer or an id outside the table clears nothing, and a
// non-null id is set to 0 in the end.
int32_t PVJPGResetJpeg(int *pnJPGImageId) {
  PV_MDBG(kJPGLogUnit, kLogIO, "In");
  if (!pnJPGImageId) {
    PV_MDBG(kJPGLogUnit, kLogIO, "Message: null image Id pointer.");
    return JPGMsg_Ok;
  }
  PV_MDBG(kJPGLogUnit, kLogIO, "In: pnJPGImageId[0]=%d", *pnJPGImageId);
  if (*pnJPGImageId == -1) {
    // Each index is locked on its own, so the sweep is not one atomic step: another thread may
    // claim an index that was already passed.
    for (int i = 1; i <= kJPGMaxId; ++i) clearIndex(i);
  } else if (validId(*pnJPGImageId)) {
    clearIndex(*pnJPGImageId);
  }
  *pnJPGImageId = 0;
  PV_MDBG(kJPGLogUnit, kLogIO, "MSGOut: %d", JPGMsg_Ok);
  return JPGMsg_Ok;
}

int32_t jpgAssignImageId(int *pnJPGImageId) {
  if (!pnJPGImageId) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  // A variable that is reused gives up its old context first. With a full table this also frees
  // the very index the scan below can then hand out.
  endContext(pnJPGImageId);
  JPGImage *stale = nullptr;
  int id = 0;
  {
    // Finding and claiming happen in one hold of the lock, otherwise two threads could pick the
    // same index. The lowest free index wins.
    std::lock_guard<std::mutex> g(idLock());
    for (int i = 1; i <= kJPGMaxId; ++i) {
      if (!pnJpegId[i]) {
        id = i;
        break;
      }
    }
    if (id) {
      pnJpegId[id] = 1;
      // Should a free index still hold a record, it is taken out here and freed once the lock is
      // released.
      stale = jpegId[id];
      jpegId[id] = nullptr;
    }
  }
  freeRecord(stale);
  // The caller's id is already 0 at this point, because endContext has run.
  if (!id) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!Busy...MSGOut: %d", JPGMsg_NoFreeId);
    return JPGMsg_NoFreeId;
  }
  *pnJPGImageId = id;
  return JPGMsg_Ok;
}

// Opens an encoder context in two phases. Bad arguments are refused before anything is allocated
// and leave the caller's present context open; every later failure ends it.
int32_t PVJPGJpegEncoder(int *pnJPGImageId, long lCompactMode, long lJpgSampling, long lQuality, long bitsPerPixel,
                         long channelSeq, long width, long height, long xResolution, long yResolution) {
  PV_MDBG(kJPGLogUnit, kLogIO,
          "In: pnJPGImageId=%p, lCompactMode=%ld, lJpgSampling=%ld, lQuality=%ld, bitsPerPixel=%ld, "
          "channelSeq=%ld, width=%ld, height=%ld, xResolution=%ld, yResolution=%ld",
          static_cast<void *>(pnJPGImageId), lCompactMode, lJpgSampling, lQuality, bitsPerPixel, channelSeq, width,
          height, xResolution, yResolution);
  int32_t rc = JPGMsg_Ok;
  // The mask refuses any sampling bit besides the two flags. The cast to unsigned turns a negative
  // quality into a huge number, so one comparison checks both ends of 0 to 100.
  if (!pnJPGImageId || (lJpgSampling & ~(kJPGSamplingH2 | kJPGSamplingV2)) ||
      static_cast<unsigned long>(lQuality) > 100)
    rc = JPGMsg_BadArg;
  else if ((bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) ||
           static_cast<unsigned long>(channelSeq) > 5 || width >= 65536 || height >= 65536 ||
           !orderFitsPixel(bitsPerPixel / 8, channelSeq))
    rc = JPGMsg_Unsupported;
  else if (width <= 0 || height < 0)
    rc = JPGMsg_BadArg;
  if (rc != JPGMsg_Ok) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", rc);
    return rc;
  }
  JPGImage *img = static_cast<JPGImage *>(jpgAlloc(sizeof(JPGImage), true));
  if (!img) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!ID=%d, MSGOut: %d, Allocate size: %d", *pnJPGImageId, JPGMsg_NoMemory,
            static_cast<int>(sizeof(JPGImage)));
    endContext(pnJPGImageId);
    return JPGMsg_NoMemory;
  }
  jpgResetJpeg(img);
  rc = install(pnJPGImageId, img);
  if (rc != JPGMsg_Ok) {
    // The record never entered the table, so fail() cannot reach it and it is freed here. After a
    // successful install the table owns it and fail() alone is enough.
    freeRecord(img);
    return fail(pnJPGImageId, rc);
  }
  img->lCompactMode = lCompactMode ? 1 : 0;
  img->lBytesPerPixel = static_cast<int32_t>(bitsPerPixel / 8);
  img->lChannelSeq = static_cast<uint32_t>(channelSeq);
  img->lWidth = static_cast<int32_t>(width);
  // Height 0 is accepted and stored as 65535, the largest height the checks above allow.
  img->lHeight = height == 0 ? 65535 : static_cast<int32_t>(height);
  img->lXResolution = static_cast<int32_t>(xResolution);
  img->lYResolution = static_cast<int32_t>(yResolution);
  img->lPrecision = 8;
  img->lFrameMarker = kMarkerSOF0;
  // The fourth byte of a 32-bit pixel is not coded as a component: 32-bit and 24-bit input both
  // give 3.
  img->lComponents = img->lBytesPerPixel == 1 ? 1 : 3;
  img->lNoColorTransform = img->lBytesPerPixel == 3 && channelSeq == 0 ? 1 : 0;
  rc = jpgEncoderSetup(img, lJpgSampling, lQuality);
  if (rc != JPGMsg_Ok) return fail(pnJPGImageId, rc);
  PV_MDBG(kJPGLogUnit, kLogIO, "Out: pnJPGImageId[0]=%d", *pnJPGImageId);
  PV_MDBG(kJPGLogUnit, kLogIO, "MSGOut: %d", JPGMsg_Ok);
  return JPGMsg_Ok;
}

int32_t PVJPGWriteStrip(int *pnJPGImageId, const uint8_t *pBuffer, long lPosY, long lLinesNum, long lBytesPerLine,
                        uint64_t *pulJFIFSize) {
  PV_MDBG(kJPGLogUnit, kLogIO, "In: pnJPGImageId=%p, lPosY=%ld, lLinesNum=%ld, lBytesPerLine=%ld",
          static_cast<void *>(pnJPGImageId), lPosY, lLinesNum, lBytesPerLine);
  if (!pnJPGImageId) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  JPGImage *img = context(*pnJPGImageId);
  if (!img) return fail(pnJPGImageId, JPGMsg_NoContext);
  if (pulJFIFSize && lPosY == 0) *pulJFIFSize = 0;
  int32_t rc = JPGMsg_Ok;
  // The checks form one chain that stops at the first failure. The channel order check sets rc
  // itself, which is why its branch is empty, and pos is needed for that call alone. Line counts
  // must be multiples of 16 unless the strip reaches the bottom: for 100 lines, 48 and then 52
  // pass, but a first strip of 50 does not.
  int pos[4];
  if (img->lWidth < 1 || img->lWidth > 65535 || img->lHeight < 1 || img->lHeight > 65535)
    rc = JPGMsg_Unsupported;
  else if (!pBuffer || lPosY < 0 || lPosY >= img->lHeight)
    rc = JPGMsg_BadArg;
  else if (lLinesNum < 0 || lLinesNum > img->lHeight || (lLinesNum % 16 != 0 && lPosY + lLinesNum < img->lHeight))
    rc = JPGMsg_BadArg;
  else if (!pulJFIFSize)
    rc = JPGMsg_BadArg;
  else if ((rc = jpgGetRGBChannelSequence(img->lBytesPerPixel, img->lChannelSeq, pos)) != JPGMsg_Ok) {
  } else if (!img->pECSHead || img->lECSCount < 1)
    rc = JPGMsg_NoContext;
  else if (lBytesPerLine < static_cast<long>(img->lBytesPerPixel) * img->lWidth)
    rc = JPGMsg_BadArg;
  else if (lPosY != img->lNextLine)  // strips come in order, from line 0, without gaps
    rc = JPGMsg_BadArg;
  if (rc == JPGMsg_Ok) rc = jpgEncodeStrip(img, pBuffer, lPosY, lLinesNum, lBytesPerLine);
  if (rc == JPGMsg_Ok && lPosY + lLinesNum >= img->lHeight) {
    rc = jpgWriteJFIFInfo(img);
    if (rc == JPGMsg_Ok) *pulJFIFSize = img->ulJFIFSize;
  }
  if (rc != JPGMsg_Ok) {
    if (pulJFIFSize) *pulJFIFSize = 0;
    return fail(pnJPGImageId, rc);
  }
  PV_MDBG(kJPGLogUnit, kLogIO, "Out: *pulJFIFSize=%lu", static_cast<unsigned long>(*pulJFIFSize));
  PV_MDBG(kJPGLogUnit, kLogIO, "MSGOut: %d", rc);
  return rc;
}

int32_t PVJPGWriteImage(int *pnJPGImageId, const uint8_t *pBuffer, long lBytesPerLine, uint64_t *pulJFIFSize) {
  if (!pnJPGImageId) return JPGMsg_BadArg;
  JPGImage *img = context(*pnJPGImageId);
  if (!img) return fail(pnJPGImageId, JPGMsg_NoContext);
  // The whole image goes in as one strip, so pBuffer must hold as many lines as the context's
  // height.
  return PVJPGWriteStrip(pnJPGImageId, pBuffer, 0, img->lHeight, lBytesPerLine, pulJFIFSize);
}

// Opens and encodes in one call but does not deliver the stream: on success the context stays open
// and PVJPGReadJFIF fetches the result through the id.
int32_t PVJPGJpegEncoderImage(int *pnJPGImageId, const uint8_t *pBuffer, long lCompactMode, long lJpgSampling,
                              long lQuality, long bitsPerPixel, long channelSeq, long width, long height,
                              long lBytesPerLine, long xResolution, long yResolution, uint64_t *pulJFIFSize) {
  if (pulJFIFSize) *pulJFIFSize = 0;
  int32_t rc = JPGMsg_Ok;
  if (!pnJPGImageId || !pBuffer || (lJpgSampling & ~(kJPGSamplingH2 | kJPGSamplingV2)) ||
      static_cast<unsigned long>(lQuality) > 100)
    rc = JPGMsg_BadArg;
  else if ((bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32) ||
           static_cast<unsigned long>(channelSeq) > 5 || width >= 65536 || height >= 65536)
    rc = JPGMsg_Unsupported;
  else if (width <= 0 || height <= 0 || !pulJFIFSize)
    rc = JPGMsg_BadArg;
  if (rc != JPGMsg_Ok) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", rc);
    // Unlike PVJPGJpegEncoder, bad arguments end the caller's context here.
    endContext(pnJPGImageId);
    return rc;
  }
  rc = PVJPGJpegEncoder(pnJPGImageId, lCompactMode, lJpgSampling, lQuality, bitsPerPixel, channelSeq, width, height,
                        xResolution, yResolution);
  if (rc == JPGMsg_Ok) rc = PVJPGWriteImage(pnJPGImageId, pBuffer, lBytesPerLine, pulJFIFSize);
  if (rc != JPGMsg_Ok) {
    *pulJFIFSize = 0;
    // Needed when PVJPGJpegEncoder refuses its arguments, since it then leaves the old context
    // open. For example, 24-bit pixels with order 2 pass the checks above and fail only there. In
    // other cases the id is already 0.
    endContext(pnJPGImageId);
  }
  return rc;
}

// Copies the finished stream out and closes the context, so it can be read once. A buffer that is
// too small also ends the context and the stream is lost; check the size before the call.
int32_t PVJPGReadJFIF(int *pnJPGImageId, uint8_t *pJFIF, uint64_t ulJFIFSize) {
  PV_MDBG(kJPGLogUnit, kLogIO, "In: pnJPGImageId=%p, pJFIF=%p, ulJFIFSize=%lu", static_cast<void *>(pnJPGImageId),
          static_cast<void *>(pJFIF), static_cast<unsigned long>(ulJFIFSize));
  if (!pnJPGImageId) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  JPGImage *img = context(*pnJPGImageId);
  int32_t rc = JPGMsg_Ok;
  if (!img || !img->pJFIF || img->ulJFIFSize == 0)
    rc = JPGMsg_NoContext;
  else if (!pJFIF || ulJFIFSize < img->ulJFIFSize)
    rc = JPGMsg_BadArg;
  else
    memcpy(pJFIF, img->pJFIF, img->ulJFIFSize);
  if (rc != JPGMsg_Ok) return fail(pnJPGImageId, rc);
  endContext(pnJPGImageId);
  PV_MDBG(kJPGLogUnit, kLogIO, "MSGOut: %d", rc);
  return rc;
}

// Parses a JPEG stream in one of two modes. Info-only fills the output values, frees the record
// and leaves the id alone, so the id may be null. Otherwise the record is set up for decoding and
// installed under a new id.
int32_t PVJPGWriteJFIF(int *pnJPGImageId, const uint8_t *pJFIF, uint64_t ulJFIFSize, int nDoReadInfoOnly,
                       int64_t *bitsPerPixel, int64_t *width, int64_t *height, int64_t *xResolution,
                       int64_t *yResolution, int64_t *lMCUCount, int64_t *lStripCount, int64_t *lStripMCUCount,
                       int64_t *lMCUWidth, int64_t *lMCUHeight) {
  PV_MDBG(kJPGLogUnit, kLogIO, "In: pnJPGImageId=%p, pJFIF=%p, ulJFIFSize=%lu, nDoReadInfoOnly=%d",
          static_cast<void *>(pnJPGImageId), static_cast<const void *>(pJFIF),
          static_cast<unsigned long>(ulJFIFSize), nDoReadInfoOnly);
  if (!pnJPGImageId && !nDoReadInfoOnly) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  if (!pJFIF || ulJFIFSize == 0) {
    if (!nDoReadInfoOnly) return fail(pnJPGImageId, JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  JPGImage *img = static_cast<JPGImage *>(jpgAlloc(sizeof(JPGImage), true));
  if (!img) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!ID=%d, MSGOut: %d, Allocate size: %d", 0, JPGMsg_NoMemory,
            static_cast<int>(sizeof(JPGImage)));
    if (!nDoReadInfoOnly) endContext(pnJPGImageId);
    return JPGMsg_NoMemory;
  }
  jpgResetJpeg(img);
  int32_t rc = jpgReadJFIFInfo(img, pJFIF, static_cast<size_t>(ulJFIFSize), nDoReadInfoOnly);
  if (rc == JPGMsg_Ok && !nDoReadInfoOnly) rc = jpgDecoderSetup(img);
  // The values are copied out before the install, so they are filled in even when no id is free.
  if (rc == JPGMsg_Ok)
    headerValues(img, bitsPerPixel, width, height, xResolution, yResolution, lMCUCount, lStripCount, lStripMCUCount,
                 lMCUWidth, lMCUHeight);
  if (rc == JPGMsg_Ok && !nDoReadInfoOnly) {
    rc = install(pnJPGImageId, img);
    if (rc == JPGMsg_Ok) {
      img->pECSCurrent = img->pECSHead;
      PV_MDBG(kJPGLogUnit, kLogIO, "Out: pnJPGImageId[0]=%d", *pnJPGImageId);
      PV_MDBG(kJPGLogUnit, kLogIO, "MSGOut: %d", rc);
      return rc;
    }
  }
  // Reached on any failure and after a successful info-only call. A record that was installed has
  // returned above, because the table owns it by then.
  freeRecord(img);
  if (rc != JPGMsg_Ok && !nDoReadInfoOnly) return fail(pnJPGImageId, rc);
  if (rc != JPGMsg_Ok) PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", rc);
  return rc;
}

// Only reads the context: a failure leaves it open. Width, height and bits per pixel are required,
// the other outputs may be null.
int32_t PVJPGGetJFIFInfo(const int *pnJPGImageId, int64_t *bitsPerPixel, int64_t *width, int64_t *height,
                         int64_t *xResolution, int64_t *yResolution, int64_t *lMCUCount, int64_t *lStripCount,
                         int64_t *lStripMCUCount, int64_t *lMCUWidth, int64_t *lMCUHeight) {
  if (!pnJPGImageId) return JPGMsg_BadArg;
  if (*pnJPGImageId < 1) return JPGMsg_NoContext;
  if (!width || !height || !bitsPerPixel) return JPGMsg_BadArg;
  const JPGImage *img = context(*pnJPGImageId);
  if (!img) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!ID=%d, MSGOut: %d", *pnJPGImageId, JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  headerValues(img, bitsPerPixel, width, height, xResolution, yResolution, lMCUCount, lStripCount, lStripMCUCount,
               lMCUWidth, lMCUHeight);
  return JPGMsg_Ok;
}

// Decodes consecutive strips under the same line rules as PVJPGWriteStrip. The context ends with
// the strip that reaches the bottom and after any failure, a refused pixel format included.
int32_t PVJPGJpegDecoderStrip(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                              long lPosY, long lLinesNum, long lBytesPerLine) {
  PV_MDBG(kJPGLogUnit, kLogIO,
          "In: pnJPGImageId=%p, pBuffer=%p, lImgBitsPerPixel=%ld, lImgChannelSeq=%ld, lPosY=%ld, lLinesNum=%ld, "
          "lBytesPerLine=%ld",
          static_cast<void *>(pnJPGImageId), static_cast<void *>(pBuffer), lImgBitsPerPixel, lImgChannelSeq, lPosY,
          lLinesNum, lBytesPerLine);
  if (!pnJPGImageId) {
    PV_MDBG(kJPGLogUnit, kLogErr, "Error!!MSGOut: %d", JPGMsg_BadArg);
    return JPGMsg_BadArg;
  }
  if ((lImgBitsPerPixel != 8 && lImgBitsPerPixel != 24 && lImgBitsPerPixel != 32) ||
      static_cast<unsigned long>(lImgChannelSeq) > 5 || !orderFitsPixel(lImgBitsPerPixel / 8, lImgChannelSeq))
    return fail(pnJPGImageId, JPGMsg_BadArg);
  JPGImage *img = context(*pnJPGImageId);
  // Only a decoder context (one that holds its row buffer) decodes.
  if (!img || !img->pRowBuf || !img->pECSHead || img->lECSCount == 0) return fail(pnJPGImageId, JPGMsg_NoContext);
  img->lBytesPerPixel = static_cast<int32_t>(lImgBitsPerPixel / 8);
  // The pixel format is taken anew from each call. Colour output asked for with order 0 is decoded
  // with order 1, while 8-bit output keeps the order given.
  img->lChannelSeq = static_cast<uint32_t>(img->lBytesPerPixel != 1 && lImgChannelSeq == 0 ? 1 : lImgChannelSeq);
  int32_t rc = JPGMsg_Ok;
  if (!pBuffer || lBytesPerLine < static_cast<long>(img->lBytesPerPixel) * img->lWidth)
    rc = JPGMsg_BadArg;
  else if (lPosY < 0 || lPosY >= img->lHeight || lPosY != img->lNextLine)
    rc = JPGMsg_BadArg;
  else if (lLinesNum < 0 || lLinesNum > img->lHeight || (lLinesNum % 16 != 0 && lPosY + lLinesNum < img->lHeight))
    rc = JPGMsg_BadArg;
  if (rc == JPGMsg_Ok) rc = jpgDecodeStrip(img, pBuffer, lPosY, lLinesNum, lBytesPerLine);
  if (rc <= 0 || lPosY + lLinesNum >= img->lHeight) {
    if (rc <= 0) PV_MDBG(kJPGLogUnit, kLogErr, "Error!!ID=%d, MSGOut: %d", *pnJPGImageId, rc);
    endContext(pnJPGImageId);
  }
  PV_MDBG(kJPGLogUnit, kLogIO, "MSGOut: %d", rc);
  return rc;
}

int32_t PVJPGJpegDecoder(int *pnJPGImageId, uint8_t *pBuffer, long lImgBitsPerPixel, long lImgChannelSeq,
                         long lBytesPerLine) {
  if (!pnJPGImageId) return JPGMsg_BadArg;
  const JPGImage *img = context(*pnJPGImageId);
  if (!img) return fail(pnJPGImageId, JPGMsg_NoContext);
  // The height is read from the record before the call, which frees that record. One full-height
  // strip reaches the bottom, so the context is gone whatever the result.
  return PVJPGJpegDecoderStrip(pnJPGImageId, pBuffer, lImgBitsPerPixel, lImgChannelSeq, 0, img->lHeight,
                               lBytesPerLine);
}

}  // namespace pictova
