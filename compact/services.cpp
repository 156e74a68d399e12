// The service exports: gamma, scan-length tuning, power times, buttons,
// the 128-byte NVM record and the general-operation read; and the exports
// that only log.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "apiprocess.h"
#include "debug.h"
#include "kzexport.h"
#include "kzscan.h"
#include "usbio_linux_10.h"

using namespace compact;

namespace {

using Lines = ExportLines;

// Splits the local date into the three numbers that InitializeNVM stores. struct tm counts months
// from 0 and years from 1900, so tm_mon 11 and tm_year 124 become 12 and 2024. localtime_r fills
// the caller's own struct, so concurrent calls share no buffer.
void Today(uint16_t *month, uint16_t *day, uint16_t *year) {
  time_t now = time(nullptr);
  struct tm lt = {};
  localtime_r(&now, &lt);
  *month = uint16_t(lt.tm_mon + 1), *day = uint16_t(lt.tm_mday), *year = uint16_t(lt.tm_year + 1900);
}

// Sends a 16-bit value as two bytes, high byte first, with qualifier 0: 240 goes out as 00 F0. The
// lock is held until Send has returned.
bool SendWord(uint8_t type, uint16_t value) {
  uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  StartLock();
  bool ok = Send(b, 2, type, 0);
  EndLock();
  return ok;
}

constexpr unsigned kNVMSize = sizeof(NVMDATA);
// The 12 bytes in front of this offset, 16 to 27, are the ones InitializeNVM carries over. TestNVM
// uses the six words from here on as its scratch area.
constexpr unsigned kDateWords = 28;  // BornMonth .. FirstScanYear, six words

}  // namespace

// Widens a table of 256 one-byte entries to 16-bit entries with a zero high byte, sends it and
// dumps the 512 bytes sent to the log. The table needs no terminator but must hold all 256 bytes.
KZ_EXTERN_C KZ_EXPORT int SetGammaTable(const char *table, unsigned char colour) {
  Lines l("SetGammaTable", 0);
  if (!table) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  StartLock();
  int h, m, s;
  {
    time_t now = time(nullptr);
    struct tm lt = {};
    localtime_r(&now, &lt);
    h = lt.tm_hour, m = lt.tm_min, s = lt.tm_sec;
  }
  LogOutput(2, DebugGammaTableFile, "============ GammaTable ============%d:%d:%d", h, m, s);
  uint8_t wide[512];
  for (int i = 0; i < 256; ++i) {
    wide[2 * i] = 0;
    // char may be signed; the cast turns an entry of -1 back into 255.
    wide[2 * i + 1] = uint8_t(table[i]);
  }
  bool last = false;
  // With a scan mode below 4 in OldParam the table first goes to qualifiers 0, 1 and 2, whatever
  // colour was asked for.
  if (OldParam.ScanMode < 4)
    for (uint16_t q = 0; q < 3; ++q) last = Send(wide, sizeof wide, KZC_DT_GAMMA, q);
  bool sent = false;
  if (colour <= 3) {
    // Colours 0 and 1 share qualifier 0, colour 2 maps to 1 and colour 3 to 2. A colour above 3
    // has no qualifier and makes the call return 0.
    const uint16_t q = colour <= 1 ? 0 : uint16_t(colour - 1);
    last = Send(wide, sizeof wide, KZC_DT_GAMMA, q);
    sent = true;
  } else {
    gErrCode = KZC_CHECK_FAILED;
  }
  for (int row = 0; row < 32; ++row) {
    char line[8 + 16 * 3 + 1];
    int n = snprintf(line, sizeof line, "%04x : ", row * 16);
    for (int k = 0; k < 16 && n > 0; ++k) n += snprintf(line + n, sizeof line - size_t(n), "%02x ", wide[row * 16 + k]);
    LogOutput(2, DebugGammaTableFile, "%s", line);
  }
  int ret = 1;
  if (!sent || !last) {
    gErrCode = KZC_CHECK_FAILED;
    ret = 0;
  }
  EndLock();
  return l.Out(ret);
}

