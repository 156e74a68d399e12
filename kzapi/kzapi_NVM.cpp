// The device's NVM: the whole record and single fields by tag, read and
// written; the write-and-read-back self-test and the factory initialisation
// (with the imprinter's NVM block).
#include <string.h>
#include <time.h>

#include <vector>

#include "engine/KZ_InquiryData.h"
#include "engine/NVMRecord.h"
#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CImprinter.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

namespace kz {


namespace {

// Capability bits of inquiry byte 89.
enum : uint8_t {
  KZ_F89_NVM_TAG_WRITE = 0x02,
  KZ_F89_NVM_FULL_WRITE = 0x04,
  KZ_F89_NVM_TAG_READ = 0x08,
  KZ_F89_NVM_FULL_READ = 0x10,
  // Not a gate for a call like the bits above: KZInitializeNVM uses it to choose the PowerOffTime
  // it writes.
  KZ_F89_POWER_OFF_TIME = 0x40,
};

// Also the size of kNVMTags, so a tag must be checked against it before tag - 1 is used as an
// index.
constexpr uint32_t kNVMLastTag = 22;
// Devices with form 1 of the record know only tags 1 to 10; higher tags are refused for them
// before any transfer.
constexpr uint32_t kNVMForm1LastTag = 10;
constexpr uint16_t kNVMWriteQualifier = 20;
// Head of a tag write: two zero bytes, a 1 and the value length.
constexpr uint32_t kNVMTagHead = 4;
// Must not be smaller than the largest readBytes in kNVMTags, which is 20. InternalReadNVMData_Tag
// clears this many bytes, so its caller's buffer must be at least this long.
constexpr uint32_t kNVMTagMaxRead = 20;
// Must cover the longest value TagValueLength can return, 24, because the value is copied into a
// stack array of 4 + 24 = 28 bytes.
constexpr uint32_t kNVMTagMaxValue = 24;
// Has to hold a whole record of either form, as the full write reads RecordSize(form) bytes from
// such a buffer.
constexpr uint32_t kNVMReadBuffer = 512;

// Says which value bytes are words: three 16-bit words in the first six bytes, or one 32-bit or
// 16-bit word at the start. None goes out as the caller stored it.
enum class TagValue : uint8_t { None, Words16x3, Word32, Word16 };

struct NVMTag {
  uint8_t readBytes;
  uint8_t handedOut;
  TagValue conversion;
};

// Tags 1 to 22 (index tag - 1): bytes read, bytes handed out, the value's
// conversion on write.
const NVMTag kNVMTags[kNVMLastTag] = {
    {20, 16, TagValue::None},  {20, 16, TagValue::None},   {10, 12, TagValue::Words16x3},
    {8, 4, TagValue::Word32},  {8, 4, TagValue::Word32},   {6, 2, TagValue::Word16},
    {6, 2, TagValue::Word16},  {5, 1, TagValue::None},     {5, 1, TagValue::None},
    {8, 4, TagValue::Word32},  {8, 4, TagValue::Word32},   {8, 4, TagValue::Word32},
    {8, 4, TagValue::Word32},  {8, 4, TagValue::Word32},   {8, 4, TagValue::Word32},
    {6, 2, TagValue::Word16},  {8, 4, TagValue::Word32},   {8, 4, TagValue::Word32},
    {8, 4, TagValue::Word32},  {5, 1, TagValue::None},     {8, 4, TagValue::Word32},
    {5, 1, TagValue::None},
};

// Value length of a tag write by the caller's value type 1 to 6; 0: unknown.
uint32_t TagValueLength(uint32_t valueType) {
  // The value type is the index, so type 5 means 24 bytes. Entry 0 and types above 6 both yield 0,
  // which the tag write refuses.
  static const uint8_t kLength[] = {0, 1, 2, 4, 16, 24, 6};
  return valueType < sizeof kLength ? kLength[valueType] : 0;
}

const NVMField *FindField(const char *name) {
  for (const NVMField &f : kNVMFields)
    if (strcmp(f.name, name) == 0) return &f;
  return nullptr;
}

// An unknown name yields 0, which is also the offset of the controller id. Names passed here must
// therefore match kNVMFields letter for letter, or a write lands on that id.
uint32_t FieldOffset(const char *name, uint8_t form) {
  const NVMField *f = FindField(name);
  return f ? (form == 1 ? f->offset1 : f->offset2) : 0;
}

// Records in memory keep host order; InternalWriteNVMData_Full_WithDTQ converts to device order,
// so callers must not swap the value first.
void PutHost16(uint8_t *record, uint8_t form, const char *name, uint16_t v) {
  memcpy(record + FieldOffset(name, form), &v, 2);
}

uint16_t GetHost16(const uint8_t *record, uint8_t form, const char *name) {
  uint16_t v = 0;
  memcpy(&v, record + FieldOffset(name, form), 2);
  return v;
}

// Treats a form other than 1 as form 2, so the form has to be checked before the size is relied
// on.
uint32_t RecordSize(uint8_t form) { return form == 1 ? kNVMForm1Size : kNVMForm2Size; }

// Month, day, year, twice: KZTestNVM fills its date array in this same order and pairs the two by
// index.
const char *const kDateFields[6] = {"BornMonth", "BornDay", "BornYear", "FirstScanMonth", "FirstScanDay",
                                    "FirstScanYear"};

// struct tm counts months from 0 and years from 1900, so tm_mon 0 becomes 1 and tm_year 100
// becomes 2000.
void Today(uint16_t *month, uint16_t *day, uint16_t *year) {
  time_t now = time(nullptr);
  struct tm lt = {};
  localtime_r(&now, &lt);
  *month = uint16_t(lt.tm_mon + 1);
  *day = uint16_t(lt.tm_mday);
  *year = uint16_t(lt.tm_year + 1900);
}

// Gives 0 without a scanner object. That matches neither record form, so a full write is refused
// in CheckSendUserNVMData.
uint8_t DeviceForm(CScannerManagerScannerItem *item) { return item->pScanner ? item->pScanner->byNVMType : 0; }

uint8_t Feature89(CScannerManagerScannerItem *item) {
  return item->pScanner ? item->pScanner->InquiryData.U8(InquiryOffset::FeatureByte89) : 0;
}

// Hands a result to the application: into *data when the caller gave a
// buffer, else into a new block of the memory manager.
int HandOut(void **data, const uint8_t *result, uint32_t size) {
  // A buffer supplied by the caller must hold `size` bytes; its real length is not known here. On
  // failure *data stays null.
  if (!*data) {
    void *b = pMemManager ? pMemManager->NewMem(size) : nullptr;
    if (!b) {
      DbgPrintf(1, "memory allocation failed : %s", "NVM data");
      return KZ_NO_MEMORY;
    }
    *data = b;
  }
  memcpy(*data, result, size);
  return 0;
}

}  // namespace

// The buffer must hold kNVMTagMaxRead bytes, and *size is set only on success. KZReadNVMData calls
// this with the device lock held, since no lock is taken here.
int InternalReadNVMData_Tag(CScannerManagerScannerItem *item, uint32_t tag, uint8_t *buffer, uint16_t *size) {
  DbgPrintf(1, "=> InternalReadNVMData_Tag");
  int ret = 0;
  if (tag < 1 || tag > kNVMLastTag || (tag > kNVMForm1LastTag && DeviceForm(item) == 1)) {
    DbgPrintf(1, "Not support version 2 tag.");
    ret = KZ_PARAMETER_ERROR;
  } else {
    const NVMTag &t = kNVMTags[tag - 1];
    memset(buffer, 0, kNVMTagMaxRead);
    // The fields have consecutive data type codes, so tag 3 reads KZ_DT_NVM_FIELD_FIRST + 2.
    if (!item->pIoObject->Read(buffer, t.readBytes, uint16_t(KZ_DT_NVM_FIELD_FIRST + tag - 1))) {
      ret = StoreTransportStatus(item);
    } else {
      if (t.conversion == TagValue::Words16x3) {
        // The value starts behind a 4-byte head, so the three words lie at bytes 4, 6 and 8. They
        // are turned to host order in place.
        for (unsigned off = 4; off <= 8; off += 2) {
          uint16_t h = GetBE16(buffer + off);
          memcpy(buffer + off, &h, 2);
        }
      }
      *size = t.handedOut;
    }
  }
  DbgPrintf(1, "<= InternalReadNVMData_Tag ret=%d", ret);
  return ret;
}

// Only the version byte decides the result. The loop over the fields writes their values to the
// debug output and rejects nothing.
bool CheckSendUserNVMData(const uint8_t *record, uint8_t form) {
  DbgPrintf(1, "=> CheckSendUserNVMData");
  bool ok = true;
  const uint8_t version = record[2];
  // The version is the form times 100, so form 2 needs 200. A device form of 0 would match a
  // version of 0 here, and the next test is what refuses that pair.
  if (version != form * 100) {
    DbgPrintf(1, " Version not match!");
    ok = false;
  } else if (version != 100 && version != 200) {
    DbgPrintf(1, "Not support user version = %d", version);
    ok = false;
  } else {
    for (const NVMField &f : kNVMFields) {
      if (f.form2Only && form != 2) continue;
      const uint8_t *p = record + (form == 1 ? f.offset1 : f.offset2);
      uint32_t v = 0;
      if (f.width == 2) {
        uint16_t h;
        memcpy(&h, p, 2);
        v = h;
      } else if (f.width == 4) {
        memcpy(&v, p, 4);
      } else {
        v = *p;
      }
      DbgPrintf(2, "NVMData.%s = %i", f.name, static_cast<int>(v));
    }
  }
  DbgPrintf(1, "<= CheckSendUserNVMData ret=%d", ok ? 1 : 0);
  return ok;
}

// `host` must hold RecordSize(form) bytes with its words in host order. No lock is taken here, so
// the callers hold the device lock around the call.
int InternalWriteNVMData_Full_WithDTQ(CScannerManagerScannerItem *item, const uint8_t *host, uint8_t form,
                                      uint16_t qualifier) {
  DbgPrintf(1, "=> WriteNVMDataInternal");
  int ret = 0;
  if (form != 1 && form != 2) {
    ret = KZ_PARAMETER_ERROR;
  } else {
    // Every field of the write record sits two bytes later than in the
    // host record, big-endian.
    const uint32_t hostSize = RecordSize(form);
    // The two extra bytes make room for the qualifier, which the host record does not have.
    const uint32_t total = hostSize + 2;
    std::vector<uint8_t> w(total, 0);
    // Copies the controller id only. The host record's version and length bytes are not used: the
    // form number and the new total are written in their place.
    memcpy(w.data(), host, 2);
    w[2] = form;
    if (form == 1) {
      // Form 1 has a one-byte length and form 2 a two-byte length. The form 2 head is thus one
      // byte longer, and its data is copied from host byte 5 to byte 7 instead of from 4 to 6.
      w[3] = uint8_t(total);
      PutBE16(w.data() + 4, qualifier);
      memcpy(w.data() + 6, host + 4, hostSize - 4);
    } else {
      PutBE16(w.data() + 3, uint16_t(total));
      PutBE16(w.data() + 5, qualifier);
      memcpy(w.data() + 7, host + 5, hostSize - 5);
    }
    // The copy above has already placed the single-byte fields, so only 2- and 4-byte fields are
    // written again, in device order. A word 0x0102 at host offset 10 ends up as 01 02 in bytes 12
    // and 13.
    for (const NVMField &f : kNVMFields) {
      if (f.form2Only && form != 2) continue;
      const uint32_t off = form == 1 ? f.offset1 : f.offset2;
      // Without this skip an offset of 0 would be written to 0 + 2, over the form and length bytes
      // of the head.
      if (off == 0) continue;  // the controller id stays as the host gave it
      if (f.width == 2) {
        uint16_t h;
        memcpy(&h, host + off, 2);
        PutBE16(w.data() + off + 2, h);
      } else if (f.width == 4) {
        uint32_t h;
        memcpy(&h, host + off, 4);
        PutBE32(w.data() + off + 2, h);
      }
    }
    if (!item->pIoObject->Send(w.data(), total, KZ_DT_NVM_WRITE)) ret = StoreTransportStatus(item);
  }
  DbgPrintf(1, "<= WriteNVMDataInternal ret=%d", ret);
  return ret;
}

// `value` must point to as many bytes as the value type stands for. The form 1 tag limit is tested
// here because KZWriteNVMData checks only the overall limit.
int InternalWriteNVMData_Tag(CScannerManagerScannerItem *item, uint32_t tag, uint32_t valueType, const void *value) {
  if (tag < 1 || tag > kNVMLastTag || (tag > kNVMForm1LastTag && DeviceForm(item) == 1)) {
    DbgPrintf(1, "Not support version 2 tag.");
    return KZ_PARAMETER_ERROR;
  }
  const uint32_t len = TagValueLength(valueType);
  if (len == 0) {
    DbgPrintf(1, "Unknow Type.");
    return KZ_PARAMETER_ERROR;
  }
  if (!value) return KZ_PARAMETER_ERROR;
  // Tag 4 with value type 3 and the value 300 sends eight bytes: 00 00 01 04 as the head, then 00
  // 00 01 2C.
  uint8_t b[kNVMTagHead + kNVMTagMaxValue] = {0, 0, 1, uint8_t(len)};
  uint8_t *v = b + kNVMTagHead;
  memcpy(v, value, len);
  // Words are converted only where the value holds them whole.
  switch (kNVMTags[tag - 1].conversion) {
    case TagValue::Words16x3:
      for (uint32_t off = 0; off + 2 <= len && off < 6; off += 2) {
        uint16_t h;
        memcpy(&h, v + off, 2);
        PutBE16(v + off, h);
      }
      break;
    case TagValue::Word32:
      if (len >= 4) {
        uint32_t h;
        memcpy(&h, v, 4);
        PutBE32(v, h);
      }
      break;
    case TagValue::Word16:
      if (len >= 2) {
        uint16_t h;
        memcpy(&h, v, 2);
        PutBE16(v, h);
      }
      break;
    case TagValue::None:
      break;
  }
  if (!item->pIoObject->Send(b, kNVMTagHead + len, uint16_t(KZ_DT_NVM_FIELD_FIRST + tag - 1)))
    return StoreTransportStatus(item);
  return 0;
}

namespace {

// The imprinter's NVM block reset of the factory initialisation.
constexpr uint32_t kImprinterNVMMinimum = 119;
constexpr uint32_t kImprinterNVMDefault25 = 112500000;

int ResetImprinterNVM(CScannerManagerScannerItem *item, const char *serial, uint16_t month, uint16_t day,
                      uint16_t year) {
  CImprinter *imprinter = item->pImprinter;
  // A device without an imprinter in status 1 has nothing to reset, and that counts as success.
  if (!imprinter || imprinter->ImprinterStatus != 1) return 0;
  KZ_Imprinter_Info_VER1 info;
  if (!imprinter->GetImprinterInfo(&info)) return StoreTransportStatus(item);
  const uint32_t length = uint32_t(info.NVMBlockLength) + KZ_IMPRINTER_BLOCK_HEAD;
  // The last field written below is a word at byte 117, so the block must have 119 bytes. With a
  // shorter one the writes would run past the vector.
  if (length < kImprinterNVMMinimum) {
    DbgPrintf(1, "imprinter NVM block of %u bytes refused", length);
    item->dwStatusLong = KZ_UNKNOWN_ERROR;
    return KZ_UNKNOWN_ERROR;
  }
  std::vector<uint8_t> block(length, 0);
  // The block is read first and changed in place, so the bytes not set below go back to the
  // imprinter as they came.
  if (!item->pIoObject->Read(block.data(), length, KZ_DT_IMPRINTER_NVM)) return StoreTransportStatus(item);
  memset(block.data() + 17, 0, 8);
  PutBE32(block.data() + 25, kImprinterNVMDefault25);
  memset(block.data() + 55, 0, 6);
  // Copies 24 bytes whatever they hold, so `serial` must be that long and needs no ending zero.
  // They fill bytes 89 to 112, right up to the month at 113.
  memcpy(block.data() + 89, serial, 24);
  PutBE16(block.data() + 113, month);
  PutBE16(block.data() + 115, day);
  PutBE16(block.data() + 117, year);
  if (!item->pIoObject->Send(block.data(), length, KZ_DT_IMPRINTER_NVM)) return StoreTransportStatus(item);
  return 0;
}

}  // namespace

}  // namespace kz

