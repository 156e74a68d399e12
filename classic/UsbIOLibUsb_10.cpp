/*
 * Finds, resets, opens and drives USB scanners over the synchronous libusb-1.0 calls. The static
 * functions work on a device record: it is created from a list entry, its interface is chosen and
 * claimed, its texts are read, and closing it undoes all of that in reverse. GetDeviceList runs
 * this path for the listed devices and closes each record again, while InitializeDevice keeps the
 * first record that fits as m_pHandle until TerminateDevice. All of them share one counted libusb
 * context, so every successful attach needs exactly one exit, and devices must be closed before
 * that exit.
 */
#include "UsbIOLibUsb_10.h"

#include <errno.h>
#include <libusb.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <new>

#include "CDeviceDescription.h"
#include "TransferCut.h"
#include "dbg.h"
#include "platform/KzUsb10Context.h"

namespace classic {

namespace {

// Shared by listing, reset and all open transports. Each user takes one count and gives one back,
// so a listing that ends does not take the context away from a transport that is still open.
kzusb10::CountedContext gContext;


// Milliseconds of the monotonic clock, so setting the wall clock cannot stretch or shorten a
// time-out. Fractions are cut off: 5 s and 999999 ns give 5000.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// One bulk transfer bounded by timeoutMs, waited for in slices: a slice
// that moves nothing lets a due cut end it (libusb keeps what a timed-out
// slice moved, so the device sees the same packets as one transfer).
int SlicedBulkTransfer(libusb_device_handle *h, unsigned char endpoint, uint8_t *data, int len, int *moved,
                       uint32_t timeoutMs) {
  *moved = 0;
  // A cut already in force ends the transfer before any byte moves, with *moved at 0.
  if (TransfersCut()) return LIBUSB_ERROR_INTERRUPTED;
  const uint64_t deadline = NowMs() + timeoutMs;
  for (;;) {
    const uint64_t now = NowMs();
    // Never 0, because libusb takes a time-out of 0 as no limit. With a deadline of 10500, a call
    // at 10200 has 300 ms left and a call at 10500 or later still gets 1 ms. For the same reason a
    // timeoutMs of 0 becomes one short try instead of an endless wait.
    const uint64_t left = deadline > now ? deadline - now : 1;
    int got = 0;
    int r = libusb_bulk_transfer(h, endpoint, data + *moved, len - *moved, &got,
                                 unsigned(left < kTransferSliceMs ? left : kTransferSliceMs));
    // Bytes moved before a time-out count too, so the next slice goes on behind them. The range
    // check keeps *moved within len and the pointer within the buffer.
    if (got > 0 && got <= len - *moved) *moved += got;
    // Anything but a time-out ends the transfer, including success with fewer bytes than asked, so
    // callers must look at *moved. A time-out that nevertheless completed the length is reported
    // as 0.
    if (r != LIBUSB_ERROR_TIMEOUT || *moved == len) return r == LIBUSB_ERROR_TIMEOUT ? 0 : r;
    // A slice that moved data is followed by another even when a cut is due; only an idle one
    // gives way.
    if (got == 0 && TransferCutDue()) return LIBUSB_ERROR_INTERRUPTED;
    // Progress does not extend the deadline. The time-out code goes back while *moved still tells
    // how much got through.
    if (NowMs() >= deadline) return r;
  }
}

}  // namespace

// ---- context -----------------------------------------------------------------

bool CUsbIO::LibUsb_InitializeLibUsb() {
  // True leaves the caller with one count on the context, to be returned through
  // LibUsb_ExitLibUsb. After false there is nothing to return.
  int r = 0;
  if (gContext.Attach(&r)) return true;
  DbgPrintf(1, "Get Error code = %d", r);
  return false;
}

void CUsbIO::LibUsb_ExitLibUsb() { gContext.Detach(); }

int32_t CUsbIO::LibusbAttachCount() { return gContext.Count(); }

// The callers here ask for it only after a successful LibUsb_InitializeLibUsb and before their own
// exit.
libusb_context *CUsbIO::Context() { return gContext.Get(); }

// ---- handle structure -----------------------------------------------------------

LibUsbIoHandleStructure *CUsbIO::LibUsb_CreateDeviceHandle(libusb_device *device) {
  DbgPrintf(2, "=>CUsbIO::LibUsb_CreateDeviceHandle");
  LibUsbIoHandleStructure *h = nullptr;
  if (device) {
    h = new (std::nothrow) LibUsbIoHandleStructure;
    // The record's own reference keeps the device alive after libusb_free_device_list has dropped
    // those of the list. The device is not opened yet.
    if (h) h->pDevice = libusb_ref_device(device);
  }
  DbgPrintf(2, "<=CUsbIO::LibUsb_CreateDeviceHandle");
  return h;
}

// Accepts null and records at any stage of setup, as each step checks whether there is something
// to undo. The order matters: the interface is released through the open handle, the handle is
// closed, and only then is the device reference dropped. The record itself is deleted, so the
// caller must forget the pointer.
void CUsbIO::LibUsb_CloseDeviceHandle(LibUsbIoHandleStructure *handle) {
  DbgPrintf(2, "=>CUsbIO::LibUsb_CloseDeviceHandle");
  if (handle) {
    if (handle->blClaimed && handle->pHandle) libusb_release_interface(handle->pHandle, int(handle->dwInterface));
    handle->blClaimed = false;
    if (handle->pHandle) libusb_close(handle->pHandle);
    if (handle->pDevice) libusb_unref_device(handle->pDevice);
    delete handle;
  }
  DbgPrintf(2, "<=CUsbIO::LibUsb_CloseDeviceHandle");
}

// Fills in the pipes, then opens the device and claims the interface. On false the record keeps
// whatever was set so far; it stays with the caller, who must pass it to LibUsb_CloseDeviceHandle.
bool CUsbIO::LibUsb_InitializeInterface(LibUsbIoHandleStructure *handle) {
  DbgPrintf(2, "=>LibUsb_InitializeInterface");
  bool ok = false;
  libusb_config_descriptor *config = nullptr;
  do {
    if (!handle || !handle->pDevice) break;
    const int r = kzusb10::GetConfigDescriptor(handle->pDevice, &config);
    if (r != 0) {
      DbgPrintf(1, "Get Error code = %d", r);
      break;
    }
    // The first interface that is not a printer's, first alternate setting.
    const libusb_interface_descriptor *chosen = nullptr;
    for (int i = 0; i < config->bNumInterfaces && !chosen; ++i) {
      const libusb_interface &itf = config->interface[i];
      // Without an alternate setting there is no altsetting[0] to read.
      if (itf.num_altsetting < 1) continue;
      if (itf.altsetting[0].bInterfaceClass == LIBUSB_CLASS_PRINTER) continue;
      chosen = &itf.altsetting[0];
    }
    if (!chosen) break;
    handle->dwInterface = chosen->bInterfaceNumber;
    for (int e = 0; e < chosen->bNumEndpoints; ++e) {
      const libusb_endpoint_descriptor &ep = chosen->endpoint[e];
      const bool in = (ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0;
      static const char *const kTypes[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
      DbgPrintf(2, "LibUsb_InitializeInterface - End point %d Direction: %s Type: %s ", e, in ? "In" : "Out",
                kTypes[ep.bmAttributes & 3]);
      // The low two bits of bmAttributes hold the transfer type, in the same order as kTypes. The
      // address is stored whole, direction bit included, as the libusb transfer calls expect it:
      // attributes 0x02 with address 0x81 set dwBulkInPipe to 0x81. If several endpoints share
      // type and direction, the last one wins.
      switch (ep.bmAttributes & 3) {
        case LIBUSB_TRANSFER_TYPE_BULK:
          (in ? handle->dwBulkInPipe : handle->dwBulkOutPipe) = ep.bEndpointAddress;
          break;
        case LIBUSB_TRANSFER_TYPE_INTERRUPT:
          if (in) handle->dwInterruptInPipe = ep.bEndpointAddress;
          break;
        case LIBUSB_TRANSFER_TYPE_CONTROL:
          handle->dwControlPipe = ep.bEndpointAddress;
          break;
        default:
          break;
      }
    }
    DbgPrintf(2, "LibUsb_InitializeInterface - Configuration Value = %d", config->bConfigurationValue);
    DbgPrintf(2, "LibUsb_InitializeInterface - Interface value  = %d", int(handle->dwInterface));
    DbgPrintf(2, "LibUsb_InitializeInterface - Control Pipe Index = 0x%02X", handle->dwControlPipe);
    DbgPrintf(2, "LibUsb_InitializeInterface - Bulk In Pipe Index = 0x%02X", handle->dwBulkInPipe);
    DbgPrintf(2, "LibUsb_InitializeInterface - Bulk Out Pipe Index = 0x%02X", handle->dwBulkOutPipe);
    DbgPrintf(2, "LibUsb_InitializeInterface - Interrupt in pipe index=0x%02X", handle->dwInterruptInPipe);
    // 0 stands for a pipe that was not found; endpoint 0 is the default control pipe and never a
    // bulk pipe. Both bulk directions are required, and this is checked before the device is
    // opened.
    if (!handle->dwBulkInPipe || !handle->dwBulkOutPipe) {
      DbgPrintf(1, "Not all pipe found");
      break;
    }
    // Not fatal: bulk exchanges work without it, and LibUsb_Interrupt_Read returns false at once
    // while the pipe is 0.
    if (!handle->dwInterruptInPipe) DbgPrintf(1, "Warning: Interrupt End Point is missing...");
    // Opening, reading the configuration, setting it and claiming can each fail; c.failed names
    // the step and c.error holds the code logged below.
    const kzusb10::ClaimResult c =
        kzusb10::ClaimInterface(handle->pDevice, &handle->pHandle, int(handle->dwInterface));
    if (c.failed == kzusb10::kClaimOpen) {
      DbgPrintf(1, "CUsbIO::LibUsb_InitializeInterface: Can not open usb device");
      DbgPrintf(1, "Get Error code = %d", c.error);
      break;
    }
    DbgPrintf(2, "  libusb_get_configuration(%d) config return %d",
              c.failed == kzusb10::kClaimGetConfiguration ? c.error : 0, c.configuration);
    if (c.failed == kzusb10::kClaimGetConfiguration) {
      DbgPrintf(1, "Get Error code = %d", c.error);
      break;
    }
    if (c.failed == kzusb10::kClaimSetConfiguration) {
      DbgPrintf(1, "CUsbIO::LibUsb_InitializeInterface: usb_set_configuration failure for configuration value %d",
                1);
      DbgPrintf(1, "Get Error code = %d", c.error);
      break;
    }
    if (c.failed == kzusb10::kClaimInterface) {
      DbgPrintf(1, "CUsbIO::LibUsb_InitializeInterface: usb_claim_interface failure for interface %d",
                int(handle->dwInterface));
      DbgPrintf(1, "Get Error code = %d", c.error);
      break;
    }
    // Set only after the claim succeeded, so that closing never releases an interface this record
    // does not own.
    handle->blClaimed = true;
    ok = true;
  } while (false);
  // chosen points into this descriptor, so it is freed only after the last use, on success and
  // failure alike.
  if (config) libusb_free_config_descriptor(config);
  DbgPrintf(2, "<=LibUsb_InitializeInterface %s", ok ? "true" : "false");
  return ok;
}

bool CUsbIO::LibUsb_GetDeviceString(LibUsbIoHandleStructure *handle, char *vendor, char *model, char *serial) {
  DbgPrintf(2, "=>CUsbIO::LibUsb_GetDeviceString");
  bool ok = false;
  do {
    // The texts are read through the open handle, so LibUsb_InitializeInterface must have
    // succeeded first.
    if (!handle || !handle->pDevice || !handle->pHandle) break;
    ok = kzusb10::ReadDeviceTexts(handle->pDevice, handle->pHandle, vendor, model, serial,
                                  [](unsigned level, const char *format, auto... args) {
                                    DbgPrintf(level, format, args...);
                                  });
  } while (false);
  DbgPrintf(2, "<=CUsbIO::LibUsb_GetDeviceString %s", ok ? "true" : "false");
  return ok;
}

// Sends the data in pieces of at most kMaxBulkTransfer bytes. timeoutMs applies to each piece, so
// a write of three pieces may take three times as long. The loop tests at its end, so a len of 0
// still issues one empty transfer.
bool CUsbIO::LibUsb_WriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                              uint32_t timeoutMs) {
  if (!handle || !handle->pHandle) return false;
  uint32_t done = 0;
  do {
    uint32_t piece = len - done < kMaxBulkTransfer ? len - done : kMaxBulkTransfer;
    int moved = 0;
    // The cast is needed because libusb uses one non-const pointer for both directions; an OUT
    // transfer only reads from it.
    int r = SlicedBulkTransfer(handle->pHandle, static_cast<unsigned char>(handle->dwBulkOutPipe),
                               const_cast<uint8_t *>(data) + done, int(piece), &moved, timeoutMs);
    if (r < 0) {
      DbgPrintf(1, "LibUsb_WriteFile: Write command to pipe error error=%d", r);
      return false;
    }
    DbgPrintf(2, "LibUsb_WriteFile : Write data return = %d", moved);
    // A piece sent only in part fails the whole write; the caller is not told how much went out.
    if (uint32_t(moved) != piece) return false;
    done += piece;
  } while (done < len);
  return true;
}

// Reads exactly len bytes or fails, and a len of 0 succeeds without a transfer. A short answer
// does not end the read: if 512 bytes are wanted and 200 arrive, the next transfer asks for 312 at
// data + 200, with a fresh timeoutMs. After a failure the buffer may hold part of the data.
bool CUsbIO::LibUsb_ReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!handle || !handle->pHandle) return false;
  uint32_t done = 0;
  while (done < len) {
    uint32_t piece = len - done < kMaxBulkTransfer ? len - done : kMaxBulkTransfer;
    int moved = 0;
    int r = SlicedBulkTransfer(handle->pHandle, static_cast<unsigned char>(handle->dwBulkInPipe), data + done,
                               int(piece), &moved, timeoutMs);
    if (r < 0) {
      DbgPrintf(1, "LibUsb_ReadFile : Read data from pipe error. error = %d", r);
      DbgPrintf(1, "LibUsbReadFile : errno = %d(%s)", errno, strerror(errno));
      return false;
    }
    DbgPrintf(2, "LibUsb_ReadFile : Read data transferred return = %d", moved);
    // Keeps done from passing len, which would make the unsigned len - done wrap to a huge size.
    if (moved < 0 || uint32_t(moved) > piece) return false;
    done += uint32_t(moved);
  }
  return true;
}

