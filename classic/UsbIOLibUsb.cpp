/*
 * Drives the scanner over libusb-0.1: it finds devices, opens the scanner interface and moves data
 * in short slices so that a cancel can take effect. Listing, opening and resetting work on a scan
 * of the bus and hold the bus mutex while they use it. A handle is first made from a list entry,
 * then opened and claimed, and only then used for transfers. The opened transport keeps one such
 * handle, guarded by the exchange mutex, until it is terminated. Serial numbers are read from the
 * device's NVM through a bare exchange that needs no transport object.
 */
#include "UsbIOLibUsb.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <usb.h>

#include <new>

#include "CDeviceDescription.h"
#include "TransferCut.h"
#include "dbg.h"

namespace classic {
namespace usb01 {

namespace {

// The monotonic clock keeps the transfer deadlines right when the system time is changed.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

}  // namespace

// ---- the USB library ------------------------------------------------------------------

std::mutex &CUsbIO::BusMutex() { return kzusb01::Usb01BusMutex(); }

bool CUsbIO::InitializeLibUsb() {
  kzusb01::Usb01Initialize();
  return true;
}

// The two ids are ignored: the list is not narrowed by them, and callers compare ids themselves.
// The result must go back through LibUsbCloseListUsbDeviceHandle.
LibUsbIOListDeviceHandleStruct *CUsbIO::LibUsbCreateListDeviceHandle(uint16_t, uint16_t, uint32_t *count) {
  DbgPrintf(2, "=>CUsbIO::LibUsbCreateListDeviceHandle");
  LibUsbIOListDeviceHandleStruct *list =
      kzusb01::Usb01ListDevices(count, [](const char *format, auto... args) { DbgPrintf(2, format, args...); });
  DbgPrintf(2, "<=CUsbIO::LibUsbCreateListDeviceHandle");
  return list;
}

void CUsbIO::LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct *list) { kzusb01::Usb01FreeList(list); }

// Makes a handle that only points at the list's device and copies its ids; nothing is opened yet.
// Null comes back for a missing list, an index out of range or failed memory. The caller releases
// the handle with LibUsbCloseHandle.
LibUsbIoHandleStructure *CUsbIO::LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct *list,
                                                                        uint32_t index) {
  if (!list || index >= list->count) return nullptr;
  auto *h = new (std::nothrow) LibUsbIoHandleStructure;
  if (!h) return nullptr;
  h->pDevice = list->ppDevices[index];
  h->wVendorId = h->pDevice->descriptor.idVendor;
  h->wProductId = h->pDevice->descriptor.idProduct;
  return h;
}

bool CUsbIO::LibUsbGetUSBID(const LibUsbIoHandleStructure *handle, uint16_t *vendorId, uint16_t *productId) {
  *vendorId = handle ? handle->wVendorId : 0;
  *productId = handle ? handle->wProductId : 0;
  return true;
}

