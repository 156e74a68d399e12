// Driver and device life cycle: KZInitializeDriverEx, KZInitializeDriver,
// KZTerminateDriver, KZInitializeDevice, KZTerminateDevice, and the device's
// first initialisation and release.
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <time.h>

#include <new>

#include "engine/CPictova.h"
#include "engine/KZ_InquiryData.h"
#include "engine/ScanInitial.h"
#include "engine/ScanJobState.h"
#include "kzapi_internal.h"
#include "kzapi_jobcontrol.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CDriverSetting.h"
#include "models/CImprinter.h"
#include "models/CLLDMemoryManager.h"
#include "models/CScanner.h"

namespace kz {

// ---- first initialisation and release ---------------------------------------------------

namespace {

constexpr uint32_t kInquiryBufferSize = 1157;
constexpr uint32_t kNVMBufferSize = 512;
constexpr uint16_t kDateTimeBlockSize = 32;

void SendDateTime(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  uint8_t block[kDateTimeBlockSize] = {};
  block[2] = 1;
  block[3] = kDateTimeBlockSize;
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  PutBE16(block + 4, uint16_t(t.tm_year));
  PutBE16(block + 6, uint16_t(t.tm_mon));
  PutBE16(block + 8, uint16_t(t.tm_mday));
  PutBE16(block + 10, uint16_t(t.tm_hour));
  PutBE16(block + 12, uint16_t(t.tm_min));
  PutBE16(block + 14, uint16_t(t.tm_sec));
  io->blDelayDataOut = 1;
  bool ok = io->Send(block, kDateTimeBlockSize, KZ_DT_DATE_TIME);
  io->blDelayDataOut = 0;
  if (!ok) throw 0;
}

void BuildGammaStore(CScannerManagerScannerItem *item) {
  delete[] item->pbyGammaTable;
  item->pbyGammaTable = nullptr;
  const uint32_t tableLength = item->pScanner->InquiryData.GammaEntryFormat() == 1 ? 512 : 256;
  const uint32_t storeSize = 8 * tableLength;
  uint8_t *store = new uint8_t[storeSize];
  // Every table holds 0, 1, 2, ... (on from 0 after 255): table lengths are
  // whole multiples of 256, so the position in the store gives the value.
  for (uint32_t i = 0; i < storeSize; ++i) store[i] = uint8_t(i);
  item->pbyGammaTable = store;
  item->wGammaRearOffset = uint16_t(4 * tableLength);
}

void ProbeImprinter(CScannerManagerScannerItem *item) {
  delete item->pImprinter;
  item->pImprinter = nullptr;
  CImprinter *imprinter = new CImprinter(item->pIoObject);
  item->pImprinter = imprinter;
  imprinter->FindImprinter();
  imprinter->CheckImprinterHead();
  if (imprinter->ImprinterStatus == 1 && !imprinter->GetImprinterInfo(nullptr)) throw 0;
}

}  // namespace

bool InternalInitializeScanner(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;
  if (!io || !model) {
    item->dwStatusLong = KZ_NO_SCANNER;
    return false;
  }
  if (!io->IoLockStart()) {
    item->dwStatusLong = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
    return false;
  }
  bool ok = true;
  try {
    uint8_t inquiry[kInquiryBufferSize] = {};
    // The extended ability table: as many bytes as this generation keeps.
    uint8_t extended[KZ_EXTENDED_TABLE_MAX] = {};
    const uint16_t extendedSize = CurrentGeneration().wExtendedTableSize;
    if (!io->Inquiry(inquiry, kInquiryBufferSize, extended, extendedSize)) {
      if (!model->GetFeature(KZ_FEATURE_RETRY_INQUIRY)) throw 0;
      memset(inquiry, 0, sizeof inquiry);
      memset(extended, 0, sizeof extended);
      if (!io->Inquiry(inquiry, kInquiryBufferSize, extended, extendedSize)) throw 0;
    }
    if (!model->SetInquiryData(inquiry, extended)) throw 0;
    const KZ_InquiryData_UNION &inq = model->InquiryData;

    if (inq.U8(InquiryOffset::ExtensionFlags) & KZ_EXT_SEND_DATE_TIME) SendDateTime(item);

    if (inq.U8(InquiryOffset::AsicFunctionBits0) || inq.U8(InquiryOffset::AsicFunctionBits1) ||
        inq.U8(InquiryOffset::AsicFunctionBits2) || (inq.U8(InquiryOffset::AsicFunctionBits3) & 0xFC)) {
      DbgPrintf(1, "Support ASIC do image processing.");
      item->blASICImageProcess = 1;
    }

    if (inq.U8(InquiryOffset::FeatureByte89) & KZ_F89_NVM) {
      uint8_t nvm[kNVMBufferSize] = {};
      uint8_t version = 0;
      uint16_t size = 0;
      int r = InternalReadNVMData_Full(item, nvm, sizeof nvm, &version, &size);
      if (r != 0) throw r;
      model->SetNVMData(nvm, version, size);
    }

    FreeItemBlocks(item);
    memset(&item->LastScanParameter, 0, sizeof item->LastScanParameter);
    BuildGammaStore(item);

    if (inq.U8(InquiryOffset::FeatureByte97) & KZ_F97_IMPRINTER) ProbeImprinter(item);
  } catch (int code) {
    int32_t status = code != 0 ? code : io->lLastStatus;
    item->dwStatusLong = status != 0 ? status : KZ_UNKNOWN_ERROR;
    ok = false;
  } catch (const std::bad_alloc &) {
    item->dwStatusLong = KZ_NO_MEMORY;
    ok = false;
  }
  io->IoLockEnd();
  return ok;
}

bool InternalTerminateScanner(CScannerManagerScannerItem *item) {
  FreeItemBlocks(item);
  if (item->pImprinter) {
    IoObject *io = item->pIoObject;
    if (!io->IoLockStart()) {
      item->dwStatusLong = io->lLastStatus ? io->lLastStatus : KZ_SYSTEM_ERROR;
      return false;
    }
    // A motor a job left running is stopped before the unit is let go.
    CImprinter *imp = item->pImprinter;
    if (imp->blMotorRunning) {
      imp->DisableImprinterHead();
      imp->StopImprinterMotor(true);
    }
    delete imp;
    item->pImprinter = nullptr;
    io->IoLockEnd();
  }
  return true;
}

namespace {

// KZTerminateDevice's work, for callers that hold the state lock.
int TerminateDeviceInternal(uint32_t *phDevice) {
  if (!pManager) return 0;
  CScannerManagerScannerItem *item = phDevice ? pManager->GetTargetScannerItem(*phDevice) : nullptr;
  if (!item) return KZ_NO_SCANNER;
  KzJobLock job(item, KZ_JOBCALL_CLOSE);
  // The imprinter goes under the device lock, which a running job holds:
  // the close would wait for the job while the job's stop waits for it.
  if (item->pImprinter && (item->blJobRunning || JobThreadsStarted(item))) return KZ_SCANNER_BUSY;
  if (!InternalTerminateScanner(item)) return ItemFailureCode(item);
  return 0;
}

int TerminateDeviceCall(uint32_t, uint32_t *phDevice) { return TerminateDeviceInternal(phDevice); }

// Releases whatever the driver start built, in shut-down order. Running
// jobs end first, while the imaging bridge and the memory manager they use
// still exist.
void ReleaseDriverState() {
  if (pManager) {
    pManager->TerminateAllJobAndDevice(KZStopJob, TerminateDeviceCall);
    // Devices whose transfers the stop cut get the release they missed.
    for (CScannerManagerScannerItem *item = pManager->GetItemHead(); item; item = item->pNext)
      EndCutForDriverStop(item);
  }
  if (pPictova) {
    pPictova->Terminate();
    delete pPictova;
    pPictova = nullptr;
  }
  delete pMemManager;
  pMemManager = nullptr;
  if (pManager) {
    DeleteIPAddressList();
    delete pManager;
    pManager = nullptr;
  }
}

void StopDriverLogAndSettings() {
  TerminateDbg();
  delete pCDriverSetting;
  pCDriverSetting = nullptr;
}

}  // namespace

}  // namespace kz

