/*
 * Runs the scanner's command exchange over the shared pKzLibUsb object and turns its sense data
 * into the code in gErrCode. DoIo is the centre: it finds and opens the scanner on first use,
 * sends a 10-byte block, moves data one way and reads a status byte. A check condition leads
 * through RequestSense back into DoIo and then to ProcessSense. Button reports take a separate
 * path over the interrupt endpoint and do not go through DoIo.
 */
#include "usbio_linux_10.h"

#include <string.h>

#include <mutex>

#include "debug.h"
#include "usbio_linux_libusb_10.h"

#ifndef KZSCAN_USB_VENDOR_ID
// Both IDs can be set from the build; FindScanner skips devices that do not match the two of them.
#define KZSCAN_USB_VENDOR_ID 0x1234
#endif
#ifndef KZSCAN_USB_PRODUCT_ID
#define KZSCAN_USB_PRODUCT_ID 0x00C1
#endif

namespace compact {

// An exchange that ends with status 0 leaves this untouched, so an earlier code can still be in
// it. Test the call's result before reading it.
std::atomic<uint32_t> gErrCode{0};
uint8_t SenseData[kSenseSize] = {};

namespace {

// One exchange at a time (command, data, status and its sense request).
std::recursive_mutex g_Exchange;

constexpr uint8_t kOpRequestSense = 0x03;

struct SensePair {
  uint8_t asc, ascq;
  uint32_t code;
};
// Maps additional sense code and qualifier to the driver's code. A pair that is not listed becomes
// KZC_CHECK_FAILED in SenseToCode.
const SensePair kSenseTable[] = {
    {0x15, 0x02, 3001},  {0x15, 0x03, 3002},  {0x15, 0x04, 2008},  {0x1A, 0x00, 2005},  {0x20, 0x00, 2005},
    {0x26, 0x00, 2005},  {0x26, 0x01, 2005},  {0x26, 0x02, 2005},  {0x2C, 0x02, 2005},  {0x44, 0x01, 3003},
    {0x44, 0x02, 3004},  {0x44, 0x03, 3004},  {0x60, 0x00, 2007},  {0x60, 0x01, 3005},  {0x60, 0x02, 3006},
    {0x62, 0x00, 2021},  {0x80, 0x01, 2013},  {0x80, 0x09, 2013},  {0x80, 0x02, 2014},  {0x80, 0x03, 2015},
    {0x80, 0x04, 2022},  {0x80, 0x05, 3101},  {0x80, 0x0A, 64001}, {0x80, 0x0B, 64002}, {0x80, 0x0C, 64003},
    {0x80, 0x0D, 3201},  {0x80, 0x0E, 3202},  {0x80, 0x0F, 3203},  {0x80, 0x10, 3204},  {0x80, 0x11, 3205},
    {0x80, 0x12, 3206},  {0x80, 0x13, 3207},  {0x80, 0x15, 2027},  {0x80, 0x16, 3500},  {0x80, 0x17, 3501},
    {0x80, 0x18, 3502},  {0x80, 0x19, 3503},  {0x80, 0x1A, 3504},  {0x80, 0x1C, 2033},  {0x80, 0x1D, 3211},
    {0x80, 0x1F, 3212},  {0x80, 0x23, 2040},  {0x90, 0x00, 2001},  {0xA0, 0x01, 2001},  {0x90, 0x01, 3012},
};

// Used when both additional sense bytes are zero. A result of 0 means no error, which is what
// unlisted keys such as 1 give; key 0 gives 2999.
uint32_t KeyCode(uint8_t key) {
  switch (key) {
    case 0: return 2999;
    case 2: return 2009;
    case 3:
    case 4:
    case 6:
    case 9: return 2004;
    case 5: return 2005;
    case 0x0B: return 2010;
    default: return 0;
  }
}

}  // namespace

uint16_t AcceptedVendorId() { return KZSCAN_USB_VENDOR_ID; }
uint16_t AcceptedProductId() { return KZSCAN_USB_PRODUCT_ID; }

bool Initialize() {
  CLOG(3, "In   %d : Initialize :", 1);
  bool ok = pKzLibUsb.Open();
  CLOG(3, "Out  %d : Initialize :", ok ? 1 : 0);
  return ok;
}

bool Terminate() {
  CLOG(3, "In   %d : Terminate :", 1);
  pKzLibUsb.Close();
  CLOG(3, "Out  %d : Terminate :", 1);
  return true;
}

// Opens the first matching device whose interface can be claimed; one that cannot be claimed is
// closed and the search goes on. A failing libusb call for the list or a descriptor ends in
// Terminate, which also shuts the context, so the next search starts with Initialize.
bool FindScanner() {
  CLOG(3, "In   %d : FindScanner :", 1);
  bool ok = false;
  bool fail = false;
  libusb_device **list = nullptr;
  do {
    if (!pKzLibUsb.openFlag && !Initialize()) {
      fail = true;
      break;
    }
    ssize_t n = libusb_get_device_list(pKzLibUsb.context, &list);
    if (n < 0) {
      list = nullptr;
      CLOG(3, "libusb_get_device_list failure to get device list");
      fail = true;
      break;
    }
    CLOG(3, "List device count = %d", int(n));
    // A device already open is kept: a second search never replaces it.
    if (pKzLibUsb.device) {
      ok = true;
      break;
    }
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor d;
      if (libusb_get_device_descriptor(list[i], &d) != 0) {
        CLOG(3, "libusb_get_device_descriptor failure to get device descriptor");
        fail = true;
        break;
      }
      CLOG(3, "Device %d, USB ID = %04X:%04X", int(i), d.idVendor, d.idProduct);
      if (d.idVendor != AcceptedVendorId() || d.idProduct != AcceptedProductId()) continue;
      LibUsbHandleStructure *r = pKzLibUsb.CreateDeviceHandle(list[i]);
      if (!r) break;
      if (pKzLibUsb.InitializeInterface(r)) {
        pKzLibUsb.device = r;
        ok = true;
        break;
      }
      pKzLibUsb.CloseDeviceHandle(r);
    }
  } while (false);
  // The 1 drops the list's references. The chosen device survives because CreateDeviceHandle took
  // its own.
  if (list) libusb_free_device_list(list, 1);
  if (fail) {
    Terminate();
    ok = false;
  }
  CLOG(3, "Out  %d : FindScanner :", ok ? 1 : 0);
  return ok;
}