// Collects len bytes like the bulk read, but each transfer waits kInterruptTimeoutMs unsliced, so
// a cut is not looked at here. A transfer that brings nothing fails the read.
bool CUsbIO::LibUsb_Interrupt_Read(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len) {
  if (!handle || !handle->pHandle || !handle->dwInterruptInPipe) return false;
  uint32_t done = 0;
  while (done < len) {
    int moved = 0;
    int r = libusb_interrupt_transfer(handle->pHandle, static_cast<unsigned char>(handle->dwInterruptInPipe),
                                      data + done, int(len - done), &moved, kInterruptTimeoutMs);
    if (r < 0) {
      DbgPrintf(1, "LibUsbReadFile : Read interrupt from pipe error. error = %d", r);
      return false;
    }
    DbgPrintf(2, "LibUsbReadFile : Read interrupt return = %d", moved);
    if (moved <= 0) return false;
    done += uint32_t(moved) < len - done ? uint32_t(moved) : len - done;
  }
  return true;
}

const char *CUsbIO::LibUsb_GetUSBSpeed(LibUsbIoHandleStructure *) { return "USB"; }

// ---- listing and reset ----------------------------------------------------------

void CUsbIO::ResetMatchedDevice() {
  DbgPrintf(1, "=>CUsbIO::ResetMatchedDevice");
  // Takes its own count on the context, so it can run before the caller has attached.
  if (!LibUsb_InitializeLibUsb()) {
    DbgPrintf(1, "Error catched");
    DbgPrintf(1, "<=CUsbIO::ResetMatchedDevice");
    return;
  }
  libusb_device **devices = nullptr;
  ssize_t n = libusb_get_device_list(Context(), &devices);
  DbgPrintf(2, " list device count=%d", int(n));
  if (n < 0) {
    DbgPrintf(1, "Get Error code = %d", int(n));
    devices = nullptr;
  }
  for (ssize_t i = 0; i < n; ++i) {
    libusb_device_descriptor dd;
    int r = libusb_get_device_descriptor(devices[i], &dd);
    if (r != 0) {
      DbgPrintf(1, "Get Error code = %d", r);
      // A descriptor that cannot be read ends the whole pass, whereas a device that cannot be
      // opened is merely skipped.
      break;
    }
    if (!MatchesDeviceTable(dd.idVendor, dd.idProduct)) continue;
    libusb_device_handle *h = nullptr;
    if (libusb_open(devices[i], &h) != 0) continue;
    DbgPrintf(1, " Reset device %d USB ID=%04X:%04X", int(i), dd.idVendor, dd.idProduct);
    // The result is not looked at: the handle is closed next in either case.
    libusb_reset_device(h);
    libusb_close(h);
    // In microseconds, spent once per reset device, so the pass takes longer with each match.
    usleep(dwResetUSBTimeout ? dwResetUSBTimeout : kDefaultResetPauseUs);
  }
  if (devices) libusb_free_device_list(devices, 1);
  LibUsb_ExitLibUsb();
  DbgPrintf(1, "<=CUsbIO::ResetMatchedDevice");
}

