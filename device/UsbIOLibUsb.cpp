/*
 * Drives a USB scanner through libusb-0.1. A listing or an open holds the bus mutex while it
 * scans, wraps each found device in a handle record and probes it; the open keeps the first record
 * that fits, gives it the transport's own transfer mutex and drops its device pointer. Control and
 * bulk transfers then run in slices against one deadline, looking for an abort before each slice
 * and letting go of the transfer mutex between slices, so that an interrupt read can get in.
 * Library errors come back as KZ_IO_* codes.
 */
#include "UsbIOLibUsb.h"

#include <errno.h>
#include <string.h>
#include <time.h>
#include <usb.h>

#include <new>

#include "UsbCommon.h"
#include "log/DbgPrint.h"

namespace kz {
namespace usb01 {

namespace {

// libusb-0.1 waits without limit on a time-out of 0; every transfer here is bounded.
unsigned Bounded(uint32_t timeoutMs) { return timeoutMs ? timeoutMs : KZ_IO_DEFAULT_TIMEOUT_S * 1000u; }

// Maps a negative errno value, as the library returns it, to a KZ_IO_* code. Callers pass failures
// only, since a count of 0 or more would also turn into KZ_IO_FAILED.
int IoResult(int r) {
  switch (r) {
    case -ETIMEDOUT:
      return KZ_IO_TIMEOUT;
    case -EPIPE:
      return KZ_IO_STALL;
    case -ENODEV:
    case -ENOENT:
    case -ESHUTDOWN:
      return KZ_IO_NO_DEVICE;
    default:
      return KZ_IO_FAILED;
  }
}

// The pause before a transfer is offered again when its slice ended early.
constexpr unsigned kRetryPauseMs = 20;

// nanosleep wants a nanosecond part below one second, hence the split: 1500 ms becomes 1 s and
// 500000000 ns. A signal may cut the pause short; the transfer loops read the clock again anyway.
void SleepMs(unsigned ms) {
  struct timespec ts = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

// The monotonic clock keeps the deadlines unaffected when the system time is set.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}

// The transfer mutex of an open record (none while probing: the bus mutex
// is held then).
std::unique_lock<std::mutex> IoLock(LibUsbIoHandleStructure *h) {
  // The default-constructed lock owns nothing and releases nothing, so callers need no second path
  // for a record that is being probed.
  return h->pIoMutex ? std::unique_lock<std::mutex>(*h->pIoMutex) : std::unique_lock<std::mutex>();
}

// A listed device for the shared listing and open rules.
class Probe : public UsbProbe {
 public:
  explicit Probe(LibUsbIoHandleStructure *h) : h_(h) {}
  bool InitializeInterface() override { return CUsbIO::LibUsbInitializeKzSCSIInterface(h_); }
  bool GetDeviceString(char *vendor, char *model, char *serial) override {
    return CUsbIO::GetDeviceString(h_, vendor, model, serial);
  }

 private:
  // Borrowed: the loop that made the probe closes the record or keeps it.
  LibUsbIoHandleStructure *h_;
};

}  // namespace

// ---- the USB library ------------------------------------------------------------------

std::mutex &CUsbIO::BusMutex() { return kzusb01::Usb01BusMutex(); }

bool CUsbIO::InitializeLibUsb() {
  kzusb01::Usb01Initialize();
  return true;
}

// The two ids are ignored, so callers compare ids themselves. GetDeviceList and InitializeDevice
// hold the bus mutex from this call until the list is freed, because another scan may free the
// usb_device structures the list points to.
LibUsbIOListDeviceHandleStruct *CUsbIO::LibUsbCreateListDeviceHandle(uint16_t, uint16_t, uint32_t *count) {
  DbgPrintf(2, "=>CUsbIO::LibUsbCreateListDeviceHandle");
  // Every listing scans again: a scanner attached since is listed, a
  // removed one is not.
  LibUsbIOListDeviceHandleStruct *list =
      kzusb01::Usb01ListDevices(count, [](const char *format, auto... args) { DbgPrintf(2, format, args...); });
  DbgPrintf(2, "<=CUsbIO::LibUsbCreateListDeviceHandle");
  return list;
}

void CUsbIO::LibUsbCloseListUsbDeviceHandle(LibUsbIOListDeviceHandleStruct *list) { kzusb01::Usb01FreeList(list); }

// Makes an unopened record with copies of the ids, string indexes and names;
// LibUsbInitializeKzSCSIInterface opens it later. The caller owns the record and ends it with
// LibUsbCloseHandle. Null for a null list, an index past the end or no memory. pDevice still
// points into the library's own data and may be used only under the bus mutex.
LibUsbIoHandleStructure *CUsbIO::LibUsbCreateHandleFromListDeviceHandle(LibUsbIOListDeviceHandleStruct *list,
                                                                        uint32_t index) {
  if (!list || index >= list->count) return nullptr;
  auto *h = new (std::nothrow) LibUsbIoHandleStructure;
  if (!h) return nullptr;
  struct usb_device *dev = list->ppDevices[index];
  h->pDevice = dev;
  h->wVendorId = dev->descriptor.idVendor;
  h->wProductId = dev->descriptor.idProduct;
  h->iManufacturer = dev->descriptor.iManufacturer;
  h->iProduct = dev->descriptor.iProduct;
  h->iSerialNumber = dev->descriptor.iSerialNumber;
  UsbCopyText(h->szDevice, sizeof h->szDevice, dev->filename);
  if (dev->bus) UsbCopyText(h->szBus, sizeof h->szBus, dev->bus->dirname);
  return h;
}

// Chooses the interface from the first configuration, opens the device, sees to its configuration
// and claims the interface, in this order because a claim needs an open, configured device. On
// failure whatever was opened stays in the record, and LibUsbCloseHandle has to clean it up.
bool CUsbIO::LibUsbInitializeKzSCSIInterface(LibUsbIoHandleStructure *handle) {
  bool ok = false;
  do {
    if (!handle || !handle->pDevice) break;
    struct usb_device *dev = handle->pDevice;
    if (dev->descriptor.bNumConfigurations == 0 || !dev->config) {
      DbgPrintf(1, "Not all pipe found");
      break;
    }
    const usb_config_descriptor &config = dev->config[0];
    // The views point into the endpoints array beside them, and both are needed only until
    // UsbChooseInterface returns. Interfaces past the 32nd view and endpoints past the 16th are
    // ignored.
    UsbInterfaceView views[32];
    UsbEndpointView endpoints[32][16];
    int count = 0;
    for (int i = 0; i < config.bNumInterfaces && count < 32; ++i) {
      const usb_interface &itf = config.interface[i];
      // A skipped interface uses up no view, which is why count and i are separate: if interface 0
      // is skipped, interface 1 lands in views[0].
      if (itf.num_altsetting < 1 || !itf.altsetting) continue;
      const usb_interface_descriptor &alt = itf.altsetting[0];
      UsbInterfaceView &v = views[count];
      v.bInterfaceNumber = alt.bInterfaceNumber;
      v.bInterfaceClass = alt.bInterfaceClass;
      v.bNumEndpoints = alt.bNumEndpoints < 16 ? alt.bNumEndpoints : 16;
      // The descriptor may state endpoints while the array is null; the copy loop below would then
      // read through null.
      if (!alt.endpoint) v.bNumEndpoints = 0;
      for (int e = 0; e < v.bNumEndpoints; ++e)
        endpoints[count][e] = {alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes};
      v.endpoint = endpoints[count];
      ++count;
    }
    UsbPipes pipes;
    // With false here, a device whose only interface is of the printer class is refused.
    if (!UsbChooseInterface(views, count, false, "LibUsb-0.1", &pipes)) break;
    handle->iInterface = pipes.iInterface;
    handle->iControlPipe = pipes.iControlPipe;
    handle->iBulkInPipe = pipes.iBulkInPipe;
    handle->iBulkOutPipe = pipes.iBulkOutPipe;
    handle->iInterruptInPipe = pipes.iInterruptInPipe;
    DbgPrintf(2, "LibUsbInitializeKzSCSIInterface - Configuration Value = %d", config.bConfigurationValue);

    // A record that is already open keeps its handle; a second open would leak the first.
    if (!handle->pHandle) handle->pHandle = usb_open(dev);
    if (!handle->pHandle) {
      DbgPrintf(1, "CUsbIO::LibUsbInitializeKzSCSIInterface: Can not open usb device %04X:%04X", handle->wVendorId,
                handle->wProductId);
      break;
    }
    // In USB, configuration value 0 means unconfigured, so 1 is asked for instead.
    int value = config.bConfigurationValue ? config.bConfigurationValue : 1;
    int r = kzusb01::Usb01ConfigureIfUnconfigured(handle->pHandle, value);
    if (r < 0) {
      DbgPrintf(1,
                "CUsbIO::LibUsbInitializeKzSCSIInterface: usb_set_configuration failure for configuration value "
                "%d, errno = %d",
                value, r);
      break;
    }
    r = usb_claim_interface(handle->pHandle, handle->iInterface);
    if (r < 0) {
      DbgPrintf(1, "CUsbIO::LibUsbInitializeKzSCSIInterface: usb_claim_interface failure for interface %d, errno = %d",
                handle->iInterface, r);
      break;
    }
    // Set only after the claim has succeeded, so that closing does not release an interface that
    // was never claimed.
    handle->blClaimed = 1;
    ok = true;
  } while (false);
  DbgPrintf(2, "<=LibUsbInitializeKzSCSIInterface %s", ok ? "true" : "false");
  return ok;
}

void CUsbIO::LibUsbCloseHandle(LibUsbIoHandleStructure *handle) {
  if (!handle) return;
  {
    // Waiting for the transfer mutex lets a running slice finish before the handle is closed. The
    // mutex belongs to the transport, not to the record, so it outlives the delete below.
    std::unique_lock<std::mutex> lock = IoLock(handle);
    if (handle->blClaimed && handle->pHandle) usb_release_interface(handle->pHandle, handle->iInterface);
    handle->blClaimed = 0;
    if (handle->pHandle) usb_close(handle->pHandle);
    handle->pHandle = nullptr;
  }
  delete handle;
}

// Only pointers are passed, so the buffers must really have the sizes in the table. The texts are
// read in table order and the first failure ends the call: if the vendor string fails, model and
// serial are left as the caller had them.
bool CUsbIO::GetDeviceString(LibUsbIoHandleStructure *handle, char *vendor, char *model, char *serial) {
  if (!handle || !handle->pHandle) {
    DbgPrintf(1, "Linux return errno: %d(%s)", ENODEV, strerror(ENODEV));
    return false;
  }
  const struct {
    char *buf;
    uint8_t index;
    int size;
    const char *name;
  } texts[] = {{vendor, handle->iManufacturer, 64, "szVendorName"},
               {model, handle->iProduct, 64, "szModelName"},
               {serial, handle->iSerialNumber, 128, "szSerialNumber"}};
  std::unique_lock<std::mutex> lock = IoLock(handle);
  for (const auto &t : texts) {
    if (!t.buf) {
      DbgPrintf(2, "%s is null", t.name);
      continue;
    }
    t.buf[0] = 0;
    if (t.index == 0) continue;  // the device has no such string
    int r = usb_get_string_simple(handle->pHandle, t.index, t.buf, size_t(t.size));
    if (r < 0) {
      t.buf[0] = 0;
      DbgPrintf(1, "Linux return errno: %d(%s)", -r, strerror(-r));
      return false;
    }
    // r is the text's length. 12 bytes in a 64-byte buffer put the terminator at index 12; a full
    // 64 put it at index 63, over the last character.
    t.buf[r < t.size ? r : t.size - 1] = 0;
  }
  return true;
}

void CUsbIO::LibUsbGetUSBID(const LibUsbIoHandleStructure *handle, uint16_t *vendorId, uint16_t *productId) {
  *vendorId = handle ? handle->wVendorId : 0;
  *productId = handle ? handle->wProductId : 0;
}

// ---- transfers ----------------------------------------------------------------------

int CUsbIO::LibUsbControlOut(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len, uint32_t timeoutMs,
                             const IoObject *aborted) {
  // The length field of a control transfer has 16 bits, so 65535 bytes is the limit.
  if (!handle || !handle->pHandle || len > 0xFFFF) return KZ_IO_FAILED;
  // One deadline covers all slices; a retry does not start the time-out anew.
  const uint64_t deadline = NowMs() + Bounded(timeoutMs);
  // If the deadline passes before the first slice, this value makes the result KZ_IO_TIMEOUT.
  int r = -ETIMEDOUT;
  for (;;) {
    if (aborted && aborted->TransfersAborted()) return KZ_IO_ABORTED;
    const uint64_t now = NowMs();
    if (now >= deadline) break;
    // The wait is the smaller of the time left and one slice, so the abort test above is reached
    // again after at most about a slice.
    const unsigned wait = unsigned(deadline - now < kSliceMs ? deadline - now : kSliceMs);
    {
      std::unique_lock<std::mutex> lock = IoLock(handle);
      // The command travels as the data of vendor request 4, host to device (0x40), with value and
      // index 0. The cast only suits the library's signature, as an out transfer does not write to
      // the buffer. The wait is kept at 1 or more because 0 would mean no limit.
      r = usb_control_msg(handle->pHandle, 0x40, 4, 0, 0, reinterpret_cast<char *>(const_cast<uint8_t *>(data)),
                          int(len), int(wait ? wait : 1));
    }
    if (r != -ETIMEDOUT) break;
    // A slice that the host controller ended early is waited out here.
    if (NowMs() - now + 1 < wait) SleepMs(kRetryPauseMs);
  }
  // A short count fails as well: 10 of 12 bytes gives KZ_IO_FAILED, although r is not negative.
  if (r != int(len)) {
    DbgPrintf(1, "LibUsbControlOut: Out command to pipe error = %d", r);
    return r < 0 ? IoResult(r) : KZ_IO_FAILED;
  }
  return r;
}

int CUsbIO::LibUsbWriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len, uint32_t timeoutMs,
                            const IoObject *aborted) {
  // The byte count is returned as an int, so a longer request could not be reported.
  if (!handle || !handle->pHandle || len > 0x7FFFFFFF) return KZ_IO_FAILED;
  const uint64_t deadline = NowMs() + Bounded(timeoutMs);
  uint32_t done = 0;
  int r = 0;
  while (done < len) {
    if (aborted && aborted->TransfersAborted()) return KZ_IO_ABORTED;
    const uint64_t now = NowMs();
    if (now >= deadline) {
      r = -ETIMEDOUT;
      break;
    }
    const uint32_t piece = len - done < kPacketSize ? len - done : kPacketSize;
    const unsigned wait = unsigned(deadline - now < kSliceMs ? deadline - now : kSliceMs);
    {
      std::unique_lock<std::mutex> lock = IoLock(handle);
      r = usb_bulk_write(handle->pHandle, handle->iBulkOutPipe,
                         reinterpret_cast<char *>(const_cast<uint8_t *>(data + done)), int(piece),
                         int(wait ? wait : 1));
    }
    // done has not moved, so the next turn offers the same piece again until the deadline.
    if (r == -ETIMEDOUT) {
      if (NowMs() - now + 1 < wait) SleepMs(kRetryPauseMs);
      continue;
    }
    if (r < 0) break;
    // A piece taken only in part ends the phase as a failure; the rest is not sent on.
    if (uint32_t(r) != piece) return KZ_IO_FAILED;
    done += piece;
  }
  DbgPrintf(2, "LibUsbWriteFile : Write data return = %d", r < 0 ? r : int(done));
  if (r < 0) {
    DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d", r);
    return IoResult(r);
  }
  return int(done);
}

int CUsbIO::LibUsbReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len, uint32_t timeoutMs,
                           const IoObject *aborted) {
  if (!handle || !handle->pHandle) return KZ_IO_FAILED;
  const uint64_t deadline = NowMs() + Bounded(timeoutMs);
  uint32_t done = 0;
  while (done < len) {
    if (aborted && aborted->TransfersAborted()) return KZ_IO_ABORTED;
    uint64_t now = NowMs();
    // Bytes that arrived before the deadline stand in data, but their count is not reported.
    if (now >= deadline) return KZ_IO_TIMEOUT;
    uint32_t piece = len - done < kUrbSize ? len - done : kUrbSize;
    unsigned wait = unsigned(deadline - now < kSliceMs ? deadline - now : kSliceMs);
    int r;
    {
      std::unique_lock<std::mutex> lock = IoLock(handle);
      r = usb_bulk_read(handle->pHandle, handle->iBulkInPipe, reinterpret_cast<char *>(data + done), int(piece),
                        int(wait ? wait : 1));
    }
    // A slice that ends with nothing read is waited again; a URB the
    // device had begun to fill when it was given up is lost with its count,
    // which leaves the phase short and fails the exchange.
    if (r == -ETIMEDOUT) continue;
    DbgPrintf(2, "LibUsbReadFile : Read data return = %d", r);
    if (r < 0) {
      DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", r);
      return IoResult(r);
    }
    // Keeps done from passing len, which would make len - done wrap around.
    if (uint32_t(r) > piece) return KZ_IO_FAILED;
    done += uint32_t(r);
    if (uint32_t(r) < piece) break;  // a short packet ends the phase
  }
  // This may be less than len, even 0, when the device ends the phase early, so the caller has to
  // compare.
  return int(done);
}

// Collects a report in as many parts as it arrives, holding the transfer mutex throughout. A
// time-out returns true with data filled only in part or not at all, so the buffer must be cleared
// beforehand, as CUsbIOBase::GetButtonStatus does with its report.
bool CUsbIO::LibUsbInterruptRead(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len) {
  if (!handle || !handle->pHandle || !handle->iInterruptInPipe) return false;
  std::unique_lock<std::mutex> lock = IoLock(handle);
  uint32_t done = 0;
  while (done < len) {
    int r = usb_interrupt_read(handle->pHandle, handle->iInterruptInPipe, reinterpret_cast<char *>(data + done),
                               int(len - done), kInterruptTimeoutMs);
    DbgPrintf(2, "LibUsbReadFile : Read interrupt return = %d", r);
    if (r == -ETIMEDOUT) return true;  // no report pending
    if (r < 0) {
      DbgPrintf(1, "LibUsbReadFile : Read interrupt from pipe error. error = %d", r);
      return false;
    }
    // An empty packet does not advance done; without this exit a device sending nothing but such
    // packets would keep the loop going.
    if (r == 0) break;
    done += uint32_t(r) < len - done ? uint32_t(r) : len - done;
  }
  return true;
}

// ---- the transport ------------------------------------------------------------------------

CUsbIO::CUsbIO() {}

// Closing happens in the destructor's body because LibUsbCloseHandle locks m_IoMutex, and members
// are destroyed only after the body.
CUsbIO::~CUsbIO() { TerminateDevice(); }

// Returns true even when nothing is found or memory runs out; the caller tells by the count, which
// is 0 then. Both outputs are cleared before the scan.
bool CUsbIO::GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice accept) {
  DbgPrintf(1, "=>CUsbIO::GetDeviceList");
  if (list) *list = nullptr;
  if (count) *count = 0;
  KzDrvDeviceInformation *records = nullptr;
  uint32_t filled = 0;
  {
    std::lock_guard<std::mutex> bus(BusMutex());
    uint32_t n = 0;
    LibUsbIOListDeviceHandleStruct *devices = LibUsbCreateListDeviceHandle(0, 0, &n);
    if (devices && n == 0) DbgPrintf(1, "Error catched");
    if (devices && n > 0) records = new (std::nothrow) KzDrvDeviceInformation[n]();
    for (uint32_t i = 0; records && i < n; ++i) {
      LibUsbIoHandleStructure *h = LibUsbCreateHandleFromListDeviceHandle(devices, i);
      if (!h) continue;
      Probe probe(h);
      UsbRecordDevice(records[filled], int(i), h->wVendorId, h->wProductId, accept, probe);
      // Closed at once, so that a listing leaves no device open or claimed.
      LibUsbCloseHandle(h);
      // filled falls behind i when a record could not be allocated, which keeps the array free of
      // gaps. Refused devices are counted too, so an entry may hold ids and no texts.
      ++filled;
    }
    LibUsbCloseListUsbDeviceHandle(devices);
  }
  HandOutRecords(records, filled, list, count);
  DbgPrintf(1, "<=CUsbIO::GetDeviceList");
  return true;
}

