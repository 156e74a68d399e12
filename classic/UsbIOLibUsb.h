// The classic USB transport over libusb-0.1 (the older build generation):
// the exchange of the libusb-1.0 form (CUsbIOBase) over the synchronous
// usb_* calls. Every listing, reset pass and open scans the busses again
// under one process-wide mutex; an open transport keeps copies of what it
// needs, never a usb_device pointer of the bus list. The listed texts come
// from the device's NVM record.
#ifndef CLASSIC_USBIOLIBUSB_H
#define CLASSIC_USBIOLIBUSB_H

#include <stdint.h>

#include <mutex>

#include "UsbIOCommon.h"
#include "platform/KzUsb01Bus.h"

namespace classic {
namespace usb01 {

// One open or probed device.
struct LibUsbIoHandleStructure {
  usb_dev_handle *pHandle = nullptr;  // null until opened
  bool blClaimed = false;
  uint32_t dwInterface = 0;
  uint32_t dwBulkInPipe = 0;
  uint32_t dwBulkOutPipe = 0;
  uint32_t dwInterruptInPipe = 0;
  uint16_t wVendorId = 0;  // copied from the bus list
  uint16_t wProductId = 0;
  struct usb_device *pDevice = nullptr;  // valid only under the bus mutex, until the next rescan
};

// One device listing (valid while the caller holds the bus mutex).
using LibUsbIOListDeviceHandleStruct = kzusb01::DeviceList;

// The NVM block of the listing: READ of data type 0x69, qualifier 0x0A0D,
// 128 bytes; the serial number text at 46 (24 bytes), the formal name at
// 102 (16 bytes).
constexpr uint32_t kNvmListSize = 128;
constexpr uint32_t kNvmSerialOffset = 46;
constexpr uint32_t kNvmSerialSize = 24;
constexpr uint32_t kNvmFormalNameOffset = 102;
constexpr uint32_t kNvmFormalNameSize = 16;

class CUsbIO : public CUsbIOBase {
 public:
  CUsbIO();
  ~CUsbIO() override;

  static bool GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count);
  static IoObject *Create(KzDrvDeviceInformation *info);

  bool InitializeDevice(KzDrvDeviceInformation *info) override;
  bool TerminateDevice() override;

  const LibUsbIoHandleStructure *Handle() const { return m_pHandle; }

  // Resets every device whose ids match the device table, pausing after
  // each reset (dwResetUSBTimeout microseconds, 3 s when 0).
  static void ResetMatchedDevice();

  // ---- the USB library, under BusMutex() ----
  static std::mutex &BusMutex();
  static bool InitializeLibUsb();
  static LibUsbIOListDeviceHandleStruct *LibUsbCreateListDeviceHandle(uint16_t vendorId, uint16_t productId,
                                                                      uint32_t *count);
  static void LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct *list);
  static LibUsbIoHandleStructure *LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct *list,
                                                                         uint32_t index);
  static bool LibUsbInitializeKzSCSIInterface(LibUsbIoHandleStructure *handle);
  static void LibUsbCloseHandle(LibUsbIoHandleStructure *handle);
  static bool LibUsbGetUSBID(const LibUsbIoHandleStructure *handle, uint16_t *vendorId, uint16_t *productId);
  static const char *LibUsbGetUSBSpeed(const LibUsbIoHandleStructure *) { return "USB"; }
  static bool LibUsbCheckDevice(const LibUsbIoHandleStructure *) { return true; }

  // ---- transfers, each bounded by its time-out ----
  static bool LibUsbWriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len, uint32_t timeoutMs);
  static bool LibUsbReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len, uint32_t timeoutMs);
  // 70 ms per transfer; no report within it fails.
  static bool LibUsbInterruptRead(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len);
  static bool LibUsbInterruptWrite(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len);
  // One exchange on a bare record without sense handling: status 0 and 2
  // both count as good.
  static bool DoSimpleIo(LibUsbIoHandleStructure *handle, const uint8_t *block, uint8_t *buffer, uint32_t in,
                         uint32_t out);
  // The serial number text (NUL-terminated, empty without a terminator in
  // its field) and the formal name (trailing blanks dropped) of the NVM
  // record of an open record.
  static bool ReadNvmTexts(LibUsbIoHandleStructure *handle, char serial[kNvmSerialSize + 1],
                           char formalName[kNvmFormalNameSize + 1]);

  static constexpr uint32_t kUrbSize = 16384;
  // The bulk packet of a high-speed device, and the wait slice of one
  // transfer (see LibUsbWriteFile).
  static constexpr uint32_t kPacketSize = 512;
  static constexpr uint32_t kSliceMs = 1000;

 protected:
  UsbPipes *Pipes() override { return m_pHandle ? &m_Pipes : nullptr; }
  bool InterruptRead(uint8_t *data, uint32_t len) override { return LibUsbInterruptRead(m_pHandle, data, len); }
  const void *HandleForLog() const override { return m_pHandle; }

 private:
  class LibUsb01Pipes : public UsbPipes {
   public:
    explicit LibUsb01Pipes(CUsbIO &io) : io_(io) {}
    bool WritePipe(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
      return LibUsbWriteFile(io_.m_pHandle, data, len, timeoutMs);
    }
    bool ReadPipe(uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
      return LibUsbReadFile(io_.m_pHandle, data, len, timeoutMs);
    }

   private:
    CUsbIO &io_;
  };

  LibUsbIoHandleStructure *m_pHandle = nullptr;
  LibUsb01Pipes m_Pipes{*this};
};

}  // namespace usb01
}  // namespace classic

#endif
