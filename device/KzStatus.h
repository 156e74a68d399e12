// Status codes of the KZ driver and its device layer, and the status holder
// KZObj that device objects carry.
#ifndef KZ_STATUS_H
#define KZ_STATUS_H

#include <stdint.h>

namespace kz {

enum : int32_t {
  KZ_OK = 0,
  KZ_DRIVER_BUSY = -2000,
  KZ_SCANNER_BUSY = -2001,
  KZ_HANDSHAKE_TIMEOUT = -2003,
  KZ_PARAMETER_ERROR = -2005,
  KZ_NO_MEMORY = -2006,
  KZ_SCANNER_LOCKED = -2008,
  KZ_WARM_UP = -2009,
  KZ_READ_ABORT = -2010,
  KZ_PAPER_JAM = -2013,
  KZ_ADF_COVER_OPEN = -2014,
  KZ_NO_PAPER = -2015,
  KZ_NO_WINASPI = -2018,
  KZ_NO_SCANNER = -2019,
  KZ_CALIBRATION_TRANSFER = -2020,
  KZ_HOME_POSITION = -2021,
  KZ_END_OF_PAGE = -2022,
  KZ_SYSTEM_ERROR = -2023,
  KZ_WRITE_NVRAM = -2024,
  KZ_DEVICE_2025 = -2025,
  KZ_SKEW = -2033,
  KZ_DEVICE_2036 = -2036,
  KZ_END_OF_FILE = -2038,
  KZ_BLANK_PAGE = -2039,
  KZ_DEVICE_2040 = -2040,
  KZ_LAMP_CHECK = -2041,
  KZ_DEVICE_2042 = -2042,
  KZ_STAPLE = -2044,
  KZ_END_OF_SCAN = -2045,
  KZ_UNKNOWN_ERROR = -2999,
  KZ_DEVICE_3001 = -3001,
  KZ_FLATBED_DRAM = -3003,
  KZ_ADF_DRAM = -3004,
  KZ_FLATBED_LAMP = -3005,
  KZ_ADF_LAMP = -3006,
  KZ_FLATBED_COVER_OPEN = -3007,
  KZ_DEVICE_3010 = -3010,
  KZ_MULTIFEED = -3101,
  KZ_DEVICE_3208 = -3208,
  KZ_DEVICE_3211 = -3211,
  KZ_EOP_MULTIFEED = -60000,
  KZ_EOP_BLANK = -60001,
  KZ_DATA_TIMEOUT = 172,  // read or send data time-out (two table rows)
};

// Status part of the device objects: no virtual functions, two words.
struct KZObj {
  int32_t lLastStatus = 0;   // 0 or the last negative status code
  uint32_t dwObjState = 0;   // 0; the virtual-scanner clients store 6

  struct ErrorRow {
    int32_t code;
    char text[32];
  };
  // Code-to-text table, ended by a row with code 65535.
  static const ErrorRow ErrorTable[];
};

struct MultipleErrorRow {
  int64_t combined;
  uint32_t count;
  int64_t parts[6];
};
// Combined codes, ended by a row with combined code 0.
extern const MultipleErrorRow MultipleErrorTable[];

// Text of a status code from KZObj::ErrorTable (the first row with the
// code), or null when the table has no row for it.
const char *KzStatusText(int32_t code);

// Writes the parts of a combined code (or the code itself when it is not
// combined) to parts, at most maxParts of them, and returns their number.
unsigned KzExpandStatus(int64_t code, int64_t *parts, unsigned maxParts);

}  // namespace kz

#endif
