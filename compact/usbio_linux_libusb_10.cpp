/*
 * Wraps libusb for one scanner: context, device record, endpoints and the blocking transfers. Open
 * comes first, then CreateDeviceHandle and InitializeInterface for a listed device; after that
 * ReadFile, WriteFile and InterruptRead can run, and Close undoes it all. A device record owns a
 * device reference, the open handle and the claimed interface, and CloseDeviceHandle gives them
 * back. Methods report failure through their bool or null result, and libusb error codes are also
 * kept in lastResult.
 */
#include "usbio_linux_libusb_10.h"

#include <errno.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <new>

#include "debug.h"

namespace compact {

KzLibUsb pKzLibUsb;

namespace {

void LogErrno(int e) { CLOG(4, "Linux return errno: %d(%s)", e, strerror(e)); }

}  // namespace

// Successes are not stored, so the last error stays readable after later calls have worked.
void KzLibUsb::Record(int r) {
  if (r != 0) lastResult = r;
}

// Creates the libusb context that listing devices needs. openFlag becomes true only on success;
// FindScanner tests it so that no second context is created over a live one.
bool KzLibUsb::Open() {
  CLOG(4, "In   %d : KzLibUsb::Open() : pContext = 0x%X, hDevice = 0x%X", 1, unsigned(uintptr_t(context)),
       unsigned(uintptr_t(device)));
  int r = libusb_init(&context);
  Record(r);
  bool ok = r == 0;
  if (!ok) {
    context = nullptr;
    CLOG(4, "libusb_init failure to initialize");
    CLOG(4, "Libusb return error code: %d", r);
  } else {
    openFlag = true;
  }
  CLOG(4, "Out  %d : KzLibUsb::Open() : pContext = 0x%X, hDevice = 0x%X", ok ? 1 : 0, unsigned(uintptr_t(context)),
       unsigned(uintptr_t(device)));
  return ok;
}

// The device goes first, since libusb handles have to be closed before libusb_exit ends their
// context. Clearing the pointers and openFlag makes a repeated call harmless and lets FindScanner
// open again.
void KzLibUsb::Close() {
  CLOG(4, "In   %d : KzLibUsb::Close() : pContext = 0x%X, hDevice = 0x%X", 1, unsigned(uintptr_t(context)),
       unsigned(uintptr_t(device)));
  if (device) {
    CloseDeviceHandle(device);
    device = nullptr;
  }
  if (context) libusb_exit(context);
  context = nullptr;
  openFlag = false;
  CLOG(4, "Out  %d : KzLibUsb::Close() : pContext = 0x%X, hDevice = 0x%X", 1, 0u, 0u);
}

// Makes the record for a listed device without opening it; InitializeInterface does that. The
// caller owns the result and must pass it to CloseDeviceHandle. Null comes back for a null device
// or when memory runs out.
LibUsbHandleStructure *KzLibUsb::CreateDeviceHandle(libusb_device *dev) {
  CLOG(4, "In   %d : KzLibUsb::CreateDeviceHandle() :", 1);
  if (!dev) {
    LogErrno(EINVAL);
    CLOG(4, "Out  0 : KzLibUsb::CreateDeviceHandle() :");
    return nullptr;
  }
  CLOG(4, "ListDevice = 0x%X", unsigned(uintptr_t(dev)));
  LibUsbHandleStructure *r = new (std::nothrow) LibUsbHandleStructure;
  if (!r) {
    LogErrno(ENOMEM);
  } else {
    r->device = libusb_ref_device(dev);  // the record keeps its own reference
  }
  CLOG(4, "Out  %d : KzLibUsb::CreateDeviceHandle() : hRet = 0x%X", r ? 1 : 0, unsigned(uintptr_t(r)));
  return r;
}

// Undoes the set-up in reverse: interface, handle, device reference, record. Each part is tested,
// because InitializeInterface can stop before it has opened or claimed anything.
bool KzLibUsb::CloseDeviceHandle(LibUsbHandleStructure *r) {
  CLOG(4, "In   %d : KzLibUsb::CloseDeviceHandle() :", 1);
  if (!r) {
    LogErrno(EINVAL);
    CLOG(4, "Out  0 : KzLibUsb::CloseDeviceHandle() :");
    return false;
  }
  bool ok = true;
  if (r->claimed && r->handle) {
    int e = libusb_release_interface(r->handle, int(r->interfaceNumber));
    Record(e);
    if (e != 0) {
      CLOG(4, "libusb_release_interface failure to release all claimed interfaces");
      CLOG(4, "Libusb return error code: %d", e);
      // A failed release only changes the result; the handle and the record are still freed, so r
      // is invalid afterwards in either case.
      ok = false;
    }
  }
  if (r->handle) libusb_close(r->handle);
  if (r->device) libusb_unref_device(r->device);
  delete r;
  CLOG(4, "Out  %d : KzLibUsb::CloseDeviceHandle() :", ok ? 1 : 0);
  return ok;
}

// Takes the endpoints from the first interface of the active configuration, then opens the device,
// selects the configuration and claims the interface. On failure an opened handle stays in the
// record, and the caller must free it with CloseDeviceHandle, as FindScanner does.
bool KzLibUsb::InitializeInterface(LibUsbHandleStructure *r) {
  CLOG(4, "In   %d : KzLibUsb::InitializeInterface() :", 1);
  if (!r) {
    LogErrno(EINVAL);
    CLOG(4, "Out  0 : KzLibUsb::InitializeInterface() :");
    return false;
  }
  libusb_config_descriptor *config = nullptr;
  int e = libusb_get_active_config_descriptor(r->device, &config);
  Record(e);
  bool ok = false;
  do {
    // This guards the access to interface[0].altsetting[0] below.
    if (e != 0 || !config || config->bNumInterfaces == 0 || config->interface[0].num_altsetting == 0) {
      CLOG(4, "libusb_get_active_config_descriptor failure to get configuration descriptor for the active "
              "configuration 0x%X",
           unsigned(uintptr_t(r->device)));
      break;
    }
    const libusb_interface_descriptor &alt = config->interface[0].altsetting[0];
    r->interfaceNumber = alt.bInterfaceNumber;
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
      const libusb_endpoint_descriptor &ep = alt.endpoint[i];
      // The low two bits of bmAttributes give the transfer type and bit 7 of the address the
      // direction, so 0x81 is an input and 0x02 an output. If several endpoints of one kind exist,
      // the last one is used.
      const unsigned kind = ep.bmAttributes & 3u;
      const bool in = (ep.bEndpointAddress & 0x80) != 0;
      if (kind == LIBUSB_TRANSFER_TYPE_BULK) {
        (in ? r->bulkInEndpoint : r->bulkOutEndpoint) = ep.bEndpointAddress;
      } else if (kind == LIBUSB_TRANSFER_TYPE_INTERRUPT && in) {
        r->interruptInEndpoint = ep.bEndpointAddress;
      } else if (kind == LIBUSB_TRANSFER_TYPE_CONTROL) {
        r->controlEndpoint = ep.bEndpointAddress;
      }
      CLOG(4, "End point %d Direction: %s Type: %s", i, in ? "In" : "Out",
           kind == 0 ? "Control" : kind == 2 ? "Bulk" : "Interrupt");
    }
    CLOG(4, "Configuration Value = %d", config->bConfigurationValue);
    CLOG(4, "Interface value  = %d", int(r->interfaceNumber));
    CLOG(4, "Control Pipe Index = 0x%02X", r->controlEndpoint);
    CLOG(4, "Bulk In Pipe Index = 0x%02X", r->bulkInEndpoint);
    CLOG(4, "Bulk Out Pipe Index = 0x%02X", r->bulkOutEndpoint);
    CLOG(4, "Interrupt in pipe index = 0x%02X", r->interruptInEndpoint);
    // Commands and data need both bulk pipes. The interrupt pipe may be missing; then
    // InterruptRead, and with it the button report, fails while scanning commands still work.
    if (!r->bulkInEndpoint || !r->bulkOutEndpoint) {
      CLOG(4, "Not all pipe found");
      break;
    }
    if (!r->interruptInEndpoint) CLOG(4, "Warning: Interrupt End Point is missing...");
    e = libusb_open(r->device, &r->handle);
    Record(e);
    if (e != 0) {
      r->handle = nullptr;
      CLOG(4, "libusb_open failure to open usb device for handle 0x%X", unsigned(uintptr_t(r)));
      break;
    }
    int current = 0;
    e = libusb_get_configuration(r->handle, &current);
    if (e != 0) {
      Record(e);
      CLOG(4, "libusb_get_configuration failure to get configuration %d", current);
      // An unknown configuration is treated as 0, which forces the selection below.
      current = 0;
    }
    // The configuration is set only when it differs, because setting the active one again makes
    // the device go through a light reset. It has to happen before the interface is claimed.
    if (current < 1 || current != config->bConfigurationValue) {
      e = libusb_set_configuration(r->handle, config->bConfigurationValue);
      Record(e);
      if (e != 0) {
        CLOG(4, "usb_set_configuration failure for configuration %d", config->bConfigurationValue);
        break;
      }
    }
    e = libusb_claim_interface(r->handle, int(r->interfaceNumber));
    Record(e);
    if (e != 0) {
      CLOG(4, "usb_claim_interface failure for interface %d", int(r->interfaceNumber));
      break;
    }
    // Set only after a successful claim, so CloseDeviceHandle does not release an interface that
    // was not obtained.
    r->claimed = true;
    ok = true;
  } while (false);
  // Reached on success and on every break. alt and ep point into this descriptor, so what is
  // needed later has been copied into the record.
  if (config) libusb_free_config_descriptor(config);
  CLOG(4, "Out  %d : KzLibUsb::InitializeInterface() :", ok ? 1 : 0);
  return ok;
}

