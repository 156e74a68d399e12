/*
 * Carries commands, data and status between the driver and a USB scanner by running libusb's
 * asynchronous transfers as blocking calls. Listing and opening both walk the bus, wrap a device
 * in a handle record and let shared rules judge it through Probe; opening keeps the record that is
 * taken. From then on the Transport methods go through the static LibUsb helpers or
 * RunPipeTransfer into RunTransfer, which submits and waits. The transport's gate is the state
 * shared with an aborting thread: it holds the transfers in flight and refuses new ones while
 * closed. The counted libusb context has to be attached before a bus walk and detached only after
 * the handles are closed.
 */
#include "UsbIOLibUsb_10.h"

#include <errno.h>
#include <libusb.h>
#include <string.h>

#include <mutex>
#include <new>

#include "UsbCommon.h"
#include "platform/KzUsb10Context.h"
#include "log/DbgPrint.h"

namespace kz {

namespace {

// One context serves the whole process. GetDeviceList attaches and detaches within one call, while
// an open transport stays attached until TerminateDevice, so a listing that ends does not take the
// context away from an open device.
kzusb10::CountedContext gContext;

// libusb waits without limit on a time-out of 0; every transfer here is bounded.
unsigned Bounded(uint32_t timeoutMs) { return timeoutMs ? timeoutMs : KZ_IO_DEFAULT_TIMEOUT_S * 1000u; }

// Translates the negative code of a failed submit. Codes without a case of their own, such as
// LIBUSB_ERROR_BUSY, become KZ_IO_FAILED. The outcome of a transfer that was submitted goes
// through TransferResult instead.
int IoResult(int r) {
  switch (r) {
    case LIBUSB_ERROR_TIMEOUT:
      return KZ_IO_TIMEOUT;
    case LIBUSB_ERROR_PIPE:
      return KZ_IO_STALL;
    case LIBUSB_ERROR_NO_DEVICE:
      return KZ_IO_NO_DEVICE;
    default:
      return KZ_IO_FAILED;
  }
}

// A listed device for the shared listing and open rules.
class Probe : public UsbProbe {
 public:
  // Borrows the record and never closes it; the code that created the record decides whether to
  // keep it or close it.
  explicit Probe(LibUsbIoHandleStructure *h) : h_(h) {}
  bool InitializeInterface() override { return CUsbIO::LibUsb_InitializeInterface(h_); }
  bool GetDeviceString(char *vendor, char *model, char *serial) override {
    return CUsbIO::LibUsb_GetDeviceString(h_, vendor, model, serial);
  }

