// The device's ability record and status: KZGetDeviceAbility, KZDeviceStatus.
#include <string.h>
#include <strings.h>

#include "engine/KZ_InquiryData.h"
#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

using namespace kz;

// ---- ability and status ----------------------------------------------------------------------

namespace {

// One flag of the ability record from one inquiry bit.
struct AbilityBit {
  // Index into the array handed to BitFlags: the raw inquiry for most tables, but a single byte
  // for the two extension tables, so their rows hold 0 here.
  uint8_t byte;
  // Counted from the least significant bit: bit 4 is set in a byte of 0x10.
  uint8_t bit;
  uint32_t flag;
};

// A flag pair: with bit `on` of `byte` set, the first flag when bit `which`
// of `whichByte` is clear, the second when it is set.
struct AbilityPair {
  uint8_t byte;
  uint8_t on;
  uint8_t whichByte;
  uint8_t which;
  // Either flag may be 0, which makes that outcome add nothing.
  uint32_t whenClear;
  uint32_t whenSet;
};

// FillAbility ORs these flags with those of kAsicPairs into one word, so a value used in one table
// must stay unused in the other.
const AbilityBit kAsicBits[] = {
    {89, 0, 0x1}, {90, 4, 0x2}, {98, 5, 0x10}, {98, 4, 0x20},
};
// With byte 98 at 0x40 the first row gives 0x4, at 0xC0 it gives 0x8, and at 0x80 nothing, because
// the `on` bit 6 is clear.
const AbilityPair kAsicPairs[] = {
    {98, 6, 98, 7, 0x4, 0x8},
    {98, 3, 98, 2, 0x40, 0x80},
    {98, 1, 98, 0, 0x100, 0x200},
    {99, 7, 99, 6, 0x400, 0x800},
    {99, 5, 99, 4, 0x1000, 0x2000},
    {99, 3, 99, 2, 0x4000, 0x8000},
    {99, 1, 99, 0, 0x10000, 0x20000},
    {100, 7, 100, 6, 0x40000, 0x80000},
    {100, 5, 100, 4, 0x100000, 0x200000},
    {101, 7, 101, 6, 0x400000, 0x800000},
    {100, 3, 100, 2, 0x1000000, 0x2000000},
    {100, 1, 100, 0, 0x4000000, 0x8000000},
    {101, 3, 101, 2, 0x40000000u, 0x80000000u},
};

// Row order has no effect, since the flags are ORed. With byte 91 at 0x20 the pair table below
// gives 0x8000; at 0x60 that pair gives 0 and the row {91, 6} here gives 0x10000 instead.
const AbilityBit kFeatureBits[] = {
    {88, 7, 0x1},        {88, 6, 0x2},        {88, 5, 0x4},        {88, 2, 0x8},        {88, 1, 0x10},
    {89, 7, 0x20},       {89, 6, 0x40},       {89, 4, 0x100},      {89, 3, 0x80},       {89, 2, 0x400},
    {89, 1, 0x200},      {90, 5, 0x800},      {90, 3, 0x1000},     {96, 4, 0x2000},     {91, 6, 0x10000},
    {96, 3, 0x20000},    {96, 2, 0x40000},    {91, 1, 0x80000},    {91, 0, 0x100000},   {92, 7, 0x200000},
    {92, 6, 0x400000},   {92, 0, 0x800000},   {92, 1, 0x1000000},  {92, 2, 0x2000000},  {92, 3, 0x4000000},
    {92, 4, 0x8000000},  {92, 5, 0x10000000}, {97, 7, 0x20000000}, {97, 6, 0x40000000}, {97, 5, 0x80000000u},
};
// 0x8000 only without 0x10000 (bit 6 of byte 91).
const AbilityPair kFeaturePairs[] = {
    {91, 5, 91, 6, 0x8000, 0},
};

// 0x4000000 is left out of both extended tables because it depends on three bits at once;
// FillAbility adds it by hand. Keep that value free here.
const AbilityBit kExtendedBits[] = {
    {90, 0, 0x1},        {90, 1, 0x2},        {90, 2, 0x4},        {91, 2, 0x10},       {91, 3, 0x20},
    {91, 4, 0x40},       {102, 4, 0x100},     {102, 5, 0x200},     {102, 6, 0x400},     {102, 7, 0x800},
    {97, 3, 0x1000},     {97, 2, 0x2000},     {97, 1, 0x4000},     {97, 0, 0x8000},     {120, 3, 0x10000},
    {120, 2, 0x20000},   {120, 0, 0x40000},   {120, 1, 0x200000},  {125, 5, 0x8000000}, {125, 4, 0x10000000},
    {90, 7, 0x20000000}, {125, 3, 0x40000000},
};
const AbilityPair kExtendedPairs[] = {
    {102, 3, 102, 2, 0x400000, 0x800000},
    {102, 1, 102, 0, 0x1000000, 0x2000000},
    {101, 1, 100, 0, 0x80000, 0x100000},
};

// Byte 125 belongs to the inquiry, so these two flags can be set on a device without an extension
// table. They share TableFlags with the two tables below, which start at 0x4 and 0x100.
const AbilityPair kTablePairs[] = {
    {125, 1, 125, 0, 0x1, 0x2},
};
// Bits of the extension table's Flags byte.
const AbilityBit kExtensionTableBits[] = {
    {0, 0, 0x4}, {0, 6, 0x8}, {0, 7, 0x10}, {0, 5, 0x20}, {0, 4, 0x40}, {0, 3, 0x80},
};
// Bits of the 20-byte table's byte 8 (0 in the shorter tables).
const AbilityBit kExtensionTableByte8Bits[] = {
    {0, 5, 0x100}, {0, 6, 0x200}, {0, 7, 0x400}, {0, 3, 0x800},
    {0, 4, 0x1000}, {0, 1, 0x2000}, {0, 2, 0x4000}, {0, 0, 0x8000},
};

inline bool Bit(uint8_t byte, unsigned bit) { return (byte >> bit) & 1u; }

// The flags of a table over `n` bytes (a byte beyond them reads as 0).
template <size_t N>
uint32_t BitFlags(const uint8_t *bytes, size_t n, const AbilityBit (&rows)[N]) {
  uint32_t flags = 0;
  for (const AbilityBit &r : rows)
    if (r.byte < n && Bit(bytes[r.byte], r.bit)) flags |= r.flag;
  return flags;
}

// A row counts only when both of its bytes lie within `n`; if just the selecting byte is out of
// range, the row gives no flag at all, not whenClear.
template <size_t N>
uint32_t PairFlags(const uint8_t *bytes, size_t n, const AbilityPair (&rows)[N]) {
  uint32_t flags = 0;
  for (const AbilityPair &r : rows) {
    if (r.byte >= n || r.whichByte >= n || !Bit(bytes[r.byte], r.on)) continue;
    flags |= Bit(bytes[r.whichByte], r.which) ? r.whenSet : r.whenClear;
  }
  return flags;
}

// A text of the inquiry at a device-given offset, bounded by the bytes
// stored: the characters up to the terminating zero or the stored end.
void InquiryText(const KZ_InquiryData_UNION &inq, uint32_t stored, uint16_t offset, const char **text, size_t *len) {
  *text = "";
  *len = 0;
  // This test also keeps `stored - offset` below from wrapping around.
  if (offset >= stored) return;
  // The text is not copied and may lack a terminating zero, so the pointer is good only with its
  // length and while `inq` lives.
  const char *p = reinterpret_cast<const char *>(inq.raw + offset);
  *text = p;
  *len = strnlen(p, stored - offset);
}

// The block comes from pMemManager and must go back through DeleteMem. `len` leaves out the zero,
// so an empty text still gets a block of one byte.
char *NewText(const char *text, size_t len) {
  char *b = static_cast<char *>(pMemManager->NewMem(unsigned(len + 1)));
  // The throw leaves FillAbility at once; KZGetDeviceAbility catches it and releases the texts
  // made so far.
  if (!b) throw static_cast<int>(KZ_NO_MEMORY);
  if (len) memcpy(b, text, len);
  b[len] = 0;
  return b;
}

// A device list at an inquiry offset: count byte then the entries, at most
// 8 and only from stored bytes.
uint8_t InquiryList(const KZ_InquiryData_UNION &inq, uint32_t stored, uint16_t offset, uint8_t *out) {
  if (offset >= stored) return 0;
  uint32_t count = inq.raw[offset];
  if (count > 8) count = 8;
  // One byte is taken off for the count itself, and the test above keeps this from going below 0.
  // With 100 bytes stored, offset 95 and a count of 7, 4 entries remain and 4 are copied.
  uint32_t avail = stored - offset - 1;
  if (count > avail) count = avail;
  memcpy(out, inq.raw + offset + 1, count);
  return uint8_t(count);
}

// Expects a zeroed record: some fields are written only when the extension table is present, and
// the caller's clean-up reads the text pointers even if this throws halfway.
void FillAbility(CScannerManagerScannerItem *item, DEVICEABILITY *a) {
  CScanner *model = item->pScanner;
  IoObject *io = item->pIoObject;
  KZ_InquiryData_UNION inq;
  model->GetInquiryData(&inq);
  // Limits what is read at offsets the device supplies; fields at fixed positions are read without
  // this check.
  const uint32_t stored = model->GetInquiryStoredLength();
  const bool hasTable = (inq.U8(InquiryOffset::ExtensionFlags) & KZ_EXT_TABLE_PRESENT) != 0;
  KZ_InquiryDataEAT_VER2 eat;
  memset(&eat, 0, sizeof eat);
  if (hasTable) model->GetInquiryDataEAT(&eat);
  const bool f28 = model->GetFeature(KZ_FEATURE_FIXED_PIXEL_UNITS);

  a->AreaResolution = inq.BE16(16);
  // Six three-byte values fill bytes 18 to 35; the six two-byte words after them fill 36 to 47.
  for (unsigned i = 0; i < 6; ++i) a->MaxAreaValue[i] = inq.BE24(18 + 3 * i);
  for (unsigned i = 0; i < 6; ++i) a->AbilityWords[i] = inq.BE16(36 + 2 * i);
  {
    uint16_t off = inq.ListOffset0();
    // Offset 0 means no entry here, and just the one byte at the offset is taken.
    a->ListByte0 = (off != 0 && off < stored) ? inq.raw[off] : 0;
  }
  uint32_t composition = inq.ImageCompositionBits();
  // Hides two composition bits from the application on such models: 0x011003 is reported as
  // 0x000003.
  if (model->GetFeature(KZ_FEATURE_DEVICE_JPEG)) composition &= ~uint32_t(0x010000 | 0x001000);
  a->ImageCompositionBits = composition;
  a->ScanMethodBits = inq.ScanMethodBits();
  a->LightSourceBits = inq.LightSourceBits();
  a->MaxXResolution = inq.MaxXResolution();
  a->MaxYResolution = inq.MaxYResolution();
  a->MaxYResolutionMethod0 = inq.MaxYResolutionMethod0();
  {
    uint16_t off = inq.ListOffset1();
    a->List1Count = (off == 0 && !model->GetFeature(KZ_FEATURE_DRIVER_HALFTONE)) ? 0 : InquiryList(inq, stored, off, a->List1);
  }
  a->List2Count = InquiryList(inq, stored, inq.ListOffset2(), a->List2);
  if (f28) {
    const uint8_t fixed[6] = {8, 1, 1, 8, 8, 2};
    memcpy(a->PixelUnits, fixed, 6);
  } else {
    for (unsigned i = 0; i < 6; ++i) a->PixelUnits[i] = inq.U8(70 + i);
  }
  a->AbilityByte76 = inq.U8(76);
  a->AbilityByte77 = inq.U8(77);
  // The fixed 1s match entries 1 and 2 of the fixed PixelUnits above. Otherwise a zero in byte 78
  // or 79 falls back to byte 71 or 72, the same two entries: byte 78 at 0 and byte 71 at 8 give 8.
  if (f28) {
    a->GrayUnitAlt = 1;
    a->ColorUnitAlt = 1;
  } else {
    a->GrayUnitAlt = inq.U8(78) ? inq.U8(78) : inq.U8(71);
    a->ColorUnitAlt = inq.U8(79) ? inq.U8(79) : inq.U8(72);
  }
  a->FeatureByte93 = inq.U8(93);
  a->MinResolution = model->GetFeature(KZ_FEATURE_MIN_RESOLUTION_75) ? 75 : inq.MinResolution();
  for (unsigned i = 0; i < 9; ++i) a->BackgroundColors[i] = inq.U8(103 + i);
  a->ImprinterFlag = Bit(inq.U8(97), 4) ? 1 : 0;

  const uint8_t *bytes = inq.raw;
  const size_t count = sizeof inq.raw;
  a->ASICFunctionFlags = BitFlags(bytes, count, kAsicBits) | PairFlags(bytes, count, kAsicPairs);
  a->FeatureFlags = BitFlags(bytes, count, kFeatureBits) | PairFlags(bytes, count, kFeaturePairs);
  uint32_t ext = BitFlags(bytes, count, kExtendedBits) | PairFlags(bytes, count, kExtendedPairs);
  // Needs all three bits, from three different bytes, which neither row type can express.
  if (Bit(inq.U8(97), 3) && Bit(inq.U8(120), 2) && Bit(inq.U8(125), 6)) ext |= 0x4000000;
  a->ExtendedFlags = ext;
  uint32_t table = PairFlags(bytes, count, kTablePairs);
  if (hasTable) {
    // Flags is passed as an array of length 1, which is why the rows use byte index 0.
    table |= BitFlags(&eat.Flags, 1, kExtensionTableBits);
    table |= BitFlags(&eat.Flags8, 1, kExtensionTableByte8Bits);
  }
  a->TableFlags = table;
  a->AbilityWord121 = inq.BE16(121);
  a->AbilityWord123 = inq.BE16(123);
  a->ExtTableResolution = hasTable ? eat.MaxResolutionMethod0() : 0;
  // Without the table these fields keep the zeros the caller set.
  if (hasTable) {
    a->StorageFlags = eat.StorageFlags;
    memcpy(a->ExtAbilityBytes, eat.AbilityBytes, sizeof a->ExtAbilityBytes);
  }

  // Texts: each its own block, sized to the text and its zero.
  const char *t;
  size_t n;
  InquiryText(inq, stored, inq.BE16(InquiryOffset::FirstTextOffset), &t, &n);
  // Each block is stored in the record as soon as it exists, so a failure in a later text cannot
  // leak it.
  a->AbilityText1 = NewText(t, n);
  InquiryText(inq, stored, inq.BE16(InquiryOffset::ProductTextOffset), &t, &n);
  a->ProductName = NewText(t, n);
  InquiryText(inq, stored, inq.BE16(InquiryOffset::ThirdTextOffset), &t, &n);
  a->AbilityText3 = NewText(t, n);
  const char *name1 = io->szConnectionType;
  const char *name2 = io->szBusType;
  // The lengths are bounded by the array sizes, so a name that fills its array is not read past
  // the end.
  const size_t len1 = strnlen(io->szConnectionType, sizeof io->szConnectionType);
  const size_t len2 = strnlen(io->szBusType, sizeof io->szBusType);
  // Compares just the first three letters, ignoring case, so a longer name that starts with "usb"
  // is also reported as plain "USB".
  if (model->GetFeature(KZ_FEATURE_USB_INTERFACE_NAMES) && strncasecmp(name1, "usb", 3) == 0) {
    a->InterfaceName1 = NewText("USB", 3);
    a->InterfaceName2 = NewText("USB", 3);
  } else if (model->GetFeature(KZ_FEATURE_USB_INTERFACE_NAMES) && strncasecmp(name1, "virtual", 7) == 0) {
    a->InterfaceName1 = NewText("virtual", 7);
    a->InterfaceName2 = NewText("USB", 3);
  } else {
    a->InterfaceName1 = NewText(name1, len1);
    a->InterfaceName2 = NewText(name2, len2);
  }
}

}  // namespace