using namespace kz;

KZ_EXTERN_C KZ_EXPORT int KZReadNVMData(uint32_t context, uint32_t *phDevice, void **data, uint32_t tag) {
  (void)context;
  return RunDeviceOperation("KZReadNVMData", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    DbgPrintf(1, " Tag=%d", static_cast<int>(tag));
    if (!data) return KZ_PARAMETER_ERROR;
    if (tag > kNVMLastTag) {
      DbgPrintf(1, "Unknow Tag.");
      return KZ_PARAMETER_ERROR;
    }
    const uint8_t caps = Feature89(item);
    // Tag 0 stands for the whole record and has its own capability bit, so a device may offer one
    // kind of read without the other.
    if (tag != 0 && !(caps & KZ_F89_NVM_TAG_READ)) {
      DbgPrintf(1, " Not support read specific tag NVRAM.");
      return KZ_PARAMETER_ERROR;
    }
    if (tag == 0 && !(caps & KZ_F89_NVM_FULL_READ)) {
      DbgPrintf(1, " Not support read whole NVRAM.");
      return KZ_PARAMETER_ERROR;
    }
    uint8_t buffer[kNVMReadBuffer] = {};
    uint16_t size = 0;
    int r;
    {
      // The lock covers the device transfer only; the inner block ends it before the result is
      // allocated and copied out.
      KzDeviceLock lock(item);
      if (tag == 0) {
        uint8_t version = 0;
        r = InternalReadNVMData_Full(item, buffer, sizeof buffer, &version, &size);
      } else {
        r = InternalReadNVMData_Tag(item, tag, buffer, &size);
      }
    }
    if (r != 0) return r;
    return HandOut(data, buffer, size);
  });
}

