// Codec slots and dispatch: the ids shared by both codecs, the libjpeg-turbo
// switch, the translation of the codecs' result codes into Msg and Status,
// and the own codec's one-shot encode, strip decode, header query and EXIF
// insertion and extraction.
#ifndef PICTOVA_JPGJPEG_H
#define PICTOVA_JPGJPEG_H

#include <stdint.h>

#include "Public.h"

namespace pictova {

constexpr int kMaxImageId = 64;

// Releases the slot and the own codec's context of *pbyImageId (or all of
// them with all set) and sets the id to 0. Ids above 64 hold nothing and are
// only cleared.
void jpgReset(uint8_t *pbyImageId, int all);
// Releases the caller's id and takes a new one; Msg.
int64_t jpgAssign(uint8_t *pbyImageId, int64_t *pStatus);
// The crop front's slot lock.
void jpgLock(int flag);
void jpgUnlock(int flag);

// The libjpeg-turbo switch: 1 on, 0 off; a non-zero turnOff switches it off
// for the rest of the process. (Declared with the codec's interface too.)
int jpgDoRunLibJPEG(int turnOff);
int jpgDoRunIntelJpeg();

// Hooks around the exported operations; they do nothing.
void jpgEncoderRun();
void jpgEncoderStop();
void jpgDecoderRun();
void jpgDecoderStop();
void jpgCropRun();
void jpgCropStop();

// Own codec result code -> Msg, Status.
int64_t jpgGetPVMessage(int64_t code, int64_t *pStatus);

// One-shot own-codec encode into *ppJFIF (allocated with 4 MiB spare when
// null; a given buffer must hold the result).
int64_t jpgEncoder(const uint8_t *pImage, uint8_t **ppJFIF, long lCompactMode, long quality, long lBitsPerPixel,
                   long lChannelSeq, long lWidth, long lHeight, long lBytesPerLine, long lXResolution,
                   long lYResolution, uint64_t *pulJFIFSize, int64_t *pStatus);
// Own-codec strip decode on the context *pbyImageId.
int64_t jpgDecoder(uint8_t *pbyImageId, const uint8_t *pJFIF, uint8_t **ppImage, uint64_t ulJFIFSize, long lPosY,
                   long lStripLines, long lRGBChannelSeq, int64_t *plBitsPerPixel, int64_t *plWidth,
                   int64_t *plHeight, int64_t *plBytesPerLine, int64_t *plXResolution, int64_t *plYResolution,
                   int64_t *pStatus);
// Header values through the own parser.
int64_t jpgGetJFIFImageInfo(const uint8_t *pJFIF, uint64_t ulJFIFSize, int64_t *plBitsPerPixel, int64_t *plWidth,
                            int64_t *plHeight, int64_t *plXResolution, int64_t *plYResolution,
                            int64_t *plMCUCount, int64_t *plStripCount, int64_t *plStripMCUCount,
                            int64_t *plMCUWidth, int64_t *plMCUHeight, int64_t *pStatus);
// Copy of a JFIF with an EXIF segment inserted. When *ppJFIFDst is null a
// buffer of the source size plus 4 MiB is allocated; a given *ppJFIFDst
// (which may be the source itself) has ulDstCapacity bytes of room.
int64_t jpgWriteEXIFImageInfo(const uint8_t *pJFIFSrc, uint64_t ulJFIFSizeSrc, uint8_t **ppJFIFDst,
                              uint64_t ulDstCapacity, uint64_t *pulJFIFSizeDst, const EXIFImageInfo *pInfo,
                              int64_t *pStatus);
// The EXIF texts of a JFIF.
int64_t jpgReadEXIFImageInfo(const uint8_t *pJFIF, uint64_t ulJFIFSize, EXIFImageInfo *pInfo, int64_t *pStatus);

}  // namespace pictova

#endif