IoObject *CUsbIO::Create(KzDrvDeviceInformation *info) { return CreateOpened<CUsbIO>(info); }

// Searches a fresh scan for the first device with the record's ids that UsbTakeCandidate accepts.
// The bus mutex covers scan and probing; the transfer mutex is attached only to the record that is
// kept.
bool CUsbIO::InitializeDevice(KzDrvDeviceInformation *info) {
  DbgPrintf(1, "=>CUsbIO::InitializeDevice");
  bool ok = false;
  do {
    if (!info) {
      SetStatus(KZ_PARAMETER_ERROR);
      break;
    }
    // Opening again gives up the old device first. Otherwise its record would leak and its claim
    // could keep the same scanner from being claimed again.
    if (m_pHandle) {
      LibUsbCloseHandle(m_pHandle);
      m_pHandle = nullptr;
    }
    UsbCopyText(szConnectionType, sizeof szConnectionType, "USB");
    DbgPrintf(1, "CUsbIO::InitializeDevice: find USB device %04X:%04X serial number %s", info->Address.usb.wVendorId,
              info->Address.usb.wProductId, info->szSerialNumber);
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
        Probe probe(h);
        // The ids are compared first, so that && spares other devices from being opened and
        // claimed.
        if (h->wVendorId == info->Address.usb.wVendorId && h->wProductId == info->Address.usb.wProductId &&
            UsbTakeCandidate(*info, probe)) {
          taken = h;
        } else {
          // This also undoes the open and the claim of a candidate with the right ids but another
          // serial.
          LibUsbCloseHandle(h);
        }
      }
      LibUsbCloseListUsbDeviceHandle(devices);
      // Transfers need only pHandle and the pipe numbers. LibUsbInitializeKzSCSIInterface refuses
      // a record without pDevice, so the set-up cannot be run on this one again.
      if (taken) taken->pDevice = nullptr;  // freed by a later rescan once the device goes
    }
    if (!taken) {
      SetStatus(KZ_NO_SCANNER);
      break;
    }
    DbgPrintf(1, "  Initialize device use handle %x", unsigned(reinterpret_cast<uintptr_t>(taken)));
    // Must be set before the record is put in m_pHandle: IoLock locks nothing while this pointer
    // is null.
    taken->pIoMutex = &m_IoMutex;
    m_pHandle = taken;
    IoObject::InitializeDevice(info);
    ok = true;
  } while (false);
  // Runs for each failure, a null info included, so a device that was open before the call is
  // closed then too.
  if (!ok) TerminateDevice();
  DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok ? 1 : 0);
  return ok;
}