// Finds the pipes in the first configuration, opens the device, sets a configuration if it has
// none and claims the interface. On failure the handle may already be open, and it stays with the
// caller, who must still pass it to LibUsbCloseHandle.
bool CUsbIO::LibUsbInitializeKzSCSIInterface(LibUsbIoHandleStructure *handle) {
  if (!handle || !handle->pDevice) return false;
  struct usb_device *dev = handle->pDevice;
  if (dev->descriptor.bNumConfigurations == 0 || !dev->config) {
    DbgPrintf(1, "Not all pipe found");
    return false;
  }
  const usb_config_descriptor &config = dev->config[0];
  // A multi-function device keeps its printer interface for the printer driver.
  const usb_interface_descriptor *chosen = kzusb01::Usb01ScannerInterface(dev);
  if (!chosen) {
    DbgPrintf(1, "Not all pipe found");
    return false;
  }
  handle->dwInterface = chosen->bInterfaceNumber;
  // If several endpoints fit the same pipe, the last one wins.
  for (int e = 0; chosen->endpoint && e < chosen->bNumEndpoints; ++e) {
    const usb_endpoint_descriptor &ep = chosen->endpoint[e];
    const bool in = (ep.bEndpointAddress & USB_ENDPOINT_IN) != 0;
    static const char *const kTypes[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
    // The low two bits of the attributes hold the transfer type, so the index stays within the
    // four names.
    DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - End point %d Direction: %s Type: %s ", e, in ? "In" : "Out",
              kTypes[ep.bmAttributes & 3]);
    if (ep.bmAttributes == USB_ENDPOINT_TYPE_BULK)
      (in ? handle->dwBulkInPipe : handle->dwBulkOutPipe) = ep.bEndpointAddress;
    else if (ep.bmAttributes == USB_ENDPOINT_TYPE_INTERRUPT && in)
      handle->dwInterruptInPipe = ep.bEndpointAddress;
  }
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Configuration Value = %d", config.bConfigurationValue);
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Interface value  = %d", int(handle->dwInterface));
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Bulk In Pipe Index = %02X", handle->dwBulkInPipe);
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Bulk Out Pipe Index = %02X", handle->dwBulkOutPipe);
  DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Interrupt in pipe index=%02X", handle->dwInterruptInPipe);
  // Address 0 stands for a pipe that was not found. Both bulk pipes are required, since commands,
  // data and status all use them; the interrupt pipe may be missing, and then interrupt reads
  // fail.
  if (!handle->dwBulkInPipe || !handle->dwBulkOutPipe) {
    DbgPrintf(1, "Not all pipe found");
    return false;
  }
  if (!handle->dwInterruptInPipe) DbgPrintf(1, "Warning: Interrupt End Point is missing...");
  if (!handle->pHandle) handle->pHandle = usb_open(dev);
  if (!handle->pHandle) {
    DbgPrintf(1, "CUsbIO::LibUsbInitializeKzSCSIInterface: Can not open usb device %04X:%04X", handle->wVendorId,
              handle->wProductId);
    return false;
  }
  // A descriptor that gives configuration value 0 is treated as 1, because 0 would mean the
  // unconfigured state.
  int value = config.bConfigurationValue ? config.bConfigurationValue : 1;
  if (kzusb01::Usb01ConfigureIfUnconfigured(handle->pHandle, value) < 0) {
    DbgPrintf(1, "CUsbIO::LibUsbInitializeKzSCSIInterface: usb_set_configuration failure for configuration value %d",
              value);
    return false;
  }
  if (usb_claim_interface(handle->pHandle, int(handle->dwInterface)) < 0) {
    DbgPrintf(1, "CUsbIO::LibUsbInitializeKzSCSIInterface: usb_claim_interface failure for interface %d",
              int(handle->dwInterface));
    return false;
  }
  // Set only after the claim has succeeded, so that closing does not release an interface that was
  // never claimed.
  handle->blClaimed = true;
  return true;
}

// Undoes whatever part of the opening was reached, releasing the interface while the device is
// still open, and then frees the handle. Null is accepted.
void CUsbIO::LibUsbCloseHandle(LibUsbIoHandleStructure *handle) {
  if (!handle) return;
  if (handle->blClaimed && handle->pHandle) usb_release_interface(handle->pHandle, int(handle->dwInterface));
  if (handle->pHandle) usb_close(handle->pHandle);
  delete handle;
}

// ---- transfers ----------------------------------------------------------------------

