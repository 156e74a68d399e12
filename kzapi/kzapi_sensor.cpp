// Sensor queries and paper handling: KZSensorStatus, KZReleasePaper.
#include "engine/KZ_InquiryData.h"
#include "kzapi_internal.h"
#include "kzapi_jobcontrol.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CScanner.h"

using namespace kz;

// Answers sensor queries and sends paper-moving blocks to the scanner. A query is answered from
// the model's inquiry data, from the media status remembered in the item, or by a transfer under
// the device lock. An idle media check writes byMediaStatus, and a query during a job reads it
// back instead of touching the device. Bad arguments come back as KZ_PARAMETER_ERROR, while a
// failed transfer leaves the lambda by the int that RaiseTransportStatus throws after storing it
// in dwStatusLong.
KZ_EXTERN_C KZ_EXPORT int KZSensorStatus(uint32_t context, uint32_t *phDevice, int64_t *pSensor, uint8_t *pStatus,
                                         uint32_t itemType) {
  (void)context;
  return RunDeviceCall("KZSensorStatus", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (!pSensor || !pStatus) return KZ_PARAMETER_ERROR;
    const int64_t sensor = *pSensor;
    DbgPrintf(1, " Sensor=%ld , ItemType=%d", static_cast<long>(sensor), static_cast<int>(itemType));
    CScanner *model = item->pScanner;
    IoObject *io = item->pIoObject;
    if (sensor == 0) {
      // Under the job lock: no job starts or ends while the call reads
      // whether one runs (a media check would wait for the whole job).
      KzJobLock jobLock(item, KZ_JOBCALL_QUERY);
      if (jobLock.TimedOut()) return KZ_CALLED_FROM_CALLBACK;
      if (itemType > 1) {
        DbgPrintf(1, " Item type (%d) is not support.", static_cast<int>(itemType));
        return KZ_PARAMETER_ERROR;
      }
      // byMediaStatus is shared with other callers and the job's threads:
      // read and written under csJobState.
      const uint16_t methods = model->InquiryData.ScanMethodBits();
      // Sampled once under the job lock, so the choice of source here and the decision to store
      // the result below rest on the same value.
      const bool job = item->blJobRunning != 0;
      uint8_t media = 0;
      // Method bits 0x80 alone give 1 without a transfer; 0x90 also has a bit of 0x70, so it goes
      // on to the job test.
      if ((methods & 0x80) && !(methods & 0x70)) {
        media = 1;
        DbgPrintf(1, " FB media check always return status= %x", media);
      } else if (job) {
        EnterKzCriticalSection(&item->csJobState);
        media = item->byMediaStatus;
        LeaveKzCriticalSection(&item->csJobState);
        DbgPrintf(1, " Job is working, return last status= %x", media);
      } else if (model->GetFeature(KZ_FEATURE_NO_PAPER_AFTER_STOP) && item->blNoPaperAfterStop) {
        DbgPrintf(1, " !!! always return no paper");
      } else {
        KzDeviceLock lock(item);
        uint8_t answer[5] = {};
        if (!io->MediaCheck(answer, sizeof answer, 0)) {
          // Cleared before the throw, which skips the store further down; otherwise a query during
          // the next job could report the old media state.
          EnterKzCriticalSection(&item->csJobState);
          item->byMediaStatus = 0;
          LeaveKzCriticalSection(&item->csJobState);
          RaiseTransportStatus(item);
        }
        media = answer[4];
        DbgPrintf(1, " ADF media check return status= %x", media);
      }
      if (!job) {
        EnterKzCriticalSection(&item->csJobState);
        // The whole byte is remembered, before item type 0 narrows it to bit 0: media 0x03 gives 1
        // for type 0 and 0x03 for type 1.
        item->byMediaStatus = media;
        LeaveKzCriticalSection(&item->csJobState);
      }
      *pStatus = itemType == 0 ? (media & 0x01) : media;
      return 0;
    }
    if (sensor == 1) {
      KzDeviceLock lock(item);
      // Success means only that the transfer went through; *pStatus keeps the caller's value.
      if (!io->RequestSense(0)) RaiseTransportStatus(item);
      return 0;
    }
    if (sensor == 2) {
      if (itemType != 0) {
        DbgPrintf(1, " Item type (%d) is not support.", static_cast<int>(itemType));
        return KZ_PARAMETER_ERROR;
      }
      KzDeviceLock lock(item);
      uint8_t answer[36] = {};
      if (!io->MediaCheck(answer, sizeof answer, 3)) RaiseTransportStatus(item);
      DbgPrintf(1, " selection number = %d", answer[4]);
      *pStatus = answer[4];
      return 0;
    }
    DbgPrintf(1, " Sensor ID (%ld) is not support.", static_cast<long>(sensor));
    return KZ_PARAMETER_ERROR;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZReleasePaper(uint32_t context, uint32_t *phDevice, uint32_t direction, uint32_t pages,
                                         uint32_t extra) {
  (void)context;
  // A device operation: from inside the running job's callback it would wait
  // for that callback itself.
  return RunDeviceOperation("KZReleasePaper", true, phDevice, [&](CScannerManagerScannerItem *item) -> int {
    DbgPrintf(1, " Dir = %d , Pages = %d , ExtraSetting=0x%08x", static_cast<int>(direction), static_cast<int>(pages),
              extra);
    const bool catchPaper = (extra & 0x1) != 0;
    // Checked before the device lock is taken, so an unsupported request causes no transfer.
    if (catchPaper && !(item->pScanner->InquiryData.U8(InquiryOffset::EjectDirectionBits) & KZ_EJECT_CATCH_PAPER)) {
      DbgPrintf(1, "Not support catch paper after eject");
      return KZ_PARAMETER_ERROR;
    }
    // Only the low byte of direction goes out: 0x102 is sent as 2.
    uint8_t block[7] = {0, 0, 1, uint8_t(direction & 0xFF), uint8_t(catchPaper ? 1 : 0), 0, 0};
    KzDeviceLock lock(item);
    if (!item->pIoObject->Send(block, sizeof block, KZ_DT_RAW_DATA_FORMAT)) RaiseTransportStatus(item);
    return 0;
  });
}