// May be called with nothing open and more than once, since m_pHandle is cleared after the close.
bool CUsbIO::TerminateDevice() {
  if (m_pHandle) {
    LibUsbCloseHandle(m_pHandle);
    m_pHandle = nullptr;
  }
  IoObject::TerminateDevice();
  return true;
}

int CUsbIO::TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO Send command 12 bytes");
  // Passing this lets the slices ask TransfersAborted; with null they would run on to the
  // deadline.
  return LibUsbControlOut(m_pHandle, command, len, timeoutMs, this);
}

int CUsbIO::TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO total need to receive data %d bytes", int(len));
  return LibUsbReadFile(m_pHandle, data, len, timeoutMs, this);
}

int CUsbIO::TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO send data %d bytes", int(len));
  // Matters for len 0, where the loop in LibUsbWriteFile does not run and its abort test is not
  // reached.
  if (TransfersAborted()) return KZ_IO_ABORTED;
  return LibUsbWriteFile(m_pHandle, data, len, timeoutMs, this);
}

int CUsbIO::TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO receieve status %d bytes", int(len));
  return LibUsbReadFile(m_pHandle, status, len, timeoutMs, this);
}

int CUsbIO::TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!m_pHandle || !m_pHandle->pHandle) return KZ_IO_FAILED;
  if (!m_pHandle->iInterruptInPipe) return KZ_IO_NOT_SUPPORTED;
  // Unlike the bulk transfers this is one wait for the whole time-out, with the mutex held, so
  // other transfers on the device queue behind it.
  std::lock_guard<std::mutex> lock(m_IoMutex);
  int r = usb_interrupt_read(m_pHandle->pHandle, m_pHandle->iInterruptInPipe, reinterpret_cast<char *>(data), int(len),
                             int(Bounded(timeoutMs)));
  if (r == -ETIMEDOUT) return 0;  // no report pending
  return r < 0 ? IoResult(r) : r;
}

}  // namespace usb01
}  // namespace kz