 private:
  // Must stay valid for as long as the probe is used.
  LibUsbIoHandleStructure *h_;
};

}  // namespace

// ---- context ----------------------------------------------------------------------

bool CUsbIO::LibUsb_InitializeLibUsb() {
  // Stays 0 unless Attach reports a libusb error through it, and is used only for the log line.
  int r = 0;
  if (gContext.Attach(&r)) return true;
  DbgPrintf(1, "libusb_init fail! Get Error code = %d", r);
  return false;
}

// Call once for each LibUsb_InitializeLibUsb that returned true; one that returned false took
// nothing that has to be given back.
void CUsbIO::LibUsb_ReleaseLibUsb() { gContext.Detach(); }

int32_t CUsbIO::LibusbAttachCount() { return gContext.Count(); }

libusb_context *CUsbIO::Context() { return gContext.Get(); }

// ---- handle structure ---------------------------------------------------------------

LibUsbIoHandleStructure *CUsbIO::LibUsb_CreateDeviceHandle(libusb_device *device) {
  auto *h = new (std::nothrow) LibUsbIoHandleStructure;
  if (!h) return nullptr;
  // This makes a record with no open handle and no claim. LibUsb_InitializeInterface opens it
  // later, and LibUsb_CloseDeviceHandle drops the reference taken here.
  h->pDevice = libusb_ref_device(device);  // outlives the bus list it came from
  return h;
}

// Accepts a record at any stage, from freshly created to fully claimed, and also null. The record
// is deleted, so the caller's pointer is dead afterwards.
void CUsbIO::LibUsb_CloseDeviceHandle(LibUsbIoHandleStructure *handle) {
  DbgPrintf(2, "=>CUsbIO::LibUsb_CloseDeviceHandle");
  if (handle) {
    // The claim is released while the handle is still open, because libusb needs the open handle
    // to do it. A record whose claim failed still has blClaimed 0 and skips this step.
    if (handle->blClaimed && handle->pHandle) libusb_release_interface(handle->pHandle, handle->iInterface);
    handle->blClaimed = 0;
    if (handle->pHandle) {
      DbgPrintf(2, "  close device handle 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(handle->pHandle)));
      libusb_close(handle->pHandle);
    }
    // The device reference goes last, after the handle that was opened from it is closed.
    if (handle->pDevice) libusb_unref_device(handle->pDevice);
    delete handle;
  }
  DbgPrintf(2, "<=CUsbIO::LibUsb_CloseDeviceHandle");
}

// Works in three steps: read the configuration descriptor, let the shared chooser pick an
// interface and its pipes, then open the device and claim that interface. On failure the record is
// left for the caller to close, and the descriptor is freed on either path.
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
    // The interfaces' first alternate settings, as the shared chooser reads them.
    UsbInterfaceView views[32];
    // One row per view, because each view only points to its endpoints. The rows live on the
    // stack, so the chosen pipe numbers are copied into the handle before this block ends.
    UsbEndpointView endpoints[32][16];
    int count = 0;
    for (int i = 0; i < config->bNumInterfaces && count < 32; ++i) {
      const libusb_interface &itf = config->interface[i];
      // A skipped interface leaves no gap in views, so an index there can differ from the
      // interface's position in the descriptor. The real number travels in bInterfaceNumber.
      if (itf.num_altsetting < 1) continue;
      const libusb_interface_descriptor &alt = itf.altsetting[0];
      UsbInterfaceView &v = views[count];
      v.bInterfaceNumber = alt.bInterfaceNumber;
      v.bInterfaceClass = alt.bInterfaceClass;
      // Limited to the 16 entries of a row: an interface that reports 20 endpoints is shown to the
      // chooser with its first 16.
      v.bNumEndpoints = alt.bNumEndpoints < 16 ? alt.bNumEndpoints : 16;
      for (int e = 0; e < v.bNumEndpoints; ++e)
        endpoints[count][e] = {alt.endpoint[e].bEndpointAddress, alt.endpoint[e].bmAttributes};
      v.endpoint = endpoints[count];
      ++count;
    }
    UsbPipes pipes;
    if (!UsbChooseInterface(views, count, true, "LibUsb-1.0", &pipes)) break;
    handle->iInterface = pipes.iInterface;
    handle->iControlPipe = pipes.iControlPipe;
    handle->iBulkInPipe = pipes.iBulkInPipe;
    handle->iBulkOutPipe = pipes.iBulkOutPipe;
    handle->iInterruptInPipe = pipes.iInterruptInPipe;

    // Open, configuration check and claim happen inside this one call. The tests below then go
    // through its result in the order of those steps, so the log reads as if each step had been
    // run here.
    const kzusb10::ClaimResult c = kzusb10::ClaimInterface(handle->pDevice, &handle->pHandle, handle->iInterface);
    if (c.failed == kzusb10::kClaimOpen) {
      DbgPrintf(1, "libusb_open fail!");
      break;
    }
    if (c.failed == kzusb10::kClaimGetConfiguration) {
      DbgPrintf(1, "libusb_get_configuration fail!");
      break;
    }
    DbgPrintf(2, "  libusb_get_configuration config = %d", c.configuration);
    DbgPrintf(2, "LibUsb_InitializeInterface - Configuration Value = %d", config->bConfigurationValue);
    if (c.configuration == 0) DbgPrintf(2, " libusb_set_configuration config to 1");
    if (c.failed == kzusb10::kClaimSetConfiguration) {
      DbgPrintf(1, "libusb_set_configuration failure for configuration value 1");
      break;
    }
    if (c.failed == kzusb10::kClaimInterface) {
      DbgPrintf(1, "usb_claim_interface failure for interface %d", handle->iInterface);
      break;
    }
    // Set only after every step has succeeded, since LibUsb_CloseDeviceHandle releases the
    // interface on the strength of this flag.
    handle->blClaimed = 1;
    ok = true;
  } while (false);
  if (config) libusb_free_config_descriptor(config);
  DbgPrintf(2, "<=LibUsb_InitializeInterface %s", ok ? "true" : "false");
  return ok;
}

