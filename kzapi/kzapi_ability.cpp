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

inline bool Bit(uint8_t byte, unsigned bit) { return (byte >> bit) & 1u; }

// A flag pair: with bit `on` set, the first flag when bit `which` is clear,
// the second when it is set.
inline uint32_t Pair(uint8_t byte, unsigned on, unsigned which, uint32_t first, uint32_t second) {
  if (!Bit(byte, on)) return 0;
  return Bit(byte, which) ? second : first;
}

// A text of the inquiry at a device-given offset, bounded by the bytes
// stored: the characters up to the terminating zero or the stored end.
void InquiryText(const KZ_InquiryData_UNION &inq, uint32_t stored, uint16_t offset, const char **text, size_t *len) {
  *text = "";
  *len = 0;
  if (offset >= stored) return;
  const char *p = reinterpret_cast<const char *>(inq.raw + offset);
  *text = p;
  *len = strnlen(p, stored - offset);
}

char *NewText(const char *text, size_t len) {
  char *b = static_cast<char *>(pMemManager->NewMem(unsigned(len + 1)));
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
  uint32_t avail = stored - offset - 1;
  if (count > avail) count = avail;
  memcpy(out, inq.raw + offset + 1, count);
  return uint8_t(count);
}

void FillAbility(CScannerManagerScannerItem *item, DEVICEABILITY *a) {
  CScanner *model = item->pScanner;
  IoObject *io = item->pIoObject;
  KZ_InquiryData_UNION inq;
  model->GetInquiryData(&inq);
  const uint32_t stored = model->GetInquiryStoredLength();
  const bool hasTable = (inq.U8(InquiryOffset::ExtensionFlags) & KZ_EXT_TABLE_PRESENT) != 0;
  KZ_InquiryData_VER2_EAT eat;
  memset(&eat, 0, sizeof eat);
  if (hasTable) model->GetInquiryDataEAT(&eat);
  const bool f28 = model->GetFeature(28);

  a->AreaResolution = inq.BE16(16);
  for (unsigned i = 0; i < 6; ++i) a->MaxAreaValue[i] = inq.BE24(18 + 3 * i);
  for (unsigned i = 0; i < 6; ++i) a->AbilityWords[i] = inq.BE16(36 + 2 * i);
  {
    uint16_t off = inq.ListOffset0();
    a->ListByte0 = (off != 0 && off < stored) ? inq.raw[off] : 0;
  }
  uint32_t composition = inq.ImageCompositionBits();
  if (model->GetFeature(65)) composition &= ~uint32_t(0x010000 | 0x001000);
  a->ImageCompositionBits = composition;
  a->ScanMethodBits = inq.ScanMethodBits();
  a->LightSourceBits = inq.LightSourceBits();
  a->MaxXResolution = inq.MaxXResolution();
  a->MaxYResolution = inq.MaxYResolution();
  a->MaxYResolutionMethod0 = inq.MaxYResolutionMethod0();
  {
    uint16_t off = inq.ListOffset1();
    a->List1Count = (off == 0 && !model->GetFeature(30)) ? 0 : InquiryList(inq, stored, off, a->List1);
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
  if (f28) {
    a->GrayUnitAlt = 1;
    a->ColorUnitAlt = 1;
  } else {
    a->GrayUnitAlt = inq.U8(78) ? inq.U8(78) : inq.U8(71);
    a->ColorUnitAlt = inq.U8(79) ? inq.U8(79) : inq.U8(72);
  }
  a->FeatureByte93 = inq.U8(93);
  a->MinResolution = model->GetFeature(67) ? 75 : inq.MinResolution();
  for (unsigned i = 0; i < 9; ++i) a->BackgroundColors[i] = inq.U8(103 + i);
  a->ImprinterFlag = Bit(inq.U8(97), 4) ? 1 : 0;

  const uint8_t b88 = inq.U8(88), b89 = inq.U8(89), b90 = inq.U8(90), b91 = inq.U8(91), b92 = inq.U8(92),
                b96 = inq.U8(96), b97 = inq.U8(97), b98 = inq.U8(98), b99 = inq.U8(99), b100 = inq.U8(100),
                b101 = inq.U8(101), b102 = inq.U8(102), b120 = inq.U8(120), b125 = inq.U8(125);

  uint32_t asic = 0;
  if (Bit(b89, 0)) asic |= 0x1;
  if (Bit(b90, 4)) asic |= 0x2;
  asic |= Pair(b98, 6, 7, 0x4, 0x8);
  if (Bit(b98, 5)) asic |= 0x10;
  if (Bit(b98, 4)) asic |= 0x20;
  asic |= Pair(b98, 3, 2, 0x40, 0x80);
  asic |= Pair(b98, 1, 0, 0x100, 0x200);
  asic |= Pair(b99, 7, 6, 0x400, 0x800);
  asic |= Pair(b99, 5, 4, 0x1000, 0x2000);
  asic |= Pair(b99, 3, 2, 0x4000, 0x8000);
  asic |= Pair(b99, 1, 0, 0x10000, 0x20000);
  asic |= Pair(b100, 7, 6, 0x40000, 0x80000);
  asic |= Pair(b100, 5, 4, 0x100000, 0x200000);
  asic |= Pair(b101, 7, 6, 0x400000, 0x800000);
  asic |= Pair(b100, 3, 2, 0x1000000, 0x2000000);
  asic |= Pair(b100, 1, 0, 0x4000000, 0x8000000);
  asic |= Pair(b101, 3, 2, 0x40000000u, 0x80000000u);
  a->ASICFunctionFlags = asic;

  uint32_t feat = 0;
  if (Bit(b88, 7)) feat |= 0x1;
  if (Bit(b88, 6)) feat |= 0x2;
  if (Bit(b88, 5)) feat |= 0x4;
  if (Bit(b88, 2)) feat |= 0x8;
  if (Bit(b88, 1)) feat |= 0x10;
  if (Bit(b89, 7)) feat |= 0x20;
  if (Bit(b89, 6)) feat |= 0x40;
  if (Bit(b89, 4)) feat |= 0x100;
  if (Bit(b89, 3)) feat |= 0x80;
  if (Bit(b89, 2)) feat |= 0x400;
  if (Bit(b89, 1)) feat |= 0x200;
  if (Bit(b90, 5)) feat |= 0x800;
  if (Bit(b90, 3)) feat |= 0x1000;
  if (Bit(b96, 4)) feat |= 0x2000;
  if (Bit(b91, 6))
    feat |= 0x10000;
  else if (Bit(b91, 5))
    feat |= 0x8000;
  if (Bit(b96, 3)) feat |= 0x20000;
  if (Bit(b96, 2)) feat |= 0x40000;
  if (Bit(b91, 1)) feat |= 0x80000;
  if (Bit(b91, 0)) feat |= 0x100000;
  if (Bit(b92, 7)) feat |= 0x200000;
  if (Bit(b92, 6)) feat |= 0x400000;
  for (unsigned i = 0; i < 6; ++i)
    if (Bit(b92, i)) feat |= 1u << (23 + i);
  if (Bit(b97, 7)) feat |= 0x20000000;
  if (Bit(b97, 6)) feat |= 0x40000000;
  if (Bit(b97, 5)) feat |= 0x80000000u;
  a->FeatureFlags = feat;

  uint32_t ext = 0;
  for (unsigned i = 0; i < 3; ++i)
    if (Bit(b90, i)) ext |= 1u << i;
  for (unsigned i = 0; i < 3; ++i)
    if (Bit(b91, 2 + i)) ext |= 1u << (4 + i);
  for (unsigned i = 0; i < 4; ++i)
    if (Bit(b102, 4 + i)) ext |= 1u << (8 + i);
  if (Bit(b97, 3)) ext |= 0x1000;
  if (Bit(b97, 2)) ext |= 0x2000;
  if (Bit(b97, 1)) ext |= 0x4000;
  if (Bit(b97, 0)) ext |= 0x8000;
  if (Bit(b120, 3)) ext |= 0x10000;
  if (Bit(b120, 2)) ext |= 0x20000;
  if (Bit(b120, 0)) ext |= 0x40000;
  if (Bit(b101, 1)) ext |= Bit(b100, 0) ? 0x100000 : 0x80000;
  if (Bit(b120, 1)) ext |= 0x200000;
  ext |= Pair(b102, 3, 2, 0x400000, 0x800000);
  ext |= Pair(b102, 1, 0, 0x1000000, 0x2000000);
  if (Bit(b97, 3) && Bit(b120, 2) && Bit(b125, 6)) ext |= 0x4000000;
  if (Bit(b125, 5)) ext |= 0x8000000;
  if (Bit(b125, 4)) ext |= 0x10000000;
  if (Bit(b90, 7)) ext |= 0x20000000;
  if (Bit(b125, 3)) ext |= 0x40000000;
  a->ExtendedFlags = ext;

  uint32_t table = Pair(b125, 1, 0, 0x1, 0x2);
  if (hasTable) {
    const uint8_t f = eat.Flags;
    if (Bit(f, 0)) table |= 0x4;
    if (Bit(f, 6)) table |= 0x8;
    if (Bit(f, 7)) table |= 0x10;
    if (Bit(f, 5)) table |= 0x20;
    if (Bit(f, 4)) table |= 0x40;
    if (Bit(f, 3)) table |= 0x80;
  }
  a->TableFlags = table;
  a->AbilityWord121 = inq.BE16(121);
  a->AbilityWord123 = inq.BE16(123);
  a->ExtTableResolution = hasTable ? eat.MaxResolutionMethod0() : 0;

  // Texts: each its own block, sized to the text and its zero.
  const char *t;
  size_t n;
  InquiryText(inq, stored, inq.BE16(InquiryOffset::FirstTextOffset), &t, &n);
  a->AbilityText1 = NewText(t, n);
  InquiryText(inq, stored, inq.BE16(InquiryOffset::ProductTextOffset), &t, &n);
  a->ProductName = NewText(t, n);
  InquiryText(inq, stored, inq.BE16(InquiryOffset::ThirdTextOffset), &t, &n);
  a->AbilityText3 = NewText(t, n);
  const char *name1 = io->szConnectionType;
  const char *name2 = io->szBusType;
  const size_t len1 = strnlen(io->szConnectionType, sizeof io->szConnectionType);
  const size_t len2 = strnlen(io->szBusType, sizeof io->szBusType);
  if (model->GetFeature(35) && strncasecmp(name1, "usb", 3) == 0) {
    a->InterfaceName1 = NewText("USB", 3);
    a->InterfaceName2 = NewText("USB", 3);
  } else if (model->GetFeature(35) && strncasecmp(name1, "virtual", 7) == 0) {
    a->InterfaceName1 = NewText("virtual", 7);
    a->InterfaceName2 = NewText("USB", 3);
  } else {
    a->InterfaceName1 = NewText(name1, len1);
    a->InterfaceName2 = NewText(name2, len2);
  }
}

}  // namespace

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
      for (char *t : texts) pMemManager->DeleteMem(t);
    }
    memset(a, 0, sizeof *a);
    a->Version = KZ_RECORD_VERSION_200;
    a->Size = sizeof(DEVICEABILITY);
    try {
      FillAbility(item, a);
    } catch (...) {
      char *texts[5] = {a->AbilityText1, a->ProductName, a->AbilityText3, a->InterfaceName1, a->InterfaceName2};
      for (char *t : texts) pMemManager->DeleteMem(t);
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
    if (item->blJobRunning) return KZ_SCANNER_BUSY;
    KzDeviceLock lock(item);
    if (!item->pIoObject->RequestSense(1)) RaiseTransportStatus(item);
    return 0;
  });
}
