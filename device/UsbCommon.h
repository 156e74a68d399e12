// What the two USB transports of the KZ driver (libusb-1.0 and libusb-0.1)
// share beside the USB calls: the choice of the scanner interface and its
// pipes from the configuration, the listed record of a found device and the
// rule that takes a candidate at open.
#ifndef KZ_USBCOMMON_H
#define KZ_USBCOMMON_H

#include <stdint.h>

#include <new>

#include "IoObject.h"

namespace kz {

constexpr uint8_t KZ_USB_CLASS_PRINTER = 7;

// One endpoint and one interface (its first alternate setting) as the USB
// library describes them.
struct UsbEndpointView {
  uint8_t bEndpointAddress;
  uint8_t bmAttributes;
};
struct UsbInterfaceView {
  uint8_t bInterfaceNumber;
  uint8_t bInterfaceClass;
  uint8_t bNumEndpoints;
  const UsbEndpointView *endpoint;  // bNumEndpoints entries
};

// The pipes of the chosen interface; 0 where the interface has none.
struct UsbPipes {
  int32_t iInterface = 0;
  int32_t iControlPipe = 0;
  int32_t iBulkInPipe = 0;
  int32_t iBulkOutPipe = 0;
  int32_t iInterruptInPipe = 0;
};

// Picks the first interface that is not of the printer class (with
// singleAlwaysUsed, a device of one interface uses it whatever its class)
// and stores its pipes by the endpoints' types and directions. tag names
// the USB library in the log lines. False when no interface fits or one of
// the two bulk pipes is missing; a missing interrupt pipe only warns.
bool UsbChooseInterface(const UsbInterfaceView *interfaces, int count, bool singleAlwaysUsed, const char *tag,
                        UsbPipes *out);

// One found device as a transport probes it: the interface set-up (open,
// configure, claim) and the three texts of its string descriptors.
class UsbProbe {
 public:
  virtual ~UsbProbe() = default;
  virtual bool InitializeInterface() = 0;
  // Buffers of 64, 64 and 128 bytes; any may be null.
  virtual bool GetDeviceString(char *vendor, char *model, char *serial) = 0;
};

// Fills the listed record of a device (kind USB and its ids); when accept
// takes it and the interface set-up succeeds, also the texts and the serial.
void UsbRecordDevice(KzDrvDeviceInformation &rec, int index, uint16_t vendorId, uint16_t productId,
                     KzIoAcceptDevice accept, UsbProbe &probe);

// Whether a candidate of the target's ids is taken at open: its interface
// set-up succeeds and the target has no serial or the device's serial string
// equals it exactly.
bool UsbTakeCandidate(const KzDrvDeviceInformation &target, UsbProbe &probe);

// Copies src into dst of size bytes, cut and terminated.
void UsbCopyText(char *dst, unsigned size, const char *src);

// The transport part common to both USB forms: the names, the device check
// (always present: the device lock never re-opens a USB device), the
// exchange's entry checks and the 7-byte button report.
class CUsbIOBase : public IoObject {
 public:
  CUsbIOBase();

  bool CheckDevice() override;
  bool DoIo(uint8_t *command, uint8_t *data, uint32_t inLen, uint32_t outLen) override;
  bool GetButtonStatus(uint8_t *out) override;

  // The Create of a transport table row: a new T opened on the record's
  // device, or null.
  template <class T>
  static IoObject *CreateOpened(KzDrvDeviceInformation *info) {
    T *io = new (std::nothrow) T;
    if (!io) return nullptr;
    if (!io->InitializeDevice(info)) {
      delete io;
      return nullptr;
    }
    return io;
  }
  // The end of a listing: the records filled (none: null) to the caller,
  // either pointer may be null.
  static void HandOutRecords(KzDrvDeviceInformation *records, uint32_t filled, KzDrvDeviceInformation **list,
                             uint32_t *count);

 protected:
  virtual bool HasDevice() const = 0;
  virtual const void *HandleForLog() const = 0;
  // The 8-byte button report (zeros past what arrived); no report pending
  // counts as success.
  virtual bool InterruptRead(uint8_t *report, uint32_t len) = 0;
};

}  // namespace kz

#endif
