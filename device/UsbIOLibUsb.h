// USB transport over libusb-0.1, the older build generation's form of the
// KZ USB transport: the same exchange as the libusb-1.0 form (12-byte vendor
// control command, bulk data phase, 3-byte status from bulk-in) over the
// synchronous usb_* calls.
//
// libusb-0.1 keeps one process-wide bus list and is not thread-safe: every
// bus walk, reset and open runs under one process-wide mutex, and the
// transfers of one device, its button read included, run one at a time. A
// rescan frees the records of vanished devices, so an open transport keeps
// copies (ids, endpoints, bus and device names) and never a usb_device
// pointer. libusb-0.1 cannot cancel a transfer in flight: bulk-in phases are
// read in URB-sized pieces with a slice time-out, so a cancel ends a read
// from a silent device within one slice; each transfer is still bounded by
// the command layer's I/O time-out.
#ifndef KZ_USBIOLIBUSB_H
#define KZ_USBIOLIBUSB_H

#include <stdint.h>

#include <mutex>

#include "IoObject.h"
#include "UsbCommon.h"
#include "platform/KzUsb01Bus.h"

namespace kz {
namespace usb01 {

// One opened or probed device.
struct LibUsbIoHandleStructure {
  usb_dev_handle *pHandle = nullptr;  // null until opened
  uint8_t blClaimed = 0;
  int32_t iInterface = 0;
  int32_t iControlPipe = 0;
  int32_t iBulkInPipe = 0;
  int32_t iBulkOutPipe = 0;
  int32_t iInterruptInPipe = 0;
  // Copied from the bus list when the record is made.
  uint16_t wVendorId = 0;
  uint16_t wProductId = 0;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  char szBus[64] = {};     // the bus folder name ("001")
  char szDevice[64] = {};  // the device file name ("002")
  struct usb_device *pDevice = nullptr;  // valid only under the bus mutex, until the next rescan
  std::mutex *pIoMutex = nullptr;  // the owning transport's transfer mutex; null: none
};

// One device listing (valid while the caller holds the bus mutex).
using LibUsbIOListDeviceHandleStruct = kzusb01::DeviceList;

class CUsbIO : public CUsbIOBase {
 public:
  CUsbIO();
  ~CUsbIO() override;

  // The IoObjects listing function (as the libusb-1.0 form): one record per
  // device of a fresh bus scan.
  static bool GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice accept);
  static IoObject *Create(KzDrvDeviceInformation *info);

  bool InitializeDevice(KzDrvDeviceInformation *info) override;
  bool TerminateDevice() override;

  const LibUsbIoHandleStructure *Handle() const { return m_pHandle; }

  // ---- the USB library, under BusMutex() ----
  static std::mutex &BusMutex();
  static bool InitializeLibUsb();
  // Rescans the busses and lists every device (the ids do not filter);
  // null when memory runs out.
  static LibUsbIOListDeviceHandleStruct *LibUsbCreateListDeviceHandle(uint16_t vendorId, uint16_t productId,
                                                                      uint32_t *count);
  static void LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct *list);
  static LibUsbIoHandleStructure *LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct *list,
                                                                         uint32_t index);
  static bool LibUsbInitializeKzSCSIInterface(LibUsbIoHandleStructure *handle);
  static void LibUsbCloseHandle(LibUsbIoHandleStructure *handle);

  // ---- transfers on an open record (each under its transfer mutex) ----
  // Bytes moved or a KZ_IO_* result.
  // aborted: polled between slices; null: never. libusb-0.1 cannot end a
  // transfer in flight, and one that timed out does not tell what it
  // moved: the vendor command is waited for a slice at a time and offered
  // again after a slice that timed out (a new set-up packet starts the
  // request afresh), and bulk-out goes in pieces of one packet, each
  // offered again after a slice that timed out (it was not taken).
  static int LibUsbControlOut(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                              uint32_t timeoutMs, const IoObject *aborted = nullptr);
  static int LibUsbWriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                             uint32_t timeoutMs, const IoObject *aborted = nullptr);
  static int LibUsbReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len, uint32_t timeoutMs,
                            const IoObject *aborted);
  // 70 ms per transfer; a time-out ends the read with success.
  static bool LibUsbInterruptRead(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len);
  static bool GetDeviceString(LibUsbIoHandleStructure *handle, char *vendor, char *model, char *serial);
  static void LibUsbGetUSBID(const LibUsbIoHandleStructure *handle, uint16_t *vendorId, uint16_t *productId);
  static const char *LibUsbGetUSBSpeed(const LibUsbIoHandleStructure *) { return "USB"; }
  static bool LibUsbCheckDevice(const LibUsbIoHandleStructure *) { return true; }

  static constexpr unsigned kInterruptTimeoutMs = 70;
  // One URB of libusb-0.1 and the wait of one bulk-in slice.
  static constexpr uint32_t kUrbSize = 16384;
  static constexpr unsigned kSliceMs = 1000;
  // The bulk packet of a high-speed device: the bulk-out piece.
  static constexpr uint32_t kPacketSize = 512;

 protected:
  bool HasDevice() const override { return m_pHandle != nullptr; }
  const void *HandleForLog() const override { return m_pHandle; }
  bool InterruptRead(uint8_t *report, uint32_t len) override { return LibUsbInterruptRead(m_pHandle, report, len); }
  int TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  int TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) override;
  int TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override;

 private:
  std::mutex m_IoMutex;
  LibUsbIoHandleStructure *m_pHandle = nullptr;
};

}  // namespace usb01
}  // namespace kz

#endif
