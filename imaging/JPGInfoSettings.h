// JFIF and EXIF markers of the own codec: the encoder's stream header
// (jpgWriteJFIFHeader) and its assembly (jpgWriteJFIFInfo), the EXIF APP1
// block (jpgWriteEXIFAPP1), EXIF insertion and reading
// (PVJPGWriteEXIFImageInfo, PVJPGReadEXIFImageInfo) and the marker walker
// (jpgReadJpegTagSize), declared with the codec's interface in JPGCommon.h;
// and the JFIF rewriter below, which joins JPEG strips (with or without
// their own headers) into one stream with restart markers between them.
#ifndef PICTOVA_JPGINFOSETTINGS_H
#define PICTOVA_JPGINFOSETTINGS_H

#include "JPGCommon.h"

namespace pictova {

// Rewriter record; the caller zeroes it before the first strip and sets the
// fields it knows (width, heights, densities, sampling, restart request,
// tables for header-less strips).
struct PVJFIF {
  uint8_t *pJFIF;               // output (after finishing: its first byte)
  int32_t nJFIFSize;            // bytes in the output
  int32_t nJFIFMemSize;         // bytes allocated
  int32_t nBitPerPixel;         // 8 or 24
  int32_t nWidth;
  int32_t nHeight;              // total height
  int32_t nHeightStrip;         // lines per strip
  int32_t nResolutionX, nResolutionY;
  int32_t nSampling;            // 0 (1 x 1), 16 (two across), 32 (two down), 48 (2 x 2)
  int32_t nDRI;                 // restart interval; non-zero asks for restart markers (-1: computed)
  int32_t nIsZigzagSorted;      // the tables below are in zigzag order
  const uint8_t *pLumaTable;    // 64 quantisation values for header-less strips
  const uint8_t *pChromaTable;
  int32_t nEncoderColorTransform;  // 1: Adobe APP14 instead of APP0
  uint8_t *pJFIFMem;            // working buffer
  int32_t nHasHeader;           // the first strip carried a JPEG header
  int32_t nRSTCount;            // strips appended while nDRI is set
  int32_t nHeightPos;           // output offset of the frame header's height field
  int32_t nDRINumPos;           // output offset of the first strip's DRI value
};

// Appends one strip (finish 0) or finishes the stream (finish non-zero; strip
// may be null with size 0): 1, -2, -6, -9 or a failure of jpgJFIFGetDRI.
int32_t jpgJFIFWrite(PVJFIF *record, const uint8_t *strip, long stripSize, int finish);
// MCUs per strip for a sampling, pixel size, width and strip height: 1, -2
// or -4; *result receives the count (0 on a refused argument).
int32_t jpgJFIFGetDRI(long sampling, long bitsPerPixel, long width, long stripHeight, long *result);
// Frees the working buffer and zeroes the record.
void jpgJFIFFree(PVJFIF *record);

}  // namespace pictova

#endif
