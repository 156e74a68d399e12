// The example tables of the JPEG standard: quantisation tables in natural
// order (luminance, chrominance) and the Huffman tables as 16 code counts
// followed by the symbol values. One copy serves the own codec and the
// engine's JFIF writer.
#ifndef PICTOVA_JPGSTDTABLES_H
#define PICTOVA_JPGSTDTABLES_H

#include <stdint.h>

namespace pictova {

extern const uint8_t kStdLumaQuant[64];
extern const uint8_t kStdChromaQuant[64];
extern const uint8_t kStdDCLumaBits[16];
extern const uint8_t kStdDCChromaBits[16];
extern const uint8_t kStdDCValues[12];
extern const uint8_t kStdACLumaBits[16];
extern const uint8_t kStdACLumaValues[162];
extern const uint8_t kStdACChromaBits[16];
extern const uint8_t kStdACChromaValues[162];

}  // namespace pictova

#endif
