// Sense processing of the classic command layer: the sense bytes of a check
// condition turned into one long status code and the end-of-page and image
// words.
#include <string.h>

#include "IoObject.h"
#include "dbg.h"
#include "platform/KzPlatform.h"

namespace classic {

namespace {

// Sense layout.
enum : unsigned {
  // Byte offsets into m_bSense. The information field spans bytes 3 to 6, width 22 to 24, height
  // 25 to 27 and the byte count 28 to 31, which ends exactly at kSenseSize. The short form of 22
  // bytes stops just before the width.
  SENSE_RESPONSE = 0,
  SENSE_KEY = 2,
  SENSE_INFO = 3,
  SENSE_ASC = 12,
  SENSE_ASCQ = 13,
  SENSE_WIDTH = 22,
  SENSE_HEIGHT = 25,
  SENSE_BYTES = 28,
};

// Compared after bit 7 has been masked off, so 0xF0 matches as well as 0x70.
constexpr uint8_t kResponseCurrent = 0x70;
constexpr uint8_t kResponseVendor = 0x7F;
// Not a row of kPairs, because its status also depends on the information byte.
constexpr uint16_t kPairNumberedJam = 0x8001;

struct PairRow {
  uint16_t pair;  // ASC << 8 | ASCQ
  uint32_t code;
};

// The search stops at the first match, so the order of rows is free as long as each pair value
// stays unique. A row for pair 0 would never be reached, since ProcessSense skips the table for
// it.
const PairRow kPairs[] = {
    {0x1502, KZ_L_FLATBED_HOME},
    {0x1503, KZ_L_ADF_HOME},
    {0x1504, KZ_L_LOCKED},
    {0x1505, KZ_L_ULTRASONIC},
    {0x1A00, KZ_L_PARAMETER},
    {0x2000, KZ_L_PARAMETER},
    {0x2600, KZ_L_PARAMETER},
    {0x2601, KZ_L_PARAMETER},
    {0x2602, KZ_L_PARAMETER},
    {0x2C02, KZ_L_PARAMETER},
    {0x4401, KZ_L_FLATBED_DRAM},
    {0x4402, KZ_L_ADF_DRAM},
    {0x4403, KZ_L_NVM_WRITE},
    {0x6000, KZ_L_LAMP},
    {0x6001, KZ_L_FLATBED_LAMP},
    {0x6002, KZ_L_ADF_LAMP},
    {0x6003, KZ_L_ADF_REAR_LAMP},
    {0x6200, KZ_L_HOME_FAILED},
    {0x8002, KZ_L_COVER_OPEN},
    {0x8003, KZ_L_NO_PAPER},
    {0x8004, KZ_L_END_OF_PAGE},
    {0x8005, KZ_L_MULTIFEED},
    {0x8007, KZ_L_FLATBED_COVER_OPEN},
    {0x8009, KZ_L_PAPER_JAM},
    {0x800A, KZ_L_START_OF_PAGE},
    {0x800B, KZ_L_MULTIPLE_SOP_EOP},
    {0x800C, KZ_L_MULTIPLE_EOP},
    {0x800D, KZ_L_MANUAL_CALIBRATION},
    {0x800E, KZ_L_MANUAL_CALIBRATION_LEAD},
    {0x800F, KZ_L_MANUAL_CALIBRATION_SIDE},
    {0x8010, KZ_L_MANUAL_CALIBRATION_SHADING},
    {0x8011, KZ_L_PAPER_JAM_2},
    {0x8012, KZ_L_PAPER_JAM_3},
    {0x8013, KZ_L_PAPER_JAM_4},
    {0x8015, KZ_L_EOP_MULTIFEED},
    {0x8016, KZ_L_IP_FORMAT},
    {0x8017, KZ_L_IP_GATEWAY},
    {0x8018, KZ_L_IP_MASK},
    {0x8019, KZ_L_IP_INVALID},
    {0x801A, KZ_L_IP_DISCONTINUOUS_MASK},
    {0x801C, KZ_L_SKEW},
    {0x801D, KZ_L_NEXT_PAGE_MISS_FEED},
    {0x801F, KZ_L_NEXT_PAGE_TOO_CLOSE},
    {0x8023, KZ_L_UNDEFINED_PAIR},
    {0x9000, KZ_L_SCANNER_BUSY},
    {0xA001, KZ_L_SCANNER_BUSY},
    {0x9001, KZ_L_BUSY_3012},
};

// Gives the status that stands when the pair is zero; a nonzero pair replaces it. Key 0 therefore
// yields KZ_L_UNKNOWN and not success, whereas keys without a case, such as 0x1, yield KZ_L_OK.
uint32_t KeyCode(uint8_t key) {
  switch (key) {
    case 0x0: return KZ_L_UNKNOWN;
    case 0x2: return KZ_L_WARM_UP;
    case 0x3:
    case 0x4:
    case 0x6:
    case 0x9: return KZ_L_CONNECT_FAILED;
    case 0x5: return KZ_L_PARAMETER;
    case 0xB: return KZ_L_READ_ABORT;
    default: return KZ_L_OK;  // the device's pair carries the meaning
  }
}

}  // namespace

// Prefers the pair over the sense key: key 0x3 with pair 0x8003 gives KZ_L_NO_PAPER, while key 0x3
// with pair 0 gives KZ_L_CONNECT_FAILED. Reads only m_bSense, so RequestSense has to fill that
// first.
bool IoObject::ProcessSense() {
  DbgPrintf(2, "=>IoObject::ProcessSense() ");
  const uint8_t *s = m_bSense;
  const uint8_t response = s[SENSE_RESPONSE] & 0x7F;
  const uint16_t pair = uint16_t((s[SENSE_ASC] << 8) | s[SENSE_ASCQ]);
  uint32_t code;
  if (response != kResponseCurrent && response != kResponseVendor) {
    // With an unrecognised response code the key and pair are not interpreted; the code itself
    // becomes the long status.
    code = response;
  } else {
    code = KeyCode(s[SENSE_KEY] & 0x0F);
    if (pair == kPairNumberedJam) {
      // An information byte of 3 gives KZ_L_NUMBERED_JAM_BASE + 3; 0 means a jam without a number.
      code = s[SENSE_INFO] == 0 ? uint32_t(KZ_L_PAPER_JAM) : KZ_L_NUMBERED_JAM_BASE + s[SENSE_INFO];
    } else if (pair != 0) {
      // Overrides the key's status before the search, so a pair missing from the table ends as
      // unknown whatever the key said.
      code = KZ_L_UNKNOWN;
      for (const PairRow &r : kPairs) {
        if (r.pair == pair) {
          code = r.code;
          break;
        }
      }
    }
  }
  SetStatus(code);
  if (code == KZ_L_OK) {
    m_dwEOPSize = m_dwImageWidth = m_dwImageHeight = m_dwImageByteCount = 0;
  } else {
    // Filled for every status other than KZ_L_OK, so the value is a page size only alongside an
    // end-of-page status. For a numbered jam its top byte is the jam number.
    m_dwEOPSize = GetBE32(s + SENSE_INFO);
    m_dwImageWidth = GetBE24(s + SENSE_WIDTH);
    m_dwImageHeight = GetBE24(s + SENSE_HEIGHT);
    m_dwImageByteCount = GetBE32(s + SENSE_BYTES);
  }
  DbgPrintf(2, "Sense data -- ASC & ASCQ=%x sense errorcode=%d long-error=%i", pair, s[SENSE_RESPONSE], int(code));
  DbgPrintf(2, "<=IoObject::ProcessSense() Ret=%d", code == KZ_L_OK ? 1 : 0);
  return code == KZ_L_OK;
}

namespace {

// Outcome of one side's read in ReadImage.
struct SideOutcome {
  bool eop = false;
  bool multiFeed = false;
  bool endorser = false;
  // Ends the whole ReadImage call as an error with size 0, in contrast to page-end and continued
  // multi-feed outcomes, which keep their data.
  bool hard = false;
  uint32_t code = 0;  // the failed read's status, 0 when clean
  uint32_t size = 0;
};

}  // namespace

// Reads the front, then the rear, and merges both outcomes into one status. The lock spans both
// reads, which works because it is recursive, and keeps the status and end-of-page words from
// changing between a read and their use. A false result does not mean the data is void: at a page
// end the caller needs the status and *outSize. With both buffers null nothing is read, and the
// result is true with size 0.
bool IoObject::ReadImage(uint8_t *front, uint8_t *rear, uint32_t size, uint8_t dataType, uint32_t *outSize) {
  ExchangeGuard guard(m_exchangeMutex);
  DbgPrintf(2, "=>IoObject::ReadImage()");
  DbgPrintf(2, "Front=%x Rear=%x Read type=%d size=%d", unsigned(reinterpret_cast<uintptr_t>(front)),
            unsigned(reinterpret_cast<uintptr_t>(rear)), dataType, int(size));
  if (outSize) *outSize = size;
  const bool front_ = front != nullptr;
  auto readSide = [&](uint8_t *buffer, bool isFront) {
    // The block arrived whole unless an end of page says how much of it
    // is valid.
    SideOutcome o;
    o.size = size;
    if (Read(buffer, size, dataType, 0)) return o;
    o.code = GetLongStatus();
    // Captured at once, because the next read's sense processing overwrites it.
    uint32_t eop = m_dwEOPSize;
    if (eop > size) {
      DbgPrintf(1, isFront ? "IoObject::ReadImage() detect error : Front EOP size=%d exceed transfer size, change to %d"
                           : "IoObject::ReadImage() detect error : Rear EOP size=%d exceed transfer size, change to %d",
                int(eop), int(size));
      // Keeps the reported size within the caller's buffer: 70000 for a transfer of 65536 becomes
      // 65536.
      eop = size;
    }
    switch (o.code) {
      case KZ_L_END_OF_PAGE:
      case KZ_L_START_OF_PAGE:
        o.eop = true;
        o.size = eop;
        break;
      case KZ_L_EOP_MULTIFEED:
        o.eop = o.multiFeed = true;
        o.size = eop;
        // A multi-feed is an error only if the window did not ask to continue after one.
        o.hard = !m_blMultiFeedRequest;
        break;
      case KZ_L_MULTIFEED:
        o.multiFeed = true;
        o.hard = !m_blMultiFeedRequest;
        break;
      case KZ_L_MULTIPLE_SOP_EOP:
      case KZ_L_MULTIPLE_EOP:
        // Keeps the full size and the code; if neither side brings a stronger outcome, the last
        // branch of the merge reports it.
        break;
      default:
        // Read abort with the endorser active counts only on the front; the
        // classic command layer reports no endorser, so it is hard here.
        o.hard = true;
        break;
    }
    return o;
  };
  SideOutcome f, r;
  if (front) f = readSide(front, true);
  // After a hard front error the rear is not read and r keeps its defaults; after an ordinary page
  // end on the front it still is.
  if (rear && !f.hard) r = readSide(rear, false);
  if (outSize) *outSize = front_ ? f.size : r.size;
  bool ok = false;
  // The order of these branches sets the priority: hard error, page end, multi-feed, clean, then
  // any remaining code.
  if (f.hard || r.hard) {
    if (outSize) *outSize = 0;
    DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", int(f.code), int(r.code));
    SetStatus(f.hard ? f.code : r.code);
  } else if (f.eop || r.eop) {
    if (front && rear) {
      if (f.eop != r.eop)
        DbgPrintf(1, "IoObject::ReadImage() detect error : Front EOP=%d RearEOP=%d, not both page have EOP", f.eop,
                  r.eop);
      else if (f.size != r.size)
        DbgPrintf(1,
                  "IoObject::ReadImage() detect error : Front EOP size=%d RearEOP size=%d, both page does different "
                  "EOP size",
                  int(f.size), int(r.size));
    }
    // A page end on one side and a multi-feed on the other combine into KZ_L_EOP_MULTIFEED.
    SetStatus((f.multiFeed || r.multiFeed) ? KZ_L_EOP_MULTIFEED : KZ_L_END_OF_PAGE);
  } else if (f.multiFeed || r.multiFeed) {
    SetStatus(KZ_L_MULTIFEED);
  } else if (f.code == 0 && r.code == 0) {
    ok = true;
  } else {
    SetStatus(f.code ? f.code : r.code);
    DbgPrintf(1, "IoObject::ReadImage() Error Code Front=%d, Rear=%d", int(f.code), int(r.code));
  }
  DbgPrintf(2, "<=IoObject::ReadImage() ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace classic