using namespace kz;

// ---- driver start and stop ------------------------------------------------------------------

// From inside a scan callback: refused before any lock (the start would
// wait for a stop that waits for the callback).
static bool RefusedInCallback(const char *name) {
  if (!IsInScanCallback()) return false;
  DbgPrintf(1, "=> %s called from the scan callback: refused", name);
  return true;
}

KZ_EXTERN_C KZ_EXPORT int KZInitializeDriverEx(uint32_t id, void *settings) {
  if (RefusedInCallback("KZInitializeDriverEx")) return KZ_CALLED_FROM_CALLBACK;
  KzStateExclusive state;
  try {
    if (pManager) {
      // Already started: the running driver stays as it is.
      DbgPrintf(1, "=> KZInitializeDriverEx ");
      DbgPrintf(1, "<= KZInitializeDriverEx ret=%d", 0);
      return 0;
    }
    int n = snprintf(CONFIG_FILE, sizeof CONFIG_FILE, "%s/%s", KZ_DEBUG_CONF_FOLDER, KZ_DEBUG_CONF_NAME);
    if (n < 0 || n > 255) {
      StopDriverLogAndSettings();
      return KZ_PARAMETER_ERROR;
    }
    // The host's settings record, when given, is copied first; its save
    // folder becomes the log's.
    if (settings) {
      if (!CDriverSetting::IsValidRecord(settings)) throw static_cast<int>(KZ_PARAMETER_ERROR);
      delete pCDriverSetting;
      pCDriverSetting = new (std::nothrow) CDriverSetting();
      if (!pCDriverSetting || !pCDriverSetting->Initialize(settings)) throw static_cast<int>(KZ_NO_MEMORY);
    }
    // The newest generation's log start keeps to the configuration file.
    const bool settingsFolder = CurrentGeneration().blLogFolderFromSettings && pCDriverSetting;
    InitializeDbg(settingsFolder ? pCDriverSetting->GetSavePath() : nullptr);
    DbgPrintf(1, "=> KZInitializeDriverEx ");

    uint16_t ctrl = uint16_t(id & 0xFFFF);
    if (ctrl == 0) ctrl = uint16_t(id >> 16);
    CScannerManager::SetCtrlID(ctrl);

    pManager = new (std::nothrow) CScannerManager();
    if (!pManager) throw static_cast<int>(KZ_NO_MEMORY);
    // A device list taken before the start made the memory manager already;
    // the driver keeps it (and the application's blocks in it).
    if (!pMemManager) {
      pMemManager = new (std::nothrow) CLLDMemoryManager();
      if (!pMemManager) throw static_cast<int>(KZ_NO_MEMORY);
    }
    pPictova = new (std::nothrow) CPictova();
    if (!pPictova) throw static_cast<int>(KZ_NO_MEMORY);
    if (!pPictova->Initialize()) {
      delete pPictova;
      pPictova = nullptr;
      throw static_cast<int>(KZ_SYSTEM_ERROR);
    }
    DbgPrintf(1, "<= KZInitializeDriverEx ret=%d", 0);
    return 0;
  } catch (int code) {
    ReleaseDriverState();
    StopDriverLogAndSettings();
    return code;
  } catch (const std::bad_alloc &) {
    ReleaseDriverState();
    StopDriverLogAndSettings();
    return KZ_NO_MEMORY;
  } catch (...) {
    ReleaseDriverState();
    StopDriverLogAndSettings();
    return KZ_SYSTEM_ERROR;
  }
}

