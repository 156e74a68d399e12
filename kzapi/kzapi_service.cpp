// Service and diagnostic calls: the push-button report, raw-data control
// and shading runs, flash-RAM information and data, the raw image read,
// step-wise calibration, ultrasonic raw data, explicit device locking and
// the two pass-through entries.
#include <string.h>

#include <algorithm>
#include <vector>

#include "engine/CImageProcess.h"
#include "engine/KZ_InquiryData.h"
#include "kzapi_internal.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

namespace kz {

namespace {

// Serves diagnostic programs with raw data, shading, button, calibration and pass-through access
// to one scanner. The raw-data calls work through records kept in the item: KZSendRawDataControl
// stores RawDataControl, KZShadingCalibration turns it into a control record and keeps the
// device's answer in ShadingData, and the flash-RAM and raw image calls take sizes and modes from
// these. They therefore depend on being called in that order. Step-wise calibration also keeps its
// state between calls, with KZResetCalibrationData setting the count that KZDoCalibrationData
// works off. Failed transfers end up as a code in dwStatusLong that is also returned.
constexpr uint8_t KZ_EXT_BULK_BUTTON = 0x20;  // inquiry byte 125 bit 5
constexpr uint32_t kButtonRecordSize = 20;
constexpr uint32_t kRawRecordSize = 36;
constexpr uint32_t kControlRecordSize = 20;
constexpr uint32_t kPassThroughTimeout = 30;  // seconds

// Reads host byte order, unlike GetBE16 for device replies; memcpy keeps it valid at addresses
// that are not aligned for a uint16_t.
uint16_t Host16(const uint8_t *p) {
  uint16_t v;
  memcpy(&v, p, 2);
  return v;
}
void Store16(uint8_t *p, uint16_t v) { memcpy(p, &v, 2); }

void LogButtons(const char *prefix, const char *press, const KZ_BUTTON_STATUS *b) {
  DbgPrintf(1, "%s->%s: %x", prefix, press, b->PressStatus);
  for (int i = 0; i < 5; ++i) DbgPrintf(1, "%s->ButtonIndex[%d]: %d", prefix, i, b->ButtonIndex[i]);
  DbgPrintf(1, "%s->FuncNum: %d", prefix, b->FuncNum);
}

// Sends a control record and reads the raw-data format it gives; the format
// goes into the item and into out (36 bytes).
int SendControlRawDataInternal(CScannerManagerScannerItem *item, const uint8_t *in, uint8_t *out) {
  // ReadRawDataInternal later decides on colour packing from this copy; a record of another
  // version is still sent but leaves the earlier copy in place.
  if (Host16(in) == KZ_RECORD_VERSION_200) memcpy(item->ControlRawDataRecord, in, kControlRecordSize);
  // The caller's version and size fields are replaced by the device's own header, with the length
  // 20 in byte 3.
  uint8_t record[kControlRecordSize] = {0, 0, 1, uint8_t(kControlRecordSize)};
  memcpy(record + 4, in + 4, kControlRecordSize - 4);
  // The field at offset 4 was just copied in host order and is rewritten big-endian; bytes 6 to 19
  // go out as the caller gave them.
  PutBE16(record + 4, Host16(in + 4));
  uint8_t answer[kRawRecordSize] = {};
  {
    // One hold spans both transfers, so the format read back belongs to the record just sent.
    KzDeviceLock lock(item);
    if (!item->pIoObject->Send(record, sizeof record, KZ_DT_RAW_DATA_CONTROL)) return StoreTransportStatus(item);
    if (!item->pIoObject->Read(answer, sizeof answer, KZ_DT_RAW_DATA_FORMAT)) return StoreTransportStatus(item);
  }
  uint8_t *f = item->RawDataFormat;
  Store16(f, KZ_RECORD_VERSION_200);
  Store16(f + 2, 20);
  // Converts the five 16-bit fields at offsets 4 to 12 to host order: bytes 0x01 0x2C become 300.
  // Bytes 14 to 35 of the item's format are not touched here.
  for (int i = 0; i < 5; ++i) Store16(f + 4 + 2 * i, GetBE16(answer + 4 + 2 * i));
  // Reached only after both transfers worked, so a failure leaves out unchanged; it must have room
  // for 36 bytes, not just the 20 in the size field.
  if (out) memcpy(out, f, kRawRecordSize);
  return 0;
}

// The raw image read, with the colour-pack stage where the control record
// and the shading data ask for it.
int ReadRawDataInternal(CScannerManagerScannerItem *item, uint8_t *buffer, uint32_t length) {
  if (length && !buffer) return KZ_PARAMETER_ERROR;
  // Byte 12 comes from the last remembered control record and bit 15 of the field at offset 6 from
  // the shading answer, so both earlier calls decide whether this read is packed.
  const bool pack = item->ControlRawDataRecord[12] == 4 && (Host16(item->ShadingData + 6) & 0x8000);
  CImageProcess stage;
  const uint32_t pixels = Host16(item->RawDataFormat + 4);
  if (pack) {
    CImageProcess_Parameter_Pixel p = {pixels};
    CImageProcess_InitializeParameter list = {IMAGEPROCESS_VexmoorColorPack, &p};
    // The stage is set up before the transfer, so a failure here leaves the device and the
    // caller's buffer untouched.
    if (!stage.Initialize(1, &list)) {
      // The fallback code keeps a failed stage without an error of its own from returning 0, which
      // callers take as success.
      item->dwStatusLong = stage.GetLastError() ? stage.GetLastError() : KZ_NO_MEMORY;
      return item->dwStatusLong;
    }
  }
  {
    // The hold ends with the read; packing afterwards works on memory and need not keep the device
    // from other callers.
    KzDeviceLock lock(item);
    uint32_t got = 0;
    if (!item->pIoObject->ReadImage(item, buffer, nullptr, length, KZ_DT_RAW_IMAGE, &got))
      return StoreTransportStatus(item);
  }
  if (pack) {
    // The stage works on whole lines of the caller's buffer, never past it.
    const uint64_t want = uint64_t(pixels) * item->ControlRawDataRecord[14] * 3;
    // With 1000 pixels and 2 in byte 14, want is 6000; from a 9000-byte buffer the stage then gets
    // the first 6000 bytes.
    const uint32_t bytes = uint32_t(std::min<uint64_t>(want, length));
    const uint8_t *out = nullptr;
    uint32_t outLength = 0;
    if (bytes && !stage.Process(buffer, bytes, out, outLength)) {
      item->dwStatusLong = stage.GetLastError() ? stage.GetLastError() : KZ_NO_MEMORY;
      return item->dwStatusLong;
    }
    // out stays null when there was nothing to process. memmove allows for output that overlaps
    // the buffer, and the result is cut at the caller's length.
    if (out) memmove(buffer, out, std::min(outLength, length));
  }
  return 0;
}

}  // namespace

}  // namespace kz

