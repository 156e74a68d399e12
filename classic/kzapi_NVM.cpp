// The scanner's non-volatile memory records: the scanner's own, the
// imprinter's and the OEM record; read, write, test, factory
// initialisation, the serial-number check, edge offsets and single values.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <vector>

#include "CScanner.h"
#include "DeviceCall.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

// Offsets of the big-endian numbers of the NVM record.
const uint8_t kDwords[] = {0, 4, 8, 12, 73, 77, 81};
// Offsets of the 16-bit numbers. Both tables serve reading and writing, so a number added to
// NVMDATA needs its offset here or it is stored in the wrong byte order.
const uint8_t kWords[] = {16, 18, 20, 22, 24, 26, 28, 30, 32, 34, 36, 38, 40, 42, 70, 122};

}  // namespace

// Converts in place through memcpy, because some numbers lie at odd offsets such as 73. On a
// little-endian host a second pass restores the device order, which SendRecord relies on.
void NvmToHost(NVMDATA *nvm) {
  uint8_t *b = reinterpret_cast<uint8_t *>(nvm);
  for (uint8_t o : kDwords) {
    uint32_t v = GetBE32(b + o);
    memcpy(b + o, &v, sizeof v);
  }
  for (uint8_t o : kWords) {
    uint16_t v = GetBE16(b + o);
    memcpy(b + o, &v, sizeof v);
  }
}

// Takes no lock and opens no device; callers run it inside WithDevice. A null pIo or nvm gives
// false without a command.
bool ReadNVMDataInternal(NVMDATA *nvm) {
  DbgPrintf(1, "=> ReadNVMDataInternal");
  bool ok = pIo && nvm && pIo->Read(reinterpret_cast<uint8_t *>(nvm), sizeof *nvm, DT_NVM, 0);
  if (ok) {
    // Must come before the log lines and SetNvmData, which both work on host-order numbers.
    NvmToHost(nvm);
    const NVMDATA &n = *nvm;
    DbgPrintf(2, "NVMData.PadScanCount = %i", int(n.PadScanCount));
    DbgPrintf(2, "NVMData.ADFSingleModeScanCount = %i", int(n.ADFSingleModeScanCount));
    DbgPrintf(2, "NVMData.ADFDuplexModeScanCount = %i", int(n.ADFDuplexModeScanCount));
    DbgPrintf(2, "NVMData.FlatbedScanCount = %i", int(n.FlatbedScanCount));
    DbgPrintf(2, "NVMData.LeadingEdgeFletbed = %i", n.LeadingEdgeFletbed);
    DbgPrintf(2, "NVMData.SideEdgeFletbed = %i", n.SideEdgeFletbed);
    DbgPrintf(2, "NVMData.LeadingEgdeADFFrontPage = %i", n.LeadingEgdeADFFrontPage);
    DbgPrintf(2, "NVMData.SideEdgeADFFrontPage = %i", n.SideEdgeADFFrontPage);
    DbgPrintf(2, "NVMData.LeadingEdgeADFRearPage = %i", n.LeadingEdgeADFRearPage);
    DbgPrintf(2, "NVMData.SideEdgeADFRearPage = %i", n.SideEdgeADFRearPage);
    // Text fields have a fixed size and need not end in a zero, so the precision limits what is
    // printed.
    DbgPrintf(2, "NVMData.SN = %.*s", int(sizeof n.SN), n.SN);
    DbgPrintf(2, "NVMData.PowerSavingTime = %i", n.PowerSavingTime);
    DbgPrintf(2, "NVMData.IdentifyInfo = %.*s", int(sizeof n.IdentifyInfo), n.IdentifyInfo);
    DbgPrintf(2, "NVMData.FormalName = %.*s", int(sizeof n.FormalName), n.FormalName);
    DbgPrintf(2, "NVMData.PowerOffTime = %i", n.PowerOffTime);
    if (pScanner) pScanner->SetNvmData(nvm);
  }
  DbgPrintf(1, "<= ReadNVMDataInternal ret=%d", ok ? 1 : 0);
  return ok;
}

}  // namespace classic