// Returns a string literal that the caller must not free. A missing record or device, and speeds
// not listed here, give plain "USB".
const char *KzLibUsb::GetUsbSpeed(LibUsbHandleStructure *r) {
  switch (r && r->device ? libusb_get_device_speed(r->device) : LIBUSB_SPEED_UNKNOWN) {
    case LIBUSB_SPEED_LOW:
    case LIBUSB_SPEED_FULL: return "USB 1.1";
    case LIBUSB_SPEED_HIGH: return "USB 2.0";
    case LIBUSB_SPEED_SUPER: return "USB 3.0";
    default: return "USB";
  }
}

// Moves data in slices of kBulkSliceMs and gives up once nothing has moved for kBulkTimeoutMs, so
// a slow but steady transfer may take longer than that limit. Reads go on until length bytes are
// there; a length of 0 succeeds without a transfer.
bool KzLibUsb::Bulk(LibUsbHandleStructure *r, unsigned char endpoint, unsigned char *data, unsigned length,
                    const char *failure) {
  using Clock = std::chrono::steady_clock;
  unsigned done = 0;
  auto lastProgress = Clock::now();
  while (done < length) {
    int moved = 0;
    int e = libusb_bulk_transfer(r->handle, endpoint, data + done, int(length - done), &moved, kBulkSliceMs);
    // A slice can time out and still have moved bytes. If 64 of 100 arrive, they are counted, the
    // idle clock restarts and the next slice asks for the other 36.
    if (moved > 0) {
      done += unsigned(moved);
      lastProgress = Clock::now();
      CLOG(4, (endpoint & 0x80) ? "Read data return = %d" : "Write command or data return = %d", moved);
    }
    if (e == 0 && (endpoint & 0x80) == 0) break;  // a write goes out once
    if (e == 0) continue;
    const bool idle = moved == 0;
    const bool expired = Clock::now() - lastProgress >= std::chrono::milliseconds(kBulkTimeoutMs);
    // A timeout alone is not an error. The loop ends on any other libusb error, on an expired idle
    // limit, or on an empty slice while stopIdleTransfers is set.
    if (e != LIBUSB_ERROR_TIMEOUT || (idle && stopIdleTransfers) || expired) {
      Record(e);
      CLOG(4, "%s", failure);
      CLOG(4, "Libusb return error code: %d", e);
      return false;
    }
  }
  return true;
}