using namespace kz;

// Fills the caller's record, or one taken from pMemManager when *record is null. A record
// allocated here stays in *record even if the device read then fails, so the caller must look at
// the pointer as well as the return code.
KZ_EXTERN_C KZ_EXPORT int KZReadPushButton(uint32_t context, uint32_t *phDevice, KZ_BUTTON_STATUS **record) {
  (void)context;
  return RunDeviceCall("KZReadPushButton", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!record) return KZ_PARAMETER_ERROR;
    if (!*record) {
      void *b = pMemManager ? pMemManager->NewMem(kButtonRecordSize) : nullptr;
      if (!b) {
        DbgPrintf(1, "memory allocation failed : %s", "button status");
        return KZ_NO_MEMORY;
      }
      *record = static_cast<KZ_BUTTON_STATUS *>(b);
    }
    KZ_BUTTON_STATUS *r = *record;
    // While a job runs the device is left alone and the record comes back all zero, Version and
    // Size included.
    if (item->blJobRunning) {
      DbgPrintf(1, "APJobWorking");
      memset(r, 0, kButtonRecordSize);
      return 0;
    }
    uint8_t *raw = reinterpret_cast<uint8_t *>(r);
    // The model's inquiry data picks the way: a 20-byte reply that carries its own version, or a
    // 16-byte interrupt report without one.
    if (item->pScanner->InquiryData.U8(InquiryOffset::ExtensionFlags) & KZ_EXT_BULK_BUTTON) {
      KzDeviceLock lock(item);
      DbgPrintf(1, "bulk read button status");
      uint8_t reply[kButtonRecordSize] = {};
      // Read into a local block first, so a failed transfer does not overwrite the caller's
      // record.
      if (!item->pIoObject->Read(reply, sizeof reply, KZ_DT_PUSH_BUTTON)) return StoreTransportStatus(item);
      memset(raw, 0, kButtonRecordSize);
      r->Version = GetBE16(reply + 2);
      memcpy(raw + 4, reply + 4, 7);
      LogButtons("pButtonStatus", "PressStatus", r);
    } else {
      DbgPrintf(1, "interrupt read button status");
      uint8_t report[16] = {};
      if (!item->pIoObject->GetButtonStatus(report)) return StoreTransportStatus(item);
      memset(raw, 0, kButtonRecordSize);
      memcpy(raw + 4, report, 8);
      // Must follow the memset above, which would wipe it.
      r->Version = KZ_RECORD_VERSION_200;
    }
    // Set after the two branches because both clear the whole record first.
    r->Size = kButtonRecordSize;
    memset(raw + 12, 0, kButtonRecordSize - 12);
    LogButtons("pButtonIndex", "PressState", r);
    return 0;
  });
}

