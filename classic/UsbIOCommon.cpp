/*
 * Runs one command exchange over abstract pipes and turns its end into a driver status. DoIo takes
 * the exchange mutex and hands over to a private step, which checks the arguments, runs the phases
 * and asks for the sense after a check condition. The same mutex covers the button report, so the
 * two cannot interleave on the device. Small helpers for device listings are here too.
 */
#include "UsbIOCommon.h"

#include <string.h>

#include "CDeviceDescription.h"
#include "TransferCut.h"
#include "dbg.h"

namespace classic {

// The phases run strictly in order, and a failed one ends the exchange at once without reading the
// status byte.
UsbExchangeEnd RunUsbExchange(UsbPipes &pipes, const uint8_t *command, uint8_t *buffer, uint32_t inLen,
                              uint32_t outLen, uint32_t inTimeoutMs, uint32_t outTimeoutMs) {
  if (!pipes.WritePipe(command, kCommandBlockSize, outTimeoutMs)) {
    DbgPrintf(1, "DoIo: Write command error");
    return UsbExchangeEnd::Failed;
  }
  // There is at most one data phase: when both lengths are given, only the read is done.
  if (inLen) {
    if (!pipes.ReadPipe(buffer, inLen, inTimeoutMs)) {
      DbgPrintf(1, "DoIo : Read data error");
      return UsbExchangeEnd::Failed;
    }
  } else if (outLen) {
    if (!pipes.WritePipe(buffer, outLen, outTimeoutMs)) {
      DbgPrintf(1, " DoIO: Write data error");
      return UsbExchangeEnd::Failed;
    }
  }
  uint8_t status = 0;
  if (!pipes.ReadPipe(&status, 1, inTimeoutMs)) {
    DbgPrintf(1, "DoIO: Read status from error");
    return UsbExchangeEnd::Failed;
  }
  if (status == STATUS_GOOD) return UsbExchangeEnd::Good;
  if (status == STATUS_CHECK_CONDITION) return UsbExchangeEnd::CheckCondition;
  DbgPrintf(1, "Status return %d, undefined value", status);
  return UsbExchangeEnd::Failed;
}

bool CUsbIOBase::MatchesDeviceTable(uint16_t vendorId, uint16_t productId) {
  KzDrvDeviceInformation rec;
  memset(&rec, 0, sizeof rec);
  rec.dwInterfaceKind = KIND_USB;
  rec.Id.usb.wVendorId = vendorId;
  rec.Id.usb.wProductId = productId;
  return MatchDefaultDeviceArray(&rec);
}

// Takes ownership of records. The array goes to the caller, who must then free it with delete[],
// or is freed here when nothing was filled or no list pointer was given.
void CUsbIOBase::HandOutRecords(KzDrvDeviceInformation *records, uint32_t filled, KzDrvDeviceInformation **list,
                                uint32_t *count) {
  if (filled == 0) {
    delete[] records;
    records = nullptr;
  }
  if (list)
    *list = records;
  else
    delete[] records;
  if (count) *count = filled;
}

CUsbIOBase::CUsbIOBase() {
  SetText(m_szLinkText, sizeof m_szLinkText, "USB Unlink");
  SetText(m_szInterfaceText, sizeof m_szInterfaceText, "USB");
}

bool CUsbIOBase::CheckDevice() {
  DbgPrintf(2, "=>CUsbIO::CheckDevice");
  DbgPrintf(2, "  CheckDevice for handle %x", unsigned(reinterpret_cast<uintptr_t>(HandleForLog())));
  DbgPrintf(2, "<=CUsbIO::CheckDevice ret=%d", 1);
  return true;
}

bool CUsbIOBase::DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen) {
  ExchangeGuard lock(m_exchangeMutex);
  DbgPrintf(2, "=>CUsbIO::DoIo code=0x%02X", command ? command[0] : 0);
  bool ok = Exchange(command, buffer, inLen, outLen);
  DbgPrintf(2, "<=CUsbIO::DoIo ret=%d", ok ? 1 : 0);
  return ok;
}

bool CUsbIOBase::Exchange(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen) {
  UsbPipes *pipes = Pipes();
  if (!pipes || !command || ((inLen || outLen) && !buffer)) {
    SetStatus(KZ_L_SYSTEM);
    return false;
  }
  switch (RunUsbExchange(*pipes, command, buffer, inLen, outLen, InTimeout(), OutTimeout())) {
    case UsbExchangeEnd::Good:
      return true;
    case UsbExchangeEnd::CheckCondition:
      // A check condition on the sense command itself is not followed by another sense request,
      // which could otherwise repeat without end.
      if (command[0] == CMD_REQUEST_SENSE) return true;
      return RequestSense();  // the status is the one the sense gave
    default:
      // A transfer that a cancel or a driver stop cut fails with the cancel.
      SetStatus(TransfersCut() ? KZ_L_READ_ABORT : KZ_L_SYSTEM);
      return false;
  }
}

// The report starts as zeros and the read's result is not looked at, so the call returns true even
// without a report. Seven bytes are copied, and out needs room for them.
bool CUsbIOBase::GetButtonStatus(uint8_t *out) {
  DbgPrintf(2, "=>CUsbIO::GetButtonStatus");
  uint8_t report[8] = {};
  {
    // The guard's scope ends before the copy, so the mutex is held for the transfer only.
    ExchangeGuard lock(m_exchangeMutex);
    InterruptRead(report, sizeof report);
  }
  if (out) memcpy(out, report, 7);
  DbgPrintf(2, "<=CUsbIO::GetButtonStatus");
  return true;
}

}  // namespace classic
