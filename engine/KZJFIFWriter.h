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

// Results of KZJFIFWrite and KZJFIFGetDRI (AnalyzeKZJFIFWriterErr maps
// them to status codes).
constexpr int kJfifOk = 1;
constexpr int kJfifBadArgument = -1;   // bad argument or state, or a strip whose segments do not fit it
constexpr int kJfifBiLevelDri = -3;    // restart interval asked for a bi-level page
constexpr int kJfifNoRoom = -4;        // nothing to complete, or a caller's stream that would need to grow
constexpr int kJfifNoMemory = -5;
constexpr int kJfifDriRange = -8;      // restart interval out of range

// Appends a strip (when one is given) and, with nDoWriteHeader 1, completes
// the stream: pJFIF then points at its SOI and nJFIFSize is its length.
int KZJFIFWrite(_JFIF *pJFIF, const uint8_t *pECSData, int32_t nECSDataSize, int32_t nDoWriteHeader);
// Releases the writer's own stream memory and clears the state.
void KZJFIFFree(_JFIF *pJFIF);
// Quantisation tables (natural order) for a job quality and page size.
int KZJFIFGetQuantTb(int32_t nSize, int32_t nChannels, int32_t nSampling, int32_t nDocWidth, int32_t nDocHeight,
                     uint8_t *luma, uint8_t *chroma);
// Restart interval: the MCUs of one strip.
int KZJFIFGetDRI(int32_t nSampling, int32_t nBitPerPixel, int32_t nWidth, int32_t nHeightStrip, int32_t *pnDRI);
// Copies the writer's version text into at most length bytes of text.
int KZJFIFGetVersion(int32_t length, char *text);
void PutWordBuffer(uint16_t value, uint8_t *out);

}  // namespace kz

#endif