// Needs an opened record, so LibUsb_InitializeInterface has to run first. On a record that is not
// open it returns false and leaves the three buffers untouched.
bool CUsbIO::LibUsb_GetDeviceString(LibUsbIoHandleStructure *handle, char *vendor, char *model, char *serial) {
  DbgPrintf(2, "=>CUsbIO::LibUsb_GetDeviceString");
  bool ok = false;
  do {
    if (!handle || !handle->pDevice || !handle->pHandle) {
      DbgPrintf(1, "Linux return errno: %d(%s)", ENODEV, strerror(ENODEV));
      break;
    }
    // The lambda passes the helper's log lines on to DbgPrintf.
    ok = kzusb10::ReadDeviceTexts(handle->pDevice, handle->pHandle, vendor, model, serial,
                                  [](unsigned level, const char *format, auto... args) {
                                    DbgPrintf(level, format, args...);
                                  });
  } while (false);
  DbgPrintf(2, "<=CUsbIO::LibUsb_GetDeviceString %s", ok ? "true" : "false");
  return ok;
}

// ---- transfers --------------------------------------------------------------------------

namespace {

// May run on another thread that is handling events for the same context. The release store pairs
// with the acquire load in RunTransfer, so the waiting thread sees the transfer's final status and
// length once it sees the flag.
void LIBUSB_CALL TransferDone(libusb_transfer *t) { __atomic_store_n(static_cast<int *>(t->user_data), 1, __ATOMIC_RELEASE); }

// The aborted argument matters only for a cancelled transfer: it separates a cancel made through
// the closed gate from one made after event handling failed. A transfer that completed before the
// cancel reached it still returns its length.
int TransferResult(const libusb_transfer *t, bool aborted) {
  switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      return t->actual_length;
    case LIBUSB_TRANSFER_TIMED_OUT:
      return KZ_IO_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
      return KZ_IO_STALL;
    case LIBUSB_TRANSFER_NO_DEVICE:
      return KZ_IO_NO_DEVICE;
    case LIBUSB_TRANSFER_CANCELLED:
      return aborted ? KZ_IO_ABORTED : KZ_IO_FAILED;
    default:
      return KZ_IO_FAILED;
  }
}

// Runs one filled transfer to its end: submitted through the handle's gate
// (refused while it is closed), then waited for by handling the context's
// events until its callback ran. The transfer's own time-out bounds the
// wait; closing the gate cancels it at once. Returns the bytes moved (for a
// control transfer: of its data stage) or a KZ_IO_* result.
int RunTransfer(LibUsbIoHandleStructure *h, libusb_transfer *t) {
  // This flag lives on the stack and the transfer points to it, so after a successful submit the
  // function may not return before the callback has run.
  int completed = 0;
  t->user_data = &completed;
  t->callback = TransferDone;
  UsbTransferGate *gate = h->pGate;
  int slot = -1;
  if (gate) {
    // The mutex is held from the closed test until the transfer is in its slot. TransportAbort
    // therefore either closes the gate first and the submit is refused, or finds the transfer in
    // the slot and cancels it. Without the lock, a transfer submitted in between would miss the
    // cancel.
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (gate->closed) return KZ_IO_ABORTED;
    for (int i = 0; i < UsbTransferGate::kSlots && slot < 0; ++i)
      if (!gate->inFlight[i]) slot = i;
    // With kSlots transfers already in flight, a further one fails at once instead of waiting for
    // a free slot.
    if (slot < 0) return KZ_IO_FAILED;
    int r = libusb_submit_transfer(t);
    if (r < 0) return IoResult(r);
    gate->inFlight[slot] = t;
  } else {
    // Without a gate, as on a record still being probed, the transfer can't be aborted and runs
    // until it completes, fails or times out.
    int r = libusb_submit_transfer(t);
    if (r < 0) return IoResult(r);
  }
  while (!__atomic_load_n(&completed, __ATOMIC_ACQUIRE)) {
    // Passing the flag makes libusb return once the transfer is done, even when another thread
    // handled its event; otherwise this call could keep waiting for an event that has already been
    // consumed.
    int r = libusb_handle_events_completed(CUsbIO::Context(), &completed);
    // Event handling that fails withdraws the transfer; its callback still
    // has to run before the transfer may be freed.
    if (r < 0 && r != LIBUSB_ERROR_INTERRUPTED) libusb_cancel_transfer(t);
  }
  bool aborted = false;
  if (gate) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    // The slot is emptied under the mutex before the caller frees the transfer, so TransportAbort
    // can't cancel freed memory.
    gate->inFlight[slot] = nullptr;
    aborted = gate->closed;
  }
  return TransferResult(t, aborted);
}