KZ_EXTERN_C KZ_EXPORT int KZWriteNVMData(uint32_t context, uint32_t *phDevice, uint32_t tag, uint32_t valueType,
                                         void *record, uint32_t writeToDevice) {
  (void)context;
  return RunDeviceOperation("KZWriteNVMData", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    DbgPrintf(1, " Tag=%ld Type=%d WriteToDevice=%d", static_cast<long>(tag), static_cast<int>(valueType),
              static_cast<int>(writeToDevice));
    if (!record) return KZ_PARAMETER_ERROR;
    if (tag > kNVMLastTag) {
      DbgPrintf(1, "Unknow Tag.");
      return KZ_PARAMETER_ERROR;
    }
    const uint8_t caps = Feature89(item);
    if (tag != 0) {
      if (!(caps & KZ_F89_NVM_TAG_WRITE)) {
        DbgPrintf(1, " Not support write specific tag NVRAM.");
        return KZ_PARAMETER_ERROR;
      }
      // Taken here because InternalWriteNVMData_Tag sends without locking.
      KzDeviceLock lock(item);
      return InternalWriteNVMData_Tag(item, tag, valueType, record);
    }
    if (!(caps & KZ_F89_NVM_FULL_WRITE)) {
      DbgPrintf(1, " Not support write whole NVRAM.");
      return KZ_PARAMETER_ERROR;
    }
    const uint8_t form = DeviceForm(item);
    // Checked before the lock is taken, so a record made for the other form is refused without a
    // transfer.
    if (!CheckSendUserNVMData(static_cast<const uint8_t *>(record), form)) return KZ_PARAMETER_ERROR;
    KzDeviceLock lock(item);
    return InternalWriteNVMData_Full_WithDTQ(item, static_cast<const uint8_t *>(record), form, kNVMWriteQualifier);
  });
}