// Only stores the settings in the item, without a transfer; they take effect when
// KZShadingCalibration or KZReadFlashRAMInfo reads them.
KZ_EXTERN_C KZ_EXPORT int KZSendRawDataControl(uint32_t context, uint32_t *phDevice, void *record) {
  (void)context;
  return RunDeviceOperation("KZSendRawDataControl", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!record) return KZ_PARAMETER_ERROR;
    const uint16_t version = Host16(static_cast<const uint8_t *>(record));
    if (version != KZ_RECORD_VERSION_200) {
      DbgPrintf(1, "Not support version = %d", version);
      return KZ_PARAMETER_ERROR;
    }
    // The caller's record must be at least 36 bytes long, although only its version is checked.
    memcpy(item->RawDataControl, record, kRawRecordSize);
    return 0;
  });
}

// in must supply 20 bytes and out must hold 36, because the internal function copies these fixed
// sizes whatever the records say.
KZ_EXTERN_C KZ_EXPORT int KZSendControlRawData(uint32_t context, uint32_t *phDevice, void *in, void *out) {
  (void)context;
  return RunDeviceOperation("SendControlRawData", false, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!in || !out) return KZ_PARAMETER_ERROR;
    return SendControlRawDataInternal(item, static_cast<const uint8_t *>(in), static_cast<uint8_t *>(out));
  });
}

// Builds a control record from the settings stored by KZSendRawDataControl, sends it and keeps the
// format answer in ShadingData. As the record has version KZ_RECORD_VERSION_200, it also becomes
// the one ReadRawDataInternal consults.
KZ_EXTERN_C KZ_EXPORT int KZShadingCalibration(uint32_t context, uint32_t *phDevice, int value) {
  (void)context;
  return RunDeviceOperation("ShadingCalibration", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    const uint8_t *c = item->RawDataControl;
    uint8_t record[kControlRecordSize] = {};
    Store16(record, KZ_RECORD_VERSION_200);
    Store16(record + 2, kControlRecordSize);
    memcpy(record + 4, c + 4, 2);
    memcpy(record + 6, c + 6, 6);
    record[12] = c[20];
    record[13] = uint8_t(value);
    record[14] = 1;
    // Only 0, 1 and 5 pass through; any other setting becomes 1, so 5 stays 5 but 3 is sent as 1.
    record[15] = (c[21] == 5 || c[21] < 2) ? c[21] : 1;
    return SendControlRawDataInternal(item, record, item->ShadingData);
  });
}

