// Job and scan control: KZStartJob, KZStartScan, KZStopScan, KZStopJob.
#include <string.h>

#include <memory>

#include "engine/JobDeviceSteps.h"
#include "engine/ScanInitial.h"
#include "engine/ScanJobState.h"
#include "kzapi_internal.h"
#include "kzapi_jobcontrol.h"
#include "kzexport.h"
#include "kzlld.h"
#include "models/CScanner.h"

namespace kz {

namespace {

int32_t DeviceCode(CScannerManagerScannerItem *item) {
  return item->dwStatusLong != 0 ? item->dwStatusLong : item->dwMessageLong;
}

// The page end of KZStopScan and KZStopJob under the job lock: a cancel
// (control 1, or the scan callback's before the stop) gives the device a
// moment to end its sheet, then cuts its transfers; the application read
// thread is joined, the page ended, and the job too when it is over.
int StopScanBody(CScannerManagerScannerItem *item, uint32_t control, KzJobLock &job) {
  DbgPrintf(1, " Ctrl = %ld", long(control));
  if (control == 1) DoCancel(item);
  // The callback's cancel finds the device read thread maybe in an
  // exchange with a device that went silent: the page end would wait for it.
  if (control == 1 || (IsCancelRequested(item) && !job.CutSince())) LetDeviceAnswerCancel(item, job);
  StopAPReadThread(item);
  // A page the callback cancelled before its end ends with the cancel
  // status, even when the device had already sent all of it.
  const ScanJob *pageJob = Job(item);
  const bool appCancelled = pageJob && pageJob->blAPPageCancelled;
  item->JobControl.blPageOpen = 0;
  item->blReportRearStatus = 0;
  if (!item->blJobRunning) {
    DbgPrintf(1, " not in scanning state do nothing");
    return 0;
  }
  bool ok = EndPage(item);
  DbgPrintf(1, "  %d page end", int(item->dwPageCount));
  if (!item->blJobRunning) {
    DbgPrintf(1, "Do End Job ");
    bool jobOk = EndJob(item);
    if (ok && !jobOk) ok = false;
    if (item->pScanner->GetFeature(KZ_FEATURE_NO_PAPER_AFTER_STOP)) {
      item->blNoPaperAfterStop = 1;
      DbgPrintf(1, " !!! after this flag , always return no paper");
    }
  }
  if (!ok || item->blReportRearStatus) {
    int32_t code = DeviceCode(item);
    return ok || code != 0 ? code : KZ_UNKNOWN_ERROR;
  }
  return appCancelled ? KZ_READ_ABORT : 0;
}

// What a stop returns: a stop that cut the device's transfers, or failed
// while they were cut, ends with the cancel status.
int32_t StopResult(const KzJobLock &job, uint32_t control, int32_t ret) {
  if (job.CutSince() && (ret != 0 || control == 1)) return KZ_READ_ABORT;
  return ret;
}

int StartScanBody(CScannerManagerScannerItem *item, uint32_t context, uint32_t *phDevice, KZSCANCALLBACK callback,
                  uint32_t blockSize) {
  DbgPrintf(1, " block size = %d", int(blockSize));
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION a;
  model->GetAPScanParameter(&a);
  item->dwStartScanContext = context;
  if (!item->blAPBlockSizeLocked) item->dwAPBlockSize = blockSize;
  item->pCallback = callback;
  item->dwCallbackContext = context;
  item->pdwDeviceHandle = phDevice;
  const uint32_t variant = KZ_SCANMODE_VARIANT(a.ScanMode);
  // Coded pages (YCC, JPEG, JBIG, CCITT) end with their data: fill after
  // them would corrupt the stream.
  const bool coded = (variant >= 1 && variant <= 7) || (variant >= 11 && variant <= 13);
  item->blNoEOPPadding = (!(a.CtrlMode & KZ_CTRLMODE_FIXED_LENGTH) || coded || model->blHWImageDeform) ? 1 : 0;

  // Page mode: the device read thread waits between sheets for this start.
  if ((a.CtrlMode & KZ_CTRLMODE_PAGE_MODE) && model->GetFeature(KZ_FEATURE_PAGE_MODE_WAIT) && item->blJobRunning &&
      item->dwAPPendingLines == 0 && !item->blRearPageNext) {
    if (!item->blEOF)
      DbgPrintf(1, " Page mode set event to let IOThread continue scan.");
    else
      DbgPrintf(1, " (EOF)Page mode set event to let IOThread continue scan.");
    PageModeRequestStart(item);
  }
  if (!item->blJobRunning && !StartJob(item)) {
    EndJob(item);
    item->dwPageCount = 0;
    item->dwEOFPageCount = 0;
    int32_t code = DeviceCode(item);
    return code != 0 ? code : KZ_UNKNOWN_ERROR;
  }
  StartPage(item);
  ++item->dwPageCount;
  DbgPrintf(1, " Start scan page %d", int(item->dwPageCount));
  DbgPrintf(1, "Create AP read thread");
  if (!StartAPReadThread(item)) return KZ_SYSTEM_ERROR;
  return 0;
}

}  // namespace

}  // namespace kz

using namespace kz;

