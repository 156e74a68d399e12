#include "CImprinter.h"

#include <string.h>

#include "log/DbgPrint.h"

namespace kz {

CImprinter::CImprinter(IoObject *io)
    : ImprinterStatus(0), ImprinterHeadStatus(0), blPrintArmed(0), blMotorRunning(0),
      blPrintEnabled(0), blCounterEnabled(0), blPrintImageEnabled(0), blDateTimeEnabled(0),
      byDateTimeType(0), blMultiPagesEnabled(0), dwCounterStartValue(0), dwCounterLength(0),
      dwCounterYPosition(0), byCounterControl(0), dwPrintImageYPosition(0), dwDateTimeYPosition(0),
      pMultiPagesBlock(nullptr), dwMultiPagesBlockSize(0), pFontBlock(nullptr), dwFontBlockSize(0),
      pPrintImageBlock(nullptr), dwPrintImageBlockSize(0), pDateTimeSymbolBlock(nullptr),
      dwDateTimeSymbolBlockSize(0), pIoObject(io) {
  memset(byImprinterStatusData, 0, sizeof byImprinterStatusData);
  memset(&ImprinterInfo, 0, sizeof ImprinterInfo);
}

CImprinter::~CImprinter() { ClearAllData(); }

void CImprinter::ClearAllData() {
  delete[] pFontBlock;
  pFontBlock = nullptr;
  dwFontBlockSize = 0;
  delete[] pPrintImageBlock;
  pPrintImageBlock = nullptr;
  dwPrintImageBlockSize = 0;
  delete[] pDateTimeSymbolBlock;
  pDateTimeSymbolBlock = nullptr;
  dwDateTimeSymbolBlockSize = 0;
  delete[] pMultiPagesBlock;
  pMultiPagesBlock = nullptr;
  dwMultiPagesBlockSize = 0;
}

bool CImprinter::FindImprinter() {
  DbgPrintf(1, "=>FindImprinter()");
  bool ok = pIoObject && pIoObject->Read(byImprinterStatusData, KZ_IMPRINTER_RECORD_SIZE, KZ_DT_IMPRINTER_STATUS);
  ImprinterStatus = ok ? (byImprinterStatusData[7] & 0x01) : 0;
  DbgPrintf(1, "ImprinterStatus = %d", ImprinterStatus);
  DbgPrintf(1, "<=FindImprinter ret=%d", ok ? 1 : 0);
  return ok;
}

bool CImprinter::CheckImprinterHead() {
  DbgPrintf(1, "=>CheckImprinterHead()");
  bool ok = true;
  if (ImprinterStatus == 1) {
    ok = pIoObject && pIoObject->Read(byImprinterStatusData, KZ_IMPRINTER_RECORD_SIZE, KZ_DT_IMPRINTER_STATUS);
    if (ok) ImprinterHeadStatus = (byImprinterStatusData[7] >> 1) & 0x01;
  } else {
    ImprinterHeadStatus = 0;
  }
  DbgPrintf(1, "ImprinterHeadStatus = %i", ImprinterHeadStatus);
  DbgPrintf(1, "<=CheckImprinterHead ret=%d", ok ? 1 : 0);
  return ok;
}

bool CImprinter::GetImprinterInfo(KZ_Imprinter_Info_VER1 *out) {
  DbgPrintf(1, "=>GetImprinterInfo()");
  uint8_t raw[KZ_IMPRINTER_RECORD_SIZE] = {};
  bool ok = pIoObject && pIoObject->Read(raw, KZ_IMPRINTER_RECORD_SIZE, KZ_DT_IMPRINTER_INFO);
  if (ok) {
    memcpy(&ImprinterInfo, raw, sizeof ImprinterInfo);
    ImprinterInfo.Value3 = GetBE32(raw + 3);
    ImprinterInfo.Value7 = GetBE32(raw + 7);
    ImprinterInfo.Value11 = GetBE32(raw + 11);
    ImprinterInfo.Value15 = GetBE32(raw + 15);
    ImprinterInfo.Value19 = GetBE32(raw + 19);
    ImprinterInfo.NVMBlockLength = GetBE16(raw + 23);
    ImprinterInfo.Value26 = GetBE32(raw + 26);
    ImprinterInfo.Value30 = GetBE32(raw + 30);
    ImprinterInfo.Value34 = GetBE32(raw + 34);
    ImprinterInfo.Value38 = GetBE32(raw + 38);
    ImprinterInfo.Word42 = GetBE16(raw + 42);
    ImprinterInfo.Word44 = GetBE16(raw + 44);
    if (out) memcpy(out, &ImprinterInfo, sizeof ImprinterInfo);
  }
  DbgPrintf(1, "<=GetImprinterInfo ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace kz