// The result only tells whether libusb could be started. A failed or empty device listing still
// returns true, with no records filled.
bool CUsbIO::GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count) {
  DbgPrintf(1, "=>CUsbIO::GetDeviceList");
  if (list) *list = nullptr;
  if (count) *count = 0;
  // Comes before the listing because a reset can make a device enumerate again, which would leave
  // an earlier list out of date.
  if (dwResetUSB) ResetMatchedDevice();
  if (!LibUsb_InitializeLibUsb()) {
    DbgPrintf(1, "Error catched");
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return false;
  }
  libusb_device **devices = nullptr;
  KzDrvDeviceInformation *records = nullptr;
  uint32_t filled = 0;
  ssize_t n = libusb_get_device_list(Context(), &devices);
  DbgPrintf(2, " list device count=%d", int(n));
  if (n < 0) {
    DbgPrintf(1, "Get Error code = %d", int(n));
    devices = nullptr;
  } else if (n > 0) {
    // One record per listed device is the upper limit, so filled can never run past the array.
    records = new (std::nothrow) KzDrvDeviceInformation[size_t(n)];
  }
  if (!records) DbgPrintf(1, "Error catched");
  for (ssize_t i = 0; records && i < n; ++i) {
    LibUsbIoHandleStructure *h = LibUsb_CreateDeviceHandle(devices[i]);
    if (!h) continue;
    libusb_device_descriptor dd;
    int r = libusb_get_device_descriptor(devices[i], &dd);
    if (r != 0) {
      DbgPrintf(1, "Get Error code = %d", r);
      LibUsb_CloseDeviceHandle(h);
      break;
    }
    KzDrvDeviceInformation &rec = records[filled];
    // Clears the texts as well, so a device whose strings are not read below shows empty ones.
    memset(&rec, 0, sizeof rec);
    DbgPrintf(2, " device %d USB ID=%04X:%04X", int(i), dd.idVendor, dd.idProduct);
    rec.dwInterfaceKind = KIND_USB;
    rec.Id.usb.wVendorId = dd.idVendor;
    rec.Id.usb.wProductId = dd.idProduct;
    if (!MatchDefaultDeviceArray(&rec)) {
      DbgPrintf(2, "Not match.");
    } else if (!LibUsb_InitializeInterface(h)) {
      DbgPrintf(2, "initialize fail.");
    } else {
      LibUsb_GetDeviceString(h, rec.szVendorName, rec.szModelName, rec.szSerialNumber);
      DbgPrintf(2, "Record device info VendorName = %.64s", rec.szVendorName);
      DbgPrintf(2, "Record device info ModelName = %.64s", rec.szModelName);
      DbgPrintf(2, "Record device info SerialNumber = %.128s", rec.szSerialNumber);
    }
    // The texts are already copied into rec, so the device is released at once and stays free for
    // a later open.
    LibUsb_CloseDeviceHandle(h);
    // Advances for each device that gets this far, whether or not it matched or could be claimed.
    ++filled;
  }
  if (devices) libusb_free_device_list(devices, 1);
  LibUsb_ExitLibUsb();
  HandOutRecords(records, filled, list, count);
  DbgPrintf(1, "<=CUsbIO::GetDeviceList");
  return true;
}

