// Cropping: the crop front (slots of strip nodes, strip input, the joining
// of JPEG strips into restart-marked streams and the on-the-fly JPEG coding
// of raw strips), the crop routing (pass-through and strip hand-out), the
// strip-wise crop engines, content position detection and the pass-through
// substitutes of the optional algorithm library.
//
// A crop conversation: the exported crop calls take a slot (1..32) for the
// descriptor, feed every strip through jpgPVSetInput, close the input with
// jpgPVFinishInput when an output buffer is given, then produce the output
// with jpgPVJpegCrop (a whole page in its first call) or jpgPVJpegCropStrip
// (one output strip per call; Status -1036 while strips follow), and release
// the slot with jpgPVReset. The scan engine's JPEG encode path uses the same
// calls in compact mode: raw strips in, one restart-marked JFIF stream out.
//
// Every slot has a lock: the crop calls hold it for their slot, a reset of
// all slots (the library's stop) takes each lock in turn, so a stop never
// frees a slot under a running call.
#ifndef PICTOVA_JPGPVJPEGCROP_H
#define PICTOVA_JPGPVJPEGCROP_H

#include <stddef.h>
#include <stdint.h>

#include "pictova.h"

namespace pictova {

constexpr int kCropSlots = 32;                  // ids 1..32; index 0 is never assigned
constexpr int32_t kCropNodeMaxLines = 0xFF80;   // 65408 lines per strip node and JPEG output strip
constexpr uint64_t kCropMinJpegStrip = 256;     // smallest JPEG strip accepted
constexpr double kCropCompactInches = 32.0;     // raw pages this long are coded to JPEG on the fly
constexpr uint8_t kCropInternalQuality = 30;    // quality byte of strips coded for raw output
constexpr int32_t kCropMaxMCUs = 65535;         // MCUs of one restart interval (16-bit DRI)

// Strip node: one growing memory image (a JPEG stream, or raw lines).
struct JPGCropImage {
  int32_t nStripCount;        // JPEG strips joined (raw nodes keep 0)
  int32_t nIsClosed;          // no further strip may be joined
  uint8_t *pMemory;           // node image
  uint64_t nMemorySize;       // usable size of pMemory
  uint64_t nImageSize;        // bytes used
  int32_t nNodeHeight;        // lines held
  int32_t nFirstStripHeight;  // height of the first strip joined
  uint64_t nSOFHeightPos;     // offset of the SOF0 height field (JPEG nodes)
  JPGCropImage *pNextImage;
  // Joining state of JPEG nodes: the coding tables and frame layout of the
  // first strip (a strip with other tables starts a new node) and its MCU
  // height.
  uint8_t *pTables;
  uint64_t nTablesSize;
  int32_t nMCUHeight;
};

// Slot of one side of a scan.
struct JPGCrop {
  JPGCropImage *pFirst;
  int32_t nIsJpeg;
  int32_t nDoDirectJpegOut;
  int32_t nChannels;          // bytes per pixel of the stored image: 1, 3 or 4
  int32_t nDepth;             // 8
  int32_t nChannelSeq;        // channel order of the stored image
  int32_t nResolutionX, nResolutionY;
  int32_t nImageWidth;
  int32_t nImageHeight;       // lines accumulated
  int32_t nImageWidthStep;    // bytes per stored raw line (packed)
  int32_t nImageStripNum;     // strip nodes
  int32_t nRangeTop, nRangeLeft, nRangeRight, nRangeBottom;
  int32_t nPadTop, nPadLeft, nContentRight, nContentLines;
  int32_t nDesWidth, nDesHeight, nDesBytesPerLine;
  int32_t nNowPosOfImage;     // next page line for strip-wise output
  int32_t nNowPosOfPage;      // output lines handed out
  uint8_t *pTailImage;        // raw lines waiting for JPEG coding (packed)
  int32_t nTailHeight;
  int32_t nTailStripHeight;
  int32_t nTailBitsPerPixel;  // pixel size of the tail's lines
  int32_t nTailChannelSeq;    // their channel order
};

// ---- slots ------------------------------------------------------------------------
// The slot of an id (1..32), null otherwise.
JPGCrop *jpgPVSlot(int id);
// Slot locks (recursive): held by a crop call for its slot.
void jpgPVLockSlot(int id);
void jpgPVUnlockSlot(int id);
// Whether a slot is assigned.
bool jpgPVSlotInUse(int id);
// Number of slots in use (tests).
int jpgPVSlotsInUse();

// Releases the slot *pbyJPGImageId (ids above 32: nothing), or all slots,
// and sets the id to 0.
void jpgPVReset(uint8_t *pbyJPGImageId, long lResetAll);
// Releases the caller's slot, takes the lowest free id 1..32; Msg.
int64_t jpgPVAssignedImageId(uint8_t *pbyJPGImageId, int64_t *pStatus);
// A node of nImageSize usable bytes linked in front of pImage (at the end
// when null); null for a bad id or size or on low memory.
JPGCropImage *jpgPVCreateImage(uint8_t byJPGImageId, int64_t nImageSize, JPGCropImage *pImage);
// Room for nAddSize more bytes in the node: 1, or 0 (the old image stays).
int jpgPVDoJpegResize(JPGCropImage *pImage, int64_t nAddSize);

// Adds one input strip to the slot *pbyId: a JPEG stream of ulSrcJFIFSize
// bytes (lIsJpeg) or lHeight raw lines of lWidthStep bytes. Msg; on failure
// the slot is released and *pbyId is 0.
int64_t jpgPVSetInput(uint8_t *pbyId, long lIsRearSide, long lIsJpeg, long lDoDirectJpegOut, long lIsCompactMode,
                      long lIsJpegOut, uint8_t byJpegQuality, const uint8_t *pSrc, uint64_t ulSrcJFIFSize,
                      long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight, long lWidthStep,
                      long lResolutionX, long lResolutionY, int64_t *pStatus);
// Codes the lines left in the slot's tail; Msg.
int64_t jpgPVFinishInput(uint8_t *pbyId, long lIsRearSide, long lIsJpegOut, uint8_t byJpegQuality, int64_t *pStatus);

// Lines per JPEG strip that the front codes from raw lines of this width:
// at most 65535 blocks, a whole number of MCU rows (16 lines when the
// quality byte's sampling halves vertically, else 8) for every strip.
int32_t jpgPVTailStripHeight(long lWidth, long lBitsPerPixel, uint8_t byJpegQuality);

// ---- JPEG strip anatomy ---------------------------------------------------------------
// What the front reads from a JPEG strip: the segments before the scan are
// walked by their lengths, every length checked against the strip.
struct JPGStripInfo {
  int32_t baseline;         // SOF0
  int32_t components;       // 1 or 3
  int32_t width, height;
  int32_t xResolution, yResolution;
  int32_t mcuWidth, mcuHeight;
  int64_t mcuCount;         // MCUs of the frame
  uint64_t sofPos;          // offset of the SOF segment's marker
  uint64_t driPos;          // offset of the DRI segment's marker (0: none)
  int32_t restartInterval;  // its value
  uint64_t sosPos;          // offset of the SOS segment's marker
  uint64_t dataStart;       // first byte of the entropy-coded data
  uint64_t dataEnd;         // just past it (the final EOI, searched backwards)
};
// Msg: 0, or -4005 / -1007 for a damaged strip, -4002 / -1007 for one
// without a scan or frame.
int64_t jpgPVReadStripInfo(const uint8_t *p, uint64_t size, JPGStripInfo *info, int64_t *pStatus);

// ---- routing ------------------------------------------------------------------------
int64_t jpgPVJpegCrop(long lDoSetLongPage, long lIsContScan, long lDoDirectJpegOutput, uint8_t *pSrc,
                      uint64_t ulSrcJFIFSize, const uint8_t *pSrcRequest, uint64_t ulSrcRequestJFIFSize,
                      long lSrcRequestLines, uint8_t **pDes, uint64_t *pulDesJFIFSize, NIDATA *pNi, void *pInfo,
                      int64_t *pStatus);
int64_t jpgPVJpegCropStrip(long lDoSetLongPage, long lIsContScan, const uint8_t *pSrcRequest,
                           uint64_t ulSrcRequestJFIFSize, long lSrcRequestLines, uint8_t **pDes,
                           uint64_t *pulDesJFIFSize, int64_t *plDesStripHeight, NIDATA *pNi, void *pInfo,
                           int64_t *pStatus);

// ---- engines ----------------------------------------------------------------------------
// Size of the crop information record the crop calls take.
constexpr size_t kCropInfoSize = 260;

// Room of a caller-supplied output buffer (the exported contract, written
// in pictova.h): raw output, the strip's bytes; JPEG output, the larger of
// the strip's raw bytes and 4 MiB.
uint64_t jpgCropCallerCapacity(int64_t lines, int64_t bytesPerLine, long doOutputJpeg);

// n pixels from one channel order to another (the pad byte written 0);
// in == out converts in place forwards, for an output pixel no larger than
// the input pixel. Msg.
int64_t jpgCropConvertPixels(const uint8_t *in, long inBpp, long inSeq, uint8_t *out, long outSeq, long n);
// Output bytes per pixel: 1 for gray input, 4 for orders 2, 4 and 5, else 3.
long jpgCropOutputBytesPerPixel(long inBpp, long outSeq);

int64_t JPGKZJpegCropStrip(long lNumThreads, long lDoCrop, long lDoFixedSizeCrop, long lDoInputJpeg,
                           JPGCrop *pJPGCrop, long lDoOutputJpeg, long lDesMaxStripHeight, long lQuality,
                           uint8_t **pDes, uint64_t *pulJpegSizeDes, long lDesRGBChannelSeq,
                           const int64_t *plDesImagePadVal, int64_t *plDesStripHeight, int64_t *plDesWidth,
                           int64_t *plDesHeight, int64_t *plDesBytesPerLine, int64_t *pStatus);
int64_t JPGKZJpegCrop(long lNumThreads, long lDoCrop, long lDoFixedSizeCrop, long lDoInputJpeg, const uint8_t *pSrc,
                      uint64_t ulJpegSizeSrc, long lBitsPerPixel, long lChannelSeq, long lSrcWidth, long lSrcHeight,
                      long lSrcBytesPerLine, long lXResolution, long lYResolution, long lDoOutputJpeg, long lQuality,
                      uint8_t **pDes, uint64_t *pulJpegSizeDes, long lDesRGBChannelSeq,
                      const int64_t *plDesImagePadVal, int64_t *plDesWidth, int64_t *plDesHeight,
                      int64_t *plDesBytesPerLine, int64_t *pStatus);

// ---- content position detection ------------------------------------------------------------
int32_t jpgPositionHistogram(const uint8_t *pStrip, long bitsPerSample, long bytesPerPixel, long channelSeq,
                             long width, long height, long bytesPerLine, long xResolution, long yResolution,
                             long posY, long lines, long distance, int32_t *columnCounts, int32_t *lineCounts,
                             int32_t *background);
// counts holds n entries; entries outside 0..n-1 are taken as 0.
int32_t jpgGetPosition(const int32_t *counts, long n, long k, long threshold, long minSize, long *pFirst,
                       long *pLast);

// ---- pass-through substitutes of the algorithm library ------------------------------------------
int64_t INT_DeskewCropCont(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam, int64_t *pStatus);
int64_t INT_GetDeskewCropContImage(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, const uint8_t *pRequest,
                                   int64_t *pStatus, long lRequestLines);
int64_t INT_DeskewCrop(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pParam, int64_t *pStatus);
int64_t INT_EdgeCleanup(uint8_t *pSrc, uint8_t **ppDes, NIDATA *pNi, void *pIgnored, int64_t *pStatus);

}  // namespace pictova

#endif
