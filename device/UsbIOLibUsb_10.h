// USB transport over libusb-1.0: each exchange of the command layer is a
// vendor control transfer with the 12-byte command block, an optional bulk
// data phase and a 3-byte status read from bulk-in; the button report comes
// from the interrupt-in pipe.
#ifndef KZ_USBIOLIBUSB_10_H
#define KZ_USBIOLIBUSB_10_H

#include <stdint.h>

#include <mutex>

#include "IoObject.h"
#include "UsbCommon.h"

struct libusb_context;
struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace kz {

// Lets another thread cut off the transfers of one transport: a transfer is
// submitted only while the gate is open and is known to the gate while it
// is in flight, so closing the gate cancels it (libusb_cancel_transfer) and
// refuses every later one until the gate opens again.
struct UsbTransferGate {
  std::mutex mutex;
  bool closed = false;
  // Transfers in flight: an exchange's, a button read's, a pass-through's.
  static constexpr int kSlots = 4;
  libusb_transfer *inFlight[kSlots] = {};
};

// One opened or probed device.
struct LibUsbIoHandleStructure {
  libusb_device *pDevice = nullptr;          // one reference held
  libusb_device_handle *pHandle = nullptr;   // null until opened
  uint8_t blClaimed = 0;
  int32_t iInterface = 0;
  int32_t iControlPipe = 0;
  int32_t iBulkInPipe = 0;
  int32_t iBulkOutPipe = 0;
  int32_t iInterruptInPipe = 0;
  UsbTransferGate *pGate = nullptr;          // the owning transport's gate; null: none
};

class CUsbIO : public CUsbIOBase {
 public:
  CUsbIO();
  ~CUsbIO() override;

  // The IoObjects listing function: one record per USB device whose device
  // descriptor can be read (interface kind 1, vendor and product id); the
  // texts and the serial number only for devices accept takes (the
  // registry's device table) and whose interface can be set up. False when
  // libusb does not start.
  static bool GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice accept);
  // A new transport opened on the device of the record, or null.
  static IoObject *Create(KzDrvDeviceInformation *info);

  bool InitializeDevice(KzDrvDeviceInformation *info) override;
  bool TerminateDevice() override;

  // The handle structure of the open device (null while closed).
  const LibUsbIoHandleStructure *Handle() const { return m_pHandle; }

  // ---- operations on a handle structure ----
  // Takes a reference on the process-wide libusb context (libusb_init with
  // the first one); false when libusb cannot start.
  static bool LibUsb_InitializeLibUsb();
  // Gives one reference back (libusb_exit with the last one).
  static void LibUsb_ReleaseLibUsb();
  static LibUsbIoHandleStructure *LibUsb_CreateDeviceHandle(libusb_device *device);
  static void LibUsb_CloseDeviceHandle(LibUsbIoHandleStructure *handle);
  static bool LibUsb_InitializeInterface(LibUsbIoHandleStructure *handle);
  // Any buffer may be null; sizes 64, 64 and 128 bytes.
  static bool LibUsb_GetDeviceString(LibUsbIoHandleStructure *handle, char *vendor, char *model,
                                     char *serial);
  // The transfers return the bytes moved or a KZ_IO_* result.
  static int LibUsb_ControlOut(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                               uint32_t timeoutMs);
  static int LibUsb_WriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                              uint32_t timeoutMs);
  static int LibUsb_ReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len,
                             uint32_t timeoutMs);
  static bool LibUsb_Interrupt_Read(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len);

  // Users of the libusb context (listing in progress, open transports).
  static int32_t LibusbAttachCount();

  // The context; valid while a reference is held.
  static libusb_context *Context();

  // Time-out of each interrupt transfer of the button read.
  static constexpr unsigned kInterruptTimeoutMs = 70;
  // Largest single bulk transfer; longer phases go in pieces of this size
  // (a multiple of every packet size), within what usbfs lets one URB hold.
  static constexpr uint32_t kMaxBulkTransfer = 8u << 20;

 protected:
  bool HasDevice() const override { return m_pHandle != nullptr; }
  const void *HandleForLog() const override { return m_pHandle; }
  bool InterruptRead(uint8_t *report, uint32_t len) override { return LibUsb_Interrupt_Read(m_pHandle, report, len); }
  int TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  int TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  int TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) override;
  int TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) override;
  void TransportAbort() override;
  void TransportResume() override;

 private:
  UsbTransferGate m_Gate;
  LibUsbIoHandleStructure *m_pHandle = nullptr;
  bool m_blContextHeld = false;
};

}  // namespace kz

#endif