KZ_EXTERN_C KZ_EXPORT int KZInitializeDriver(uint32_t id) { return KZInitializeDriverEx(id, nullptr); }

KZ_EXTERN_C KZ_EXPORT int KZTerminateDriver(void) {
  // From inside a scan callback: refused before any lock (the stop would
  // join the thread it runs on and free the item the callback reads).
  if (RefusedInCallback("KZTerminateDriver")) return KZ_CALLED_FROM_CALLBACK;
  KzStateExclusive state(true);
  try {
    DbgPrintf(1, "=> KZTerminateDriver");
    ReleaseDriverState();
    DbgPrintf(1, "<= KZTerminateDriver ret=%d", 0);
    StopDriverLogAndSettings();
  } catch (...) {
  }
  return 0;
}

// ---- device open and close -------------------------------------------------------------------

KZ_EXTERN_C KZ_EXPORT int KZInitializeDevice(uint32_t context, const char *targetId, uint32_t *phDevice) {
  (void)context;
  int ret = 0;
  try {
    KzStateShared state;
    if (state.Refused()) return KZ_CALLED_FROM_CALLBACK;
    DbgPrintf(1, "=> KZInitializeDevice *******> Target ID = %s", targetId ? targetId : "");
    if (!pManager) {
      ret = KZ_NO_SCANNER;
    } else {
      pManager->LockListOperate();
      try {
        if (!phDevice) throw static_cast<int>(KZ_PARAMETER_ERROR);
        if (targetId && strncasecmp(targetId, "tcpip:", 6) == 0) AddInIPAddressList(targetId);
        uint32_t handle = 0;
        if (!pManager->FindDeviceHandle(targetId, &handle)) throw static_cast<int>(KZ_NO_SCANNER);
        CScannerManagerScannerItem *item = pManager->GetTargetScannerItem(handle);
        if (!item) throw static_cast<int>(KZ_NO_SCANNER);
        DbgPrintf(1, " *******> Get Device Handle = %d", handle);
        *phDevice = handle;
        // An open device is neither initialised again nor reset: a job that
        // runs on it goes on.
        if (!item->blDeviceInitialized) {
          if (!InternalInitializeScanner(item)) {
            ret = ItemFailureCode(item);
            uint32_t h = handle;
            TerminateDeviceInternal(&h);
            throw ret;
          }
          item->blDeviceInitialized = 1;
        }
      } catch (int code) {
        ret = code;
      } catch (const std::bad_alloc &) {
        ret = KZ_NO_MEMORY;
      } catch (...) {
        ret = KZ_SYSTEM_ERROR;
      }
      pManager->UnlockListOperate();
    }
    DbgPrintf(1, "<= KZInitializeDevice ret=%d", ret);
  } catch (...) {
    ret = KZ_SYSTEM_ERROR;
  }
  return ret;
}

KZ_EXTERN_C KZ_EXPORT int KZTerminateDevice(uint32_t context, uint32_t *phDevice) {
  (void)context;
  // From inside a scan callback: refused before any lock (the close would
  // release what the job of the device runs on).
  if (RefusedInCallback("KZTerminateDevice")) return KZ_CALLED_FROM_CALLBACK;
  int ret = 0;
  try {
    KzStateShared state;
    if (state.Refused()) return KZ_CALLED_FROM_CALLBACK;
    DbgPrintf(1, "=> KZTerminateDevice -------> HDevice = %d", phDevice ? static_cast<int>(*phDevice) : -1);
    ret = TerminateDeviceInternal(phDevice);
    DbgPrintf(1, "<= KZTerminateDevice ret=%d", ret);
  } catch (...) {
    ret = KZ_SYSTEM_ERROR;
  }
  return ret;
}
