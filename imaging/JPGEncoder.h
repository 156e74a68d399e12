// Baseline JPEG encoder core of the own codec (colour conversion,
// subsampling, fast integer DCT, quantisation, Huffman coding). Its entry
// points are declared with the codec's interface in JPGCommon.h:
// jpgEncoderSetup builds an encoder context's tables and first segment,
// jpgEncodeStrip codes the MCU rows of one strip.
#ifndef PICTOVA_JPGENCODER_H
#define PICTOVA_JPGENCODER_H
#include "JPGCommon.h"
#endif
