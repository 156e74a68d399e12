// What the USB transports over libusb-1.0 of both drivers (the KZ form in
// device/, the classic form in classic/) share: the counted context, the
// configuration a device is read with, the open-configure-claim sequence
// and the read of a device's three texts. Header only: it is compiled into those
// transports alone, so no other library links libusb-1.0.
#ifndef KZUSB10CONTEXT_H
#define KZUSB10CONTEXT_H

#include <libusb.h>
#include <stdint.h>

#include <mutex>

namespace kzusb10 {

// The libusb context of a transport, counted: libusb_init with the first
// user (a listing in progress, an open transport), libusb_exit when the
// last one gives it back. Each transport keeps one as a static object.
class CountedContext {
 public:
  // Takes a reference; false with libusb_init's result in *error when
  // libusb cannot start.
  bool Attach(int *error) {
    std::lock_guard<std::mutex> lock(m_);
    if (count_ == 0) {
      const int r = libusb_init(&context_);
      if (r != 0) {
        if (error) *error = r;
        context_ = nullptr;
        return false;
      }
    }
    ++count_;
    return true;
  }
  // Gives one reference back.
  void Detach() {
    std::lock_guard<std::mutex> lock(m_);
    if (count_ <= 0) return;
    if (--count_ == 0) {
      libusb_exit(context_);
      context_ = nullptr;
    }
  }
  int32_t Count() {
    std::lock_guard<std::mutex> lock(m_);
    return count_;
  }
  // The context; valid while the caller holds a reference.
  libusb_context *Get() const { return context_; }

 private:
  std::mutex m_;
  libusb_context *context_ = nullptr;
  int32_t count_ = 0;
};

// The configuration descriptor a device runs with or, for an unconfigured
// device (libusb finds no active one), its first, the one ClaimInterface
// sets it to. libusb's result; *config is null on failure, else it is freed
// with libusb_free_config_descriptor.
inline int GetConfigDescriptor(libusb_device *device, libusb_config_descriptor **config) {
  int r = libusb_get_active_config_descriptor(device, config);
  if (r == LIBUSB_ERROR_NOT_FOUND) r = libusb_get_config_descriptor(device, 0, config);
  if (r != 0) *config = nullptr;
  return r;
}

// The steps of ClaimInterface in their order; kClaimDone: all succeeded.
enum ClaimStep { kClaimOpen, kClaimGetConfiguration, kClaimSetConfiguration, kClaimInterface, kClaimDone };
struct ClaimResult {
  ClaimStep failed = kClaimDone;  // the step libusb refused
  int error = 0;                  // its result
  int configuration = 0;          // the device's configuration before the set-up (0: unconfigured)
};

// Opens the device when *handle is null (it stays null when the open
// fails), sets an unconfigured device to configuration 1 and claims the
// interface, stopping at the first step that fails. The log lines are the
// caller's, from the result.
inline ClaimResult ClaimInterface(libusb_device *device, libusb_device_handle **handle, int interface) {
  ClaimResult c;
  if (!*handle) {
    c.error = libusb_open(device, handle);
    if (c.error != 0) {
      *handle = nullptr;
      c.failed = kClaimOpen;
      return c;
    }
  }
  c.error = libusb_get_configuration(*handle, &c.configuration);
  if (c.error != 0) {
    c.failed = kClaimGetConfiguration;
    return c;
  }
  if (c.configuration == 0 && (c.error = libusb_set_configuration(*handle, 1)) != 0) {
    c.failed = kClaimSetConfiguration;
    return c;
  }
  c.error = libusb_claim_interface(*handle, interface);
  if (c.error != 0) c.failed = kClaimInterface;
  return c;
}

// Reads one ASCII string descriptor into buf (size bytes, NUL-terminated).
// Index 0 means the device has no such string: the text stays empty.
inline int ReadString(libusb_device_handle *h, uint8_t index, char *buf, int size) {
  buf[0] = 0;
  if (index == 0) return 0;
  int r = libusb_get_string_descriptor_ascii(h, index, reinterpret_cast<unsigned char *>(buf), size);
  if (r < 0)
    buf[0] = 0;
  else
    buf[r < size ? r : size - 1] = 0;
  return r;
}

// The vendor, model and serial texts (buffers of 64, 64 and 128 bytes; a
// null one skips its text) of an open device; false at the first libusb
// error. log(level, format, ...) receives the lines.
template <class Log>
bool ReadDeviceTexts(libusb_device *device, libusb_device_handle *h, char *vendor, char *model, char *serial,
                     Log log) {
  libusb_device_descriptor dd;
  int r = libusb_get_device_descriptor(device, &dd);
  if (r < 0) {
    log(1, "Libusb return error code: %d", r);
    return false;
  }
  const struct {
    char *buf;
    uint8_t index;
    int size;
    const char *name;
  } texts[] = {{vendor, dd.iManufacturer, 64, "szVendorName"},
               {model, dd.iProduct, 64, "szModelName"},
               {serial, dd.iSerialNumber, 128, "szSerialNumber"}};
  for (const auto &t : texts) {
    if (!t.buf) continue;
    r = ReadString(h, t.index, t.buf, t.size);
    log(2, "%s(%d): %s", t.name, r, t.buf);
    if (r < 0) {
      log(1, "Libusb return error code: %d", r);
      return false;
    }
  }
  return true;
}

}  // namespace kzusb10

#endif