// libusb-0.1 cannot end a transfer in flight, and a transfer that times
// out does not tell what it moved. Bulk-out goes in pieces of one packet,
// each waited for a slice at a time: a piece that timed out was not taken
// and is offered again, until the time-out or a due cut; the device sees
// the same packets as from one transfer.
bool CUsbIO::LibUsbWriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!handle || !handle->pHandle || len > 0x7FFFFFFF) return false;
  // The deadline covers the whole buffer, not each piece; a time-out of 0 means 180 seconds.
  const uint64_t deadline = NowMs() + (timeoutMs ? timeoutMs : kDefaultTimeoutMs);
  uint32_t done = 0;
  int r = 0;
  while (done < len) {
    // Looked at before each piece, so a cut that another transfer triggered ends this one too.
    if (TransfersCut()) return false;
    const uint64_t now = NowMs();
    if (now >= deadline) {
      // Sets the error code by hand so that the deadline leaves through the same log line as a
      // failed write.
      r = -ETIMEDOUT;
      break;
    }
    const uint32_t piece = len - done < kPacketSize ? len - done : kPacketSize;
    // The wait is the smaller of the slice and the time left: with 40 ms to go it is at most 40
    // ms, so the last slice does not overrun the deadline.
    const uint64_t left = deadline - now;
    r = usb_bulk_write(handle->pHandle, int(handle->dwBulkOutPipe),
                       reinterpret_cast<char *>(const_cast<uint8_t *>(data + done)), int(piece),
                       int(left < kSliceMs ? left : kSliceMs));
    if (r == -ETIMEDOUT) {
      // The cut is considered only after a slice with no progress, so a device that keeps taking
      // data is not cut here.
      if (TransferCutDue()) return false;
      continue;
    }
    if (r < 0) break;
    // A piece taken only in part fails the transfer, because the loop resends whole pieces only.
    if (uint32_t(r) != piece) return false;
    done += piece;
  }
  if (r < 0) {
    DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d", r);
    return false;
  }
  DbgPrintf(2, "LibUsbReadFile : Write data return = %d", int(done));
  return true;
}

// Collects bulk-in data until len bytes have arrived. Unlike the write, it accepts short transfers
// and goes on behind them: if 300 of 512 bytes come, the next read starts at offset 300. One
// deadline covers all of it, and on failure the buffer may be partly filled.
bool CUsbIO::LibUsbReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!handle || !handle->pHandle) return false;
  const uint64_t deadline = NowMs() + (timeoutMs ? timeoutMs : kDefaultTimeoutMs);
  uint32_t done = 0;
  while (done < len) {
    uint64_t now = NowMs();
    if (now >= deadline) {
      DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", -ETIMEDOUT);
      return false;
    }
    if (TransfersCut()) return false;
    uint32_t piece = len - done < kUrbSize ? len - done : kUrbSize;
    const uint64_t left = deadline - now;
    int r = usb_bulk_read(handle->pHandle, int(handle->dwBulkInPipe), reinterpret_cast<char *>(data + done),
                          int(piece), int(left < kSliceMs ? left : kSliceMs));
    // A slice that ends with nothing read is waited again, unless a cut
    // is due.
    if (r == -ETIMEDOUT && !TransferCutDue()) continue;
    DbgPrintf(2, "LibUsbReadFile : Read data return = %d", r);
    // A timed-out slice also ends up here once a cut is due, and fails like other errors.
    if (r < 0) {
      DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", r);
      // The library returns negated errno values, so the sign is turned for strerror.
      DbgPrintf(1, "LibUsbReadFile : errno = %d(%s)", -r, strerror(-r));
      return false;
    }
    // A count above the requested piece would push done past the buffer's end, so it is refused. A
    // count of 0 moves nothing, and the loop runs on until the deadline or a cut.
    if (uint32_t(r) > piece) return false;
    done += uint32_t(r);
  }
  return true;
}

// Each pass waits up to kInterruptTimeoutMs (70 ms) for itself, so a report arriving in several
// parts can take longer in total. A time-out counts as failure, and so does a device without an
// interrupt pipe.
bool CUsbIO::LibUsbInterruptRead(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len) {
  if (!handle || !handle->pHandle || !handle->dwInterruptInPipe) return false;
  uint32_t done = 0;
  while (done < len) {
    int r = usb_interrupt_read(handle->pHandle, int(handle->dwInterruptInPipe), reinterpret_cast<char *>(data + done),
                               int(len - done), kInterruptTimeoutMs);
    if (r < 0) {
      DbgPrintf(2, "LibUsbReadFile : Read interrupt from pipe error. error = %d", r);
      return false;
    }
    DbgPrintf(2, "LibUsbReadFile : Read interrupt return = %d", r);
    // An empty transfer ends the read; going on could loop without progress.
    if (r == 0) return false;
    // The step is limited to what is still missing, so done cannot pass len and the subtraction
    // cannot wrap.
    done += uint32_t(r) < len - done ? uint32_t(r) : len - done;
  }
  return true;
}

