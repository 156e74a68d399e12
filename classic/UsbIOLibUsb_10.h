// The classic USB transport over libusb-1.0: each exchange is the 10-byte
// command block as one bulk-out transfer, an optional bulk data phase and
// one status byte read from bulk-in; the button report comes from the
// interrupt-in pipe.
#ifndef CLASSIC_USBIOLIBUSB_10_H
#define CLASSIC_USBIOLIBUSB_10_H

#include <stdint.h>

#include "IoObject.h"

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

// Status byte values of the status phase.
enum : uint8_t { STATUS_GOOD = 0, STATUS_CHECK_CONDITION = 2 };

class CUsbIO : public IoObject {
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
  bool CheckDevice() override;
  bool DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen) override;
  bool GetButtonStatus(uint8_t *out) override;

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

  static constexpr unsigned kInterruptTimeoutMs = 70;
  // A recorded time-out of 0 means this one, per transfer.
  static constexpr unsigned kDefaultTimeoutMs = 180u * 1000u;
  static constexpr unsigned kDefaultResetPauseUs = 3000000u;
  static constexpr uint32_t kMaxBulkTransfer = 8u << 20;

  static libusb_context *pContext;

 private:
  bool Exchange(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen);
  uint32_t InTimeout() const { return m_dwInputTimeout ? m_dwInputTimeout : kDefaultTimeoutMs; }
  uint32_t OutTimeout() const { return m_dwOutputTimeout ? m_dwOutputTimeout : kDefaultTimeoutMs; }

  LibUsbIoHandleStructure *m_pHandle = nullptr;
  bool m_blContextHeld = false;
};

}  // namespace classic

#endif