// Works out the size from stored records without a transfer, so the answer is only as current as
// the last KZShadingCalibration.
KZ_EXTERN_C KZ_EXPORT int KZReadFlashRAMInfo(uint32_t context, uint32_t *phDevice, KZ_FLASHRAM_INFO *record) {
  (void)context;
  return RunDeviceOperation("ReadFlashRAMInfo", false, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!record) return KZ_PARAMETER_ERROR;
    uint32_t size = Host16(item->ShadingData + 4);
    const uint8_t mode = item->RawDataControl[20];
    // With 2400 in the shading record, modes 0 and 1 give 300, modes 3 and 4 give 7200, and other
    // modes leave 2400. The division drops a remainder.
    if (mode == 0 || mode == 1) size /= 8;
    else if (mode == 3 || mode == 4) size *= 3;
    memset(record, 0, sizeof *record);
    record->Version = KZ_RECORD_VERSION_200;
    record->Size = sizeof *record;
    record->Kind = 1;
    record->Unit = 4;
    const uint8_t signature[4] = {0xCC, 0xBB, 0xAA, 0x00};
    memcpy(record->Signature, signature, sizeof signature);
    record->DataSize = size;
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZReadFlashRAMData(uint32_t context, uint32_t *phDevice, uint8_t *buffer,
                                             uint32_t length) {
  (void)context;
  return RunDeviceOperation("ReadFlashRAMData", false, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (length && !buffer) return KZ_PARAMETER_ERROR;
    // Bytes the read does not reach are then zero instead of the caller's old data.
    if (length) memset(buffer, 0, length);
    int r = ReadRawDataInternal(item, buffer, length);
    // The item's stored status wins over the returned code when there is one.
    return r == 0 ? 0 : (item->dwStatusLong ? item->dwStatusLong : r);
  });
}

// Does the same read as KZReadFlashRAMData but without clearing the buffer, so bytes that are not
// delivered keep their old content.
KZ_EXTERN_C KZ_EXPORT int KZReadRawData(uint32_t context, uint32_t *phDevice, uint8_t *buffer, uint32_t length) {
  (void)context;
  return RunDeviceOperation("ReadRawData", false, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    return ReadRawDataInternal(item, buffer, length);
  });
}

// Begins a step-wise calibration: asks the device for the number of steps, gives it to the caller
// and keeps it as the count for KZDoCalibrationData.
KZ_EXTERN_C KZ_EXPORT int KZResetCalibrationData(uint32_t context, uint32_t *phDevice, uint32_t *steps) {
  (void)context;
  return RunDeviceOperation("KZResetCalibrationData", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!steps) return KZ_PARAMETER_ERROR;
    KzDeviceLock lock(item);
    // Cleared before the read, so the next KZDoCalibrationData sends the start block again even if
    // this read fails.
    item->pScanner->blCalibrationDataSent = 0;
    uint8_t reply[8] = {};
    if (!item->pIoObject->Read(reply, sizeof reply, KZ_DT_CALIBRATION_STEPS)) return StoreTransportStatus(item);
    *steps = GetBE32(reply + 4);
    DbgPrintf(1, "Need do times = %d", static_cast<int>(*steps));
    item->blCalibrationDataSet = 0;
    item->dwCalibrationData = *steps;
    item->blCalibrationDataFlag = 0;
    return 0;
  });
}