// Keeps one length and one direction per portion in shared arrays and sends from those arrays, so
// each call also repeats what earlier calls stored. A portion above 3 stores nothing, but the kept
// values still go out.
KZ_EXTERN_C KZ_EXPORT int TuneScanLength(unsigned short direction, unsigned short lines, unsigned char portion) {
  CLOG(2, "In   %d : TuneScanLength : Portion = %d, Direction = %d, Line = %d", 0, portion, direction, lines);
  if (portion < 4) {
    wTuneScanLength[portion] = lines;
    wTuneScanDirection[portion] = direction;
  }
  // Bit 4 of inquiry byte 128 selects the format. With it both lengths of a pair go out in 4
  // bytes; without it only the first one does, in 2 bytes, so portions 3 and 2 are left out.
  // InquiryData must have been filled before.
  const bool four = (InquiryData[128] >> 4) & 1u;
  bool ok = true;
  struct Pair {
    uint8_t type;
    unsigned a, b;
  } pairs[2] = {{KZC_DT_TUNE_LENGTH_A, 0, 3}, {KZC_DT_TUNE_LENGTH_B, 1, 2}};
  for (const Pair &p : pairs) {
    uint8_t data[4] = {uint8_t(wTuneScanLength[p.a] >> 8), uint8_t(wTuneScanLength[p.a]),
                       uint8_t(wTuneScanLength[p.b] >> 8), uint8_t(wTuneScanLength[p.b])};
    const unsigned d1 = wTuneScanDirection[p.a], d2 = wTuneScanDirection[p.b];
    // Bit 0 is the first direction and bit 1 says whether the second one differs from it.
    // Directions 1 and 0 give 1 + 2 = 3, 1 and 1 give 1, 0 and 1 give 2.
    const uint16_t q = four ? uint16_t((d1 & 1u) | (((d1 ^ d2) & 1u) * 2u)) : uint16_t(d1 & 1u);
    // Both commands must go through: a failed first one fails the call.
    if (!Send(data, four ? 4 : 2, p.type, q)) ok = false;
  }
  CLOG(2, "Out  %d : TuneScanLength :", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXTERN_C KZ_EXPORT int SendPowerOffTime(unsigned short minutes) {
  Lines l("SendPowerOffTime");
  return l.Out(SendWord(KZC_DT_POWER_OFF, minutes) ? 1 : 0);
}

KZ_EXTERN_C KZ_EXPORT int SetPowerSaveTime(unsigned short minutes) {
  Lines l("SetPowerSaveTime");
  return l.Out(SendWord(KZC_DT_POWER_SAVE, minutes) ? 1 : 0);
}

// Refreshes the shared InquiryData and derives the button description from it. The caller's record
// must have room for 24 bytes, of which the first 8 can become nonzero.
KZ_EXTERN_C KZ_EXPORT int InitialButton(void *record) {
  Lines l("InitialButton");
  if (!record) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  uint8_t *r = static_cast<uint8_t *>(record);
  memset(r, 0, 24);
  memset(InquiryData, 0, sizeof InquiryData);
  StartLock();
  bool ok = Inquiry(InquiryData, kInquirySize, 0);
  EndLock();
  // Without bit 6 of byte 50 the record stays all zero and the call still returns 1, so the result
  // alone does not tell whether there are buttons.
  if (ok && ((InquiryData[50] >> 6) & 1u)) {
    const uint32_t kind = 3;
    const uint16_t buttons = InquiryData[92], four = 4;
    memcpy(r, &kind, 4);
    memcpy(r + 4, &buttons, 2);
    memcpy(r + 6, &four, 2);
  }
  return l.Out(ok ? 1 : 0);
}

// Reads one interrupt report and rewrites it into the caller's 16-byte event. GetButtonStatus
// fills the first 7 bytes; the rest stay zero from the memset.
KZ_EXTERN_C KZ_EXPORT int ReadPushButton(unsigned char *event) {
  CLOG(2, "In   %d : ReadPushButton :", 1);
  if (!event) {
    gErrCode = KZC_BAD_ARGUMENT;
    CLOG(2, "Out  0 : ReadPushButton :");
    return 0;
  }
  memset(event, 0, 16);
  bool ok = GetButtonStatus(event);
  // A first byte with bit 7 set is passed on as it came. Otherwise it is a code: 3, 5 and 6 become
  // buttons 1, 2 and 3, so a report starting with 5 ends as 0x81 in byte 0, 2 in byte 1 and 1 in
  // byte 6. An all-zero report stays all zero.
  if (!(event[0] & 0x80)) {
    const uint8_t code = event[0];
    const int button = code == 5 ? 2 : code == 6 ? 3 : code == 3 ? 1 : 0;
    if (button) event[1] = uint8_t(button);
    if (button || event[1] != 0) {
      event[0] = 0x81;
      event[6] = 1;
    }
  }
  CLOG(2, "Out  %d : ReadPushButton :", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXTERN_C KZ_EXPORT int ReadNVMData(NVMDATA *record) {
  Lines l("ReadNVMData");
  if (!record) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  // Cleared first, so that none of the caller's old content can pass for device data when the read
  // fails.
  memset(record, 0, sizeof *record);
  StartLock();
  bool ok = ReadNVMDataInternal(record);
  EndLock();
  return l.Out(ok ? 1 : 0);
}

KZ_EXTERN_C KZ_EXPORT int WriteNVMData(NVMDATA *record) {
  Lines l("WriteNVMData");
  if (!record) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  StartLock();
  bool ok = WriteNVMDataInternal(record);
  EndLock();
  return l.Out(ok ? 1 : 0);
}

// Builds a new record from the factory block, today's date and 12 bytes of the current record,
// then writes it. The first 4 bytes of the block give its size; a null or short block leaves the
// remaining factory values zero.
KZ_EXTERN_C KZ_EXPORT int InitializeNVM(const void *factory) {
  Lines l("InitializeNVM");
  uint8_t f[55] = {};
  if (factory) {
    uint32_t size = 0;
    memcpy(&size, factory, 4);
    // At most 55 bytes are taken, which covers the highest index used below, f[54]. The block must
    // really hold the size it states, up to that limit.
    memcpy(f, factory, std::min<size_t>(sizeof f, size));
  }
  NVMDATA current;
  StartLock();
  const bool read = ReadNVMDataInternal(&current);
  EndLock();
  // Without the current record nothing is written: a zeroed record would
  // wipe the counters, the serial number and the edges.
  if (!read) return l.Out(0);
  NVMDATA fresh;
  memset(&fresh, 0, sizeof fresh);
  // Bytes 16 to 27 are the part of the old record that survives; what is not set below is written
  // as zero.
  memcpy(reinterpret_cast<uint8_t *>(&fresh) + 16, reinterpret_cast<uint8_t *>(&current) + 16, 12);
  uint16_t month, day, year;
  Today(&month, &day, &year);
  fresh.BornMonth = month;
  fresh.BornDay = day;
  fresh.BornYear = year;
  fresh.CCDType = f[47];
  memcpy(fresh.SN, f + 4, sizeof fresh.SN);
  fresh.PowerSavingTime = 15;
  fresh.FunctionCode = f[54];
  fresh.PowerOffTime = ((InquiryData[149] >> 2) & 1u) ? 240 : 0;
  StartLock();
  bool ok = WriteNVMDataInternal(&fresh);
  EndLock();
  return l.Out(ok ? 1 : 0);
}

// Writes the words 1 to 6 over the date fields, reads the record back and compares them. One lock
// spans read, write, check and restore, so other users of the lock do not meet the test values.
KZ_EXTERN_C KZ_EXPORT int TestNVM() {
  Lines l("TestNVM", 0);
  NVMDATA first;
  StartLock();
  bool ok = ReadNVMDataInternal(&first);
  int ret = 0;
  if (ok) {
    NVMDATA copy = first;
    uint8_t *c = reinterpret_cast<uint8_t *>(&copy);
    for (uint16_t k = 0; k < 6; ++k) {
      const uint16_t v = uint16_t(k + 1);
      memcpy(c + kDateWords + 2 * k, &v, 2);
    }
    if (WriteNVMDataInternal(&copy)) {
      NVMDATA back;
      ok = ReadNVMDataInternal(&back);
      bool same = ok;
      const uint8_t *bb = reinterpret_cast<const uint8_t *>(&back);
      for (uint16_t k = 0; same && k < 6; ++k) {
        uint16_t v;
        memcpy(&v, bb + kDateWords + 2 * k, 2);
        same = v == k + 1;
      }
      ret = same ? 1 : 0;
      if (ok && !same) gErrCode = KZC_CHECK_FAILED;
    }
    // The first record goes back on every path.
    const bool restored = WriteNVMDataInternal(&first);
    // A passed comparison still counts as failure if the original record could not be put back.
    if (ret && !restored) ret = 0;
  }
  EndLock();
  return l.Out(ret);
}

// Writes caller data at a place chosen by type. For a real offset the record is read first and
// patched, so the bytes around the data keep their values; the other types write a record that is
// zero apart from the data.
KZ_EXTERN_C KZ_EXPORT int SetNVRAMValue(const void *data, unsigned int length, unsigned short type) {
  Lines l("SetNVRAMValue", 0);
  struct Place {
    int offset;  // -1: the whole record; -2: zeros
    uint16_t qualifier;
  };
  static const Place kPlaces[11] = {{-2, 20}, {102, 19}, {86, 19}, {-1, 17}, {-1, 18}, {-1, 19},
                                    {-1, 20}, {34, 18},  {0, 18},  {73, 18}, {70, 18}};
  if (type > 10) return l.Out(0);
  const Place &p = kPlaces[type];
  // The sum is formed in 64 bits, so a huge length cannot wrap past the limit. For type 1, at
  // offset 102, a 128-byte record leaves room for 26 bytes. Type 0 ignores data and length.
  if (p.offset != -2 && (!data || uint64_t(p.offset < 0 ? 0 : p.offset) + length > kNVMSize)) {
    gErrCode = KZC_BAD_ARGUMENT;
    return l.Out(0);
  }
  NVMDATA record;
  memset(&record, 0, sizeof record);
  if (p.offset >= 0) {
    StartLock();
    const bool read = ReadNVMDataInternal(&record);
    EndLock();
    if (!read) return l.Out(0);  // nothing is written over an unknown record
    memcpy(reinterpret_cast<uint8_t *>(&record) + p.offset, data, length);
  } else if (p.offset == -1) {
    memcpy(&record, data, length);
  }
  return l.Out(WriteNVMDataWithQualifier(&record, p.qualifier) ? 1 : 0);
}

// Compares the serial number at offset 4 of the caller's block, the offset InitializeNVM also
// uses, with the stored one. strncmp ends at a terminator or at the field size. A null record
// reduces the call to a read test.
KZ_EXTERN_C KZ_EXPORT int CheckNVMData(const char *record) {
  Lines l("CheckNVMData");
  NVMDATA nvm;
  memset(&nvm, 0, sizeof nvm);
  StartLock();
  const bool ok = ReadNVMDataInternal(&nvm);
  EndLock();
  if (ok && record && strncmp(record + 4, nvm.SN, sizeof nvm.SN) != 0) {
    gErrCode = KZC_CHECK_FAILED;
    return l.Out(0);
  }
  return l.Out(ok ? 1 : 0);
}

namespace {

// The table starts at type 2, hence the shift: type 3 reads kSize[1] and gives 2. Types outside 2
// to 15 give 0, which makes GeneralRead return no value.
uint32_t ElementSize(uint32_t type) {
  static const uint8_t kSize[] = {1, 2, 4, 8, 1, 2, 4, 1, 1, 2, 4, 8, 4, 8};
  return type >= 2 && type <= 15 ? kSize[type - 2] : 0;
}

void GeneralRead(unsigned short tag, uint32_t type, unsigned short count, void *data) {
  const size_t n = size_t(count) * ElementSize(type);
  if (!data) return;
  if (n) memset(data, 0, n);
  // Each known tag selects a big-endian word of the inquiry data. For other tags the caller gets
  // the zeroed buffer.
  unsigned off = 0;
  switch (tag) {
    case 1: off = 138; break;
    case 3: off = 134; break;
    case 5: off = 140; break;
    case 7: off = 136; break;
    default: return;
  }
  // The value takes two bytes, so a smaller buffer stays zero. InquiryData decides whether there
  // is a value, but the value comes from MyInquiryData, where TransformScanParameter may have
  // cleared the words of tags 5 and 7.
  if (n < 2) return;
  if (InquiryData[off] == 0 && InquiryData[off + 1] == 0) return;
  const uint16_t v = uint16_t(MyInquiryData[off] << 8 | MyInquiryData[off + 1]);
  memcpy(data, &v, 2);
}

}  // namespace

KZ_EXTERN_C KZ_EXPORT int GeneralOperation(unsigned char op, unsigned short tag, uint32_t type, unsigned short count,
                                           void *data) {
  Lines l("GeneralOperation");
  // TransformScanParameter keeps the overscan margins only while this flag and OverScanFlag are
  // both set. The flag is set for any op, and the result is 1 even if nothing was read.
  wiaflag = 1;
  if (op == 1) GeneralRead(tag, type, count, data);
  return l.Out(1);
}

// ---- exports that only log ------------------------------------------------------------

#define KZSCAN_NOTHING(name)                   \
  KZ_EXTERN_C KZ_EXPORT int name() {           \
    Lines l(#name, kzscanEntryNumber(#name));  \
    return l.Out(1);                           \
  }

namespace {
// Gives the number KZSCAN_NOTHING passes to ExportLines: 0 for the listed names, 1 for the others.
// A new export that needs 0 must be listed here with its exact spelling.
int kzscanEntryNumber(const char *name) {
  static const char *const kZero[] = {"GetBackgroundRaster", "SetSpeedMode", "SwitchStrip", "TruncateScanLength"};
  for (const char *z : kZero)
    if (strcmp(z, name) == 0) return 0;
  return 1;
}
}  // namespace

// The expansions take no parameters, touch no device and return 1. They have to stay below
// kzscanEntryNumber, which their bodies call.
KZSCAN_NOTHING(StartScanJob)
KZSCAN_NOTHING(EndScanJob)
KZSCAN_NOTHING(PrepareScan)
KZSCAN_NOTHING(ReadScanEx)
KZSCAN_NOTHING(ReadScanEx2)
KZSCAN_NOTHING(SetBatchScanParameter)
KZSCAN_NOTHING(SetSpeedMode)
KZSCAN_NOTHING(SwitchStrip)
KZSCAN_NOTHING(TruncateScanLength)
KZSCAN_NOTHING(GetADFStatus)
KZSCAN_NOTHING(GetEOPStatus)
KZSCAN_NOTHING(DoPaperFeed)
KZSCAN_NOTHING(DoEjectPaperAfterScan)
KZSCAN_NOTHING(IsCalibrationDataFileExist)
KZSCAN_NOTHING(ResetCalibrationData)
KZSCAN_NOTHING(DoCalibration)
KZSCAN_NOTHING(DoCalibrationData)
KZSCAN_NOTHING(LampOn)
KZSCAN_NOTHING(LampOff)
KZSCAN_NOTHING(LampDim)
KZSCAN_NOTHING(GetLightStatus)
KZSCAN_NOTHING(FlatbedTransLightSwitch)
KZSCAN_NOTHING(GetBackgroundRaster)
KZSCAN_NOTHING(GetMicrData)
KZSCAN_NOTHING(SetImprinterParameter)
KZSCAN_NOTHING(Send2DConvolutionFilter)
KZSCAN_NOTHING(SendUltraSonicConcernArea)
KZSCAN_NOTHING(SendUltraSonicIgnoreLength)
KZSCAN_NOTHING(ResetIntelligentMultiFeedData)
KZSCAN_NOTHING(ManageIntelligentMultiFeedData)
KZSCAN_NOTHING(SaveIntelligentMultiFeedState)
KZSCAN_NOTHING(CheckPushButton)
KZSCAN_NOTHING(ResetPushButton)
KZSCAN_NOTHING(SearchPushButton)
KZSCAN_NOTHING(SetLEDNumber)
KZSCAN_NOTHING(ReadLEDNumber)
KZSCAN_NOTHING(DestroyDeviceList)
KZSCAN_NOTHING(SelectDevice)
KZSCAN_NOTHING(GetOperatingDeviceName)
