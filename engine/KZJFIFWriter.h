// State of the JFIF stream writer that assembles a page's JPEG strips into
// one stream. The caller clears it before a page; the writer fills the rest.
#ifndef KZ_KZJFIFWRITER_H
#define KZ_KZJFIFWRITER_H

#include <stdint.h>

namespace kz {

struct _JFIF {
  uint8_t *pJFIF;               // stream start (data 1024 bytes behind it until completion)
  int32_t nJFIFSize;
  int32_t nJFIFMemSize;
  int32_t nBitPerPixel;         // 8 grey, 24 colour, 1 bi-level
  int32_t nWidth;
  int32_t nHeight;
  int32_t nHeightStrip;
  int32_t nResolutionX;
  int32_t nResolutionY;
  int32_t nSampling;            // 0 4:4:4, 1 4V2V2, 2 4H2H2, 3 411
  int32_t nDRI;
  int32_t nIsZigzagSorted;
  uint8_t *pLumaTable;
  uint8_t *pChromaTable;
  int32_t nEncoderColorTransform;
  struct {
    uint8_t *pJFIFMem;
    int32_t nHasHeader;
    int32_t nRSTCount;
    int32_t nHeightPos;
    int32_t nDRINumPos;
  } in;
};

}  // namespace kz

#endif
