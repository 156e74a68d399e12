// The imprinter (endorser) of models that carry one: its status and
// information records read through the device's command layer, and the
// print settings with the data blocks built from them.
#ifndef KZ_CIMPRINTER_H
#define KZ_CIMPRINTER_H

#include <stddef.h>
#include <stdint.h>

#include "device/IoObject.h"
#include "device/KzStatus.h"

namespace kz {

constexpr uint32_t KZ_IMPRINTER_RECORD_SIZE = 71;

#pragma pack(push, 1)
// The information record (data type 0x201); the numbered words are kept in
// host byte order once read.
struct KZ_Imprinter_Info_VER1 {
  uint8_t CtrlID[2];
  uint8_t Byte2;
  uint32_t Value3;
  uint32_t Value7;
  uint32_t Value11;
  uint32_t Value15;
  uint32_t Value19;
  uint16_t NVMBlockLength;  // 23: length of the imprinter's NVM block
  uint8_t Byte25;
  uint32_t Value26;
  uint32_t Value30;
  uint32_t Value34;
  uint32_t Value38;
  uint16_t Word42;
  uint16_t Word44;
  uint8_t Rest46[25];
};
#pragma pack(pop)
static_assert(sizeof(KZ_Imprinter_Info_VER1) == 71, "KZ_Imprinter_Info_VER1 size");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value3) == 3, "Value3");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value7) == 7, "Value7");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value19) == 19, "Value19");
static_assert(offsetof(KZ_Imprinter_Info_VER1, NVMBlockLength) == 23, "NVMBlockLength");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value26) == 26, "Value26");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Value38) == 38, "Value38");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Word42) == 42, "Word42");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Word44) == 44, "Word44");
static_assert(offsetof(KZ_Imprinter_Info_VER1, Rest46) == 46, "Rest46");

class CImprinter {
 public:
  explicit CImprinter(IoObject *io);
  ~CImprinter();
  CImprinter(const CImprinter &) = delete;
  CImprinter &operator=(const CImprinter &) = delete;

  // Reads the status record; ImprinterStatus = bit 0 of its byte 7.
  bool FindImprinter();
  // With an imprinter: reads the status record again for the head bit.
  bool CheckImprinterHead();
  // Reads the information record into ImprinterInfo (host order) and,
  // when out is not null, copies it there.
  bool GetImprinterInfo(KZ_Imprinter_Info_VER1 *out);
  // Frees the font, print image, separator symbol and per-page blocks.
  void ClearAllData();

  KZObj Status;
  uint8_t ImprinterStatus;
  uint8_t ImprinterHeadStatus;
  uint8_t blPrintArmed;
  uint8_t blMotorRunning;
  uint8_t blPrintEnabled;
  uint8_t blCounterEnabled;
  uint8_t blPrintImageEnabled;
  uint8_t blDateTimeEnabled;
  uint8_t byDateTimeType;
  uint8_t blMultiPagesEnabled;
  uint32_t dwCounterStartValue;
  uint32_t dwCounterLength;
  uint32_t dwCounterYPosition;
  uint8_t byCounterControl;
  uint32_t dwPrintImageYPosition;
  uint32_t dwDateTimeYPosition;
  uint8_t *pMultiPagesBlock;
  uint32_t dwMultiPagesBlockSize;
  uint8_t *pFontBlock;
  uint32_t dwFontBlockSize;
  uint8_t *pPrintImageBlock;
  uint32_t dwPrintImageBlockSize;
  uint8_t *pDateTimeSymbolBlock;
  uint32_t dwDateTimeSymbolBlockSize;
  IoObject *pIoObject;
  uint8_t byImprinterStatusData[KZ_IMPRINTER_RECORD_SIZE];
  KZ_Imprinter_Info_VER1 ImprinterInfo;
};

}  // namespace kz

#endif