bool CUsbIO::LibUsbInterruptWrite(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len) {
  if (!handle || !handle->pHandle || !handle->dwInterruptInPipe) return false;
  int r = usb_interrupt_write(handle->pHandle, int(handle->dwInterruptInPipe),
                              reinterpret_cast<char *>(const_cast<uint8_t *>(data)), int(len), 1);
  if (r < 0) {
    DbgPrintf(1, "LibUsbReadFile : Write interrupt from pipe error. error = %d", r);
    return false;
  }
  DbgPrintf(2, "LibUsbReadFile : Write interrupt return = %d", r);
  return true;
}

// Runs one exchange on a handle that belongs to no transport yet, as listing and opening need.
// There is no object to hold a status, so no sense is requested, and a check condition counts as
// done. Only a failed transfer or an undefined status byte gives false.
bool CUsbIO::DoSimpleIo(LibUsbIoHandleStructure *handle, const uint8_t *block, uint8_t *buffer, uint32_t in,
                        uint32_t out) {
  class BarePipes : public UsbPipes {
   public:
    // Only stores the pointer, so building the pipes ahead of the null check below does no harm.
    explicit BarePipes(LibUsbIoHandleStructure *h) : h_(h) {}
    bool WritePipe(const uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
      return LibUsbWriteFile(h_, data, len, timeoutMs);
    }
    bool ReadPipe(uint8_t *data, uint32_t len, uint32_t timeoutMs) override {
      return LibUsbReadFile(h_, data, len, timeoutMs);
    }

   private:
    LibUsbIoHandleStructure *h_;
  } pipes(handle);
  if (!handle || !block || ((in || out) && !buffer)) return false;
  return RunUsbExchange(pipes, block, buffer, in, out, kDefaultTimeoutMs, kDefaultTimeoutMs) != UsbExchangeEnd::Failed;
}

// Reads the NVM block and cuts the serial number and the formal name out of it. Both texts are
// empty when the exchange fails, and both buffers need one byte beyond the field for the
// terminator.
bool CUsbIO::ReadNvmTexts(LibUsbIoHandleStructure *handle, char serial[kNvmSerialSize + 1],
                          char formalName[kNvmFormalNameSize + 1]) {
  // Only the lowest length byte is filled in, so kNvmListSize has to fit in 8 bits.
  static const uint8_t kReadNvm[kCommandBlockSize] = {CMD_READ, 0x00, DT_NVM, 0x00, 0x0A, 0x0D, 0x00, 0x00,
                                                      uint8_t(kNvmListSize), 0x00};
  uint8_t nvm[kNvmListSize] = {};
  serial[0] = formalName[0] = 0;
  if (!DoSimpleIo(handle, kReadNvm, nvm, kNvmListSize, 0)) return false;
  // Holds the raw field without a terminator, which is why its length is passed along and the 0 is
  // added only in the result.
  char field[kNvmSerialSize];
  memcpy(field, nvm + kNvmSerialOffset, kNvmSerialSize);
  CheckAndFixString(field, int(kNvmSerialSize));
  memcpy(serial, field, kNvmSerialSize);
  serial[kNvmSerialSize] = 0;
  memcpy(formalName, nvm + kNvmFormalNameOffset, kNvmFormalNameSize);
  formalName[kNvmFormalNameSize] = 0;
  // Blanks and zeros are stripped from the end only: "AB C  " becomes "AB C". A name of nothing
  // but blanks ends up empty.
  for (int i = int(kNvmFormalNameSize) - 1; i >= 0 && (formalName[i] == ' ' || formalName[i] == 0); --i)
    formalName[i] = 0;
  return true;
}

// ---- listing and reset ----------------------------------------------------------