// libusb takes a non-const buffer for both directions; for an output endpoint it only reads from
// it, which is why the const can be cast away. Without a record or an open handle the result is
// false and nothing is sent.
bool KzLibUsb::WriteFile(LibUsbHandleStructure *r, const void *data, unsigned length) {
  CLOG(4, "In   %d : KzLibUsb::WriteFile() :", 1);
  bool ok = r && r->handle &&
            Bulk(r, uint8_t(r->bulkOutEndpoint), static_cast<unsigned char *>(const_cast<void *>(data)), length,
                 "libusb_bulk_transfer failure to write command or data to pipe");
  CLOG(4, "Out  %d : KzLibUsb::WriteFile() :", ok ? 1 : 0);
  return ok;
}

// True means that all length bytes have arrived. After false, the buffer may hold the first part
// of the data.
bool KzLibUsb::ReadFile(LibUsbHandleStructure *r, void *data, unsigned length) {
  CLOG(4, "In   %d : KzLibUsb::ReadFile() :", 1);
  bool ok = r && r->handle &&
            Bulk(r, uint8_t(r->bulkInEndpoint), static_cast<unsigned char *>(data), length,
                 "libusb_bulk_transfer failure to read data from pipe");
  CLOG(4, "Out  %d : KzLibUsb::ReadFile() :", ok ? 1 : 0);
  return ok;
}

