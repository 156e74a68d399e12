// The classic driver's life cycle: driver start and stop, the device read at
// selection, and the status words.
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <new>

#include "CPictova.h"
#include "CScanner.h"
#include "CScannerManager.h"
#include "ClassicEngine.h"
#include "IoObject.h"
#include "KzDrvState.h"
#include "ScanParameter.h"
#include "ScanSideState.h"
#include "TransferCut.h"
#include "dbg.h"

namespace classic {

namespace {

// Recursive, because ResetScanner keeps the state locked while it calls entry points that take a
// StateLock of their own.
std::recursive_mutex gStateMutex;
// True from the creation of the three lock objects until DestroyLocks, so that they are destroyed
// once per creation and not before the first one.
bool gLocksCreated = false;

// Walks the array with bUltraSonicSensorCount, so it has to run before that count changes. Slots
// that were not filled are null, which free accepts.
void FreeUltraSonicRecords() {
  if (ppUltraSonicConcernAreaParameterArray) {
    for (unsigned i = 0; i < bUltraSonicSensorCount; ++i) free(ppUltraSonicConcernAreaParameterArray[i]);
    free(ppUltraSonicConcernAreaParameterArray);
    ppUltraSonicConcernAreaParameterArray = nullptr;
  }
}

void DestroyLocks() {
  if (!gLocksCreated) return;
  DestroyKzCriticalSection(&csScanningStatus);
  DestroyKzMutex(&mutexBackgroundVars);
  DestroyKzCondition(&condBackgroundComplete);
  gLocksCreated = false;
}

// Ends InternalInitializeScanner with the device's status.
bool FailWithDevice() {
  // The status is copied while the device is still locked for this exchange. Callers must hold the
  // device lock, since it is given back here.
  CarryDeviceStatus();
  pIo->IoLockEnd();
  return false;
}

void LocalTime(struct tm *lt) {
  time_t now = time(nullptr);
  localtime_r(&now, lt);
}

}  // namespace

void LockState() { gStateMutex.lock(); }
void UnlockState() { gStateMutex.unlock(); }

void SetStatusWords(uint32_t shortCode, uint32_t longCode) {
  dwStatus = shortCode;
  dwStatusLong = longCode;
}

// Without a device the status words keep their values, so callers that need a "no scanner" status
// set it themselves.
void CarryDeviceStatus() {
  if (!pIo) return;
  dwStatus = pIo->GetStatus();
  dwStatusLong = pIo->GetLongStatus();
}

// The year takes four big-endian bytes, so 2000 becomes 00 00 07 D0; month (1 to 12), day, hour,
// minute and second follow with one byte each.
void DateTimeRecord(uint8_t out[9]) {
  struct tm lt;
  LocalTime(&lt);
  PutBE32(out, uint32_t(lt.tm_year + 1900));
  out[4] = uint8_t(lt.tm_mon + 1);
  out[5] = uint8_t(lt.tm_mday);
  out[6] = uint8_t(lt.tm_hour);
  out[7] = uint8_t(lt.tm_min);
  out[8] = uint8_t(lt.tm_sec);
}

// Leaves pIo and pScanner both set or both null, so later code need not handle a half-found
// device. A non-empty target name selects that device; otherwise the manager's default is used.
bool FindScanner() {
  DbgPrintf(1, "=>FindScanner");
  pIo = nullptr;
  pScanner = nullptr;
  if (pManager) {
    if (szTargetDeviceName[0])
      pManager->GetScannerData(&pIo, &pScanner, szTargetDeviceName);
    else
      pManager->GetDefaultScannerData(&pIo, &pScanner);
  }
  const bool ok = pIo && pScanner;
  if (!ok) {
    pIo = nullptr;
    pScanner = nullptr;
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
  }
  DbgPrintf(1, "<=FindScanner ret=%d", ok ? 1 : 0);
  return ok;
}

// Reads what the driver keeps about the selected device, under one device lock for the whole
// sequence. The inquiry comes first because its bytes decide which later steps run. Each exit
// after IoLockStart must give the lock back, either through FailWithDevice or directly.
bool InternalInitializeScanner() {
  if (!pIo || !pScanner) {
    SetStatusWords(KZ_S_NO_SCANNER, KZ_L_NO_SCANNER);
    return false;
  }
  if (!pIo->IoLockStart()) {
    CarryDeviceStatus();
    return false;
  }
  memset(InquiryData, 0, sizeof InquiryData);
  if (!pIo->Inquiry(InquiryData, kInquirySize)) {
    // Devices with feature 42 get a second try with the short inquiry. The buffer is cleared again
    // so that bytes the short reply does not reach stay zero, which the bit tests below take as
    // "not present".
    if (!pScanner->GetFeature(42)) return FailWithDevice();
    memset(InquiryData, 0, sizeof InquiryData);
    if (!pIo->Inquiry(InquiryData, kInquiryShortSize)) return FailWithDevice();
  }
  // The model's feature and the device's own inquiry bit must both agree before the clock is set.
  if (pScanner->GetFeature(59) && (InquiryData[157] & 0x01)) {
    DbgPrintf(1, "=> Internal_SendDateTime");
    uint8_t record[9];
    DateTimeRecord(record);
    if (!pIo->Send(record, sizeof record, DT_DATE_TIME, 0)) return FailWithDevice();
    DbgPrintf(1, "<= Internal_SendDateTime ret=%d", 1);
  }
  if (pScanner->GetFeature(46) && (InquiryData[93] & 0x80)) {
    if (!pIo->Read(bAccessoriyState, sizeof bAccessoriyState, DT_ACCESSORY, 0)) return FailWithDevice();
    // Bit 0 is forced on when the device left it clear and inquiry byte 62 has none of the 0xA8
    // bits. With both bytes 0 the state becomes 0x01; with 0x08 in byte 62 it stays 0.
    if (!(bAccessoriyState[0] & 0x01) && !(InquiryData[62] & 0xA8)) bAccessoriyState[0] |= 0x01;
  }
  // Feature 40 skips the NVM read, and the zeroed record stops values of a previously selected
  // device from staying.
  if (pScanner->GetFeature(40)) {
    memset(&NvmScanner, 0, sizeof NvmScanner);
  } else if (!ReadNVMDataInternal(&NvmScanner)) {
    return FailWithDevice();
  }
  bImprinterStatus = pIo->GetImprinterStatus();
  bEndorserStatus = pIo->GetEndorserStatus();
  if (bEndorserStatus == 1) {
    if (!pIo->EndorserInquiry(EndorserInquiryData, sizeof EndorserInquiryData)) return FailWithDevice();
    // Byte 8 carries the transfer length. Brace initialisation rejects a constant too large for a
    // byte, so NvmEndorser cannot grow past 255 bytes without a compile error.
    uint8_t read[kCommandBlockSize] = {CMD_READ, 0, DT_NVM, 0, 0, 0, 0, 0, sizeof NvmEndorser, 0};
    if (!pIo->EndoserDoIo(read, NvmEndorser, sizeof NvmEndorser, 0)) return FailWithDevice();
    if (bImprinterStatus == 1) {
      const uint8_t *v = EndorserInquiryData + 32;
      auto digit = [](uint8_t c) { return c >= '0' && c <= '9'; };
      // Takes only the form digit, dot, digit, digit: "1.23" becomes 123. Other text leaves
      // wImprinterVersion unchanged.
      if (digit(v[0]) && v[1] == '.' && digit(v[2]) && digit(v[3]))
        wImprinterVersion = uint16_t((v[0] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0'));
      struct tm lt;
      LocalTime(&lt);
      // The imprinter's stamp has a two-byte year, unlike the four bytes of DateTimeRecord, so the
      // two records cannot be shared.
      uint8_t stamp[7];
      PutBE16(stamp, uint16_t(lt.tm_year + 1900));
      stamp[2] = uint8_t(lt.tm_mon + 1);
      stamp[3] = uint8_t(lt.tm_mday);
      stamp[4] = uint8_t(lt.tm_hour);
      stamp[5] = uint8_t(lt.tm_min);
      stamp[6] = uint8_t(lt.tm_sec);
      uint8_t send[kCommandBlockSize] = {CMD_SEND, 0, 0x48, 0, 0, 0, 0, 0, sizeof stamp, 0};
      if (!pIo->EndoserDoIo(send, stamp, 0, sizeof stamp)) return FailWithDevice();
    }
  }
  // The records go first, while the count still matches the array.
  FreeUltraSonicRecords();
  bUltraSonicSensorCount = 0;
  if (InquiryData[128] & 0x01) {
    // A count of zero beside a set presence bit is taken as one sensor.
    bUltraSonicSensorCount = InquiryData[147] ? InquiryData[147] : 1;
    if (InquiryData[133] & 0x04) {
      // Only the pointer slots are made here; calloc leaves them null, so FreeUltraSonicRecords
      // can walk them at any time.
      ppUltraSonicConcernAreaParameterArray = static_cast<void **>(calloc(bUltraSonicSensorCount, sizeof(void *)));
      if (!ppUltraSonicConcernAreaParameterArray) {
        bUltraSonicSensorCount = 0;
        SetStatusWords(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
        pIo->IoLockEnd();
        return false;
      }
    }
  }
  // Reached only after every device step has succeeded, so a failed selection leaves these values
  // as they were.
  blHadSendScanParameter = 0;
  blHadSendGammaTable = 0;
  memset(&gFirmwareScanParameter, 0, sizeof gFirmwareScanParameter);
  pIo->IoLockEnd();
  return true;
}

// Declared ahead of its definition for TerminateDriver, and outside the extern "C" blocks, so it
// keeps C++ linkage.
int TerminateDriverLocked();

extern "C" {

// Puts the driver state back to its start values, but keeps an existing pPictova and counts it as
// success. It may therefore be called again without TerminateDriver. InitializeDbg runs before the
// first DbgPrintf because it sets up the log.
KZ_EXPORT int InitializeDriver() {
  StateLock lock;
  InitializeDbg();
  DbgPrintf(1, "=> InitializeDriver ");
  memset(&gSaveScanParameter, 0, sizeof gSaveScanParameter);
  MarkScanParameterAccepted(false);
  // Identity table: entry i holds i, so values pass unchanged until other tables are set.
  for (auto &table : bGammaTable)
    for (unsigned i = 0; i < 256; ++i) table[i] = uint8_t(i);
  memset(bMicrDataBuffer, 0, sizeof bMicrDataBuffer);
  memset(gBatchScanParameter, 0, sizeof gBatchScanParameter);
  memset(bD2ASICSend2DConvolutionData, 0, sizeof bD2ASICSend2DConvolutionData);
  memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
  dwStatus = dwStatusLong = dwMessageStatus = dwMessageStatusLong = 0;
  gblCalibration_AlreadySendCmdToFW = gblCalibration_Success = 0;
  // Locks from an earlier call are destroyed before their storage is marked invalid and created
  // anew; the other way round, the old ones would be lost.
  DestroyLocks();
  InitialInvalidKzCondition(&condBackgroundComplete);
  InitialInvalidKzMutex(&mutexBackgroundVars);
  InitialInvalidKzCriticalSection(&csScanningStatus);
  CreateKzCondition(&condBackgroundComplete);
  CreateKzMutex(&mutexBackgroundVars);
  CreateKzCriticalSection(&csScanningStatus);
  gLocksCreated = true;
  bool ok = true;
  if (!pPictova) {
    pPictova = new (std::nothrow) CPictova;
    ok = pPictova && pPictova->Initialize();
    // A half-built object is removed, so the next InitializeDriver call tries again instead of
    // finding a pointer that looks ready.
    if (!ok) {
      delete pPictova;
      pPictova = nullptr;
    }
  }
  DbgPrintf(1, "<= InitializeDriver ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

// The first call builds the manager and later calls refresh its list. Either way the device is
// then looked up and read again, so settings of the last selection do not carry over.
KZ_EXPORT int InitializeScanner() {
  StateLock lock;
  DbgPrintf(1, "=> InitializeScanner");
  bool ok = false;
  if (RefuseWhileJobHoldsDevice()) {
    DbgPrintf(1, "<= InitializeScanner ret=%d", 0);
    return 0;
  }
  try {
    if (pManager) {
      // Dropped before the refresh, so that a bad_alloc from RefreshData leaves null pointers and
      // not ones into the old list.
      pIo = nullptr;
      pScanner = nullptr;
      pManager->RefreshData();
    } else {
      pManager = new CScannerManager;
    }
    ok = FindScanner() && InternalInitializeScanner();
  } catch (const std::bad_alloc &) {
    SetStatusWords(KZ_S_NO_MEMORY_FRONT, KZ_L_NO_MEMORY);
    ok = false;
  }
  DbgPrintf(1, "<= InitializeScanner ret=%d", ok ? 1 : 0);
  return ok ? 1 : 0;
}

KZ_EXPORT int TerminateDriver() {
  // Asked before the lock, which a call waiting on a silent device holds:
  // the device's transfers are cut when it does not answer.
  const bool cut = !InScanCallback();
  // Inside a scan callback TerminateDriverLocked refuses to stop anything, so no transfer may be
  // cut for it.
  if (cut) RequestTransferCut();
  const int ret = TerminateDriverLocked();
  if (cut) ClearTransferCut();
  return ret;
}

}  // extern "C"

// Returns 1 even when refused inside a callback, where nothing is torn down. The order matters:
// the job ends while its device still exists, the locks go after DoClearBackground, and the log
// closes last because the line before it still writes to it.
int TerminateDriverLocked() {
  StateLock lock;
  DbgPrintf(1, "=> TerminateDriver");
  if (RefuseInCallback()) {
    DbgPrintf(1, "<= TerminateDriver ret=%d", 1);
    return 1;
  }
  // An open job or its threads end before the device objects go.
  EndJobForShutdown();
  FreeUltraSonicRecords();
  bUltraSonicSensorCount = 0;
  delete pManager;
  pManager = nullptr;
  pIo = nullptr;
  pScanner = nullptr;
  DoClearBackground();
  DestroyLocks();
  memset(DriverParameterImprinter_Enable, 0, sizeof DriverParameterImprinter_Enable);
  FreeImprinterSettings();
  if (pPictova) {
    pPictova->Terminate();
    delete pPictova;
    pPictova = nullptr;
  }
  DbgPrintf(1, "<= TerminateDriver ret=%d", 1);
  TerminateDbg();
  return 1;
}

extern "C" {

// Holds the state over all three calls, so that no other thread under the same lock sees the
// stopped driver in between. InitializeScanner runs only if InitializeDriver returned 1.
KZ_EXPORT int ResetScanner() {
  StateLock lock;
  DbgPrintf(1, "=> ResetScanner");
  TerminateDriver();
  const int ok = InitializeDriver() && InitializeScanner();
  DbgPrintf(1, "<= ResetScanner ret=%d", ok);
  return ok;
}

// Gives the low byte of dwStatus, or of dwMessageStatus when dwStatus is zero. The first three
// arguments are unused, and the words are not cleared by reading them.
KZ_EXPORT int GetScannerStatus(void *, void *, void *, uint8_t *status) {
  StateLock lock;
  if (!status) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return 0;
  }
  *status = uint8_t(dwStatus ? dwStatus : dwMessageStatus);
  DbgPrintf(1, "ErrorCode=%d", *status);
  return 1;
}

// The long counterpart of GetScannerStatus; the value is stored in 64 bits but logged as an int.
KZ_EXPORT int GetScannerStatusEx(void *, void *, void *, uint64_t *status) {
  StateLock lock;
  if (!status) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return 0;
  }
  *status = dwStatusLong ? dwStatusLong : dwMessageStatusLong;
  DbgPrintf(1, "ErrorCode=%d", int(*status));
  return 1;
}

// Besides reporting the long status, this polls a wait in progress. Zero means ready, a negative
// value means the device is still busy, and a positive value is a status code. Only the warm-up
// and calibration codes lead to a call to the device.
KZ_EXPORT int GetLastStatusCode(void *, int64_t *status) {
  StateLock lock;
  if (!status) {
    SetStatusWords(KZ_S_PARAMETER, KZ_L_PARAMETER);
    return 0;
  }
  const uint32_t longStatus = dwStatusLong ? dwStatusLong : dwMessageStatusLong;
  int64_t result = longStatus;
  uint32_t s = 0, l = 0;
  if (longStatus == KZ_L_WARM_UP) {
    uint8_t lamp = 0;
    // When the poll itself fails, its own codes replace the warm-up status, so the next call no
    // longer polls the lamp.
    if (!Internal_GetLightStatus(&lamp, &s, &l)) {
      SetStatusWords(s, l);
      result = l;
    } else if (lamp == 1) {
      result = 0;
      SetStatusWords(0, 0);
    } else if (lamp == 2) {
      result = -int64_t(KZ_L_DRIVER_BUSY);
    } else {
      result = KZ_L_WARM_UP;
    }
  } else if (longStatus == KZ_L_CALIBRATING) {
    uint8_t progress = 0;
    // The second argument is true until one call has succeeded, so the start is asked for once and
    // later polls only fetch progress. Zero progress means finished: the words are cleared and the
    // success mark is set.
    if (!Internal_DoCalibrationData(&progress, gblCalibration_AlreadySendCmdToFW == 0, &s, &l)) {
      SetStatusWords(s, l);
      result = l;
    } else {
      gblCalibration_AlreadySendCmdToFW = 1;
      if (progress) {
        result = -int64_t(KZ_L_IO_BUSY);
      } else {
        result = 0;
        SetStatusWords(0, 0);
        gblCalibration_Success = 1;
      }
    }
  }
  *status = result;
  DbgPrintf(1, "Status=%d", int(result));
  return 1;
}

}  // extern "C"

}  // namespace classic
