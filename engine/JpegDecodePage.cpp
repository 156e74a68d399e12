/*
 * Pure arithmetic and checks for decoding a JPEG page in strips: each function works from its
 * arguments alone and keeps no state.
 */
#include "engine/JpegDecodePage.h"

#include "device/KzStatus.h"

namespace kz {

namespace {
constexpr uint32_t kDecodeLineGroup = 16;
constexpr uint32_t kScanModeYcc411 = 0x03000004u;
constexpr uint32_t kScanModeYcc4V2V2 = 0x04000004u;
constexpr uint32_t kScanModeYcc444 = 0x05000004u;
constexpr uint32_t kScanModeGreyJpeg = 0x06000002u;
constexpr int32_t kSampling444 = 0;
constexpr int32_t kSampling4V2V2 = 1;
constexpr int32_t kSampling411 = 3;
}  // namespace

uint32_t JpegDecodeStripHeight(uint32_t decodeBufferSize, uint32_t bytesPerLine) {
  if (bytesPerLine == 0) return 0;
  const uint32_t lines = decodeBufferSize / bytesPerLine;
  // The division drops a partial group: 100000 bytes at 2550 per line hold 39 lines, so the strip
  // is 32.
  return lines / kDecodeLineGroup * kDecodeLineGroup;
}

JpegPageLines JpegDecodePageLines(uint32_t pageLines, uint32_t lineNum, bool feature64, bool fixedLength) {
  JpegPageLines r{pageLines, 0};
  // With LineNum 3300, a 3000-line page gives 3000 decoded and 300 padded, a 3500-line page 3300
  // and 0. A fixed length without feature 64 leaves the count alone.
  if (feature64 && fixedLength) {
    if (r.decode > lineNum) r.decode = lineNum;
    r.padding = lineNum - r.decode;
  } else if (!fixedLength && r.decode > lineNum) {
    r.decode = lineNum;
  }
  return r;
}

int32_t JpegSamplingForScanMode(uint32_t scanMode) {
  switch (scanMode) {
    case kScanModeYcc411: return kSampling411;
    case kScanModeYcc4V2V2: return kSampling4V2V2;
    case kScanModeYcc444:
    case kScanModeGreyJpeg: return kSampling444;
    default: return -1;
  }
}

int64_t JpegCheckDecodedGeometry(uint32_t streamWidth, uint32_t streamHeight, uint32_t streamComponents,
                                 uint32_t pageWidth, uint32_t bytesPerLine, uint32_t decodeLines) {
  // Multiplied in 64 bits, so a huge width cannot wrap to a matching byte count.
  const uint64_t streamBytesPerLine = uint64_t(streamWidth) * streamComponents;
  if (streamWidth == 0 || streamWidth != pageWidth || streamBytesPerLine != bytesPerLine || streamHeight < decodeLines)
    return int64_t(KZ_UNKNOWN_ERROR);
  return 0;
}

}  // namespace kz