// Runs one step per call and counts down: from 3, the first two calls leave 2 and 1, and the third
// sets 0 and gives the device lock back. A caller that stops early leaves the device locked.
KZ_EXTERN_C KZ_EXPORT int KZDoCalibrationData(uint32_t context, uint32_t *phDevice) {
  (void)context;
  return RunDeviceOperation("KZDoCalibrationData", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    IoObject *io = item->pIoObject;
    CScanner *model = item->pScanner;
    // The hold has to outlast this call, so IoLockStart is used directly; a KzDeviceLock would
    // release it on return. The flag keeps later steps from locking again.
    if (!item->blCalibrationDataSet) {
      // The device stays locked from the first step to the last.
      if (!io->IoLockStart()) return StoreTransportStatus(item);
      item->blCalibrationDataSet = 1;
    }
    bool ok = true;
    // The start block goes out once per run; later steps only read the progress.
    if (!model->blCalibrationDataSent) {
      uint8_t start[8] = {0, 0, 0, 8};
      ok = io->Send(start, sizeof start, KZ_DT_CALIBRATION_INFO);
      if (ok) model->blCalibrationDataSent = 1;
    }
    uint8_t progress[8] = {};
    if (ok) ok = io->Read(progress, sizeof progress, KZ_DT_CALIBRATION_PROGRESS);
    // A failure in either transfer ends the run: flags and count are reset and the lock is given
    // back, so the next call locks and sends the start block afresh.
    if (!ok) {
      model->blCalibrationDataSent = 0;
      item->blCalibrationDataSet = 0;
      item->dwCalibrationData = 0;
      io->IoLockEnd();
      item->dwStatusLong = KZ_CALIBRATION_TRANSFER;
      return KZ_CALIBRATION_TRANSFER;
    }
    // Busy is not an error: the call returns 0 either way, the result is kept in
    // blCalibrationDataFlag, and a busy step still uses up one count.
    if (GetBE32(progress + 4) != 0) {
      DbgPrintf(1, "Calibration -- busy...");
      item->blCalibrationDataFlag = 0;
    } else {
      DbgPrintf(1, "Calibration -- finish");
      item->blCalibrationDataFlag = 1;
    }
    // The last step (or a step without a count left) gives the lock back.
    if (item->dwCalibrationData <= 1) {
      item->dwCalibrationData = 0;
      item->blCalibrationDataSet = 0;
      io->IoLockEnd();
    } else {
      --item->dwCalibrationData;
    }
    return 0;
  });
}

// The hold stays after the call returns, until KZIOUnlock. A failed call holds nothing and must
// not be paired with an unlock.
KZ_EXTERN_C KZ_EXPORT int KZIOLock(uint32_t context, uint32_t *phDevice) {
  (void)context;
  return RunDeviceOperation("KZIOLock", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!item->pIoObject->IoLockStart()) return StoreTransportStatus(item);
    return 0;
  });
}

// Call it only after a successful KZIOLock, since an unmatched IoLockEnd can give back another
// thread's hold.
KZ_EXTERN_C KZ_EXPORT int KZIOUnlock(uint32_t context, uint32_t *phDevice) {
  (void)context;
  return RunDeviceOperation("KZIOUnlock", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    item->pIoObject->IoLockEnd();
    return 0;
  });
}