IoObject *CUsbIO::Create(KzDrvDeviceInformation *info) { return CreateOpened<CUsbIO>(info); }

// ---- the transport -----------------------------------------------------------------

CUsbIO::CUsbIO() {
  DbgPrintf(2, "=>CUsbIO::CUsbIO");
  DbgPrintf(2, "<=CUsbIO::CUsbIO");
}

// Does no harm after an earlier TerminateDevice, which leaves a null handle and a cleared context
// flag.
CUsbIO::~CUsbIO() {
  DbgPrintf(2, "=>CUsbIO::~CUsbIO");
  TerminateDevice();
  DbgPrintf(2, "<=CUsbIO::~CUsbIO");
}

bool CUsbIO::InitializeDevice(KzDrvDeviceInformation *info) {
  DbgPrintf(1, "=>CUsbIO::InitializeDevice");
  bool ok = false;
  do {
    if (!info) {
      SetStatus(KZ_L_PARAMETER);
      break;
    }
    if (dwResetUSB) ResetMatchedDevice();
    SetText(m_szLinkText, sizeof m_szLinkText, "USB");
    const uint16_t vid = info->Id.usb.wVendorId, pid = info->Id.usb.wProductId;
    char target[128];
    SetText(target, sizeof target, info->szSerialNumber);
    DbgPrintf(1, "CUsbIO::InitializeDevice: find target USB device %04X:%04X serial number %s", vid, pid, target);
    // The transport holds at most one count for as long as it is open. The flag keeps a repeated
    // call from taking a second one that TerminateDevice would not return.
    if (!m_blContextHeld) {
      if (!LibUsb_InitializeLibUsb()) {
        SetStatus(KZ_L_SYSTEM);
        break;
      }
      m_blContextHeld = true;
    }
    libusb_device **devices = nullptr;
    ssize_t n = libusb_get_device_list(Context(), &devices);
    DbgPrintf(2, " list device count=%d", int(n));
    if (n < 0) {
      DbgPrintf(1, "Get Error code = %d", int(n));
      SetStatus(KZ_L_NO_SCANNER);
      break;
    }
    LibUsbIoHandleStructure *taken = nullptr;
    bool failed = false;
    for (ssize_t i = 0; i < n && !taken; ++i) {
      libusb_device_descriptor dd;
      // An unreadable descriptor met before a fitting device is found ends the search as "no
      // scanner".
      if (libusb_get_device_descriptor(devices[i], &dd) != 0) {
        failed = true;
        break;
      }
      DbgPrintf(2, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", int(i), dd.idVendor, dd.idProduct);
      if (dd.idVendor != vid || dd.idProduct != pid) continue;
      LibUsbIoHandleStructure *h = LibUsb_CreateDeviceHandle(devices[i]);
      if (!h) continue;
      bool take = false;
      if (LibUsb_InitializeInterface(h)) {
        // Without a serial number in info, the first device with the right ids whose interface can
        // be claimed is taken.
        if (target[0] == 0) {
          take = true;
        } else {
          char serial[128];
          // Only the serial number is wanted, hence the null vendor and model. strcmp runs only
          // after a successful read, so the uninitialised buffer is never compared.
          take = LibUsb_GetDeviceString(h, nullptr, nullptr, serial) && strcmp(serial, target) == 0;
        }
      }
      if (take)
        taken = h;
      else
        LibUsb_CloseDeviceHandle(h);
    }
    // The taken device survives this, since its record holds a reference of its own.
    libusb_free_device_list(devices, 1);
    if (!taken || failed) {
      if (taken) LibUsb_CloseDeviceHandle(taken);
      SetStatus(KZ_L_NO_SCANNER);
      break;
    }
    DbgPrintf(1, "  Initialize device use handle %x", unsigned(reinterpret_cast<uintptr_t>(taken)));
    m_pHandle = taken;
    SetText(m_szLinkText, sizeof m_szLinkText, LibUsb_GetUSBSpeed(taken));
    IoObject::InitializeDevice(info);
    ok = true;
  } while (false);
  // Every failure path ends here, which returns the context count. It also closes a device that an
  // earlier call had opened.
  if (!ok) TerminateDevice();
  DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok ? 1 : 0);
  return ok;
}

bool CUsbIO::TerminateDevice() {
  DbgPrintf(1, "=>CUsbIO::TerminateDevice");
  {
    // Waits for whoever holds the exchange mutex, so the handle is not closed in the middle of an
    // exchange. The lock ends with this block, before the context is given up.
    ExchangeGuard lock(m_exchangeMutex);
    if (m_pHandle) {
      LibUsb_CloseDeviceHandle(m_pHandle);
      m_pHandle = nullptr;
    }
  }
  // Follows the closing of the handle because libusb wants its devices closed before the context
  // ends. Clearing the flag makes a second call return nothing twice.
  if (m_blContextHeld) {
    m_blContextHeld = false;
    LibUsb_ExitLibUsb();
  }
  IoObject::TerminateDevice();
  DbgPrintf(1, "<=CUsbIO::TerminateDevice");
  return true;
}

}  // namespace classic
