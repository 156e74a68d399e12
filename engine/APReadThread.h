// The application read path and thread: the packets of the final pipes are
// turned into the application's blocks (image bytes, end-of-page fill) and
// handed to the application's scan callback with their status list.
#ifndef KZ_APREADTHREAD_H
#define KZ_APREADTHREAD_H

#include <stdint.h>

#include "engine/KZ_InquiryData.h"
#include "kzlld.h"

namespace kz {

struct CScannerManagerScannerItem;

#pragma pack(push, 1)
// One call of ReadScanInternal: the inputs, then what the call delivered.
struct READSCAN_PARAM {
  uint8_t *pBuffer;       // front (or only) buffer
  uint8_t *pBufferRear;   // rear buffer of a continuous duplex job; may be null
  uint32_t dwBufferSize;  // bytes to deliver into each buffer
  uint32_t dwEffectiveSize;  // bytes that came from data packets
  uint32_t blEOP;
  uint32_t blEOF;
  uint32_t blEOS;
  int64_t lStatusLong;    // always 0: a status stays in the item
  int64_t lMessageLong;   // the message delivered in this call, or 0
};
#pragma pack(pop)
static_assert(sizeof(READSCAN_PARAM) == 52, "READSCAN_PARAM size");
static_assert(offsetof(READSCAN_PARAM, dwBufferSize) == 16, "dwBufferSize");
static_assert(offsetof(READSCAN_PARAM, lStatusLong) == 36, "lStatusLong");

// 1: go on; 0: the read ended with a status (in dwStatusLong) or delivered a
// message (in lMessageLong).
unsigned ReadScanInternal(CScannerManagerScannerItem *item, READSCAN_PARAM *param);
unsigned GetImageToBufferPageScan(CScannerManagerScannerItem *item);
// Fills size bytes with the 3-byte colour in the application's format.
void EOPPadding(CScannerManagerScannerItem *item, uint8_t *buffer, uint32_t size, const uint8_t *colour);
// The same for an explicit mode and sample depth.
void EOPPaddingForMode(uint32_t scanMode, uint8_t bitsPerPixel, uint8_t *buffer, uint32_t size, const uint8_t *colour);
void ReadScanWithdrawBuffer(CScannerManagerScannerItem *item);

void *APReadThread(void *item);

void AnalyzeStatusToList(int64_t status, int64_t message, uint32_t eop, uint32_t eof, uint32_t eos, STATUSLIST *list);
int64_t AnalyzeKZJFIFWriterErr(int64_t code);
enum BGPADDINGTYPE : uint32_t { BGPADDING_0 = 0, BGPADDING_1 = 1, BGPADDING_2 = 2 };
void PaddingLines(uint8_t *buffer, uint32_t size, BGPADDINGTYPE kind, const KZ_InquiryData_UNION *inquiry,
                  uint32_t scanMode);

}  // namespace kz

#endif
