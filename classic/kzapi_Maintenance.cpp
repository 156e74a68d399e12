// Service and maintenance calls: buttons, raw sensor data and shading,
// flash RAM, infrared base values, LED number, ultrasonic raw data, scan
// profiles, network values, and the entry points kept for compatibility
// that do nothing. Caller lengths bound every copy; a device answer is
// used only within the bytes it fills.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "CScanner.h"
#include "DeviceCall.h"
#include "ClassicImageProcess.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

// Raw-data state.
uint8_t blUsePRNU;
// Host-side record kept from the last SendRawDataControl call. Bytes 0 to 7 go into the device
// control block, bytes 8 to 11 hold a signed shading offset, byte 16 becomes control byte 8 and
// byte 17 the mode. ShadingCalibration and ReadFlashRAMInfo read it later, so it has to be set
// before them.
uint8_t SavedRawDataControl[32];
// Last control block given to the device, in host byte order. ReadRawData looks at bytes 8 and 10
// to decide whether and how to unpack.
uint8_t struControlRawData[16];
// Last format answer. Its first five 16-bit words are in host order once SendControl has
// succeeded; word 0 is the pixel count that ReadRawData uses.
uint8_t struRawDataFormat[32];
// A separate copy of the format answer, filled by ShadingCalibration when blUsePRNU is set, so
// that ReadFlashRAMInfo still finds its pixel count after later control calls.
uint8_t PrnuRawDataFormat[32];

namespace {

enum : uint8_t {
  DT_FLASH_INFORMATION = 0x6A,
  DT_FLASH_DATA = 0x6B,
  DT_CALIBRATION_FORMAT = 0x70,
  DT_FLASH_WRITE = 0x86,
  DT_SHADING_OFFSET = 0x88,
  DT_RAW_CONTROL = 0x93,
  DT_RAW_FORMAT = 0x99,
  DT_RAW_IMAGE = 0x9A,
  DT_ULTRASONIC_RAW = 0x9C,
  DT_LED = 0xA1,
  DT_IR_ERASE = 0xA3,
  DT_LED_SET = 0xA4,
  DT_PROFILE = 0xA6,
  DT_NETWORK = 0xA7,
};
// Flash transfers are cut into pieces of this size: 70000 bytes go as 32768, 32768 and 4464.
constexpr uint32_t kFlashPiece = 32768;
constexpr uint32_t kPrnuFlashSize = 11189196;
// The largest length that fits in three bytes, 16777215. Longer requests are refused before a
// command is built.
constexpr uint64_t kMaxReadLength = (uint64_t(1) << 24) - 1;

// Returns false so that one expression, c.End(Refuse()), sets the status, logs the exit and yields
// 0.
bool Refuse() {
  SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
  return false;
}


// Logs the entry on construction. There is no destructor, so a return path has to go through End,
// or its exit line is missing from the log.
struct Call {
  const char *name;
  explicit Call(const char *n) : name(n) { DbgPrintf(1, "=> %s", name); }
  int End(bool ok) const {
    DbgPrintf(1, "<= %s ret=%d", name, ok ? 1 : 0);
    return ok ? 1 : 0;
  }
};

// Goes through memcpy because the numbers can sit at odd addresses, such as offset 39 of a 51-byte
// element. On a little-endian host a second call restores the bytes, so the same function serves
// reading and writing.
void Swap32(uint8_t *p) {
  uint32_t v = GetBE32(p);
  memcpy(p, &v, 4);
}
void Swap16(uint8_t *p) {
  uint16_t v = GetBE16(p);
  memcpy(p, &v, 2);
}

// The numbers of a network value by kind, in place, whole elements only.
void ConvertNetworkValue(uint16_t kind, uint8_t *b, uint32_t length) {
  // Elements of 51 bytes with three 32-bit numbers at their end. A length of 120 converts two
  // elements and leaves the last 18 bytes as they are.
  if (kind == 14) {
    for (uint32_t at = 0; at + 51 <= length; at += 51)
      for (unsigned o : {39u, 43u, 47u}) Swap32(b + at + o);
  } else if (kind == 15) {
    // At most four 32-bit numbers, and no partial one: a length of 10 converts offsets 0 and 4.
    for (uint32_t at = 0; at + 4 <= length && at < 16; at += 4) Swap32(b + at);
  } else if ((kind >= 6 && kind <= 8) || (kind >= 10 && kind <= 13)) {
    if (length >= 4) Swap32(b);
  }
}

// The device control block of the saved raw-data control record.
void ControlBlock(uint8_t shading, uint8_t out[16]) {
  memset(out, 0, 16);
  memcpy(out, SavedRawDataControl, 8);
  out[8] = SavedRawDataControl[16];
  out[9] = shading;
  // ReadRawData multiplies the pixel count by this byte, so 1 leaves the count unchanged.
  out[10] = 1;
  const uint8_t mode = SavedRawDataControl[17];
  // Modes other than 0, 1 and 5 are sent as 1; a saved mode of 3 goes out as 1.
  out[11] = (mode == 0 || mode == 1 || mode == 5) ? mode : 1;
}

// Takes no lock and does not check pIo, so it has to run inside WithDevice with the lock held. The
// caller's format is written only after both transfers succeed.
bool SendControl(const uint8_t block[16], uint8_t *format) {
  // The host-order copy is stored before the send, so it describes the requested block even when
  // the transfer fails.
  memcpy(struControlRawData, block, 16);
  uint8_t wire[16];
  memcpy(wire, block, 16);
  uint16_t number;
  memcpy(&number, block, 2);
  // Just the first word changes byte order on the wire; the other 14 bytes are sent as given.
  PutBE16(wire, number);
  if (!pIo->Send(wire, sizeof wire, DT_RAW_CONTROL, 0)) return false;
  if (!pIo->Read(struRawDataFormat, sizeof struRawDataFormat, DT_RAW_FORMAT, 0)) return false;
  for (unsigned o = 0; o <= 8; o += 2) Swap16(struRawDataFormat + o);
  if (format) memcpy(format, struRawDataFormat, sizeof struRawDataFormat);
  return true;
}

}  // namespace

