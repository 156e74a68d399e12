// Page rules of the JPEG decode thread: the strip height that fits the
// decode buffer, the lines to decode and to pad, the writer's sampling for a
// device scan mode, and the check of the decoded stream's own geometry
// against the device's page information. Line counts are 32-bit.
#ifndef KZ_JPEGDECODEPAGE_H
#define KZ_JPEGDECODEPAGE_H

#include <stdint.h>

namespace kz {

// Lines of one decode strip: the most whole 16-line groups that fit the
// buffer; 0 when bytes per line is 0 or one group does not fit (the page
// then cannot be decoded and ends with a status).
uint32_t JpegDecodeStripHeight(uint32_t decodeBufferSize, uint32_t bytesPerLine);

struct JpegPageLines {
  uint32_t decode;   // lines taken from the decoded stream
  uint32_t padding;  // padding lines after them
};

// Lines of a page from its page information and the device's LineNum: with
// feature 64 and a fixed page length the page is cut or padded to LineNum;
// without a fixed length it is cut to LineNum; otherwise as it came.
JpegPageLines JpegDecodePageLines(uint32_t pageLines, uint32_t lineNum, bool feature64, bool fixedLength);

// The writer's sampling for a device scan mode (3 for 4:1:1, 1 for 4V2V2,
// 0 for 4:4:4 and grey); -1 for a mode that is no JPEG mode.
int32_t JpegSamplingForScanMode(uint32_t scanMode);

// The decoded stream's header against the page information: width and
// bytes per line must agree, and the stream must hold at least the lines to
// decode. 0 when they do, else the page's status.
int64_t JpegCheckDecodedGeometry(uint32_t streamWidth, uint32_t streamHeight, uint32_t streamComponents,
                                 uint32_t pageWidth, uint32_t bytesPerLine, uint32_t decodeLines);

}  // namespace kz

#endif
