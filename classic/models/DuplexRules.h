// Engine constants that several model families compute alike: line
// boundaries and de-multiplexing units of the devices that interleave both
// sides in blocks of lines, and the duplex mode of device JPEG scans.
#ifndef CLASSIC_DUPLEXRULES_H
#define CLASSIC_DUPLEXRULES_H

#include <stdint.h>

#include "kzdrv.h"

namespace classic {

uint32_t LeastCommonMultiple(uint32_t a, uint32_t b);
// Lines of one side's chunk in the device's interleaved stream (inquiry
// word 142), 0 when the device gives none.
uint32_t InquiryInterlaceLines();

// Duplex family line boundary: 4, the least common multiple with the
// interlace word for duplex scans of modes 0 to 4 on a device whose inquiry
// byte 91 is 8, then with 2 for YCC modes 6 and 12.
uint32_t InterleavedLineBoundary(const tagScanParameter &n, const tagScanParameter &s);
// Colour-transfer family line boundary: as above without the byte 91
// test and for duplex modes 0 to 4, 6 and 12.
uint32_t ColourTransferLineBoundary(const tagScanParameter &n, const tagScanParameter &s);
// The de-multiplexing unit in lines: the interlace word (1 when 0), doubled
// to an even count for YCC 4:2:0.
void InterleavedDeMux(const tagScanParameter &n, const tagScanParameter &s, uint8_t *inLines,
                      uint32_t *interlaceSize);
// Line-by-line interleave of the two-sided feeders.
void LineByLineDeMux(uint8_t *inLines, uint32_t *interlaceSize);
// Device JPEG scans send the sides one after the other; other scans use
// the given mode.
uint32_t DuplexModeUnlessJpeg(const tagScanParameter *p, uint32_t otherwise);

}  // namespace classic

#endif
