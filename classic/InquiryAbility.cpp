// The two capability records, filled from the inquiry data (always a
// zero-padded 166-byte copy, so an answer shorter than the record reads as
// zeros), the model's feature set and the device state.
#include "InquiryAbility.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "CScanner.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

// Inquiry words are stored high byte first: 0x01 0x2C reads as 300. The byte at offset + 1 must
// exist as well.
uint16_t W(const uint8_t *q, unsigned offset) { return uint16_t(q[offset] << 8 | q[offset + 1]); }
bool Bit(const uint8_t *q, unsigned offset, unsigned bit) { return (q[offset] >> bit) & 1; }
// Without a selected scanner each feature reads as absent, so the records can be filled from the
// inquiry data alone.
bool Feature(unsigned n) { return pScanner && pScanner->GetFeature(n); }
bool AnyYccFeature() { return Feature(7) || Feature(1) || Feature(2) || Feature(3) || Feature(4); }

// The kind flags of byte 20 (short record) and word 98 (extended record).
uint8_t KindFlags(const uint8_t *q) {
  uint8_t v = 0x80;
  // Bits 4 to 6 of byte 36 select the kind. A byte of 0x20 gives kind 2, which adds 0x20 to the
  // fixed 0x80.
  const unsigned kind = (q[36] >> 4) & 7;
  if (kind == 1) v |= 0x40;
  if (kind == 2 || kind == 5) v |= 0x20;
  if (AnyYccFeature() || Bit(q, 128, 6)) v |= 0x10;
  return v;
}

// The accessory rule: the accessory byte and whether the last two area
// words stay.
uint8_t Accessory(const uint8_t *q, bool extended, bool *keepWords) {
  uint8_t acc = q[62];
  *keepWords = true;
  // In this case the accessory byte is reduced to 0x80 and 0x08, and the last two area words are
  // dropped. For example 0x28 becomes 0x88. A byte of 0x40 would reduce to nothing, so it is
  // restored and the words stay.
  if (Feature(46) && Bit(q, 93, 7) && !(bAccessoriyState[0] & 0x01)) {
    acc = 0;
    if (q[62] & 0xA0) acc = 0x80;
    if (q[62] & 0x08) acc |= 0x08;
    *keepWords = false;
    const uint8_t again = extended ? 0x60 : 0x40;
    if (acc == 0 && (q[62] & again)) {
      acc = q[62];
      *keepWords = true;
    }
  }
  return acc;
}

// Copies exactly n bytes and turns trailing spaces and zeros into zeros; spaces inside the text
// remain. Text that fills all n bytes gets no terminator.
void TrimCopy(char *dst, const uint8_t *src, size_t n) {
  memcpy(dst, src, n);
  size_t len = n;
  while (len > 0 && (dst[len - 1] == ' ' || dst[len - 1] == 0)) --len;
  memset(dst + len, 0, n - len);
}

}  // namespace

void InquiryToScannerAbility(const uint8_t *q, tagScannerAbility *a) {
  memcpy(a->szModel, q + 16, 7);
  a->szModel[7] = 0;
  memcpy(a->szRevision, q + 32, 3);
  a->szRevision[3] = 0;
  a->wInquiry89 = W(q, 89);
  const bool words = Bit(q, 39, 5);
  // Byte 39 bit 5 tells whether the resolutions are given as words. Otherwise byte 38 counts
  // hundreds: 3 gives 300, and even 255 gives 25500, which fits 16 bits.
  a->wMaxXResolution = words ? W(q, 44) : uint16_t(q[38] * 100);
  a->wMaxYResolution = words ? W(q, 46) : uint16_t(q[38] * 100);
  a->bDepthFlags = Bit(q, 60, 6) ? 0x89 : 0x88;
  a->bOne = 1;
  a->bKindFlags = KindFlags(q);
  bool keep;
  a->bAccessory = Accessory(q, false, &keep);
  a->wArea[0] = W(q, 81);
  a->wArea[1] = W(q, 83);
  a->wArea[2] = keep ? W(q, 85) : 0;
  a->wArea[3] = keep ? W(q, 87) : 0;
  a->bReserved30 = 0;
  a->bHalftonePatterns = q[63];
  // The bit is inverted: both fields are 1 while bit 3 of byte 50 is clear, which includes an
  // answer too short to reach it.
  a->bSetA = a->bSetB = Bit(q, 50, 3) ? 0 : 1;
  a->wInquiry77 = W(q, 77);
  a->wInquiry79 = W(q, 79);
}

