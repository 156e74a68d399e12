// The classic USB transport over libusb-1.0: each exchange is the 10-byte
// command block as one bulk-out transfer, an optional bulk data phase and
// one status byte read from bulk-in; the button report comes from the
// interrupt-in pipe.
#ifndef CLASSIC_USBIOLIBUSB_10_H
#define CLASSIC_USBIOLIBUSB_10_H

#include <stdint.h>

#include "IoObject.h"
#include "UsbIOCommon.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;

namespace classic {

// One open (or half-open) USB device.
struct LibUsbIoHandleStructure {
  libusb_device *pDevice = nullptr;         // one reference held
  libusb_device_handle *pHandle = nullptr;  // null until opened
  bool blClaimed = false;
  uint32_t dwInterface = 0;
  uint32_t dwControlPipe = 0;
  uint32_t dwBulkInPipe = 0;
  uint32_t dwBulkOutPipe = 0;
  uint32_t dwInterruptInPipe = 0;
};

class CUsbIO : public CUsbIOBase {
 public:
  CUsbIO();
  ~CUsbIO() override;

  // Row 1 of IoObjects: one record per USB device whose descriptor can be
  // read; the texts only for devices the device table accepts and whose
  // interface can be set up. Either pointer may be null.
  static bool GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count);
  static IoObject *Create(KzDrvDeviceInformation *info);

  bool InitializeDevice(KzDrvDeviceInformation *info) override;
  bool TerminateDevice() override;

  const LibUsbIoHandleStructure *Handle() const { return m_pHandle; }

  // Resets every device whose ids match the device table, pausing after
  // each reset (dwResetUSBTimeout microseconds, 3 s when 0).
  static void ResetMatchedDevice();
  // The process-wide libusb context, counted: libusb_init with the first
  // user, libusb_exit when the last one gives it back.
  static bool LibUsb_InitializeLibUsb();
  static void LibUsb_ExitLibUsb();
  static int32_t LibusbAttachCount();

  static LibUsbIoHandleStructure *LibUsb_CreateDeviceHandle(libusb_device *device);
  static void LibUsb_CloseDeviceHandle(LibUsbIoHandleStructure *handle);
  static bool LibUsb_InitializeInterface(LibUsbIoHandleStructure *handle);
  static bool LibUsb_GetDeviceString(LibUsbIoHandleStructure *handle, char *vendor, char *model, char *serial);
  // One bulk-out transfer of len bytes; false on a libusb error or a short
  // transfer.
  static bool LibUsb_WriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                               uint32_t timeoutMs);
  // Bulk-in transfers until len bytes have arrived.
  static bool LibUsb_ReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len, uint32_t timeoutMs);
  // Interrupt-in transfers of 70 ms until len bytes have arrived; every
  // error, the time-out included, gives false.
  static bool LibUsb_Interrupt_Read(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len);
  static const char *LibUsb_GetUSBSpeed(LibUsbIoHandleStructure *handle);

  static constexpr uint32_t kMaxBulkTransfer = 8u << 20;

  // The context; valid while a reference is held.
  static libusb_context *Context();

 protected:
  UsbPipes *Pipes() override { return m_pHandle ? &m_Pipes : nullptr; }
  bool InterruptRead(uint8_t *data, uint32_t len) override { return LibUsb_Interrupt_Read(m_pHandle, data, len); }
  const void *HandleForLog() const override { return m_pHandle; }

 private:
  // The open device's bulk pipes over libusb-1.0.
  class LibUsbPipes : public UsbPipes {
   public:
    explicit LibUsbPipes(CUsbIO &io) : io_(io) {}
    bool WritePipe(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
      return LibUsb_WriteFile(io_.m_pHandle, data, len, timeoutMs);
    }
    bool ReadPipe(uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
      return LibUsb_ReadFile(io_.m_pHandle, data, len, timeoutMs);
    }

   private:
    CUsbIO &io_;
  };

  LibUsbIoHandleStructure *m_pHandle = nullptr;
  LibUsbPipes m_Pipes{*this};
  bool m_blContextHeld = false;
};

}  // namespace classic

#endif
