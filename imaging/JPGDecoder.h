// Baseline JPEG decoder core of the own codec: the header parser
// (jpgReadJFIFInfo), the table set-up of a decoder context
// (jpgDecoderSetup) and the strip decoder (jpgDecodeStrip: Huffman
// decoding, dequantisation, fast integer inverse DCT, upsampling by
// replication, YCbCr -> RGB into the caller's pixel layout). Declared with
// the codec's interface in JPGCommon.h.
#ifndef PICTOVA_JPGDECODER_H
#define PICTOVA_JPGDECODER_H
#include "JPGCommon.h"
#endif