// Later steps override earlier ones, so their order matters: the feature rules for alignment and
// halftone must run after the inquiry values are copied. The parameter q is not const because the
// last step changes it.
void InquiryToScannerAbilityEx(uint8_t *q, SCANNERABILITYEX *a) {
  memset(a, 0, sizeof *a);
  TrimCopy(a->szVendor, q + 8, 7);
  TrimCopy(a->szProduct, q + 16, 16);
  memcpy(a->szRevision, q + 32, 4);
  memcpy(a->bInquiry65, q + 65, 8);

  // These bits are set for every model; the tests below can add bits but do not remove one.
  uint32_t w1 = 0x8000 | 0x10000 | 0x200000 | 0x1000000 | 0x2000000;
  if (!Bit(q, 39, 7)) w1 |= 0x1 | 0x4;
  if (Bit(q, 51, 3)) w1 |= 0x1 | 0x8;
  if (Bit(q, 51, 7)) w1 |= 0x2;
  if (Bit(q, 52, 7) || Bit(q, 93, 5)) w1 |= 0x10;
  if (Bit(q, 52, 6)) w1 |= 0x80;
  if (Bit(q, 51, 5)) w1 |= 0x100;
  if (Bit(q, 51, 6)) w1 |= 0x200;
  if (W(q, 87) == 0xFFFF) w1 |= 0x400;
  if (Bit(q, 52, 4)) w1 |= 0x1000;
  if (Bit(q, 52, 3)) w1 |= 0x2000;
  if (Bit(q, 52, 1)) w1 |= 0x4000;
  if (!Bit(q, 50, 3)) w1 |= 0x40000 | 0x80000 | 0x400000;
  if (!Bit(q, 39, 6)) w1 |= 0x100000;
  if (Bit(q, 50, 6)) w1 |= 0x800000;
  if (Bit(q, 50, 0)) w1 |= 0x4000000;
  if (Bit(q, 50, 7)) w1 |= 0x10000000;
  if (Bit(q, 51, 4)) w1 |= 0x20000000;
  a->dwCapability1 = w1;

  bool keep;
  const uint8_t acc = Accessory(q, true, &keep);
  uint32_t w2 = 0x82418BF7;
  if (!Bit(q, 39, 7)) w2 |= 0x1000000;
  if (Bit(q, 50, 7)) w2 |= 0x300000;
  if (Bit(q, 50, 6)) w2 |= 0x78000000;
  if (Bit(q, 50, 4)) w2 |= 0x2000;
  // This uses the reduced accessory value, not byte 62. A byte of 0x24 sets the bit normally, but
  // after reduction to 0x80 it does not.
  if (acc & 0x64) w2 |= 0x8;
  a->dwCapability2 = w2;

  a->wArea[0] = W(q, 81);
  a->wArea[1] = W(q, 83);
  a->wArea[2] = keep ? W(q, 85) : 0;
  a->wArea[3] = keep ? W(q, 87) : 0;
  a->wInquiry89 = W(q, 89);
  // The four words come from bytes 40, 42, 44 and 46; the last two are the ones the short record
  // reports as its maximum.
  for (unsigned i = 0; i < 4; ++i) a->wResolution[i] = Bit(q, 39, 5) ? W(q, 40 + 2 * i) : uint16_t(q[38] * 100);
  a->wKindFlags = KindFlags(q);
  a->wAccessory = uint16_t(acc | (Bit(q, 155, 1) ? 0x100 : 0) | (Bit(q, 155, 0) ? 0x200 : 0));
  a->bInquiry60 = q[60];
  a->bInquiry61 = q[61];
  a->bHalftonePatterns = q[63];
  a->bHalftonePattern = q[64];
  if (Feature(29)) {
    const uint8_t v[6] = {8, 1, 1, 8, 8, 2};
    memcpy(a->bAlignment, v, 6);
  } else {
    // The record keeps these bytes in another order than the inquiry data, so the index list is
    // the mapping and must not be sorted.
    const uint8_t v[6] = {q[57], q[55], q[54], q[58], q[59], q[56]};
    memcpy(a->bAlignment, v, 6);
  }
  // Bytes 111 and 112 of the record are alignment entries 3 and 4.
  if (Feature(31)) {
    a->bAlignment[3] = a->bAlignment[4] = 8;
  } else if (Feature(39)) {
    a->bAlignment[4] = 8;
  }
  const uint8_t fiveValues[8] = {1, 2, 3, 4, 5, 0, 0, 0};
  // The first matching feature wins. Features 31, 57 and 58 replace the bytes copied from offset
  // 65 together with both halftone fields; feature 39 and the byte 91 rule change the single
  // pattern value and leave the rest as reported.
  if (Feature(31)) {
    memcpy(a->bInquiry65, fiveValues, 8);
    a->bHalftonePatterns = 5;
    a->bHalftonePattern = 1;
  } else if (Feature(57)) {
    memset(a->bInquiry65, 0, 8);
    a->bHalftonePatterns = 0;
    a->bHalftonePattern = 1;
  } else if (Feature(58)) {
    memcpy(a->bInquiry65, fiveValues, 8);
    a->bHalftonePatterns = 5;
    a->bHalftonePattern = 0;
  } else if (Feature(39)) {
    a->bHalftonePattern = 1;
  } else if (q[91] == 7 || q[91] == 8) {
    a->bHalftonePattern = 0;
  }

  uint32_t w3 = 0x80000;
  if (Bit(q, 39, 4) || Bit(q, 50, 4)) w3 |= 0x2;
  if (Bit(q, 51, 0)) w3 |= 0x8;
  if (Bit(q, 94, 6)) w3 |= 0x10;
  if (Bit(q, 93, 3) || Bit(q, 93, 7)) w3 |= 0x20;
  if (Bit(q, 52, 0)) w3 |= 0x80;
  if (Bit(q, 93, 2)) w3 |= 0x100;
  if (Bit(q, 39, 0) || Bit(q, 39, 1)) w3 |= 0x200;
  if (Bit(q, 51, 1)) w3 |= 0x800;
  if (Bit(q, 93, 0)) w3 |= 0x1000;
  if (Bit(q, 94, 5)) w3 |= 0x2000;
  if (Bit(q, 94, 4)) w3 |= 0x4000;
  if (Bit(q, 94, 3)) w3 |= 0x8000;
  if (Bit(q, 95, 5)) w3 |= 0x20000;
  if (Feature(14) || Bit(q, 95, 2)) w3 |= 0x40000;
  // With feature 49 the capability may be reported in byte 96 instead, so either place is enough.
  if (Bit(q, 149, 6) || (Feature(49) && Bit(q, 96, 0))) w3 |= 0x100000;
  if (Bit(q, 149, 5) || (Feature(49) && Bit(q, 96, 1))) w3 |= 0x200000;
  if (Bit(q, 128, 4)) w3 |= 0x400000;
  if (AnyYccFeature() || Bit(q, 128, 6)) w3 |= 0x800000;
  if (Feature(12) || Bit(q, 128, 7)) w3 |= 0x1000000;
  if (Bit(q, 128, 5)) w3 |= 0x2000000;
  if (Bit(q, 128, 0)) w3 |= 0x4000000;
  if (Bit(q, 133, 7)) w3 |= 0x8000000;
  if (Bit(q, 133, 6)) w3 |= 0x10000000;
  if (Bit(q, 133, 5)) w3 |= 0x20000000;
  if (Bit(q, 156, 2) && Bit(q, 156, 3)) w3 |= 0x40000000;
  if (Bit(q, 157, 0)) w3 |= 0x80000000u;
  a->dwCapability3 = w3;

  uint32_t w4 = 0x800 | 0x80000;
  if (Bit(q, 52, 4)) w4 |= 0x1;
  if (Bit(q, 52, 0)) w4 |= 0x4;
  if (Bit(q, 93, 7)) w4 |= 0x8;
  if (Bit(q, 156, 2) && Bit(q, 156, 3)) w4 |= 0x30;
  if (Bit(q, 94, 2)) w4 |= 0x80;
  if (Bit(q, 94, 1)) w4 |= 0x100;
  if (Bit(q, 51, 1)) w4 |= 0x1000;
  if (Bit(q, 95, 6)) w4 |= 0x4000;
  // This bit is taken from the cached data and not from q, which may hold the answer of another
  // unit.
  if (Bit(InquiryData, 157, 3)) w4 |= 0x10000;
  if (Bit(q, 52, 1)) w4 |= 0x80000000u;
  a->dwCapability4 = w4;

  a->wInquiry77 = W(q, 77);
  a->wInquiry79 = W(q, 79);
  a->wInquiry75 = W(q, 75);
  a->bButtons = q[92];
  uint8_t b131 = q[129];
  // Clearing the low four bits comes first, and the YCC flag is then added on top in bit 7.
  if (Feature(66) && Bit(InquiryData, 129, 3)) b131 &= 0xF0;
  if (AnyYccFeature() || Bit(q, 128, 6)) b131 |= 0x80;
  a->bInquiry129 = b131;
  a->bUltraSonicSensorCount = bUltraSonicSensorCount;

  const bool endorser = bEndorserStatus == 1;
  uint32_t w5 = 0;
  if (Bit(q, 133, 2)) w5 |= 0x1;
  if (Bit(q, 133, 1)) w5 |= 0x2;
  if (Bit(q, 148, 7)) w5 |= 0x4;
  if (Bit(q, 133, 0)) w5 |= 0x8;
  if (Bit(q, 149, 7)) w5 |= 0x10;
  if (Bit(q, 164, 6)) w5 |= 0x20;
  if (Bit(q, 149, 4)) w5 |= 0x40;
  if (Bit(q, 149, 3)) w5 |= 0x80;
  // The endorser's own inquiry data counts only while its status is 1; otherwise the scanner's bit
  // decides alone.
  if (Bit(q, 149, 2) || (endorser && Bit(EndorserInquiryData, 42, 4))) w5 |= 0x200;
  if (Bit(q, 149, 1)) w5 |= 0x400;
  if (Bit(q, 149, 0) || (endorser && Bit(EndorserInquiryData, 42, 5))) w5 |= 0x800;
  if (Bit(q, 159, 7)) w5 |= 0x20000;
  // This bit and bit 4 of byte 160 are inverted, so an answer that ends before them sets their
  // flags. Without an endorser, inquiry data of zeros gives 0x8040000 here.
  if (!Bit(q, 159, 6)) w5 |= 0x40000;
  if (Bit(q, 159, 4)) w5 |= 0x100000;
  if (Bit(q, 159, 2)) w5 |= 0x200000;
  if (Bit(q, 159, 1)) w5 |= 0x400000;
  if (Bit(q, 159, 0)) w5 |= 0x800000;
  if (!Bit(q, 160, 4)) w5 |= 0x8000000;
  memcpy(&a->dwCapability5, &w5, sizeof w5);

  uint8_t b153 = 0;
  // Two optional parts are added, each with its own presence bit and stored as one less than its
  // value. For 0x9A the high part gives (1 + 1) * 8 = 16 and the low part 2 + 1 = 3, so 19. The
  // largest sum is 72.
  if (Bit(q, 153, 7)) b153 = uint8_t((((q[153] >> 4) & 7) + 1) * 8);
  if (Bit(q, 153, 3)) b153 = uint8_t(b153 + (q[153] & 7) + 1);
  a->bInquiry153 = b153;
  uint8_t b154 = 0;
  // Codes 0 and 1 of each half become separate flag bits, and other codes leave that half zero.
  // For example 0x98 gives 0x20 and 0x01, so 0x21.
  if (Bit(q, 154, 7)) {
    const unsigned hi = (q[154] >> 4) & 7;
    if (hi == 0) b154 |= 0x10;
    if (hi == 1) b154 |= 0x20;
  }
  if (Bit(q, 154, 3)) {
    const unsigned lo = q[154] & 7;
    if (lo == 0) b154 |= 0x01;
    if (lo == 1) b154 |= 0x02;
  }
  a->bInquiry154 = b154;
  // This changes the caller's copy after the record is complete. GetLogicalScannerAbilityEx
  // repeats it on the cached data for unit 0.
  if (Bit(q, 94, 7)) q[53] = 0;
}

