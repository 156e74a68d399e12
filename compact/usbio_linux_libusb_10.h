// The compact driver's small libusb-1.0 wrapper: one context, one open
// device record, bulk and interrupt transfers.
#ifndef KZ_COMPACT_USBIO_LINUX_LIBUSB_10_H
#define KZ_COMPACT_USBIO_LINUX_LIBUSB_10_H

#include <libusb.h>
#include <stdint.h>

#include <atomic>
#include <functional>

namespace compact {

// One open device.
struct LibUsbHandleStructure {
  libusb_device *device = nullptr;
  libusb_device_handle *handle = nullptr;
  bool claimed = false;
  uint32_t interfaceNumber = 0;
  uint32_t controlEndpoint = 0;
  uint32_t bulkInEndpoint = 0;
  uint32_t bulkOutEndpoint = 0;
  uint32_t interruptInEndpoint = 0;
};

// Bulk transfers are cut into short waits so that a caller asking to stop
// is heard; a device that moves nothing for the whole time-out fails the
// transfer.
constexpr unsigned kBulkTimeoutMs = 180000;
constexpr unsigned kBulkSliceMs = 200;
constexpr unsigned kInterruptTimeoutMs = 70;

class KzLibUsb {
 public:
  bool Open();
  void Close();
  LibUsbHandleStructure *CreateDeviceHandle(libusb_device *device);
  bool CloseDeviceHandle(LibUsbHandleStructure *record);
  bool InitializeInterface(LibUsbHandleStructure *record);
  const char *GetUsbSpeed(LibUsbHandleStructure *record);
  bool WriteFile(LibUsbHandleStructure *record, const void *data, unsigned length);
  bool ReadFile(LibUsbHandleStructure *record, void *data, unsigned length);
  bool InterruptRead(LibUsbHandleStructure *record, void *data, unsigned length);
  bool CheckDevice(LibUsbHandleStructure *record);
  bool GetDeviceString(LibUsbHandleStructure *record, char *vendor, char *model, char *serial);

  // While set, a bulk transfer that has waited a slice without moving a
  // byte gives up at once (the reader thread is being stopped).
  std::atomic<bool> stopIdleTransfers{false};

  bool openFlag = false;
  libusb_context *context = nullptr;
  LibUsbHandleStructure *device = nullptr;
  int lastResult = 0;

 private:
  bool Bulk(LibUsbHandleStructure *record, unsigned char endpoint, unsigned char *data, unsigned length,
            const char *failure);
  void Record(int r);
};

extern KzLibUsb pKzLibUsb;

}  // namespace compact

#endif