// Collects interrupt packets until length bytes are there. Unlike in Bulk, a timeout ends the call
// as a failure at once, and bytes received before it stay in the buffer, so the caller should
// clear it first as GetButtonStatus does.
bool KzLibUsb::InterruptRead(LibUsbHandleStructure *r, void *data, unsigned length) {
  CLOG(4, "In   %d : KzLibUsb::InterruptRead() :", 1);
  bool ok = r && r->handle && r->interruptInEndpoint;
  unsigned done = 0;
  while (ok && done < length) {
    int moved = 0;
    int e = libusb_interrupt_transfer(r->handle, uint8_t(r->interruptInEndpoint),
                                      static_cast<unsigned char *>(data) + done, int(length - done), &moved,
                                      kInterruptTimeoutMs);
    if (moved > 0) done += unsigned(moved);
    CLOG(4, "Read interrupt return = %d", moved);
    if (e < 0) {
      Record(e);
      CLOG(4, "libusb_interrupt_transfer failure to read interrupt from pipe");
      CLOG(4, "Libusb return error code: %d", e);
      ok = false;
    }
  }
  CLOG(4, "Out  %d : KzLibUsb::InterruptRead() :", ok ? 1 : 0);
  return ok;
}

// Does no transfer and ignores its argument, so the result says nothing about whether the device
// is still connected.
bool KzLibUsb::CheckDevice(LibUsbHandleStructure *) {
  CLOG(4, "In   %d : KzLibUsb::CheckDevice() :", 1);
  CLOG(4, "Out  %d : KzLibUsb::CheckDevice() :", 1);
  return true;
}

// Reads the three identification strings through the open handle. vendor and model must have room
// for 64 bytes and serial for 128, since the sizes are fixed in the table below. The first string
// that cannot be read ends the call, with the earlier buffers already filled.
bool KzLibUsb::GetDeviceString(LibUsbHandleStructure *r, char *vendor, char *model, char *serial) {
  CLOG(4, "In   %d : KzLibUsb::GetDeviceString() :", 1);
  if (!r || !r->handle || !vendor || !model || !serial) {
    LogErrno(EINVAL);
    CLOG(4, "Out  0 : KzLibUsb::GetDeviceString() :");
    return false;
  }
  libusb_device_descriptor d;
  int e = libusb_get_device_descriptor(r->device, &d);
  if (e != 0) {
    Record(e);
    CLOG(4, "libusb_get_device_descriptor failure to get device descriptor");
    CLOG(4, "Libusb return error code: %d", e);
    return false;
  }
  struct Text {
    uint8_t index;
    char *out;
    int size;
    const char *what;
    const char *failure;
  } texts[3] = {{d.iManufacturer, vendor, 64, "szVendorName", "libusb_get_string_descriptor_ascii failure to get vendor name"},
                {d.iProduct, model, 64, "szModelName", "libusb_get_string_descriptor_ascii failure to get model name"},
                {d.iSerialNumber, serial, 128, "szSerialNumber",
                 "libusb_get_string_descriptor_ascii failure to get serial number"}};
  for (const Text &t : texts) {
    int n = libusb_get_string_descriptor_ascii(r->handle, t.index, reinterpret_cast<unsigned char *>(t.out), t.size);
    if (n < 0) {
      Record(n);
      CLOG(4, "%s", t.failure);
      CLOG(4, "Libusb return error code: %d", n);
      return false;
    }
    // The index is capped at the last byte: a result of 64 for a 64-byte buffer puts the
    // terminator at 63.
    t.out[std::min(n, t.size - 1)] = 0;
    CLOG(4, "%s(%d): %s", t.what, n, t.out);
  }
  CLOG(4, "Out  %d : KzLibUsb::GetDeviceString() :", 1);
  return true;
}

}  // namespace compact