namespace {

// The inquiry data of a logical unit: the cached data for unit 0, a fresh
// 165-byte answer for another unit. False with the device status set.
bool UnitInquiry(uint8_t unit, uint8_t *out) {
  // The whole buffer is cleared because the answer is shorter than it; bytes the device does not
  // send then read as zero.
  memset(out, 0, kInquirySize);
  if (!pIo) {
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
    return false;
  }
  // The lock is taken for the cached data too, so even unit 0 fails without a reachable device.
  if (!pIo->IoLockStart()) {
    CarryDeviceStatus();
    return false;
  }
  bool ok = true;
  if (unit == 0)
    memcpy(out, InquiryData, kInquiryShortSize);
  else
    ok = pIo->Inquiry(out, kInquiryShortSize, unit);
  pIo->IoLockEnd();
  if (!ok) CarryDeviceStatus();
  return ok;
}

// The stored name may fill its field without a terminator, so the search is bounded by the field
// size.
size_t FormalNameLength() { return strnlen(NvmScanner.FormalName, sizeof NvmScanner.FormalName); }

}  // namespace

extern "C" {

KZ_EXPORT int GetLogicalScannerAbility(tagScannerAbility *record, unsigned char unit) {
  StateLock lock;
  DbgPrintf(1, "=> GetLogicalScannerAbility");
  if (!record) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return 0;
  }
  // Cleared before the inquiry, so the caller gets zeros and no stale data when that fails.
  memset(record, 0, sizeof *record);
  uint8_t q[kInquirySize];
  int ret = 0;
  if (UnitInquiry(unit, q)) {
    InquiryToScannerAbility(q, record);
    const size_t n = FormalNameLength();
    if (!Feature(40) && n > 0) {
      memset(record->szModel, 0, sizeof record->szModel);
      // The stored name replaces the inquiry's model name unless feature 40 is set. A name of 8 or
      // more characters fills the field without a terminator.
      memcpy(record->szModel, NvmScanner.FormalName, n < 8 ? n : 8);
    }
    ret = 1;
  }
  DbgPrintf(1, "<= GetLogicalScannerAbility ret=%d", ret);
  return ret;
}