extern "C" {

KZ_EXPORT int InitialButton(uint8_t *record) {
  StateLock lock;
  Call c("InitialButton");
  if (!record) return c.End(Refuse());
  // The caller must provide 24 bytes. They are cleared first, so a failed inquiry leaves zeros.
  memset(record, 0, 24);
  const bool ok = WithDevice([] { return pIo->Inquiry(InquiryData, kInquiryShortSize); });
  // Without this inquiry bit the call still returns 1, and the zero record tells the caller that
  // there is nothing to report.
  if (ok && (InquiryData[50] & 0x40)) {
    const uint32_t kind = 3;
    const uint16_t buttons = InquiryData[92];
    memcpy(record, &kind, 4);
    memcpy(record + 4, &buttons, 2);
  }
  return c.End(ok);
}

KZ_EXPORT int ReadPushButton(uint8_t *status) {
  StateLock lock;
  Call c("ReadPushButton");
  if (!status) return c.End(Refuse());
  memset(status, 0, 16);
  // During a running job the device is left alone: the caller gets a zero status and success.
  if (blAPJobWorking) return c.End(true);
  // This call uses pIo directly instead of through WithDevice, so it has to check the pointer
  // itself.
  if (!pIo) return c.End(Refuse());
  uint8_t report[8] = {};
  const bool ok = pIo->GetButtonStatus(report);
  // The device reports 8 bytes; the upper 8 of the caller's 16 stay zero.
  if (ok) memcpy(status, report, 8);
  return c.End(ok);
}

KZ_EXPORT int SendRawDataControl(const uint8_t *record) {
  StateLock lock;
  DbgPrintf(1, "=> SendRawDataControl");
  // A null record keeps the one saved before, but the flag below is still refreshed.
  if (record) memcpy(SavedRawDataControl, record, sizeof SavedRawDataControl);
  // This flag picks the branch in ShadingCalibration, ReadFlashRAMInfo and ReadFlashRAMData. It is
  // set nowhere else here, so those calls follow the value found at the last SendRawDataControl.
  blUsePRNU = pScanner && pScanner->GetFeature(37);
  DbgPrintf(1, "<= SendRawDataControl");
  return 1;
}

KZ_EXPORT int SendControlRawData(const uint8_t *block, uint8_t *format) {
  StateLock lock;
  Call c("SendControlRawData");
  if (!block) return c.End(Refuse());
  return c.End(WithDevice([block, format] { return SendControl(block, format); }));
}

KZ_EXPORT int ShadingCalibration(uint8_t shading) {
  StateLock lock;
  Call c("ShadingCalibration");
  uint8_t block[16];
  ControlBlock(shading, block);
  // This branch needs the format answer as well, so it uses the full exchange. The nested entry
  // point takes StateLock again, so the lock must allow re-entry by the same thread.
  if (blUsePRNU) return c.End(SendControlRawData(block, PrnuRawDataFormat) != 0);
  int32_t offset;
  memcpy(&offset, SavedRawDataControl + 8, 4);
  // Negated in 64 bits, because the smallest int32_t has no positive counterpart in 32 bits.
  const uint32_t magnitude = offset < 0 ? uint32_t(-int64_t(offset)) : uint32_t(offset);
  uint8_t shadingBlock[8] = {};
  // The offset is sent as sign and magnitude, not two's complement: the top bit of byte 2 is the
  // sign and 23 bits follow. An offset of -300 gives 80 01 2C, and +300 gives 00 01 2C.
  shadingBlock[2] = uint8_t((magnitude >> 16) & 0x7F) | (offset < 0 ? 0x80 : 0);
  shadingBlock[3] = uint8_t(magnitude >> 8);
  shadingBlock[4] = uint8_t(magnitude);
  const bool ok = WithDevice([&] {
    // Same wire form as in SendControl, but no format is read here, so struRawDataFormat keeps its
    // earlier content. The shading offset follows only when the control block was accepted.
    memcpy(struControlRawData, block, 16);
    uint8_t wire[16];
    memcpy(wire, block, 16);
    uint16_t number;
    memcpy(&number, block, 2);
    PutBE16(wire, number);
    return pIo->Send(wire, sizeof wire, DT_RAW_CONTROL, 0) &&
           pIo->Send(shadingBlock, sizeof shadingBlock, DT_SHADING_OFFSET, 0);
  });
  return c.End(ok);
}

KZ_EXPORT int ReadRawData(uint8_t *buffer, uint32_t length) {
  StateLock lock;
  Call c("ReadRawData");
  if ((length && !buffer) || length > kMaxReadLength) return c.End(Refuse());
  bool ok = WithDevice([&] {
    uint32_t got = length;
    return pIo->ReadImage(buffer, nullptr, length, DT_RAW_IMAGE, &got);
  });
  // Unpacking depends on the device's inquiry bit and on the last control block, so a SendControl
  // exchange must come before the read.
  if (ok && (InquiryData[94] & 0x40) && struControlRawData[8] == 4) {
    // Packed colour raw data: unpacked by the colour-pack stage.
    uint16_t pixels;
    memcpy(&pixels, struRawDataFormat, 2);
    kz::CImageProcess_Parameter_Pixel p = {uint32_t(pixels) * struControlRawData[10]};
    CImageProcess_InitializeParameter list[] = {{kz::IMAGEPROCESS_VexmoorColorPack, &p}};
    CImageProcess pipeline;
    const uint8_t *out = nullptr;
    uint32_t outLength = 0;
    // Three bytes for one pixel.
    const uint64_t line = uint64_t(p.Pixel) * 3;
    // Whole lines only: with 1000 pixels a line is 3000 bytes, and a 10000-byte buffer is
    // processed up to 9000. A pixel count of zero gives length 0 instead of a division by zero.
    if (!pipeline.Initialize(1, list) || !pipeline.Process(buffer, uint32_t(line ? length / line * line : 0), out, outLength)) {
      // The pipeline keeps its own status, which is copied to the global words so that the caller
      // sees the real cause.
      SetStatusWords(uint32_t(pipeline.GetLastShortStatus()), uint32_t(pipeline.GetLastLongStatus()));
      ok = false;
    } else if (out) {
      // The result replaces the packed data in the caller's buffer, cut to the caller's length if
      // it is longer.
      memcpy(buffer, out, outLength < length ? outLength : length);
    }
  }
  return c.End(ok);
}

KZ_EXPORT int ReadFlashRAMInfo(uint8_t *record) {
  StateLock lock;
  Call c("ReadFlashRAMInfo");
  if (!record) return c.End(Refuse());
  // This answer is built from saved state without a device command, so its pixel count dates from
  // the last successful ShadingCalibration.
  if (blUsePRNU) {
    memset(record, 0, 40);
    record[0] = 1;
    record[1] |= 0x04;
    const uint32_t size = kPrnuFlashSize;
    uint16_t pixels;
    memcpy(&pixels, PrnuRawDataFormat, 2);
    uint32_t calibration = pixels;
    const uint8_t kind = SavedRawDataControl[16];
    // With 2400 pixels, kinds 0 and 1 give 300, kinds 3 and 4 give 7200, and other kinds stay at
    // 2400.
    if (kind == 0 || kind == 1) calibration /= 8;
    if (kind == 3 || kind == 4) calibration *= 3;
    memcpy(record + 6, &size, 4);
    memcpy(record + 10, &calibration, 4);
    return c.End(true);
  }
  const bool ok = WithDevice([record] {
    uint8_t format[32] = {};
    if (!pIo->Read(record, 40, DT_FLASH_INFORMATION, 0) || !pIo->Read(format, sizeof format, DT_CALIBRATION_FORMAT, 0))
      return false;
    // Read before the same four bytes are overwritten in host order below.
    const uint32_t flash = GetBE32(record + 6);
    const uint16_t pixels = GetBE16(format);
    const uint8_t bytes = format[2];
    record[0] = bytes;
    record[1] |= 0x04;
    // Bytes per channel times three channels times pixels: 2 bytes and 2400 pixels give 14400.
    const uint32_t calibration = uint32_t(bytes) * 3 * pixels;
    memcpy(record + 6, &flash, 4);
    memcpy(record + 10, &calibration, 4);
    DbgPrintf(1, "flash size[1]=%d [2]=%d", int(flash), int(flash));
    DbgPrintf(1, "califormat pixelPerline=%d byteperchannel=%d", pixels, bytes);
    return true;
  });
  return c.End(ok);
}

KZ_EXPORT int ReadFlashRAMData(uint8_t *buffer, uint32_t length) {
  StateLock lock;
  Call c("ReadFlashRAMData");
  if (length && !buffer) return c.End(Refuse());
  if (length) memset(buffer, 0, length);
  // ReadRawData applies its own 24-bit length limit, which the piecewise path below does not need.
  if (blUsePRNU) return c.End(ReadRawData(buffer, length) != 0);
  const bool ok = WithDevice([&] {
    const uint8_t type = uint8_t(pScanner ? pScanner->GetFlashRAMCCDType() : 0);
    bool good = pIo->PrepareReadImage();
    for (uint32_t at = 0; good && at < length; at += kFlashPiece) {
      const uint32_t piece = length - at < kFlashPiece ? length - at : kFlashPiece;
      DbgPrintf(1, "read 0x6b type %d size=%d", type, int(piece));
      good = pIo->Read(buffer + at, piece, DT_FLASH_DATA, type);
    }
    // Called even when the preparation or a piece failed, so that the started read is closed; its
    // own failure also fails the call.
    const bool finished = pIo->FinishReadImage();
    return good && finished;
  });
  return c.End(ok);
}

KZ_EXPORT int WriteFlashRAMData(const uint8_t *data, uint32_t length, uint8_t qualifier) {
  StateLock lock;
  Call c("WriteFlashRAMData");
  if (length && !data) return c.End(Refuse());
  const bool ok = WithDevice([&] {
    std::vector<uint8_t> piece;
    for (uint32_t at = 0; at < length; at += kFlashPiece) {
      const uint32_t n = length - at < kFlashPiece ? length - at : kFlashPiece;
      // The caller's data is const, so Send gets a private copy of the piece. A failure stops the
      // loop, and pieces already sent stay written.
      piece.assign(data + at, data + at + n);
      if (!pIo->Send(piece.data(), n, DT_FLASH_WRITE, qualifier)) return false;
    }
    return true;
  });
  return c.End(ok);
}

KZ_EXPORT int EraseIRBaseValue() {
  StateLock lock;
  Call c("EraseIRBaseValue");
  return c.End(WithDevice([] {
    uint8_t zero[8] = {};
    return pIo->Send(zero, sizeof zero, DT_IR_ERASE, 0);
  }));
}

KZ_EXPORT int SetLEDNumber(uint8_t number) {
  StateLock lock;
  Call c("SetLEDNumber");
  return c.End(WithDevice([number] {
    uint8_t record[8] = {number};
    return pIo->Send(record, sizeof record, DT_LED_SET, 0);
  }));
}

KZ_EXPORT int ReadLEDNumber(uint8_t *number) {
  StateLock lock;
  Call c("ReadLEDNumber");
  if (!number) return c.End(Refuse());
  return c.End(WithDevice([number] {
    uint8_t answer[16] = {};
    if (!pIo->Read(answer, sizeof answer, DT_LED, 0)) return false;
    *number = answer[6];
    return true;
  }));
}

KZ_EXPORT int ReadUltraSonicRawData(uint8_t *buffer, uint32_t length) {
  StateLock lock;
  Call c("ReadUltraSonicRawData");
  if ((length && !buffer) || length > kMaxReadLength) return c.End(Refuse());
  if (length) memset(buffer, 0, length);
  return c.End(WithDevice([&] { return pIo->Read(buffer, length, DT_ULTRASONIC_RAW, 0); }));
}

KZ_EXPORT int InitializeScanProfileList() {
  StateLock lock;
  Call c("InitializeScanProfileList");
  return c.End(WithDevice([] {
    // The three profile commands share one data type and differ by qualifier: 0 for the list
    // information, 1 for the list itself, 2 for this initialisation.
    uint8_t zero[8] = {};
    return pIo->Send(zero, sizeof zero, DT_PROFILE, 2);
  }));
}

KZ_EXPORT int ReadScanProfileListInfo(uint32_t *info) {
  StateLock lock;
  Call c("ReadScanProfileListInfo");
  if (!info) return c.End(Refuse());
  return c.End(WithDevice([info] {
    uint8_t answer[12] = {};
    if (!pIo->Read(answer, sizeof answer, DT_PROFILE, 0, 0)) return false;
    // The caller must provide three values; they are written only after a successful read.
    for (unsigned i = 0; i < 3; ++i) info[i] = GetBE32(answer + 4 * i);
    return true;
  }));
}

KZ_EXPORT int ReadScanProfileList(uint8_t *buffer, uint32_t size) {
  StateLock lock;
  Call c("ReadScanProfileList");
  if ((size && !buffer) || size > kMaxReadLength) return c.End(Refuse());
  return c.End(WithDevice([&] { return pIo->Read(buffer, size, DT_PROFILE, 1, 0); }));
}

KZ_EXPORT int WriteScanProfileList(uint8_t *buffer, uint32_t size) {
  StateLock lock;
  Call c("WriteScanProfileList");
  if ((size && !buffer) || size > kMaxReadLength) return c.End(Refuse());
  return c.End(WithDevice([&] { return pIo->Send(buffer, size, DT_PROFILE, 1); }));
}

KZ_EXPORT int WriteNetworkValue(uint16_t kind, uint32_t length, uint8_t *buffer) {
  StateLock lock;
  Call c("WriteNetworkValue");
  DbgPrintf(1, "  Type %x, Legnth %d", kind, int(length));
  if ((length && !buffer) || length > kMaxReadLength) return c.End(Refuse());
  // Converted in the caller's own buffer, which is therefore in device order after the call.
  ConvertNetworkValue(kind, buffer, length);
  return c.End(WithDevice([&] { return pIo->Send(buffer, length, DT_NETWORK, kind); }));
}

KZ_EXPORT int ReadNetworkValue(uint16_t kind, uint32_t length, uint8_t *buffer) {
  StateLock lock;
  Call c("ReadNetworkValue");
  DbgPrintf(1, "  Type %x, Legnth %d", kind, int(length));
  if ((length && !buffer) || length > kMaxReadLength) return c.End(Refuse());
  const bool ok = WithDevice([&] { return pIo->Read(buffer, length, DT_NETWORK, kind, 0); });
  // A failed read is not converted, since the buffer may not hold an answer.
  if (ok) ConvertNetworkValue(kind, buffer, length);
  return c.End(ok);
}

// Entry points kept for compatibility: no device command.
KZ_EXPORT int CheckPushButton() { return 1; }
KZ_EXPORT int ResetPushButton() { return 1; }
KZ_EXPORT int GetRawDataInfo() { return 0; }
KZ_EXPORT int ReadCaliFormat() { return 0; }
KZ_EXPORT int ReadPRNURaw() { return 0; }
KZ_EXPORT int DetectFirmwareStatus() { return 0; }
KZ_EXPORT int DownLoadFirmware() { return 0; }
KZ_EXPORT int ReadAsicRegister() { return 0; }
KZ_EXPORT int SendAsicRegister() { return 1; }
KZ_EXPORT int WriteAsicRegister() { return 0; }
KZ_EXPORT int DetectOtherAccessories(uint8_t *buffer, uint16_t length) {
  // The buffer is cleared so that the caller does not take old memory for an answer.
  if (buffer && length) memset(buffer, 0, length);
  return 1;
}
KZ_EXPORT int DoPaperFeed() { return 0; }
KZ_EXPORT int LeadingSideEdge() { return 0; }
KZ_EXPORT int SetConvolution() { return 0; }
KZ_EXPORT int SetLCD_String() { return 0; }
KZ_EXPORT int GetLCD_String(uint8_t *first, uint8_t *second) {
  if (first) *first = 0;
  if (second) *second = 0;
  return 1;
}
KZ_EXPORT int SaveFirmDebug() { return 0; }
KZ_EXPORT int SendOpticalUnitControl() { return 0; }

}  // extern "C"

}  // namespace classic
