// The USB-wire side of the simulated scanner: what a front end (the umockdev
// ioctl handler serving real libusb, or the TCP virtual-scanner service)
// talks to. The device model and its protocol codec sit behind it; a front
// end knows nothing of the scanner protocol.
#ifndef SIM_USBFUNCTION_H
#define SIM_USBFUNCTION_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace sim {

// Results of the transfer calls besides a byte count (>= 0).
enum : int {
  kUsbStall = -1,     // the endpoint stalls (EPIPE on the wire)
  kUsbPending = -2,   // nothing to deliver now: the transfer stays pending
  kUsbNoDevice = -3,  // the device is unplugged (ENODEV)
};

struct UsbDescriptors {
  std::vector<uint8_t> device;         // 18-byte device descriptor
  std::vector<uint8_t> configuration;  // whole configuration descriptor
  // String descriptors by index, as UTF-8/ASCII text (index 0: languages).
  std::map<uint8_t, std::string> strings;
  std::string busnum = "001";
  std::string devnum = "002";
};

class UsbFunction {
 public:
  virtual ~UsbFunction() = default;

  virtual const UsbDescriptors &Descriptors() const = 0;

  // A control transfer with a data stage out of the host (bmRequestType
  // bit 7 clear). Returns the bytes taken or a result code.
  virtual int ControlOut(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                         const uint8_t *data, size_t length) = 0;
  // A control transfer into the host other than the standard descriptor
  // requests, which front ends answer from Descriptors().
  virtual int ControlIn(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        uint8_t *data, size_t length) = 0;

  // Bulk transfers. BulkIn may deliver fewer bytes than asked (a short
  // packet ends the host's transfer) or kUsbPending when the device has
  // nothing to say yet (a stalled or slow device).
  virtual int BulkOut(uint8_t endpoint, const uint8_t *data, size_t length) = 0;
  virtual int BulkIn(uint8_t endpoint, uint8_t *data, size_t length) = 0;
  // Interrupt-in (buttons). kUsbPending when there is no report.
  virtual int InterruptIn(uint8_t endpoint, uint8_t *data, size_t length) = 0;

  // The device went away (fault injection): every later call returns
  // kUsbNoDevice.
  virtual bool Unplugged() const = 0;

  // The host's session ended (the service lost its client): the device
  // gives up its reservation as when the host releases it.
  virtual void HostGone() {}
};

}  // namespace sim

#endif