KZ_EXPORT int GetScannerAbility(tagScannerAbility *record) { return GetLogicalScannerAbility(record, 0); }

KZ_EXPORT int GetLogicalScannerAbilityEx(SCANNERABILITYEX *record, unsigned char unit) {
  StateLock lock;
  DbgPrintf(1, "=> GetLogicalScannerAbilityEx");
  if (!record) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return 0;
  }
  memset(record, 0, sizeof *record);
  uint8_t q[kInquirySize];
  int ret = 0;
  if (UnitInquiry(unit, q)) {
    InquiryToScannerAbilityEx(q, record);
    // The conversion worked on the local copy q, so the cache needs the same change to stay in
    // step with it.
    if (unit == 0 && Bit(q, 94, 7)) InquiryData[53] = 0;
    const size_t n = FormalNameLength();
    if (!Feature(40) && n > 0) {
      // Bytes 12..31; the name is copied at most 16 bytes, never the NVM
      // bytes behind it.
      memset(record->szProduct, 0, 20);
      memcpy(record->szProduct, NvmScanner.FormalName, n);
    }
    // UnitInquiry succeeded, which proves that pIo is not null.
    const char *link = pIo->LinkText();
    // The prefix is compared without regard to case. With feature 36 both texts become plain
    // "USB", and the 4 bytes copied include the terminator.
    if (strncasecmp(link, "usb", 3) == 0 && Feature(36)) {
      memcpy(record->szLink, "USB", 4);
      memcpy(record->szInterface, "USB", 4);
    } else {
      // At most 8 characters each, without a terminator when 8 or more.
      memcpy(record->szLink, link, strnlen(link, sizeof record->szLink));
      const char *itf = pIo->InterfaceText();
      memcpy(record->szInterface, itf, strnlen(itf, sizeof record->szInterface));
    }
    ret = 1;
  }
  DbgPrintf(1, "<= GetLogicalScannerAbilityEx ret=%d", ret);
  return ret;
}

KZ_EXPORT int GetScannerAbilityEx(SCANNERABILITYEX *record) { return GetLogicalScannerAbilityEx(record, 0); }

}  // extern "C"

}  // namespace classic
