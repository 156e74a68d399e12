// Status model of the classic driver: long codes (the command layer's and
// the sense processing's), the short codes of the classic interface and
// their texts, and the status part (KZObj) of the command layer and of the
// model objects.
#ifndef CLASSIC_KZDRVSTATUS_H
#define CLASSIC_KZDRVSTATUS_H

#include <stdint.h>

namespace classic {

// Long status codes the driver itself sets or tests.
enum : uint32_t {
  KZ_L_OK = 0,
  KZ_L_DRIVER_BUSY = 2000,
  KZ_L_SCANNER_BUSY = 2001,
  KZ_L_IO_BUSY = 2002,
  KZ_L_CONNECT_FAILED = 2004,
  KZ_L_PARAMETER = 2005,
  KZ_L_NO_MEMORY = 2006,
  KZ_L_LAMP = 2007,
  KZ_L_LOCKED = 2008,
  KZ_L_WARM_UP = 2009,
  KZ_L_READ_ABORT = 2010,
  KZ_L_PAPER_JAM = 2013,
  KZ_L_COVER_OPEN = 2014,
  KZ_L_NO_PAPER = 2015,
  KZ_L_NO_SCANNER = 2019,
  KZ_L_HOME_FAILED = 2021,
  KZ_L_END_OF_PAGE = 2022,
  KZ_L_SYSTEM = 2023,
  KZ_L_NVM_WRITE = 2024,
  KZ_L_EOP_MULTIFEED = 2027,
  KZ_L_SKEW = 2033,
  KZ_L_ULTRASONIC = 2036,
  KZ_L_UNDEFINED_PAIR = 2040,   // sense pair 0x80/0x23; no row in the table
  KZ_L_UNKNOWN = 2999,
  KZ_L_FLATBED_HOME = 3001,
  KZ_L_ADF_HOME = 3002,
  KZ_L_FLATBED_DRAM = 3003,
  KZ_L_ADF_DRAM = 3004,
  KZ_L_FLATBED_LAMP = 3005,
  KZ_L_ADF_LAMP = 3006,
  KZ_L_ADF_REAR_LAMP = 3010,
  KZ_L_CALIBRATING = 3011,      // stand-alone calibration pending
  KZ_L_BUSY_3012 = 3012,        // sense pair 0x90/0x01; no row in the table
  KZ_L_MULTIFEED = 3101,
  KZ_L_MANUAL_CALIBRATION = 3201,
  KZ_L_MANUAL_CALIBRATION_LEAD = 3202,
  KZ_L_MANUAL_CALIBRATION_SIDE = 3203,
  KZ_L_MANUAL_CALIBRATION_SHADING = 3204,
  KZ_L_PAPER_JAM_2 = 3205,
  KZ_L_PAPER_JAM_3 = 3206,
  KZ_L_PAPER_JAM_4 = 3207,
  KZ_L_NEXT_PAGE_MISS_FEED = 3211,
  KZ_L_NEXT_PAGE_TOO_CLOSE = 3212,
  KZ_L_NUMBERED_JAM_BASE = 3300,  // 3300 + sub-code of a numbered jam
  KZ_L_NUMBERED_JAM_LAST = 3399,
  KZ_L_IP_FORMAT = 3500,
  KZ_L_IP_GATEWAY = 3501,
  KZ_L_IP_MASK = 3502,
  KZ_L_IP_INVALID = 3503,
  KZ_L_IP_DISCONTINUOUS_MASK = 3504,
  KZ_L_FLATBED_COVER_OPEN = 196,
  KZ_L_START_OF_PAGE = 64001,
  KZ_L_MULTIPLE_SOP_EOP = 64002,
  KZ_L_MULTIPLE_EOP = 64003,
};

// Short codes the front end sets without a table look-up.
enum : uint32_t {
  KZ_S_OK = 0,
  KZ_S_PAPER_JAM = 103,
  KZ_S_NO_MEMORY = 127,
  KZ_S_UNKNOWN = 123,
  KZ_S_NO_SCANNER = 129,
  KZ_S_DRIVER_BUSY = 150,
  KZ_S_PARAMETER = 151,
  KZ_S_NO_MEMORY_FRONT = 152,  // allocation inside the front end (no table row)
  KZ_S_WARM_UP = 164,
  KZ_S_SYSTEM = 250,
  KZ_S_CALIBRATING = 254,
};

struct ErrorTableRow {
  uint32_t dwShort;
  uint32_t dwLong;
  char szText[32];
};

// Status part of the command layer and of the model objects: the last long
// status code and an object state word.
class KZObj {
 public:
  KZObj() = default;

  uint32_t GetLongStatus() const { return m_dwStatus; }
  void SetStatus(uint32_t longCode) { m_dwStatus = longCode; }
  // Short code of the object's long status (numbered jams give 103).
  uint32_t GetStatus() const;
  // Text of the object's long status ("Paper Jam" for numbered jams,
  // "Unknown" without a row).
  const char *GetDescription() const;
  // Short code of the first row with this long code, else 123.
  static uint32_t GetShortStatusFromLong(uint32_t longCode);

  static const ErrorTableRow ErrorTable[];
  static const unsigned ErrorTableRows;  // without the end row

 protected:
  uint32_t m_dwStatus = 0;
  uint32_t m_dwObjectState = 0;
};

}  // namespace classic

#endif
