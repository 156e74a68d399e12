/*
 * Drives a print unit through IoObject: reads its status and information records, and sends it the
 * head, motor and print blocks. FindImprinter has to run first, because CheckImprinterHead and
 * InternalSetImprinterParameter send or read nothing until it has set ImprinterStatus to 1.
 * Callers fill in the public flags, positions and data blocks, and InternalSetImprinterParameter
 * turns them into a series of sends. The object owns the four data blocks but not the IoObject,
 * and it does no locking of its own.
 */
#include "CImprinter.h"

#include <string.h>
#include <time.h>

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

// Also does the destructor's work. The blocks must come from new[], as NewImprinterBlock makes
// them; clearing pointers and sizes lets this run repeatedly and keeps
// InternalSetImprinterParameter from sending freed memory.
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
  // A failed read counts as no unit, which switches off the later sending of settings.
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
    // The head bit is bit 1 of byte 7: 0x03 gives (3 >> 1) & 1 = 1, 0x01 gives 0. A failed read
    // keeps the last head status.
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
  // Read into a local buffer first, so that a failure leaves ImprinterInfo and out untouched.
  uint8_t raw[KZ_IMPRINTER_RECORD_SIZE] = {};
  bool ok = pIoObject && pIoObject->Read(raw, KZ_IMPRINTER_RECORD_SIZE, KZ_DT_IMPRINTER_INFO);
  if (ok) {
    // The packed struct matches the record byte for byte. The copy brings the single bytes, then
    // the multi-byte numbers are rewritten from big-endian, e.g. 00 40 in bytes 23 and 24 gives an
    // NVMBlockLength of 64.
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

// The caller owns the block and frees it with delete[]. The size must be at least 7, since bytes 2
// to 6 are written without a check.
uint8_t *NewImprinterBlock(uint32_t size, uint32_t lengthField) {
  uint8_t *b = new uint8_t[size]();
  b[2] = 1;
  PutBE32(b + 3, lengthField);
  return b;
}

namespace {

// The length field holds 1, for the single body byte, whereas the date and parameter blocks below
// carry their whole size there.
bool SendControlByte(IoObject *io, uint16_t type, uint8_t value) {
  uint8_t b[KZ_IMPRINTER_CONTROL_BLOCK_SIZE] = {0, 0, 1, 0, 0, 0, 1, value};
  return io && io->Send(b, sizeof b, type);
}

}  // namespace

bool CImprinter::EnableImprinterHead() {
  DbgPrintf(1, "=>EnableImprinterHead");
  bool ok = SendControlByte(pIoObject, KZ_DT_IMPRINTER_HEAD, 1);
  if (!ok) DbgPrintf(1, "send enable imprinter head failure");
  DbgPrintf(1, "<=EnableImprinterHead ret=%d", ok ? 1 : 0);
  return ok;
}

bool CImprinter::DisableImprinterHead() {
  DbgPrintf(1, "=>DisableImprinterHead");
  bool ok = SendControlByte(pIoObject, KZ_DT_IMPRINTER_HEAD, 0);
  if (!ok) DbgPrintf(1, "send disable imprinter head failure");
  DbgPrintf(1, "<=DisableImprinterHead ret=%d", ok ? 1 : 0);
  return ok;
}

bool CImprinter::StartImprinterMotor(bool prefire) {
  if (blMotorRunning) return true;
  DbgPrintf(1, "=>StartImprinterMotor -- Prefire = %d", prefire ? 1 : 0);
  bool ok = SendControlByte(pIoObject, KZ_DT_IMPRINTER_MOTOR,
                            prefire ? KZ_IMPRINTER_MOTOR_START_PREFIRE : KZ_IMPRINTER_MOTOR_START);
  // After a failed start the flag stays 0, so the next call sends the command again.
  blMotorRunning = ok ? 1 : 0;
  if (!ok) DbgPrintf(1, "send start imprinter motor failure!!");
  DbgPrintf(1, "<=StartImprinterMotor ret=%d", ok ? 1 : 0);
  return ok;
}

bool CImprinter::StopImprinterMotor(bool needCheck) {
  if (!blMotorRunning) return true;
  DbgPrintf(1, "=>StopImprinterMotor -- NeedCheck = %d", needCheck ? 1 : 0);
  bool ok = SendControlByte(pIoObject, KZ_DT_IMPRINTER_MOTOR,
                            needCheck ? KZ_IMPRINTER_MOTOR_STOP_CHECK : KZ_IMPRINTER_MOTOR_STOP);
  blMotorRunning = 0;
  if (!ok) DbgPrintf(1, "send stop imprinter motor failure");
  DbgPrintf(1, "<=StopImprinterMotor ret=%d", ok ? 1 : 0);
  return ok;
}

// Changes host memory only; the device learns of it at the next InternalSetImprinterParameter.
// Counter and position values remain but go unused while their flags are 0.
void CImprinter::ForgetSettings() {
  blPrintEnabled = 0;
  blCounterEnabled = 0;
  blPrintImageEnabled = 0;
  blDateTimeEnabled = 0;
  byDateTimeType = 0;
  blMultiPagesEnabled = 0;
  ClearAllData();
}

bool CImprinter::InternalSetImprinterParameter() {
  DbgPrintf(1, "=>InternalSetImprinterParameter");
  bool ok = true;
  if (ImprinterStatus != 1) {
    // no unit: nothing to send
  } else if (!blPrintEnabled) {
    ok = SendControlByte(pIoObject, KZ_DT_IMPRINTER_CONTROL, 0);
  } else {
    // Uses pIoObject unchecked, relying on ImprinterStatus being 1, which FindImprinter sets only
    // after a successful read through that pointer.
    auto send = [&](uint8_t *block, uint32_t size, uint16_t type) {
      if (!pIoObject->Send(block, size, type)) ok = false;
    };
    // The date and time of the host, always.
    uint8_t dt[KZ_IMPRINTER_DATETIME_BLOCK_SIZE] = {0, 0, 1};
    PutBE32(dt + 3, sizeof dt);
    time_t now = time(nullptr);
    struct tm lt = {};
    localtime_r(&now, &lt);
    // tm_year counts from 1900 and tm_mon from 0, so January goes out as 1.
    PutBE16(dt + 7, uint16_t(lt.tm_year + 1900));
    dt[9] = uint8_t(lt.tm_mon + 1);
    dt[10] = uint8_t(lt.tm_mday);
    dt[11] = uint8_t(lt.tm_hour);
    dt[12] = uint8_t(lt.tm_min);
    dt[13] = uint8_t(lt.tm_sec);
    send(dt, sizeof dt, KZ_DT_IMPRINTER_DATETIME);

    if (!blMultiPagesEnabled) {
      uint8_t control = 0;
      if (blPrintImageEnabled) control |= KZ_IMPRINT_IMAGE;
      if (blCounterEnabled) control |= KZ_IMPRINT_COUNTER;
      // The type sits in the high four bits: type 2 gives 0x08 | 0x20 = 0x28, or 0x2F with image
      // and counter too.
      if (blDateTimeEnabled) control |= uint8_t(KZ_IMPRINT_DATETIME | (byDateTimeType << 4));
      if (!SendControlByte(pIoObject, KZ_DT_IMPRINTER_CONTROL, control)) ok = false;
    } else if (pMultiPagesBlock && dwMultiPagesBlockSize) {
      send(pMultiPagesBlock, dwMultiPagesBlockSize, KZ_DT_IMPRINTER_CONTROL);
    }
    // Counter and date share one font block, so either flag sends it.
    if ((blCounterEnabled || blDateTimeEnabled) && pFontBlock)
      send(pFontBlock, dwFontBlockSize, KZ_DT_IMPRINTER_FONT);
    if (blPrintImageEnabled && pPrintImageBlock)
      send(pPrintImageBlock, dwPrintImageBlockSize, KZ_DT_IMPRINTER_IMAGE);
    if (blDateTimeEnabled && pDateTimeSymbolBlock && dwDateTimeSymbolBlockSize)
      send(pDateTimeSymbolBlock, dwDateTimeSymbolBlockSize, KZ_DT_IMPRINTER_SYMBOL);

    // Fields of disabled items stay zero. The length is that of the whole block, 39, sent as hex
    // 00 00 00 27.
    uint8_t pb[KZ_IMPRINTER_PARAM_BLOCK_SIZE] = {0, 0, 1};
    PutBE32(pb + 3, sizeof pb);
    if (blCounterEnabled) {
      PutBE32(pb + 7, dwCounterStartValue);
      PutBE32(pb + 11, dwCounterLength);
      PutBE32(pb + 15, dwCounterYPosition);
      pb[27] = byCounterControl;
    }
    if (blPrintImageEnabled) PutBE32(pb + 19, dwPrintImageYPosition);
    if (blDateTimeEnabled) PutBE32(pb + 23, dwDateTimeYPosition);
    send(pb, sizeof pb, KZ_DT_IMPRINTER_PARAM);
  }
  DbgPrintf(1, "<=InternalSetImprinterParameter ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace kz