// One bulk or interrupt transfer of at most len bytes on an endpoint.
int RunPipeTransfer(LibUsbIoHandleStructure *h, bool interrupt, int endpoint, uint8_t *data, uint32_t len,
                    unsigned timeoutMs) {
  libusb_transfer *t = libusb_alloc_transfer(0);
  if (!t) return KZ_IO_FAILED;
  if (interrupt)
    libusb_fill_interrupt_transfer(t, h->pHandle, static_cast<unsigned char>(endpoint), data, static_cast<int>(len),
                                   nullptr, nullptr, timeoutMs);
  else
    libusb_fill_bulk_transfer(t, h->pHandle, static_cast<unsigned char>(endpoint), data, static_cast<int>(len),
                              nullptr, nullptr, timeoutMs);
  // RunTransfer fills in the callback and user data that were passed as null above. It returns
  // only when the transfer was refused or has ended, so freeing it next is allowed.
  int r = RunTransfer(h, t);
  libusb_free_transfer(t);
  return r;
}

}  // namespace

int CUsbIO::LibUsb_ControlOut(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                              uint32_t timeoutMs) {
  // The set-up packet holds the length in 16 bits; a length of 65536 would be cut to 0 by the cast
  // below, so it is refused here.
  if (!handle || !handle->pHandle || len > 0xFFFF) return KZ_IO_FAILED;
  // libusb expects the 8-byte set-up packet and the data in one buffer: a 12-byte command takes 20
  // bytes, with the data starting at offset 8.
  uint8_t *buf = new (std::nothrow) uint8_t[LIBUSB_CONTROL_SETUP_SIZE + len];
  libusb_transfer *t = buf ? libusb_alloc_transfer(0) : nullptr;
  int r = KZ_IO_FAILED;
  if (t) {
    // Request type 0x40 is a vendor request to the device, going from host to device.
    libusb_fill_control_setup(buf, 0x40, 4, 0, 0, static_cast<uint16_t>(len));
    if (len) memcpy(buf + LIBUSB_CONTROL_SETUP_SIZE, data, len);
    libusb_fill_control_transfer(t, handle->pHandle, buf, nullptr, nullptr, Bounded(timeoutMs));
    r = RunTransfer(handle, t);
    libusb_free_transfer(t);
  }
  delete[] buf;
  // The result counts the data stage only, so 12 is success for a 12-byte command. If just 8 bytes
  // moved, KZ_IO_FAILED is returned, while a negative result such as KZ_IO_TIMEOUT passes through
  // unchanged.
  if (r != static_cast<int>(len)) {
    DbgPrintf(1, "LibUsb_ControlOut: Out command to pipe error = %d", r);
    return r < 0 ? r : KZ_IO_FAILED;
  }
  return r;
}