// Passes up to three caller-described transfers to the device in the order command, data, status.
KZ_EXTERN_C KZ_EXPORT int KZSCSICommand(uint32_t context, uint32_t *phDevice, KZ_SCSI_COMMAND *record) {
  (void)context;
  return RunDeviceOperation("KZSCSICommand", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!record) return KZ_PARAMETER_ERROR;
    KZ_SCSI_COMMAND c;
    // The phases work from this copy of the pointers, lengths and types; the buffers remain the
    // caller's and must stay valid until the call returns.
    memcpy(&c, record, sizeof c);
    struct Phase {
      const char *name;
      uint8_t *buffer;
      uint32_t length;
      uint32_t type;
    } phases[3] = {{"Cmd", c.pCommand, c.CommandLength, c.CommandIoType},
                   {"Data", c.pData, c.DataLength, c.DataIoType},
                   {"Status", c.pStatus, c.StatusLength, c.StatusIoType}};
    // Held over the whole loop, so no other caller's transfer falls between a command and its
    // status.
    KzDeviceLock lock(item);
    for (const Phase &p : phases) {
      // A command without data has a null buffer or length 0 there and goes straight from command
      // to status.
      if (!p.buffer || !p.length) continue;
      DbgPrintf(1, "KZSCSICommand: %s, size=%i IOtype=%i", p.name, static_cast<int>(p.length),
                static_cast<int>(p.type));
      DbgDump(2, p.buffer, p.length);
      // The first failure ends the sequence, so after a failed data phase no status is read.
      if (!item->pIoObject->DoIoPass(KZUSBIOTYPE(p.type), p.buffer, p.length, kPassThroughTimeout))
        return StoreTransportStatus(item);
    }
    return 0;
  });
}

// Makes a single transfer on the pipe the record names, with the record's own size and time-out
// instead of the fixed 30 seconds of KZSCSICommand. data must not be null, even for a transfer of
// size 0.
KZ_EXTERN_C KZ_EXPORT int KZUSBBypass(uint32_t context, uint32_t *phDevice, KZ_USB_BYPASS *record, uint8_t *data) {
  (void)context;
  return RunDeviceOperation("KZUSBBypass", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!data || !record) return KZ_PARAMETER_ERROR;
    KZ_USB_BYPASS r;
    memcpy(&r, record, sizeof r);
    DbgPrintf(1, " PipeType = %d", r.PipeType);
    KZUSBIOTYPE type;
    uint32_t size, timeout;
    // PipeType also tells which member of the union is filled in, so control may be read only for
    // 0 and pipe only for 1 and 2.
    if (r.PipeType == 0) {
      const uint8_t *s = r.u.control.SetupPacket;
      DbgPrintf(1, " SetupPacket = 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", s[0], s[1], s[2], s[3],
                s[4], s[5], s[6], s[7]);
      size = r.u.control.dwDataSize;
      timeout = r.u.control.dwTimeOut;
      DbgPrintf(1, " dwDataSize = %d", static_cast<int>(size));
      DbgPrintf(1, " dwTimeOut = %d", static_cast<int>(timeout));
      type = KZUSBIO_CONTROL;
    } else if (r.PipeType == 1 || r.PipeType == 2) {
      size = r.u.pipe.dwDataSize;
      timeout = r.u.pipe.dwTimeOut;
      DbgPrintf(1, " Direct = %d", static_cast<int>(r.u.pipe.Direct));
      DbgPrintf(1, " dwDataSize = %d", static_cast<int>(size));
      DbgPrintf(1, " dwTimeOut = %d", static_cast<int>(timeout));
      // Direct matters only for PipeType 1, where nonzero means bulk in and 0 bulk out; type 2 is
      // an interrupt transfer whatever Direct holds.
      type = r.PipeType == 2 ? KZUSBIO_INTERRUPT : r.u.pipe.Direct ? KZUSBIO_BULK_IN : KZUSBIO_BULK_OUT;
    } else {
      return 0;
    }
    if (!item->pIoObject->DoIoPass(type, data, size, timeout)) return StoreTransportStatus(item);
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZReadUltraSonicRawData(uint32_t context, uint32_t *phDevice, uint8_t *buffer,
                                                  uint32_t length) {
  (void)context;
  return RunDeviceOperation("KZReadUltraSonicRawData", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (length && !buffer) return KZ_PARAMETER_ERROR;
    // Cleared before the lock and the read, so even a failed call leaves none of the buffer's
    // earlier content.
    if (length) memset(buffer, 0, length);
    KzDeviceLock lock(item);
    if (!item->pIoObject->Read(buffer, length, KZ_DT_ULTRASONIC)) return StoreTransportStatus(item);
    return 0;
  });
}