// The caller passes a null *ppAbility to get a new record, or a record from an earlier call to
// have it filled again. Any other non-null pointer would have its text fields released as if they
// were blocks of pMemManager.
KZ_EXTERN_C KZ_EXPORT int KZGetDeviceAbility(uint32_t context, uint32_t *phDevice, DEVICEABILITY **ppAbility) {
  (void)context;
  return RunDeviceCall("KZGetDeviceAbility", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!ppAbility) return KZ_PARAMETER_ERROR;
    if (!pMemManager || !item->pScanner || !item->pIoObject) return KZ_NO_SCANNER;
    DEVICEABILITY *a = *ppAbility;
    bool fresh = false;
    if (!a) {
      a = static_cast<DEVICEABILITY *>(pMemManager->NewMem(sizeof(DEVICEABILITY)));
      if (!a) {
        DbgPrintf(1, "memory allocation failed : %s", "device ability");
        return KZ_NO_MEMORY;
      }
      fresh = true;
    } else {
      // The texts of an earlier record are made again at their own size.
      char *texts[5] = {a->AbilityText1, a->ProductName, a->AbilityText3, a->InterfaceName1, a->InterfaceName2};
      // Must come before the memset, which wipes the only pointers to these blocks.
      for (char *t : texts) pMemManager->DeleteMem(t);
    }
    // Clears the old pointers too, so the handler below sees null for a text not made yet and does
    // not release an old one twice.
    memset(a, 0, sizeof *a);
    a->Version = KZ_RECORD_VERSION_200;
    a->Size = sizeof(DEVICEABILITY);
    try {
      FillAbility(item, a);
    } catch (...) {
      char *texts[5] = {a->AbilityText1, a->ProductName, a->AbilityText3, a->InterfaceName1, a->InterfaceName2};
      // The pointers are read again here because FillAbility may have stored some of them before
      // it threw.
      for (char *t : texts) pMemManager->DeleteMem(t);
      // A new record is freed, and *ppAbility is still null because it is set only on success. A
      // reused record stays with the caller, zeroed so that it keeps no pointers to released
      // texts.
      if (fresh) pMemManager->DeleteMem(a);
      else memset(a, 0, sizeof *a);
      throw;
    }
    *ppAbility = a;
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZDeviceStatus(uint32_t context, uint32_t *phDevice) {
  (void)context;
  return RunDeviceCall("KZDeviceStatus", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Checked before the lock is taken: a running job holds the device lock, so the call would
    // otherwise wait for the job instead of reporting busy.
    if (item->blJobRunning) return KZ_SCANNER_BUSY;
    // Held until the lambda ends, so it also covers RaiseTransportStatus after a failed request.
    KzDeviceLock lock(item);
    if (!item->pIoObject->RequestSense(1)) RaiseTransportStatus(item);
    return 0;
  });
}