// Sends the data in pieces of at most kMaxBulkTransfer bytes. The time-out applies to each piece:
// three pieces at 5000 ms may take up to 15 s together. An error in a later piece returns the
// error alone, not the bytes already sent.
int CUsbIO::LibUsb_WriteFile(LibUsbIoHandleStructure *handle, const uint8_t *data, uint32_t len,
                             uint32_t timeoutMs) {
  if (!handle || !handle->pHandle) return KZ_IO_FAILED;
  uint32_t done = 0;
  // The body runs at least once, so a length of 0 still sends one empty bulk transfer.
  // LibUsb_ReadFile differs: for a length of 0 it transfers nothing and returns 0.
  do {
    uint32_t piece = len - done < kMaxBulkTransfer ? len - done : kMaxBulkTransfer;
    int r = RunPipeTransfer(handle, false, handle->iBulkOutPipe, const_cast<uint8_t *>(data) + done, piece,
                            Bounded(timeoutMs));
    DbgPrintf(2, "LibUsb_WriteFile : Write data return = %d", r);
    if (r < 0) {
      DbgPrintf(1, "LibUsb_WriteFile: Write command to pipe error error=%d", r);
      return r;
    }
    // A write has no valid short form, so a piece taken only in part fails the whole call.
    if (static_cast<uint32_t>(r) != piece) {
      DbgPrintf(1, "LibUsb_WriteFile: Write command to pipe error error=%d", r);
      return KZ_IO_FAILED;
    }
    done += piece;
  } while (done < len);
  return static_cast<int>(done);
}

// Returns the bytes received, which may be fewer than len without being an error; a caller that
// needs an exact length has to compare. As with writing, the time-out applies to each piece.
int CUsbIO::LibUsb_ReadFile(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!handle || !handle->pHandle) return KZ_IO_FAILED;
  uint32_t done = 0;
  while (done < len) {
    uint32_t piece = len - done < kMaxBulkTransfer ? len - done : kMaxBulkTransfer;
    int r = RunPipeTransfer(handle, false, handle->iBulkInPipe, data + done, piece, Bounded(timeoutMs));
    DbgPrintf(2, "LibUsb_ReadFile : Read data transferred return = %d", r);
    if (r < 0) {
      DbgPrintf(1, "LibUsb_ReadFile : Read data from pipe error. error = %d", r);
      return r;
    }
    if (static_cast<uint32_t>(r) > piece) return KZ_IO_FAILED;
    done += static_cast<uint32_t>(r);
    // A short (or zero-length) packet is the device's end of the phase.
    if (static_cast<uint32_t>(r) < piece) break;
  }
  return static_cast<int>(done);
}

// Tells only whether the read went without error, not how many bytes came. If len is 8 and a
// 3-byte report is followed by silence, the result is true with the first 3 bytes filled and the
// rest as the caller left them.
bool CUsbIO::LibUsb_Interrupt_Read(LibUsbIoHandleStructure *handle, uint8_t *data, uint32_t len) {
  if (!handle || !handle->pHandle || !handle->iInterruptInPipe) return false;
  uint32_t done = 0;
  while (done < len) {
    int r = RunPipeTransfer(handle, true, handle->iInterruptInPipe, data + done, len - done, kInterruptTimeoutMs);
    DbgPrintf(2, "LibUsbReadFile : Read interrupt return = %d", r);
    if (r == KZ_IO_TIMEOUT) return true;  // no report pending
    if (r < 0) {
      DbgPrintf(1, "LibUsbReadFile : Read interrupt from pipe error. error = %d", r);
      return false;
    }
    if (r == 0) break;  // an empty report: nothing more will come
    // The clamp keeps done from passing len, so len - done can't wrap around to a huge length.
    done += static_cast<uint32_t>(r) < len - done ? static_cast<uint32_t>(r) : len - done;
  }
  return true;
}

// ---- the transport ------------------------------------------------------------------------

CUsbIO::CUsbIO() {}

CUsbIO::~CUsbIO() {
  DbgPrintf(2, "=>CUsbIO::~CUsbIO");
  // In a destructor this call reaches this class's own version, even when a derived class
  // overrides it.
  TerminateDevice();
  DbgPrintf(2, "<=CUsbIO::~CUsbIO");
}