void CUsbIO::ResetMatchedDevice() {
  DbgPrintf(1, "=>CUsbIO::ResetMatchedDevice");
  // This mutex is not recursive, so callers must not hold it; listing and opening both call the
  // reset before they lock the bus.
  std::lock_guard<std::mutex> bus(BusMutex());
  uint32_t n = 0;
  LibUsbIOListDeviceHandleStruct *list = LibUsbCreateListDeviceHandle(0, 0, &n);
  DbgPrintf(2, " list device handle %x, count=%d", unsigned(reinterpret_cast<uintptr_t>(list)), int(n));
  for (uint32_t i = 0; list && i < n; ++i) {
    LibUsbIoHandleStructure *h = LibUsbCreateHandleFromListDeviceHandle(list, i);
    if (!h) continue;
    uint16_t vid = 0, pid = 0;
    // Only devices of the driver's table are reset; others on the bus are left alone.
    if (LibUsbGetUSBID(h, &vid, &pid) && MatchesDeviceTable(vid, pid)) {
      // The reset uses its own short-lived open. The handle h was never opened, so closing it
      // later only frees its memory.
      usb_dev_handle *dh = usb_open(h->pDevice);
      if (dh) {
        DbgPrintf(1, " Reset device %d USB ID=%04X:%04X", int(i), vid, pid);
        usb_reset(dh);
        usb_close(dh);
        // The pause follows each device that was opened for a reset, with the bus mutex still
        // held. A setting of 0 means 3 seconds.
        usleep(dwResetUSBTimeout ? dwResetUSBTimeout : kDefaultResetPauseUs);
      }
    }
    LibUsbCloseHandle(h);
  }
  LibUsbCloseListUsbDeviceHandle(list);
  DbgPrintf(1, "<=CUsbIO::ResetMatchedDevice");
}

// Fills one record per device and hands the array to the caller. The call returns true even when
// nothing was found, so the count is what tells.
bool CUsbIO::GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count) {
  DbgPrintf(1, "=>CUsbIO::GetDeviceList");
  // Cleared first, so the caller sees an empty list rather than old values.
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (dwResetUSB) ResetMatchedDevice();
  KzDrvDeviceInformation *records = nullptr;
  uint32_t filled = 0;
  {
    std::lock_guard<std::mutex> bus(BusMutex());
    uint32_t n = 0;
    LibUsbIOListDeviceHandleStruct *devices = LibUsbCreateListDeviceHandle(0, 0, &n);
    DbgPrintf(2, " list device handle %x, count=%d", unsigned(reinterpret_cast<uintptr_t>(devices)), int(n));
    // The device count is the upper limit of records needed. If memory fails, the loop is skipped
    // and the list comes out empty.
    if (devices && n) records = new (std::nothrow) KzDrvDeviceInformation[n];
    for (uint32_t i = 0; records && i < n; ++i) {
      LibUsbIoHandleStructure *h = LibUsbCreateHandleFromListDeviceHandle(devices, i);
      if (!h) continue;
      // Indexed by filled, not i, so a device whose handle could not be made leaves no gap.
      KzDrvDeviceInformation &rec = records[filled];
      memset(&rec, 0, sizeof rec);
      LibUsbGetUSBID(h, &rec.Id.usb.wVendorId, &rec.Id.usb.wProductId);
      rec.dwInterfaceKind = KIND_USB;
      DbgPrintf(2, " device %d USB ID=%04X:%04X", int(i), rec.Id.usb.wVendorId, rec.Id.usb.wProductId);
      // The table match decides only whether the device is opened to read its texts. A device that
      // does not match, or cannot be opened, still gets a record with its ids.
      if (MatchDefaultDeviceArray(&rec) && LibUsbInitializeKzSCSIInterface(h)) {
        char serial[kNvmSerialSize + 1], name[kNvmFormalNameSize + 1];
        if (ReadNvmTexts(h, serial, name)) {
          SetText(rec.szSerialNumber, sizeof rec.szSerialNumber, serial);
          SetText(rec.szModelName, sizeof rec.szModelName, name);
        }
        DbgPrintf(2, "Record device info ModelName = %.64s", rec.szModelName);
        DbgPrintf(2, "Record device info SerialNumber = %.128s", rec.szSerialNumber);
      }
      // Each handle is closed before the list it points into is released.
      LibUsbCloseHandle(h);
      ++filled;
    }
    LibUsbCloseListUsbDeviceHandle(devices);
  }
  HandOutRecords(records, filled, list, count);
  DbgPrintf(1, "<=CUsbIO::GetDeviceList");
  return true;
}

