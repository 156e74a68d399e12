// What the two classic USB transports (libusb-1.0 and libusb-0.1) share
// beside the USB calls: the phases of one exchange (10-byte command block
// on bulk-out, data phase, one status byte from bulk-in), the sense request
// after a check condition, the button report, one exchange at a time.
#ifndef CLASSIC_USBIOCOMMON_H
#define CLASSIC_USBIOCOMMON_H

#include <stdint.h>

#include <new>

#include "IoObject.h"

namespace classic {

// Status byte values of the status phase.
enum : uint8_t { STATUS_GOOD = 0, STATUS_CHECK_CONDITION = 2 };

// The bulk pipes of one open device as an exchange uses them.
class UsbPipes {
 public:
  virtual ~UsbPipes() = default;
  // One bulk-out transfer of len bytes; false on an error or a short transfer.
  virtual bool WritePipe(const uint8_t *data, uint32_t len, uint32_t timeoutMs) = 0;
  // Bulk-in transfers until len bytes have arrived.
  virtual bool ReadPipe(uint8_t *data, uint32_t len, uint32_t timeoutMs) = 0;
};

enum class UsbExchangeEnd { Good, CheckCondition, Failed };

// The phases of one exchange; the status byte decides Good or
// CheckCondition, any transfer failure or other status byte gives Failed.
UsbExchangeEnd RunUsbExchange(UsbPipes &pipes, const uint8_t *command, uint8_t *buffer, uint32_t inLen,
                              uint32_t outLen, uint32_t inTimeoutMs, uint32_t outTimeoutMs);

// The transport part common to both USB forms.
class CUsbIOBase : public IoObject {
 public:
  CUsbIOBase();

  bool CheckDevice() override;
  bool DoIo(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen) override;
  // One 8-byte report within the interrupt time-out, or zeros.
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
  // Whether a USB device of these ids is one of the device table's.
  static bool MatchesDeviceTable(uint16_t vendorId, uint16_t productId);

  static constexpr unsigned kInterruptTimeoutMs = 70;
  // A recorded time-out of 0 means this one, per transfer.
  static constexpr unsigned kDefaultTimeoutMs = 180u * 1000u;
  static constexpr unsigned kDefaultResetPauseUs = 3000000u;

 protected:
  // The open device's pipes; null while closed.
  virtual UsbPipes *Pipes() = 0;
  // Interrupt-in transfers of kInterruptTimeoutMs until len bytes arrived.
  virtual bool InterruptRead(uint8_t *data, uint32_t len) = 0;
  // The identity of the open device for the log.
  virtual const void *HandleForLog() const = 0;

  uint32_t InTimeout() const { return m_dwInputTimeout ? m_dwInputTimeout : kDefaultTimeoutMs; }
  uint32_t OutTimeout() const { return m_dwOutputTimeout ? m_dwOutputTimeout : kDefaultTimeoutMs; }

 private:
  bool Exchange(uint8_t *command, uint8_t *buffer, uint32_t inLen, uint32_t outLen);
};

}  // namespace classic

#endif