KZ_EXTERN_C KZ_EXPORT int KZTestNVM(uint32_t context, uint32_t *phDevice) {
  (void)context;
  return RunDeviceOperation("TestNVM", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    // Held from the first read to the restoring write, so other users of this lock cannot get in
    // while the test dates are in the device.
    KzDeviceLock lock(item);
    uint8_t saved[kNVMReadBuffer] = {};
    uint8_t version = 0;
    uint16_t size = 0;
    int r = InternalReadNVMData_Full(item, saved, sizeof saved, &version, &size);
    if (r != 0) return r;
    // The record's version is the form times 100: 100 gives form 1 and 200 gives form 2.
    const uint8_t form = uint8_t(version / 100);
    if (form == 1 || form == 2) {
      uint8_t copy[kNVMReadBuffer];
      // The test dates go into a copy, because `saved` is needed unchanged for the restoring
      // write.
      memcpy(copy, saved, sizeof copy);
      uint16_t date[6];
      Today(&date[0], &date[1], &date[2]);
      date[3] = date[0];
      date[4] = date[1];
      date[5] = date[2];
      for (int i = 0; i < 6; ++i) PutHost16(copy, form, kDateFields[i], date[i]);
      r = InternalWriteNVMData_Full_WithDTQ(item, copy, form, kNVMWriteQualifier);
      if (r == 0) {
        uint8_t back[kNVMReadBuffer] = {};
        uint16_t backSize = 0;
        // Reads the record from the device again, into a separate zeroed buffer, so the comparison
        // sees what was stored and not what was sent.
        r = InternalReadNVMData_Full(item, back, sizeof back, &version, &backSize);
        if (r == 0) {
          for (int i = 0; i < 6; ++i)
            if (GetHost16(back, form, kDateFields[i]) != date[i]) r = KZ_UNKNOWN_ERROR;
        }
      }
      // The saved record goes back whatever the test found.
      int restore = InternalWriteNVMData_Full_WithDTQ(item, saved, form, kNVMWriteQualifier);
      // The first failure is kept. A failed restore is reported only when the test itself passed.
      if (r == 0) r = restore;
    }
    return r;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZInitializeNVM(uint32_t context, uint32_t *phDevice, KZ_NVM_FACTORY_RECORD *record) {
  (void)context;
  return RunDeviceOperation("InitializeNVM", false, phDevice, [&](CScannerManagerScannerItem *it) -> int {
      char serial[24] = {};
      uint8_t ccd = 0, function = 0;
      // Without a record of version 200 the serial number, CCD type and function index are written
      // as zeros.
      if (record && record->Version == 200) {
        memcpy(serial, record->SN, sizeof serial);
        ccd = record->CCDType;
        function = record->FunctionIndex;
      }
      KzDeviceLock lock(it);
      uint8_t current[kNVMReadBuffer] = {};
      uint8_t version = 0;
      uint16_t size = 0;
      // Must come before the new record is built, as it supplies the version, and so the field
      // layout, and the edge values that are carried over.
      int r = InternalReadNVMData_Full(it, current, sizeof current, &version, &size);
      if (r != 0) return r;
      const uint8_t form = uint8_t(version / 100);
      // Fields that are not set below are written as zero, so a value that has to survive the
      // initialisation must be copied from `current`.
      uint8_t fresh[kNVMReadBuffer] = {};
      fresh[2] = version;
      for (const char *edge : {"LeadingEdgeFletbed", "SideEdgeFletbed", "LeadingEgdeADFFrontPage",
                               "SideEdgeADFFrontPage", "LeadingEdgeADFRearPage", "SideEdgeADFRearPage"})
        PutHost16(fresh, form, edge, GetHost16(current, form, edge));
      uint16_t month, day, year;
      Today(&month, &day, &year);
      PutHost16(fresh, form, "BornMonth", month);
      PutHost16(fresh, form, "BornDay", day);
      PutHost16(fresh, form, "BornYear", year);
      // The serial number sits one byte later in form 2, in line with that form's longer head.
      memcpy(fresh + (form == 1 ? 50 : 51), serial, sizeof serial);
      fresh[FieldOffset("CCDType", form)] = ccd;
      fresh[FieldOffset("FunctionIndex", form)] = function;
      PutHost16(fresh, form, "PowerSavingTime", 15);
      // A device without the power-off capability gets 0, others get 240.
      PutHost16(fresh, form, "PowerOffTime", (Feature89(it) & KZ_F89_POWER_OFF_TIME) ? 240 : 0);
      r = InternalWriteNVMData_Full_WithDTQ(it, fresh, form, kNVMWriteQualifier);
      if (r != 0) return r;
      // Runs only after the scanner's own record was written, still under the same lock, and gives
      // the imprinter the same serial number and date.
      return ResetImprinterNVM(it, serial, month, day, year);
  });
}