namespace classic {

namespace {

constexpr uint8_t DT_NVM_WRITE = 0x85;
constexpr uint8_t DT_ENDORSER_NVM_WRITE = 0xD1;
// Selects the OEM record in both the read and the write command.
constexpr uint16_t kOemQualifier = 0xF0;
constexpr uint32_t kNvmSize = sizeof(NVMDATA);
// With the 8-byte header in front, a write to the imprinter is at most 64 bytes.
constexpr uint32_t kEndorserWriteMax = 56;
// Just long enough for the last byte that InitializeNVM uses, at offset 54.
constexpr uint32_t kFactorySize = 55;

// Offsets of the date words written by the test (month, day, year twice).
constexpr unsigned kBornMonth = 28;
// The edge words kept by the factory initialisation.
constexpr unsigned kEdgeWords = 16, kEdgeBytes = 12;

// Without a scanner object every feature counts as absent, so callers need no check of their own.
bool Feature(uint32_t n) { return pScanner && pScanner->GetFeature(n); }

// Feature 8 wins over feature 19: with both the qualifier is 2, with 19 alone 0, with neither 20.
uint16_t UsualQualifier() { return Feature(8) ? 2 : (Feature(19) ? 0 : 20); }

bool Refuse(uint32_t s, uint32_t l) {
  SetStatusWords(s, l);
  return false;
}


// The scanner's record as the scanner holds it (no imprinter values).
bool ReadScannerRecord(NVMDATA *nvm) {
  // Cleared first, so a failed read leaves zeros instead of stack content.
  memset(nvm, 0, sizeof *nvm);
  return WithDevice([nvm] { return ReadNVMDataInternal(nvm); });
}

// Expects a host-order record, so it has to be called before the record is converted for sending.
void LogRecord(const char *prefix, const NVMDATA &n, bool speed) {
  DbgPrintf(2, "%sPadScanCount = %i", prefix, int(n.PadScanCount));
  DbgPrintf(2, "%sADFSingleModeScanCount = %i", prefix, int(n.ADFSingleModeScanCount));
  DbgPrintf(2, "%sADFDuplexModeScanCount = %i", prefix, int(n.ADFDuplexModeScanCount));
  DbgPrintf(2, "%sFlatbedScanCount = %i", prefix, int(n.FlatbedScanCount));
  DbgPrintf(2, "%sLeadingEdgeFletbed = %i", prefix, n.LeadingEdgeFletbed);
  DbgPrintf(2, "%sSideEdgeFletbed = %i", prefix, n.SideEdgeFletbed);
  DbgPrintf(2, "%sLeadingEgdeADFFrontPage = %i", prefix, n.LeadingEgdeADFFrontPage);
  DbgPrintf(2, "%sSideEdgeADFFrontPage = %i", prefix, n.SideEdgeADFFrontPage);
  DbgPrintf(2, "%sLeadingEdgeADFRearPage = %i", prefix, n.LeadingEdgeADFRearPage);
  DbgPrintf(2, "%sSideEdgeADFRearPage = %i", prefix, n.SideEdgeADFRearPage);
  if (speed) DbgPrintf(2, "%sScanSpeed = %i", prefix, n.ScanSpeed);
  DbgPrintf(2, "%sSN = %.*s", prefix, int(sizeof n.SN), n.SN);
  DbgPrintf(2, "%sPowerSavingTime = %i", prefix, n.PowerSavingTime);
  DbgPrintf(2, "%sIdentifyInfo = %.*s", prefix, int(sizeof n.IdentifyInfo), n.IdentifyInfo);
  DbgPrintf(2, "%sFormalName = %.*s", prefix, int(sizeof n.FormalName), n.FormalName);
  DbgPrintf(2, "%sPowerOffTime = %i", prefix, n.PowerOffTime);
}

// Sends a host record in device order (no lock).
bool SendRecord(const NVMDATA &nvm, uint16_t qualifier) {
  // A copy is converted, so the caller's record stays in host order and can be sent or compared
  // again, as TestNVM does.
  NVMDATA copy = nvm;
  NvmToHost(&copy);  // the swap is its own inverse
  return pIo->Send(reinterpret_cast<uint8_t *>(&copy), kNvmSize, DT_NVM_WRITE, qualifier);
}

uint32_t OemSize() {
  // Zero means that the device has no OEM record, and callers treat that as success with nothing
  // to do. Feature 65 wins over 64 when both are present.
  if (!Feature(56)) return 0;
  if (Feature(65)) return 176;
  if (Feature(64)) return 160;
  return 0;
}

// The big-endian numbers of the OEM record of a size.
void OemSwap(uint8_t *r, uint32_t size) {
  // The first two tables apply to both sizes, the Long tables to 176 bytes only. Offsets 58 and 60
  // lie inside the short record too, but are converted only in the long one. The last number ends
  // at byte 171, inside the long record.
  static const uint8_t k32[] = {0, 4, 8, 40, 44, 48, 64, 68, 72};
  static const uint8_t k16[] = {52, 54, 56, 80, 82, 84};
  static const uint8_t k32Long[] = {60, 168};
  static const uint8_t k16Long[] = {58, 96, 98, 100, 102, 128, 160, 162, 164, 166};
  auto s32 = [r](unsigned o) {
    uint32_t v = GetBE32(r + o);
    memcpy(r + o, &v, 4);
  };
  auto s16 = [r](unsigned o) {
    uint16_t v = GetBE16(r + o);
    memcpy(r + o, &v, 2);
  };
  for (uint8_t o : k32) s32(o);
  for (uint8_t o : k16) s16(o);
  if (size == 176) {
    for (uint8_t o : k32Long) s32(o);
    for (uint8_t o : k16Long) s16(o);
  }
}

bool WriteEndorserPiece(uint32_t offset, uint32_t length, const void *data, uint16_t qualifier) {
  // This limit protects the fixed phase buffer below and keeps the length byte of the command
  // within range.
  if (length > kEndorserWriteMax || (length && !data)) return Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  uint8_t block[kCommandBlockSize] = {CMD_SEND, 0, DT_ENDORSER_NVM_WRITE, 0, uint8_t(qualifier >> 8),
                                      uint8_t(qualifier), 0, 0, uint8_t(length + 8), 0};
  // The data phase is offset, length, then the bytes. Writing 4 bytes at offset 10 sends 00 00 00
  // 0A, 00 00 00 04 and the data, 12 bytes in total.
  uint8_t phase[8 + kEndorserWriteMax] = {};
  PutBE32(phase, offset);
  PutBE32(phase + 4, length);
  if (length) memcpy(phase + 8, data, length);
  return pIo->EndoserDoIo(block, phase, 0, length + 8);
}

void Today(uint16_t *month, uint16_t *day, uint16_t *year) {
  time_t now = time(nullptr);
  struct tm lt;
  // The C library counts months from 0 and years from 1900, so both are adjusted below.
  localtime_r(&now, &lt);
  *month = uint16_t(lt.tm_mon + 1);
  *day = uint16_t(lt.tm_mday);
  *year = uint16_t(lt.tm_year + 1900);
}

}  // namespace

extern "C" {

KZ_EXPORT int ReadNVMData(NVMDATA *nvm) {
  StateLock lock;
  DbgPrintf(1, "=> ReadNVMData");
  bool ok = nvm != nullptr;
  if (!ok) {
    Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    memset(nvm, 0, sizeof *nvm);
    ok = WithDevice([nvm] {
      if (!ReadNVMDataInternal(nvm)) return false;
      // The imprinter keeps its own power-off time; it is fetched only when an imprinter is
      // present and its inquiry bit is set.
      if (bEndorserStatus == 1 && (EndorserInquiryData[42] & 0x10)) {
        uint8_t read[kCommandBlockSize] = {CMD_READ, 0, DT_NVM, 0, 0, 0, 0, 0, 128, 0};
        uint8_t record[128] = {};
        // A failed imprinter read fails the whole call, although the scanner's part of the record
        // is already filled in.
        if (!pIo->EndoserDoIo(read, record, sizeof record, 0)) return false;
        // This replaces the scanner's value in the caller's record. Code that changes a record and
        // writes it back reads through ReadScannerRecord instead, so the imprinter's value does
        // not end up in the scanner's memory.
        nvm->PowerOffTime = GetBE16(record + 22);
      }
      return true;
    });
  }
  DbgPrintf(1, "<= ReadNVMData ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int WriteNVMDataWithQualifier(NVMDATA *nvm, unsigned short qualifier) {
  StateLock lock;
  DbgPrintf(1, "=> WriteNVMDataWithQualifier");
  bool ok = nvm != nullptr;
  if (!ok) {
    Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    LogRecord("NewNVMData.", *nvm, false);
    // The qualifier is passed on unchanged; choosing one that fits the features is up to the
    // caller.
    ok = WithDevice([nvm, qualifier] { return SendRecord(*nvm, qualifier); });
  }
  DbgPrintf(1, "<= WriteNVMDataInternal ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

// Unlike UsualQualifier, this gives 0, not 20, when feature 8 is absent.
KZ_EXPORT int WriteNVMData(NVMDATA *nvm) { return WriteNVMDataWithQualifier(nvm, Feature(8) ? 2 : 0); }

KZ_EXPORT int WriteRQNVMData(uint8_t *record) {
  StateLock lock;
  DbgPrintf(1, "=> WriteRQNVMData");
  const uint32_t size = OemSize();
  bool ok = true;
  // A null record is an error only when there is an OEM record to write; without one the call
  // returns 1 and sends nothing.
  if (size && !record) {
    ok = Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (size) {
    ok = WithDevice([record, size] {
      // Large enough for the longer of the two sizes. The copy keeps the caller's record in host
      // order.
      uint8_t copy[176];
      memcpy(copy, record, size);
      OemSwap(copy, size);
      return pIo->Send(copy, size, DT_NVM_WRITE, kOemQualifier);
    });
  }
  DbgPrintf(1, "<= WriteRQNVMData ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int ReadRQNVMData(uint8_t *record) {
  StateLock lock;
  DbgPrintf(1, "=> ReadRQNVMData");
  const uint32_t size = OemSize();
  bool ok = true;
  if (size && !record) {
    ok = Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (size) {
    ok = WithDevice([record, size] {
      // The caller's buffer must hold the size given by OemSize, 160 or 176 bytes. After a failed
      // read its content is left unconverted.
      if (!pIo->Read(record, size, DT_NVM, kOemQualifier, 0)) return false;
      OemSwap(record, size);
      return true;
    });
  }
  DbgPrintf(1, "<= ReadRQNVMData ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int TestNVM() {
  StateLock lock;
  DbgPrintf(1, "=> TestNVM");
  // Chosen once, so that the trial record and the restored one go out with the same qualifier.
  const uint16_t q = UsualQualifier();
  NVMDATA first;
  bool ok = ReadScannerRecord(&first);
  if (ok) {
    bool same = false;
    ok = WithDevice([&] {
      NVMDATA test = first, back;
      uint16_t dates[6] = {1, 2, 3, 4, 5, 6};
      // Six distinct words fill bytes 28 to 39, so a swapped or shifted word shows up in the
      // comparison.
      memcpy(reinterpret_cast<uint8_t *>(&test) + kBornMonth, dates, sizeof dates);
      bool written = SendRecord(test, q) && ReadNVMDataInternal(&back);
      // The comparison runs only after a successful read; otherwise back holds nothing to compare.
      // Both sides are in host order.
      same = written && memcmp(reinterpret_cast<uint8_t *>(&back) + kBornMonth, dates, sizeof dates) == 0;
      // The first record goes back whatever the test gave.
      const bool restored = SendRecord(first, q);
      // A failed restore fails the test even when the values matched, because the device may then
      // still hold the trial dates.
      return written && restored;
    });
    // Applies when the transfers worked but the values read back differ, a case for which no
    // transfer has set a status.
    if (ok && !same) ok = Refuse(KZ_S_UNKNOWN, KZ_L_UNKNOWN);
  }
  DbgPrintf(1, "<= TestNVM ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int InitializeNVM(const uint8_t *factory) {
  StateLock lock;
  DbgPrintf(1, "=> InitializeNVM");
  uint8_t f[kFactorySize] = {};
  if (factory) {
    // The record starts with its own size in host order. The copy is cut to 55 bytes, and a
    // shorter record leaves zeros: with a size of 40, the bytes at 47 and 54 read as 0.
    uint32_t size;
    memcpy(&size, factory, 4);
    memcpy(f, factory, size < kFactorySize ? size : kFactorySize);
  }
  const uint16_t q = UsualQualifier();
  NVMDATA current;
  // The current record is needed for its edge words. If it can't be read, nothing is written,
  // since the later steps depend on ok.
  bool ok = factory ? ReadScannerRecord(&current) : Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  uint16_t month = 0, day = 0, year = 0;
  if (ok) {
    NVMDATA n;
    memset(&n, 0, sizeof n);
    // The six edge words at bytes 16 to 27 carry over. Everything else starts from zero, scan
    // counters included.
    memcpy(reinterpret_cast<uint8_t *>(&n) + kEdgeWords, reinterpret_cast<uint8_t *>(&current) + kEdgeWords,
           kEdgeBytes);
    // The date is kept outside this block because the imprinter and OEM records below carry the
    // same one.
    Today(&month, &day, &year);
    n.BornMonth = month, n.BornDay = day, n.BornYear = year;
    memcpy(n.SN, f + 4, sizeof n.SN);
    n.CCDType = f[47];
    n.FunctionCode = f[54];
    if (Feature(63)) {
      n.PowerSavingTime = 14;
      n.PowerOffTime = 120;
    } else {
      n.PowerSavingTime = 15;
      n.PowerOffTime = (InquiryData[149] & 0x04) ? 240 : 0;
    }
    // Takes a host-order record and converts a copy of it. The lock is taken again inside this
    // call.
    ok = WriteNVMDataWithQualifier(&n, q);
  }
  // The imprinter is written only after the scanner's record succeeded, and the OEM record only
  // after both.
  if (ok && bEndorserStatus == 1) {
    ok = WithDevice([&] {
      uint8_t capacity[4], m[2], d[2], y[2], off[2];
      PutBE32(capacity, 72000000);
      PutBE16(m, month), PutBE16(d, day), PutBE16(y, year);
      // The same inquiry bit decides in ReadNVMData whether this value is read back.
      PutBE16(off, (EndorserInquiryData[42] & 0x10) ? 240 : 0);
      const uint8_t zero[4] = {};
      // The chain stops at the first failed write, and earlier ones stay written. The offsets are
      // those that ReadEndorserNVMData converts: counters at 10 and 14, capacity at 18, first date
      // from 42, serial number at 80, born date from 104, power-off time at 22. Counters, capacity
      // and power-off time use qualifier 18, the rest 20.
      return WriteEndorserPiece(10, 4, zero, 18) && WriteEndorserPiece(14, 4, zero, 18) &&
             WriteEndorserPiece(18, 4, capacity, 18) && WriteEndorserPiece(42, 2, zero, 20) &&
             WriteEndorserPiece(44, 2, zero, 20) && WriteEndorserPiece(46, 2, zero, 20) &&
             WriteEndorserPiece(80, 24, f + 4, 20) && WriteEndorserPiece(104, 2, m, 20) &&
             WriteEndorserPiece(106, 2, d, 20) && WriteEndorserPiece(108, 2, y, 20) &&
             WriteEndorserPiece(22, 2, off, 18);
    });
  }
  const uint32_t oemSize = OemSize();
  if (ok && oemSize) {
    uint8_t r[176] = {};
    // Month, day and year take one byte each, so the year keeps two digits: 2031 is stored as 31.
    r[12] = uint8_t(month), r[13] = uint8_t(day), r[14] = uint8_t(year % 100);
    memcpy(r + 25, f + 4, 14);
    const KzDrvDeviceInformation &dev = pIo->DeviceRecord();
    // The USB identifiers are valid only for a USB device; for another interface these words stay
    // zero.
    if (dev.dwInterfaceKind == KIND_USB) {
      // The third word is the sum of the two identifiers cut to 16 bits: 0x1234 and 0xF000 give
      // 0x0234.
      const uint16_t ids[3] = {dev.Id.usb.wVendorId, dev.Id.usb.wProductId,
                               uint16_t(dev.Id.usb.wVendorId + dev.Id.usb.wProductId)};
      memcpy(r + 96, ids, sizeof ids);
    }
    static const char kVendor[] = "Rellquist";
    const uint16_t vendorLength = uint16_t(strlen(kVendor));
    // Texts are stored as a length word followed by the characters, without a terminating zero
    // being counted.
    memcpy(r + 102, &vendorLength, 2);
    memcpy(r + 104, kVendor, vendorLength);
    char product[17] = {};
    memcpy(product, InquiryData + 16, 16);
    // The 16-byte inquiry field may be padded with blanks. Trimming from the end makes strlen
    // count just the name, and the 17th byte guarantees a terminator.
    for (int i = 15; i >= 0 && (product[i] == ' ' || product[i] == 0); --i) product[i] = 0;
    const uint16_t productLength = uint16_t(strlen(product));
    memcpy(r + 128, &productLength, 2);
    memcpy(r + 130, product, 16);
    uint8_t sum = 0;
    // The sum modulo 256 covers byte 1 up to the one before the last, and the last byte stores it,
    // so it must be computed after the other fields are set. The later byte swap does not change
    // it: bytes move only within their number, and the number at offset 0, whose first byte is
    // left out, is zero here.
    for (uint32_t i = 1; i < oemSize - 1; ++i) sum = uint8_t(sum + r[i]);
    r[oemSize - 1] = sum;
    ok = WriteRQNVMData(r);
  }
  DbgPrintf(1, "<= InitializeNVM ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int CheckNVMData(const uint8_t *record) {
  StateLock lock;
  DbgPrintf(1, "=> CheckNVMData");
  NVMDATA n;
  bool ok = record ? ReadNVMData(&n) != 0 : Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  // The expected serial number starts at offset 4, as in the record given to InitializeNVM. The
  // comparison ends at a zero byte or at the size of SN.
  if (ok && strncmp(reinterpret_cast<const char *>(record) + 4, n.SN, sizeof n.SN) != 0)
    ok = Refuse(KZ_S_UNKNOWN, KZ_L_UNKNOWN);
  DbgPrintf(1, "<= CheckNVMData ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int SendEdgeData(const uint16_t *edge, unsigned char method) {
  StateLock lock;
  DbgPrintf(1, "=> SendEdgeData");
  DbgPrintf(1, "SendEdgeData : ScanMethod = %i", method);
  bool ok = false;
  if (!edge) {
    Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else if (method == 0 || method == 1 || method == 5) {
    // The names give the order of the caller's six words. All six are logged whatever the method,
    // so the array must be complete even though two values are used.
    static const char *const kNames[6] = {"ADFFlatbedLeading", "ADFFlatbedSide", "ADFLeading",
                                          "ADFReverseLeading", "ADFSide",        "ADFReverseSide"};
    for (unsigned i = 0; i < 6; ++i) DbgPrintf(1, "SendEdgeData : EdgeData.%s = %i", kNames[i], edge[i]);
    NVMDATA n;
    // Read, change and write back, so the other edge values and the counters survive. A method
    // other than 0, 1 or 5 does not get here and returns 0.
    ok = ReadScannerRecord(&n);
    if (ok) {
      if (method == 0) {
        n.LeadingEdgeFletbed = edge[0];
        n.SideEdgeFletbed = edge[1];
      } else if (method == 1) {
        // The front values are at 2 and 4 and the rear ones at 3 and 5, because the array lists
        // both leading edges before both side edges.
        n.LeadingEgdeADFFrontPage = edge[2];
        n.SideEdgeADFFrontPage = edge[4];
      } else {
        n.LeadingEdgeADFRearPage = edge[3];
        n.SideEdgeADFRearPage = edge[5];
      }
      // With feature 18 a unit test has to succeed after the write; without it the write alone
      // decides.
      ok = WithDevice([&] { return SendRecord(n, UsualQualifier()) && (!Feature(18) || pIo->TestUnit(1)); });
    }
  }
  DbgPrintf(1, "<= SendEdgeData ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int SetNVRAMValue(const uint8_t *buffer, unsigned length, unsigned short tag) {
  StateLock lock;
  DbgPrintf(1, "=> SetNVRAMValue ");
  DbgPrintf(1, " pBuffer=0x%x BufferSize=%d wTag=%04X", unsigned(reinterpret_cast<uintptr_t>(buffer)), int(length),
            tag);
  struct Tag {
    uint16_t tag;
    int offset;          // NVMDATA offset; -1 the whole record, -2 the imprinter
    // Used for scanner records only when features 8 and 19 are both absent; imprinter writes take
    // it as it is.
    uint16_t qualifier;
    uint32_t imprinterOffset, imprinterLength;  // imprinter tags; length 0: any
  };
  static const Tag kTags[] = {
      {0, -1, 20, 0, 0},  {1, 102, 19, 0, 0}, {2, 86, 19, 0, 0},  {3, -1, 17, 0, 0},  {4, -1, 18, 0, 0},
      {5, -1, 19, 0, 0},  {6, -1, 20, 0, 0},  {7, 34, 18, 0, 0},  {8, 0, 18, 0, 0},   {9, 73, 18, 0, 0},
      {10, 70, 18, 0, 0}, {11, -2, 18, 10, 4}, {12, -2, 20, 80, 24}, {13, -2, 20, 48, 6}, {14, 119, 19, 0, 0},
      {15, 120, 19, 0, 0}, {16, 122, 18, 22, 2}, {17, -2, 18, 22, 2},
  };
  const Tag *t = nullptr;
  for (const Tag &row : kTags)
    if (row.tag == tag) t = &row;
  bool ok = true;
  // The same choice as in UsualQualifier, but with the qualifier of the row as the last resort
  // instead of 20.
  const uint16_t qualifier = t ? (Feature(8) ? 2 : (Feature(19) ? 0 : t->qualifier)) : 0;
  bool imprinter = t && t->offset == -2;
  // Tag 16 has two targets: 2 bytes at imprinter offset 22 when an imprinter with this inquiry bit
  // is present, otherwise scanner offset 122.
  if (t && t->tag == 16 && bEndorserStatus == 1 && (EndorserInquiryData[42] & 0x20)) imprinter = true;
  if (!t) {
    // Tags without a target succeed without a device command.
  } else if (imprinter) {
    // Imprinter tags are sent only at their exact length; with another length the call returns 1
    // without a device command.
    if (length == t->imprinterLength) {
      if (!buffer) {
        ok = Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
      } else {
        // Numbers go to the imprinter big-endian.
        uint8_t data[24];
        // The length equals the one in the row here, and the longest, for tag 12, is 24.
        memcpy(data, buffer, length);
        // Tag 11 is one 32-bit number. Tag 12 is text and keeps its byte order. The others are
        // 16-bit words, so the 6 bytes of tag 13 are swapped as three pairs.
        if (length == 4) {
          uint32_t v;
          memcpy(&v, buffer, 4);
          PutBE32(data, v);
        } else if (t->tag != 12) {
          for (uint32_t k = 0; k + 1 < length; k += 2) {
            uint16_t v;
            memcpy(&v, buffer + k, 2);
            PutBE16(data + k, v);
          }
        }
        ok = WithDevice([&] { return WriteEndorserPiece(t->imprinterOffset, length, data, t->qualifier); });
      }
    }
  } else if (t->offset == -1) {
    // Tag 0 needs no buffer because it writes a record of zeros, but its length is checked like
    // the others.
    if (length > kNvmSize || (t->tag != 0 && !buffer)) {
      ok = Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
    } else {
      NVMDATA n;
      memset(&n, 0, sizeof n);
      // The record is not read from the scanner first, so a buffer shorter than the record leaves
      // the remaining bytes zero on the device.
      if (t->tag != 0) memcpy(&n, buffer, length);
      ok = WithDevice([&] { return SendRecord(n, qualifier); });
    }
  } else if (uint64_t(t->offset) + length > kNvmSize || (length && !buffer)) {
    // The end is computed in 64 bits so that a huge length can't wrap. In 32 bits, offset 102 plus
    // 4294967295 would give 101 and pass the check.
    ok = Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    NVMDATA n;
    // The record is read first so that bytes outside the tagged field are written back unchanged.
    ok = ReadScannerRecord(&n);
    if (ok) {
      // The value is copied in host order, since SendRecord converts the whole record afterwards.
      if (length) memcpy(reinterpret_cast<uint8_t *>(&n) + t->offset, buffer, length);
      ok = WithDevice([&] { return SendRecord(n, qualifier); });
    }
  }
  DbgPrintf(1, "<= SetNVRAMValue ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int WriteEndorserNVRAMInternal(unsigned offset, unsigned length, const uint8_t *data,
                                         unsigned short qualifier) {
  StateLock lock;
  // The length is checked before WithDevice, so an oversized request needs no device. The data
  // goes out as given, so numbers in it must already be big-endian.
  const bool ok = length > kEndorserWriteMax ? Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER)
                                             : WithDevice([&] { return WriteEndorserPiece(offset, length, data, qualifier); });
  return ok ? 1 : 0;
}

KZ_EXPORT int ReadEndorserNVMData(uint8_t *record) {
  StateLock lock;
  DbgPrintf(1, "=> ReadEndorserNVMData");
  bool ok = record != nullptr;
  if (!ok) {
    Refuse(KZ_S_PARAMETER, KZ_L_PARAMETER);
  } else {
    // The caller must provide 128 bytes, the length requested in the command below.
    memset(record, 0, 128);
    ok = WithDevice([record] {
      uint8_t read[kCommandBlockSize] = {CMD_READ, 0, DT_NVM, 0, 0, 0, 0, 0, 128, 0};
      if (!pIo->EndoserDoIo(read, record, 128, 0)) return false;
      // Converts the number in the record and also returns it. The log lines below therefore do
      // the conversion: removing one would leave its field in device order.
      auto s32 = [record](unsigned o) {
        uint32_t v = GetBE32(record + o);
        memcpy(record + o, &v, 4);
        return v;
      };
      auto s16 = [record](unsigned o) {
        uint16_t v = GetBE16(record + o);
        memcpy(record + o, &v, 2);
        return v;
      };
      DbgPrintf(1, " Roller Count = %d", int(s32(10)));
      DbgPrintf(1, " Inkjet Count = %d", int(s32(14)));
      DbgPrintf(1, " Ink Cartidge capacity = %d", int(s32(18)));
      DbgPrintf(1, " Power Off Time (minute) = %d", s16(22));
      DbgPrintf(1, " 1st month = %d", s16(42));
      DbgPrintf(1, " 1st day = %d", s16(44));
      DbgPrintf(1, " 1st year = %d", s16(46));
      // These three words are converted without being logged; they are the ones that tag 13 of
      // SetNVRAMValue writes.
      for (unsigned o = 48; o < 54; o += 2) s16(o);
      DbgPrintf(1, " SN = %.24s", reinterpret_cast<const char *>(record + 80));
      DbgPrintf(1, " Born month = %d", s16(104));
      DbgPrintf(1, " Born day = %d", s16(106));
      DbgPrintf(1, " Born year = %d", s16(108));
      return true;
    });
  }
  DbgPrintf(1, "<= ReadEndorserNVMData ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

}  // extern "C"

}  // namespace classic