// Returns false only when libusb can't be started. A failed bus walk or a lack of memory for the
// records still returns true, with no records filled.
bool CUsbIO::GetDeviceList(KzDrvDeviceInformation **list, uint32_t *count, KzIoAcceptDevice accept) {
  DbgPrintf(1, "=>CUsbIO::GetDeviceList");
  if (list) *list = nullptr;
  if (count) *count = 0;
  if (!LibUsb_InitializeLibUsb()) {
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return false;
  }
  libusb_device **devices = nullptr;
  KzDrvDeviceInformation *records = nullptr;
  uint32_t filled = 0;
  DbgPrintf(2, "GetDeviceList::before libusb_get_device_list");
  ssize_t n = libusb_get_device_list(Context(), &devices);
  DbgPrintf(2, "GetDeviceList::after libusb_get_device_list");
  DbgPrintf(2, " list device count=%d", static_cast<int>(n));
  if (n < 0) {
    DbgPrintf(1, "Get Error code = %d", static_cast<int>(n));
    devices = nullptr;
  } else if (n > 0) {
    // Sized for every device on the bus and zeroed by the trailing parentheses; filled counts the
    // entries really used.
    records = new (std::nothrow) KzDrvDeviceInformation[static_cast<size_t>(n)]();
    if (!records) DbgPrintf(1, "Error catched");
  }
  for (ssize_t i = 0; records && i < n; ++i) {
    libusb_device_descriptor dd;
    int r = libusb_get_device_descriptor(devices[i], &dd);
    if (r != 0) {  // only this device is left out
      DbgPrintf(1, "Get Error code = %d", r);
      continue;
    }
    LibUsbIoHandleStructure *h = LibUsb_CreateDeviceHandle(devices[i]);
    if (!h) continue;
    Probe probe(h);
    // Records are packed while the index passed on stays the bus position: if the descriptor of
    // device 2 out of 5 can't be read, device 4 lands in records[3] with index 4.
    UsbRecordDevice(records[filled], static_cast<int>(i), dd.idVendor, dd.idProduct, accept, probe);
    LibUsb_CloseDeviceHandle(h);
    ++filled;
  }
  if (devices) libusb_free_device_list(devices, 1);
  // The context is released only after the probe handles are closed and the list is freed, as both
  // belong to it.
  LibUsb_ReleaseLibUsb();
  HandOutRecords(records, filled, list, count);
  DbgPrintf(1, "<=CUsbIO::GetDeviceList");
  return true;
}

IoObject *CUsbIO::Create(KzDrvDeviceInformation *info) { return CreateOpened<CUsbIO>(info); }

bool CUsbIO::InitializeDevice(KzDrvDeviceInformation *info) {
  DbgPrintf(1, "=>CUsbIO::InitializeDevice");
  bool ok = false;
  do {
    if (!info) {
      SetStatus(KZ_PARAMETER_ERROR);
      break;
    }
    UsbCopyText(szConnectionType, sizeof szConnectionType, "USB");
    DbgPrintf(1, "CUsbIO::InitializeDevice: find target USB device %04X:%04X serial number %s",
              info->Address.usb.wVendorId, info->Address.usb.wProductId, info->szSerialNumber);
    // The flag limits a transport to one attach however often this method runs, matching the
    // single release in TerminateDevice.
    if (!m_blContextHeld) {
      if (!LibUsb_InitializeLibUsb()) {
        SetStatus(KZ_SYSTEM_ERROR);
        break;
      }
      m_blContextHeld = true;
    }
    libusb_device **devices = nullptr;
    DbgPrintf(2, "GetDeviceList::before libusb_get_device_list");
    ssize_t n = libusb_get_device_list(Context(), &devices);
    DbgPrintf(2, "GetDeviceList::after libusb_get_device_list");
    DbgPrintf(2, " list device count=%d", static_cast<int>(n));
    if (n < 0) {
      DbgPrintf(1, "Get Error code = %d", static_cast<int>(n));
      SetStatus(KZ_NO_SCANNER);
      break;
    }
    LibUsbIoHandleStructure *taken = nullptr;
    for (ssize_t i = 0; i < n && !taken; ++i) {
      libusb_device_descriptor dd;
      if (libusb_get_device_descriptor(devices[i], &dd) != 0) continue;
      DbgPrintf(2, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", static_cast<int>(i), dd.idVendor,
                dd.idProduct);
      // The ids are compared before a record is made, so devices with other ids are never opened.
      // Several devices may share the ids; UsbTakeCandidate decides among them, and the first one
      // it accepts ends the loop.
      if (dd.idVendor != info->Address.usb.wVendorId || dd.idProduct != info->Address.usb.wProductId) continue;
      LibUsbIoHandleStructure *h = LibUsb_CreateDeviceHandle(devices[i]);
      if (!h) continue;
      Probe probe(h);
      if (UsbTakeCandidate(*info, probe))
        taken = h;
      else
        LibUsb_CloseDeviceHandle(h);
    }
    // This drops the list's reference to each device; the taken one lives on through the reference
    // held by its record.
    libusb_free_device_list(devices, 1);
    if (!taken) {
      SetStatus(KZ_NO_SCANNER);
      break;
    }
    DbgPrintf(1, "  Initialize device use handle 0x%x", static_cast<unsigned>(reinterpret_cast<uintptr_t>(taken)));
    // Attached only to the record that is kept, so from here on its transfers can be aborted
    // through this transport.
    taken->pGate = &m_Gate;
    m_pHandle = taken;
    IoObject::InitializeDevice(info);
    ok = true;
  } while (false);
  // Undoes whatever was reached, including the context attach, so a failed call leaves no libusb
  // resource held.
  if (!ok) TerminateDevice();
  DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ok ? 1 : 0);
  return ok;
}