IoObject *CUsbIO::Create(KzDrvDeviceInformation *info) { return CreateOpened<CUsbIO>(info); }

// ---- the transport -----------------------------------------------------------------

CUsbIO::CUsbIO() {}

CUsbIO::~CUsbIO() { TerminateDevice(); }

// Opens the first device that has the record's ids and, if one is given, its serial number. Each
// failure sets a status and breaks out to the common cleanup at the end.
bool CUsbIO::InitializeDevice(KzDrvDeviceInformation *info) {
  DbgPrintf(1, "=>CUsbIO::InitializeDevice");
  bool ok = false;
  do {
    if (!info) {
      SetStatus(KZ_L_PARAMETER);
      break;
    }
    // Must run before the bus is locked below, because the reset takes the same mutex.
    if (dwResetUSB) ResetMatchedDevice();
    SetText(m_szLinkText, sizeof m_szLinkText, "USB");
    const uint16_t vid = info->Id.usb.wVendorId, pid = info->Id.usb.wProductId;
    char target[128];
    SetText(target, sizeof target, info->szSerialNumber);
    DbgPrintf(1, "CUsbIO::InitializeDevice: find USB device %04X:%04X serial number %s", vid, pid, target);
    LibUsbIoHandleStructure *taken = nullptr;
    {
      std::lock_guard<std::mutex> bus(BusMutex());
      uint32_t n = 0;
      LibUsbIOListDeviceHandleStruct *devices = LibUsbCreateListDeviceHandle(0, 0, &n);
      for (uint32_t i = 0; devices && i < n && !taken; ++i) {
        LibUsbIoHandleStructure *h = LibUsbCreateHandleFromListDeviceHandle(devices, i);
        if (!h) continue;
        DbgPrintf(2, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", int(i), h->wVendorId,
                  h->wProductId);
        bool take = false;
        // The ids are compared first, so devices with other ids are not opened or claimed.
        if (h->wVendorId == vid && h->wProductId == pid && LibUsbInitializeKzSCSIInterface(h)) {
          char serial[kNvmSerialSize + 1], name[kNvmFormalNameSize + 1];
          // The serial number of the device's NVM record, matched exactly.
          take = target[0] == 0 || (ReadNvmTexts(h, serial, name) && strcmp(serial, target) == 0);
        }
        // A device that fits stays open and ends the search; the others are closed again at once.
        if (take)
          taken = h;
        else
          LibUsbCloseHandle(h);
      }
      LibUsbCloseListUsbDeviceHandle(devices);
      if (taken) taken->pDevice = nullptr;  // freed by a later rescan once the device goes
    }
    if (!taken) {
      SetStatus(KZ_L_NO_SCANNER);
      break;
    }
    DbgPrintf(1, "  Initialize device use handle %x", unsigned(reinterpret_cast<uintptr_t>(taken)));
    {
      // The new handle is put in place under the exchange mutex, so a running exchange does not
      // see it change.
      ExchangeGuard lock(m_exchangeMutex);
      m_pHandle = taken;
    }
    // Replaces the plain "USB" set at the start with the text for this handle.
    SetText(m_szLinkText, sizeof m_szLinkText, LibUsbGetUSBSpeed(taken));
    IoObject::InitializeDevice(info);
    ok = true;
  } while (false);
  // Closes a handle that is still held from before, so a failed call leaves the transport closed.
  if (!ok) TerminateDevice();
  DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok ? 1 : 0);
  return ok;
}

// Waits for a running exchange to end before closing, so a transfer does not lose its handle
// midway. A second call finds no handle and skips the close, which lets the destructor call it
// regardless.
bool CUsbIO::TerminateDevice() {
  DbgPrintf(1, "=>CUsbIO::TerminateDevice");
  {
    ExchangeGuard lock(m_exchangeMutex);
    if (m_pHandle) {
      LibUsbCloseHandle(m_pHandle);
      m_pHandle = nullptr;
    }
  }
  IoObject::TerminateDevice();
  DbgPrintf(1, "<=CUsbIO::TerminateDevice");
  return true;
}

}  // namespace usb01
}  // namespace classic
