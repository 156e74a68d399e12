// The USB bus of the simulated scanner: a umockdev testbed on which every
// added sim::UsbFunction appears as a USB device in sysfs and /dev/bus/usb,
// with an ioctl handler that plays the kernel's usbfs for it. The real
// libusb in the same process (started under umockdev-wrapper) lists, opens
// and talks to the devices as it would to hardware.
//
// The handler runs on umockdev's worker thread. Every call into a function
// is made with the bus mutex held; code that changes a function's state
// while the bus serves it (fault injection, reading its record) takes the
// same mutex with Lock().
#ifndef SIM_UMOCKDEVBUS_H
#define SIM_UMOCKDEVBUS_H

#include <stddef.h>

#include <memory>
#include <mutex>
#include <string>

#include "SimUsbFunction.h"

namespace sim {

struct UmockdevDevice;

class UmockdevBus {
 public:
  UmockdevBus();
  ~UmockdevBus();
  UmockdevBus(const UmockdevBus &) = delete;
  UmockdevBus &operator=(const UmockdevBus &) = delete;

  // Adds a device served by fn, which must stay alive until it is removed
  // or the bus is destroyed. Its bus and device numbers come from
  // fn.Descriptors(); a device number already in use on that bus is
  // replaced by the next free one. Returns the sysfs path, or "" when the
  // testbed refused the device (reason on stderr). A device added
  // unconfigured shows no active configuration until the host sets one.
  std::string AddDevice(UsbFunction &fn, bool configured = true);
  // Takes the device out of sysfs and /dev, as when the cable is pulled.
  // Transfers still pending and all later calls on open handles fail with
  // ENODEV; fn is not called again.
  void RemoveDevice(UsbFunction &fn);
  // The device node ("/dev/bus/usb/BBB/DDD") of an added function, or "".
  std::string DevNode(const UsbFunction &fn) const;

  // The bus mutex (see above).
  std::unique_lock<std::mutex> Lock();

  // SETCONFIGURATION requests the device has been sent.
  unsigned ConfigurationSets(const UsbFunction &fn);

  // URBs submitted and not yet reaped, over all devices (for tests that
  // check that a time-out or an unplug leaves nothing behind).
  size_t OutstandingUrbs();

  bool Valid() const;  // the testbed was created

  struct Impl;

 private:
  void RemoveOne(UmockdevDevice *device);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim

#endif