// Closes the handle before giving up the context, since libusb wants devices closed before its
// context ends. Both members are cleared, so a repeated call, such as the destructor's after a
// failed open, doesn't release anything twice.
bool CUsbIO::TerminateDevice() {
  DbgPrintf(1, "=>CUsbIO::TerminateDevice");
  if (m_pHandle) {
    LibUsb_CloseDeviceHandle(m_pHandle);
    m_pHandle = nullptr;
  }
  if (m_blContextHeld) {
    m_blContextHeld = false;
    LibUsb_ReleaseLibUsb();
  }
  IoObject::TerminateDevice();
  DbgPrintf(1, "<=CUsbIO::TerminateDevice");
  return true;
}

int CUsbIO::TransportCommandOut(const uint8_t *command, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO Send command 12 bytes");
  return LibUsb_ControlOut(m_pHandle, command, len, timeoutMs);
}

int CUsbIO::TransportDataIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO total need to receive data %d bytes", static_cast<int>(len));
  return LibUsb_ReadFile(m_pHandle, data, len, timeoutMs);
}

int CUsbIO::TransportDataOut(const uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO send data %d bytes", static_cast<int>(len));
  return LibUsb_WriteFile(m_pHandle, data, len, timeoutMs);
}

// Status arrives on the same bulk-in pipe as data, so the data phase has to be read first. A short
// status comes back as a smaller count, not as an error.
int CUsbIO::TransportStatusIn(uint8_t *status, uint32_t len, uint32_t timeoutMs) {
  DbgPrintf(2, "IO receieve status %d bytes", static_cast<int>(len));
  return LibUsb_ReadFile(m_pHandle, status, len, timeoutMs);
}

// Makes a single transfer with the caller's time-out, unlike LibUsb_Interrupt_Read, which loops
// with its own. The result 0 means no report came, and a device without an interrupt pipe gives
// KZ_IO_NOT_SUPPORTED.
int CUsbIO::TransportInterruptIn(uint8_t *data, uint32_t len, uint32_t timeoutMs) {
  if (!m_pHandle || !m_pHandle->pHandle) return KZ_IO_FAILED;
  if (!m_pHandle->iInterruptInPipe) return KZ_IO_NOT_SUPPORTED;
  int r = RunPipeTransfer(m_pHandle, true, m_pHandle->iInterruptInPipe, data, len, Bounded(timeoutMs));
  if (r == KZ_IO_TIMEOUT) return 0;  // no report pending
  return r;
}

// Meant to be called from a thread other than the one waiting in RunTransfer. It only requests the
// cancels and returns; each waiting thread wakes when its callback runs and then reports
// KZ_IO_ABORTED.
void CUsbIO::TransportAbort() {
  std::lock_guard<std::mutex> lock(m_Gate.mutex);
  m_Gate.closed = true;
  for (libusb_transfer *t : m_Gate.inFlight)
    if (t) libusb_cancel_transfer(t);
}

// Until this runs, a closed gate makes each new transfer on the open handle return KZ_IO_ABORTED
// without being submitted.
void CUsbIO::TransportResume() {
  std::lock_guard<std::mutex> lock(m_Gate.mutex);
  m_Gate.closed = false;
}

}  // namespace kz
