/*
 * Holds the USB rules that do not depend on the library making the transfers. A listing hands each
 * found device to UsbRecordDevice and an open hands its candidates to UsbTakeCandidate; both work
 * through a UsbProbe, whose interface set-up must succeed before its strings are read.
 * UsbChooseInterface picks the pipes from plain views of the descriptors. CUsbIOBase puts a check
 * for an open device in front of the exchange in IoObject and leaves the handle and the interrupt
 * read to the derived transport.
 */
#include "UsbCommon.h"

#include <string.h>

#include "log/DbgPrint.h"

namespace kz {

void UsbCopyText(char *dst, unsigned size, const char *src) {
  // At most size - 1 bytes are taken so that the terminator fits: a 64-byte field keeps 63
  // characters. size must be at least 1, because 0 would wrap around.
  size_t n = strnlen(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

void CUsbIOBase::HandOutRecords(KzDrvDeviceInformation *records, uint32_t filled, KzDrvDeviceInformation **list,
                                uint32_t *count) {
  // An empty listing gives up its array here, so the caller receives null and has nothing to free.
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

bool UsbChooseInterface(const UsbInterfaceView *interfaces, int count, bool singleAlwaysUsed, const char *tag,
                        UsbPipes *out) {
  *out = UsbPipes();
  DbgPrintf(2, "=>%s: num of interfaces: %d", tag, count);
  const UsbInterfaceView *chosen = nullptr;
  if (count == 1 && singleAlwaysUsed) {
    chosen = &interfaces[0];
  } else {
    for (int i = 0; i < count && !chosen; ++i) {
      DbgPrintf(2, "=>%s: checking interface[%d] class:0x%x", tag, i, interfaces[i].bInterfaceClass);
      if (interfaces[i].bInterfaceClass == KZ_USB_CLASS_PRINTER) {
        DbgPrintf(2, "=>%s: printer interface class founded.(MFP)", tag);
        continue;
      }
      chosen = &interfaces[i];
    }
  }
  if (!chosen) return false;

  out->iInterface = chosen->bInterfaceNumber;
  for (int e = 0; e < chosen->bNumEndpoints; ++e) {
    const UsbEndpointView &ep = chosen->endpoint[e];
    // Bit 7 of the address is the direction: 0x81 is an in endpoint, 0x02 an out endpoint. The
    // pipes keep the address with this bit.
    bool in = (ep.bEndpointAddress & 0x80) != 0;
    static const char *const kTypes[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
    DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - End point %d Direction: %s Type: %s ", e, in ? "In" : "Out",
              kTypes[ep.bmAttributes & 3]);
    // If two endpoints share type and direction, the later one replaces the earlier.
    if (ep.bmAttributes == 2) {
      (in ? out->iBulkInPipe : out->iBulkOutPipe) = ep.bEndpointAddress;
    } else if (ep.bmAttributes == 3 && in) {
      out->iInterruptInPipe = ep.bEndpointAddress;
    } else if (ep.bmAttributes == 0) {
      out->iControlPipe = ep.bEndpointAddress;
    }
  }
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Interface value  = %d", out->iInterface);
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Control Pipe Index = 0x%02X", out->iControlPipe);
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Bulk In Pipe Index = 0x%02X", out->iBulkInPipe);
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Bulk Out Pipe Index = 0x%02X", out->iBulkOutPipe);
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Interrupt in pipe index=0x%02X", out->iInterruptInPipe);
  if (!out->iBulkInPipe || !out->iBulkOutPipe) {
    DbgPrintf(1, "Not all pipe found");
    return false;
  }
  if (!out->iInterruptInPipe) DbgPrintf(1, "Warning: Interrupt End Point is missing...");
  return true;
}

void UsbRecordDevice(KzDrvDeviceInformation &rec, int index, uint16_t vendorId, uint16_t productId,
                     KzIoAcceptDevice accept, UsbProbe &probe) {
  memset(&rec, 0, sizeof rec);
  DbgPrintf(2, " device %d USB ID=%04X:%04X", index, vendorId, productId);
  rec.dwInterfaceKind = KZ_IF_USB;
  rec.Address.usb.wVendorId = vendorId;
  rec.Address.usb.wProductId = productId;
  // A null accept refuses the device just as a false answer does, and the probe is then not
  // touched. The record stays with its ids and empty texts.
  if (!accept || !accept(&rec)) {
    DbgPrintf(2, "Not match.");
  } else if (!probe.InitializeInterface()) {
    DbgPrintf(2, "initialize fail.");
  } else {
    // The result is not tested: a text the probe does not write stays empty from the memset above,
    // and the device remains listed.
    probe.GetDeviceString(rec.szVendorName, rec.szModelName, rec.szSerialScratch);
    UsbCopyText(rec.szSerialNumber, sizeof rec.szSerialNumber, rec.szSerialScratch);
    rec.wReserved = 0;
    DbgPrintf(2, "Record device info VendorName = %s", rec.szVendorName);
    DbgPrintf(2, "Record device info ModelName = %s", rec.szModelName);
    DbgPrintf(2, "Record device info SerialNumber = %s", rec.szSerialNumber);
  }
}

bool UsbTakeCandidate(const KzDrvDeviceInformation &target, UsbProbe &probe) {
  // A serial mismatch below does not undo this set-up, so the caller must close a candidate that
  // is refused.
  if (!probe.InitializeInterface()) return false;
  if (target.szSerialNumber[0] == 0) return true;
  char serial[128];
  return probe.GetDeviceString(nullptr, nullptr, serial) &&
         strncmp(serial, target.szSerialNumber, sizeof serial) == 0;
}

CUsbIOBase::CUsbIOBase() {
  UsbCopyText(szConnectionType, sizeof szConnectionType, "USB Unlink");
  UsbCopyText(szBusType, sizeof szBusType, "USB");
}

bool CUsbIOBase::CheckDevice() {
  DbgPrintf(2, "=>CUsbIO::CheckDevice");
  DbgPrintf(2, "  CheckDevice for handle 0x%x", unsigned(reinterpret_cast<uintptr_t>(HandleForLog())));
  DbgPrintf(2, "<=CUsbIO::CheckDevice ret=%d", 1);
  return true;
}

bool CUsbIOBase::DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) {
  // The log line below reads command bytes 0 to 11, so null has to leave first and the buffer must
  // hold 12 bytes.
  if (command == nullptr) return IoObject::DoIo(command, data, inLen, outLen);  // refused there
  const uint8_t *c = command;
  DbgPrintf(2, "=>CUsbIO::DoIo cmd=0x%02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X  %02X", c[0],
            c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], c[9], c[10], c[11]);
  bool ok;
  if (!HasDevice()) {
    DbgPrintf(1, "NULL handle.");
    SetStatus(KZ_SYSTEM_ERROR);
    ok = false;
  } else {
    ok = IoObject::DoIo(command, data, inLen, outLen);
  }
  DbgPrintf(2, "<=CUsbIO::DoIo ret=%d", ok ? 1 : 0);
  return ok;
}

bool CUsbIOBase::GetButtonStatus(uint8_t *out) {
  DbgPrintf(2, "=>CUsbIO::GetButtonStatus");
  uint8_t report[8] = {};
  bool ok = out && HasDevice() && InterruptRead(report, sizeof report);
  // out stays untouched unless the read succeeds; the eighth report byte is dropped.
  if (ok) memcpy(out, report, 7);
  DbgPrintf(2, "<=CUsbIO::GetButtonStatus");
  return ok;
}

}  // namespace kz