bool CheckDevice() {
  CLOG(3, "In   %d : CheckDevice : hDevice = 0x%X", 1, unsigned(uintptr_t(pKzLibUsb.device)));
  pKzLibUsb.CheckDevice(pKzLibUsb.device);
  CLOG(3, "Out  %d : CheckDevice :", 1);
  return true;
}

// Reads an 8-byte report but hands on 7 bytes, so out needs room for 7. After a failed read out
// holds zeros or the part that arrived.
bool GetButtonStatus(unsigned char *out) {
  CLOG(3, "In   %d : GetButtonStatus :", 1);
  unsigned char report[8] = {};
  bool ok = pKzLibUsb.InterruptRead(pKzLibUsb.device, report, sizeof report);
  memcpy(out, report, 7);
  CLOG(3, "Out  %d : GetButtonStatus :", ok ? 1 : 0);
  return ok;
}

bool SenseToCode(const uint8_t *sense, uint32_t *code) {
  // Bit 7 is masked off before the response code is tested. Any value but 0x70 and 0x7F is itself
  // returned as the code, with 0 meaning no error.
  const uint8_t r = sense[0] & 0x7F;
  if (r != 0x70 && r != 0x7F) {
    *code = r;
    return r == 0;
  }
  // Key 2 without additional codes gives 2009. With 0x80 and 0x01 in bytes 12 and 13 the table
  // decides and gives 2013, whatever the key.
  const uint32_t keyCode = KeyCode(sense[2] & 0x0F);
  const uint8_t asc = sense[12], ascq = sense[13];
  if (asc == 0 && ascq == 0) {
    *code = keyCode;
    return keyCode == 0;
  }
  *code = KZC_CHECK_FAILED;
  for (const SensePair &p : kSenseTable)
    if (p.asc == asc && p.ascq == ascq) *code = p.code;
  return false;
}

bool ProcessSense() {
  uint32_t code = 0;
  bool ok = SenseToCode(SenseData, &code);
  gErrCode = code;
  return ok;
}

bool RequestSense() {
  // Cleared first and filled only after a complete exchange, so a failed request leaves zeros and
  // not the sense data of an older error.
  memset(SenseData, 0, sizeof SenseData);
  unsigned char block[10] = {kOpRequestSense, 0, 0, 0, uint8_t(kSenseSize)};
  uint8_t sense[kSenseSize] = {};
  if (!DoIo(block, sense, kSenseSize, 0)) return false;
  memcpy(SenseData, sense, sizeof sense);
  return ProcessSense();
}

bool DoIo(const unsigned char *block, unsigned char *buffer, unsigned in, unsigned out) {
  // Recursive, because a check condition calls RequestSense, which enters DoIo again on the same
  // thread before this exchange is over.
  std::lock_guard<std::recursive_mutex> lock(g_Exchange);
  CLOG(3, "In   %d : DoIo : Code = 0x%02X 0x%02X 0x%02X", 1, block[0], block[1], block[2]);
  bool ok = false;
  bool transferFailed = true;
  do {
    if (!pKzLibUsb.device && !FindScanner()) break;
    LibUsbHandleStructure *d = pKzLibUsb.device;
    if (!pKzLibUsb.WriteFile(d, block, 10)) {
      CLOG(3, "Send command error(A)");
      break;
    }
    // A nonzero in wins over out; with both zero the command has no data phase and the status
    // follows at once.
    if (in) {
      if (!pKzLibUsb.ReadFile(d, buffer, in)) {
        CLOG(3, "Read data error(A)");
        break;
      }
    } else if (out) {
      if (!pKzLibUsb.WriteFile(d, buffer, out)) {
        CLOG(3, "Send data error");
        break;
      }
    }
    unsigned char status = 0xFF;
    if (!pKzLibUsb.ReadFile(d, &status, 1)) {
      CLOG(3, "Read status error(A)");
      break;
    }
    if (status == 0) {
      transferFailed = false;
      ok = true;
    } else if (status == 2) {
      transferFailed = false;
      // A check condition on the sense request itself does not ask again, which ends the
      // recursion.
      ok = block[0] == kOpRequestSense ? true : RequestSense();
    }
  } while (false);
  // Statuses 0 and 2 clear the flag, so a code set from the sense data is not overwritten here.
  // Any other status byte counts as a failed transfer.
  if (transferFailed) gErrCode = KZC_TRANSFER_FAILED;
  CLOG(3, "Out  %d : DoIo :", ok ? 1 : 0);
  return ok;
}

}  // namespace compact