KZ_EXTERN_C KZ_EXPORT int KZStartJob(uint32_t, uint32_t *phDevice) {
  if (IsInScanCallback()) {
    DbgPrintf(1, "=> %s called from the scan callback: refused", "KZStartJob");
    return KZ_CALLED_FROM_CALLBACK;
  }
  return RunDeviceCall("KZStartJob", phDevice, [](CScannerManagerScannerItem *item) -> int {
    KzJobLock job(item, KZ_JOBCALL_START);
    // A job that runs keeps its state (and the device): no new job over it.
    if (job.Busy() || item->blJobRunning || JobThreadsStarted(item) || item->JobControl.blPageOpen)
      return KZ_SCANNER_BUSY;
    memset(&item->LastScanParameter, 0, sizeof(item->LastScanParameter));
    item->blReadStarted = 0;
    item->blReadStartedExtra = 0;
    for (int64_t &m : item->JobMarks) m = -1;
    CScanner *model = item->pScanner;
    if (model->GetFeature(KZ_FEATURE_NO_PAPER_AFTER_STOP)) item->blNoPaperAfterStop = 0;
    if (!item->blASICImageProcess) return 0;
    HWIMAGEPROCPARAMETER_UNION off;
    memset(&off, 0, sizeof(off));
    model->SetAPHWImageProcParm(&off, 0);
    model->blHWProcessSet = 0;
    model->blHWImageDeform = 0;
    KzDeviceLock lock(item);
    uint8_t block[68] = {};
    block[2] = 100;
    block[3] = 68;
    if (!item->pIoObject->Send(block, sizeof(block), KZ_DT_HW_IMAGE_PROCESS)) RaiseTransportStatus(item);
    return 0;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZStartScan(uint32_t context, uint32_t *phDevice, KZSCANCALLBACK callback,
                                      uint32_t blockSize) {
  // From inside a scan callback: refused before any lock is taken (the
  // call would wait for the thread it runs on).
  if (IsInScanCallback()) {
    DbgPrintf(1, "=> %s called from the scan callback: refused", "KZStartScan");
    return KZ_CALLED_FROM_CALLBACK;
  }
  return RunDeviceCall("KZStartScan", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (IsCallbackThread(item)) return KZ_CALLED_FROM_CALLBACK;
    KzJobLock job(item, KZ_JOBCALL_START);
    // Another start runs, or the application has not stopped the page
    // that runs: nothing changes.
    if (job.Busy() || item->JobControl.blPageOpen || IsAPReadThreadRunning(item)) {
      DbgPrintf(1, " a page runs: busy");
      return KZ_SCANNER_BUSY;
    }
    int ret = StartScanBody(item, context, phDevice, callback, blockSize);
    if (ret == 0) item->JobControl.blPageOpen = 1;
    // A start stuck on a silent device and cut by a cancel ends with the
    // cancel status.
    if (ret != 0 && job.CutSince()) ret = KZ_READ_ABORT;
    return ret;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZStopScan(uint32_t, uint32_t *phDevice, uint32_t control) {
  // From inside a scan callback: refused before any lock is taken (the
  // call would wait for the thread it runs on).
  if (IsInScanCallback()) {
    DbgPrintf(1, "=> %s called from the scan callback: refused", "KZStopScan");
    return KZ_CALLED_FROM_CALLBACK;
  }
  return RunDeviceCall("KZStopScan", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (IsCallbackThread(item)) return KZ_CALLED_FROM_CALLBACK;
    KzJobLock job(item, KZ_JOBCALL_STOP, control == 1);
    // Another stop ended the page while this one waited: its result.
    int32_t earlier = 0;
    if (job.StopEndedWhileWaiting(&earlier) && !item->JobControl.blPageOpen) return StopResult(job, control, earlier);
    const int32_t ret = StopResult(job, control, StopScanBody(item, control, job));
    job.StopEnded(ret);
    return ret;
  });
}

KZ_EXTERN_C KZ_EXPORT int KZStopJob(uint32_t, uint32_t *phDevice) {
  // From inside a scan callback: refused before any lock is taken (the
  // call would wait for the thread it runs on).
  if (IsInScanCallback()) {
    DbgPrintf(1, "=> %s called from the scan callback: refused", "KZStopJob");
    return KZ_CALLED_FROM_CALLBACK;
  }
  return RunDeviceCall("KZStopJob", phDevice, [&](CScannerManagerScannerItem *item) -> int {
    if (IsCallbackThread(item)) return KZ_CALLED_FROM_CALLBACK;
    KzJobLock job(item, KZ_JOBCALL_STOP, true);
    // Another stop ended the job while this one waited: its result.
    int32_t earlier = 0;
    if (job.StopEndedWhileWaiting(&earlier) && !item->blJobRunning) return StopResult(job, 0, earlier);
    int32_t ret = 0;
    if (item->blJobRunning) {
      DbgPrintf(1, "KZStopJob have job stop");
      DoCancel(item);
      LetDeviceAnswerCancel(item, job);
      ret = StopResult(job, 0, StopScanBody(item, 0, job));
    }
    // The imprinter is shut down with or without a job.
    const int imprinter = JobStopImprinter(item);
    if (ret == 0) ret = imprinter;
    item->JobControl.blPageOpen = 0;
    job.StopEnded(ret);
    return ret;
  });
}
