// Baseline JPEG encoder core of the own codec (colour conversion,
// subsampling, fast integer DCT, quantisation, Huffman coding). Its entry
// points are declared with the codec's interface in JPGCommon.h:
// jpgEncoderSetup builds an encoder context's tables and first segment,
// jpgEncodeStrip codes the MCU rows of one strip.
#ifndef PICTOVA_JPGENCODER_H
#define PICTOVA_JPGENCODER_H
#include "JPGCommon.h"

namespace pictova {

// Forward DCT and quantisation of one block: 64 samples (natural order,
// already minus 128) in, the quantised coefficients in natural order out
// (DC clamped to -1024..1023, AC to -1023..1023); returns the mask of the
// non-zero ones in zigzag order (bit k for zigzag position k).
// jpgTransformBlock is the encoder's form (vector code where the machine
// has it); jpgTransformBlockPortable is plain C++ with the same results.
uint64_t jpgTransformBlock(const int16_t in[64], const JPGQuantTb *q, int16_t out[64]);
uint64_t jpgTransformBlockPortable(const int16_t in[64], const JPGQuantTb *q, int16_t out[64]);

// n blocks at once, block i of in[i] with table q[i] into out[i] and
// mask[i]: two at a time on AVX2 (chosen at run time), else one by one;
// the same results as jpgTransformBlock.
void jpgTransformBlocks(int n, const int16_t *const in[], const JPGQuantTb *const q[], int16_t (*out)[64],
                        uint64_t mask[]);

// The pair form behind it (JPGAvx2.cpp, built for AVX2 alone; call
// it only where the machine has AVX2) and the zigzag table it shares:
// 16 x 16 masks, entry 16 n + b has bit k set when natural position
// 4 n + j, bit j of b, is zigzag position k.
void jpgTransformBlockPairAvx2(const int16_t *const in[2], const JPGQuantTb *const q[2], int16_t (*out)[64],
                               uint64_t mask[2]);
const uint64_t *jpgZigzagNibbleBits();

}  // namespace pictova
#endif
