// Baseline JPEG decoder core of the own codec: the header parser
// (jpgReadJFIFInfo), the table set-up of a decoder context
// (jpgDecoderSetup) and the strip decoder (jpgDecodeStrip: Huffman
// decoding, dequantisation, fast integer inverse DCT, upsampling by
// replication, YCbCr -> RGB into the caller's pixel layout). Declared with
// the codec's interface in JPGCommon.h.
#ifndef PICTOVA_JPGDECODER_H
#define PICTOVA_JPGDECODER_H
#include "JPGCommon.h"

namespace pictova {

// One colour line of the strip decoder's output: luma at full resolution,
// both chroma planes with replication shift cs (0 or 1), into width pixels
// of bpp (3 or 4) bytes at the channel positions pos (jpgGetRGBChannelSequence).
// vectors selects the vector form where the machine has one; both forms give
// the same bytes.
void jpgConvertColourLine(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, uint8_t *out, long width, int bpp,
                          const int pos[4], int cs, bool vectors);

// The inverse DCT on vectors (AVX2 chosen at run time, or NEON) for blocks whose
// coefficients cannot overflow 32-bit lanes, the 64-bit form otherwise;
// both give the same bytes. use 0 switches the vector form off for the
// process, 1 on again, -1 only asks; returns whether it is in use.
bool jpgDecoderVectorIDCT(int use);

// The entropy decoder's fast paths: symbols of blocks that cannot reach
// the segment's end decoded without the end test, and grey MCU rows decoded
// as runs of blocks with the bit reader kept across them. use 0 switches
// them off for the process (every symbol tested, every MCU on its own), 1
// on again, -1 only asks; returns whether they are in use. Both give the
// same bytes, also of damaged streams.
bool jpgDecoderFastPaths(int use);

// The AVX2 form (JPGAvx2.cpp, built for AVX2 alone; call it only where the
// machine has AVX2): dequantised coefficients c in natural order, within
// the vector limit, to 8 x 8 samples at out, stride bytes a line.
void jpgInverseDCTAvx2(const int32_t *c, uint8_t *out, size_t stride);

}  // namespace pictova
#endif
