// The compact driver's transport functions over its libusb wrapper, the
// command exchange and the sense interpretation.
#ifndef KZ_COMPACT_USBIO_LINUX_10_H
#define KZ_COMPACT_USBIO_LINUX_10_H

#include <stdint.h>

#include <atomic>

namespace compact {

// The library's one status word (0 or a classic long code).
extern std::atomic<uint32_t> gErrCode;

constexpr unsigned kSenseSize = 22;
// The sense data of the last check condition.
extern uint8_t SenseData[kSenseSize];

// Status codes the compact driver writes.
enum : uint32_t {
  KZC_OK = 0,
  KZC_USB_START_FAILED = 153,
  KZC_NO_BLOCK = 157,
  KZC_CANCELLED = 159,
  KZC_INQUIRY_FAILED = 162,
  KZC_SCANNING = 2000,
  KZC_NOT_READY = 2009,
  KZC_BAD_ARGUMENT = 2005,
  KZC_NO_MEMORY = 2006,
  KZC_NO_SCANNER = 2019,
  KZC_TRANSFER_FAILED = 2023,
  KZC_CHECK_FAILED = 2999,
  KZC_CALIBRATING = 3011,
};

// The build's one accepted device.
uint16_t AcceptedVendorId();
uint16_t AcceptedProductId();

bool Initialize();
bool Terminate();
bool FindScanner();
bool CheckDevice();
bool GetButtonStatus(unsigned char *out);

// One exchange: the 10-byte block, `in` bytes from the device into buffer
// or `out` bytes from buffer to it, then the one-byte status; a check
// condition fetches and interprets the sense data. Exchanges of two
// threads never interleave.
bool DoIo(const unsigned char *block, unsigned char *buffer, unsigned in, unsigned out);
bool RequestSense();
// Interprets SenseData into gErrCode; true when it reports no error.
bool ProcessSense();
// The same rule as a pure function of the 22 sense bytes.
bool SenseToCode(const uint8_t *sense, uint32_t *code);

}  // namespace compact

#endif
