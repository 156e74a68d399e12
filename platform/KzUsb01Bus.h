// The process's libusb-0.1 bus list as the USB transports of the libusb-0.1
// build generation walk it (the KZ form in device/, the classic form in
// classic/). Header only: it is compiled into those two transports alone,
// so no other library links libusb-0.1.
//
// libusb-0.1 keeps one bus list for the process and is not thread-safe:
// every walk runs under Usb01BusMutex(). A walk scans the busses again, and
// a rescan frees the records of vanished devices, so the device pointers of
// a listing are valid only until the mutex is given back.
#ifndef KZUSB01BUS_H
#define KZUSB01BUS_H

#include <stdint.h>
#include <string.h>
#include <usb.h>

#include <mutex>
#include <new>

namespace kzusb01 {

// One device listing: the devices of the bus list in order.
struct DeviceList {
  uint32_t count = 0;
  uint32_t capacity = 0;
  usb_bus *pBusses = nullptr;
  struct usb_device **ppDevices = nullptr;
};

inline std::mutex &Usb01BusMutex() {
  static std::mutex m;
  return m;
}

// usb_init once per process (under the bus mutex).
inline void Usb01Initialize() {
  static bool initialized = false;
  if (!initialized) {
    usb_init();
    initialized = true;
  }
}

inline void Usb01FreeList(DeviceList *list) {
  if (!list) return;
  delete[] list->ppDevices;
  delete list;
}

// Scans the busses again and lists every device; null when memory runs out.
// log(format, ...) receives the walk's lines.
template <class Log>
DeviceList *Usb01ListDevices(uint32_t *count, Log log) {
  if (count) *count = 0;
  auto *list = new (std::nothrow) DeviceList;
  if (!list) return nullptr;
  Usb01Initialize();
  usb_find_busses();
  usb_find_devices();
  list->pBusses = usb_get_busses();
  if (!list->pBusses) {
    // libusb-0.1 looks for its USB folder at usb_init and keeps the first
    // one that holds an entry; with none there yet it is asked again.
    usb_init();
    usb_find_busses();
    usb_find_devices();
    list->pBusses = usb_get_busses();
  }
  for (usb_bus *bus = list->pBusses; bus; bus = bus->next) {
    log(" LibUsbCreateListDeviceHandle find bus %x next %x ", unsigned(reinterpret_cast<uintptr_t>(bus)),
        unsigned(reinterpret_cast<uintptr_t>(bus->next)));
    for (struct usb_device *dev = bus->devices; dev; dev = dev->next) {
      if (list->count == list->capacity) {
        auto *grown = new (std::nothrow) struct usb_device *[list->capacity + 32];
        if (!grown) {
          Usb01FreeList(list);
          return nullptr;
        }
        if (list->count) memcpy(grown, list->ppDevices, list->count * sizeof(struct usb_device *));
        delete[] list->ppDevices;
        list->ppDevices = grown;
        list->capacity += 32;
      }
      log(" LibUsbCreateListDeviceHandle find %d USB ID %04X:%04X device %x next %x ", int(list->count),
          dev->descriptor.idVendor, dev->descriptor.idProduct, unsigned(reinterpret_cast<uintptr_t>(dev)),
          unsigned(reinterpret_cast<uintptr_t>(dev->next)));
      list->ppDevices[list->count++] = dev;
    }
  }
  if (count) *count = list->count;
  return list;
}

// Sets the configuration of an unconfigured device to value (1 when 0);
// libusb-0.1 has no call for the active configuration, so the standard
// request asks the device. A configured device is left as it is: setting
// the configuration again resets it, which fails while another interface
// of a multi-function device has a driver. The result of usb_set_configuration,
// or 0 when nothing was set.
inline int Usb01ConfigureIfUnconfigured(usb_dev_handle *h, int value) {
  char active = 0;
  int r = usb_control_msg(h, USB_ENDPOINT_IN, USB_REQ_GET_CONFIGURATION, 0, 0, &active, 1, 1000);
  if (r != 1 || active != 0) return 0;
  return usb_set_configuration(h, value ? value : 1);
}

// The first interface of the device's first configuration that is not of
// the printer class, first alternate setting; null when none.
inline const usb_interface_descriptor *Usb01ScannerInterface(const struct usb_device *dev) {
  if (!dev || dev->descriptor.bNumConfigurations == 0 || !dev->config) return nullptr;
  const usb_config_descriptor &config = dev->config[0];
  for (int i = 0; i < config.bNumInterfaces; ++i) {
    const usb_interface &itf = config.interface[i];
    if (itf.num_altsetting < 1 || !itf.altsetting) continue;
    if (itf.altsetting[0].bInterfaceClass == USB_CLASS_PRINTER) continue;
    return &itf.altsetting[0];
  }
  return nullptr;
}

}  // namespace kzusb01

#endif
