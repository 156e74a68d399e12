// Shared pieces of the imaging library: the quality byte, channel orders,
// the result-code constants and the stubs of the optional algorithm library
// (never present in these builds).
#ifndef PICTOVA_PUBLIC_H
#define PICTOVA_PUBLIC_H

#include <stdint.h>

#include "pictova.h"

namespace pictova {

// Channel orders: the byte layout of a raw pixel.
enum JPGChannelSeq : long {
  kSeqGray = 0,  // 1 byte
  kSeqRGB = 1,   // R G B
  kSeqRGBX = 2,  // R G B pad
  kSeqBGR = 3,   // B G R
  kSeqBGRX = 4,  // B G R pad
  kSeqXRGB = 5,  // pad R G B
};
constexpr long kMaxChannelSeq = 5;

// Bytes of one pixel in a channel order (0 for an order above 5).
inline long jpgChannelSeqBytes(long seq) {
  switch (seq) {
    case kSeqGray: return 1;
    case kSeqRGB:
    case kSeqBGR: return 3;
    case kSeqRGBX:
    case kSeqBGRX:
    case kSeqXRGB: return 4;
    default: return 0;
  }
}

// Sampling codes of the codecs: 0x20 two across, 0x10 two down.
constexpr long kSamplingInvalid = 255;

// The quality byte: sampling code (kSamplingInvalid when bit 6 is set) and
// quality L*78/15+20.
inline long jpgQualitySampling(long byte) {
  if (byte & 0x40) return kSamplingInvalid;
  static const long codes[4] = {0x20, 0x00, 0x10, 0x30};
  return codes[(byte >> 4) & 3];
}
inline long jpgQualityValue(long byte) { return (byte & 0x0F) * 78 / 15 + 20; }

// JPEG spare room behind a JPEG that the library allocates.
constexpr uint64_t kJFIFSpare = 0x400000;

// ---- optional algorithm library (not part of these builds) -----------------------
int jpgPVIsLibPictovaLoaded();
int64_t jpgPVLoadPictova();
void jpgPVFreePictova();
// Would record the algorithm library's entry points (free memory, set the
// allocator functions, set the INI path, set the asset manager); never
// called in these builds. Returns 1 when all four are given.
typedef void (*PVPublicFunction)();
int jpgPVSetPublicFunc(PVPublicFunction freeMemory, PVPublicFunction setAllocFunctions,
                       PVPublicFunction setINIPath, PVPublicFunction setAssetManager);

}  // namespace pictova

#endif
