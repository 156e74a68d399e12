// Status codes, command operation codes and data types as the tests expect
// them. Written down here on their own on purpose: the tests and the
// simulated scanner do not take the driver's constants, so a wrong value in
// the driver shows up as a failing test instead of being shared by both
// sides of the check.
#ifndef KZ_TESTS_SUPPORT_TESTCODES_H
#define KZ_TESTS_SUPPORT_TESTCODES_H

#include <stdint.h>

namespace kzt {

// Results of the exported calls and codes in a callback's status list.
enum Status : int32_t {
  kOk = 0,
  kDriverBusy = -2000,
  kScannerBusy = -2001,
  kHandshakeTimeout = -2003,
  kBadParameter = -2005,
  kNoMemory = -2006,
  kScannerLocked = -2008,
  kWarmUp = -2009,
  kCancelled = -2010,
  kPaperJam = -2013,
  kCoverOpen = -2014,
  kNoPaper = -2015,
  kNoScanner = -2019,
  kHomePosition = -2021,
  kEndOfPage = -2022,
  kSystemError = -2023,
  kWriteNvram = -2024,
  kSkew = -2033,
  kEndOfFile = -2038,
  kBlankPage = -2039,
  kLampCheck = -2041,
  kStaple = -2044,
  kEndOfScan = -2045,
  kUnknownError = -2999,
  kMultiFeed = -3101,
};

// Command operation codes (first command byte).
enum Opcode : uint8_t {
  kOpInquiry = 0xE2,
  kOpRequestSense = 0xE3,
  kOpSetWindow = 0xE4,
  kOpReserveUnit = 0xE6,
  kOpReleaseUnit = 0xE7,
  kOpMediaCheck = 0xE8,
  kOpRead = 0xA8,
  kOpSend = 0xAA,
};

// Data types of kOpRead and kOpSend.
enum DataType : uint16_t {
  kImage = 0x00,
  kCalibrationInfo = 0x60,
  kReferenceLines = 0x62,
  kGamma = 0x81,
  kGains = 0x82,
  kBackground = 0x9B,
  kLampState = 0xA0,
};

// Callback results.
enum CallbackResult : int32_t {
  kGoOn = 0,
  kStop = 1,
  kCancel = 2,
};

}  // namespace kzt

#endif
