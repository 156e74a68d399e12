/*
 * Owns the lifetime of a scan job's state and gives the job control, the application's calls and
 * the workers their access to it. NewJob publishes the object through the item's pJob and FreeJob
 * takes it away again. In between, the cancel flag, media byte and image information are written
 * under csJobState, the page-start counters under mtxPageStart, and the done flags are atomics. A
 * cancel sets the flag and, in page mode, also wakes the device read thread waiting for its next
 * page.
 */
#include "ScanJobState.h"

#include <stdlib.h>

#include "engine/CExtPipe.h"
#include "engine/CImageProcess.h"
#include "log/DbgPrint.h"
#include "models/CScanner.h"

namespace kz {

ScanJob::~ScanJob() {
  // The list ends at its first null entry, so pipes must be entered without gaps. The job's named
  // pipe pointers only alias these entries and are not deleted themselves.
  for (unsigned i = 0; i < KZ_JOB_PIPE_LIST && ppPipeList[i]; ++i) delete ppPipeList[i];
  free(pAllocBuffer);
  free(pAPBuffer);
  free(pJpegDecodeBuffer);
  free(pJpegEncodeBuffer);
  free(pIRUVBuffer);
  delete pImageProcessFront;
  delete pImageProcessRear;
  delete pImageProcessIRUV;
}

namespace {

void DeleteJob(ScanJob *job) { delete job; }

}  // namespace

ScanJob &NewJob(CScannerManagerScannerItem *item) {
  // A job still held is destroyed here, so its workers must have been joined before a new start.
  FreeJob(item);
  ScanJob *job = new ScanJob();
  // The page-mode counters are read under mtxPageStart: the job is handed
  // over under it too.
  LockKzMutex(&item->mtxPageStart);
  item->pJob = job;
  UnlockKzMutex(&item->mtxPageStart);
  item->pfnFreeJob = DeleteJob;
  return *job;
}

// The pointer is withdrawn under the lock and the object deleted after it: a thread that reads
// pJob under mtxPageStart finds either a whole job or null. Threads that use Job(item) without
// that lock must be joined first. A repeated call finds null and does nothing.
void FreeJob(CScannerManagerScannerItem *item) {
  ScanJob *job = item->pJob;
  if (!job) return;
  LockKzMutex(&item->mtxPageStart);
  item->pJob = nullptr;
  UnlockKzMutex(&item->mtxPageStart);
  delete job;
}

bool JobThreadsStarted(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  return job && job->blThreadsStarted;
}

bool IsAPReadThreadRunning(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  return job && IsValidKzThread(&job->thrAPRead.hThread);
}

void SetMediaStatus(CScannerManagerScannerItem *item, uint8_t status) {
  EnterKzCriticalSection(&item->csJobState);
  item->byMediaStatus = status;
  LeaveKzCriticalSection(&item->csJobState);
}

// Keeps one header only: a second call before the page end overwrites the first.
void HoldReleaseUnit(CScannerManagerScannerItem *item, const PIPEPACKET_HEADER &header) {
  ScanJob *job = Job(item);
  if (!job) return;
  job->HeldReleaseUnit = header;
  job->blHeldReleaseUnit = true;
}

uint64_t ApBufferCapacity(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  return job ? job->qwAPBufferCapacity : 0;
}

void SetItemImageInfo(CScannerManagerScannerItem *item, uint32_t width, uint32_t height, uint32_t size,
                      uint32_t bytesPerLine, uint32_t kind, uint32_t restartInterval) {
  // Read by KZRequestImageInfo on an application thread while the job runs.
  EnterKzCriticalSection(&item->csJobState);
  // All six values change within one hold of the lock, so a reader under csJobState cannot get the
  // width of one page with the height of another.
  item->ImageInfo[KZ_IMAGEINFO_WIDTH] = width;
  item->ImageInfo[KZ_IMAGEINFO_HEIGHT] = height;
  item->ImageInfo[KZ_IMAGEINFO_SIZE] = size;
  item->ImageInfo[KZ_IMAGEINFO_BYTES_PER_LINE] = bytesPerLine;
  item->ImageInfo[KZ_IMAGEINFO_KIND] = kind;
  item->ImageInfo[KZ_IMAGEINFO_JPEG_DRI] = restartInterval;
  LeaveKzCriticalSection(&item->csJobState);
}

// ---- cancel ------------------------------------------------------------------------

void DoCancel(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=> DoCancel");
  EnterKzCriticalSection(&item->csJobState);
  ScanJob *job = Job(item);
  // With no page counted the flag stays clear, but the page-mode wake-up below is still sent.
  if (item->dwPageCount != 0 && job) job->blCancelFlag = 1;
  LeaveKzCriticalSection(&item->csJobState);
  SCANPARAMETER_UNION a;
  item->pScanner->GetAPScanParameter(&a);
  // Done after csJobState is released: PageModeRequestCancel takes mtxPageStart, and the two locks
  // are not nested here.
  if ((a.CtrlMode & KZ_CTRLMODE_PAGE_MODE) && item->pScanner->GetFeature(KZ_FEATURE_PAGE_MODE_WAIT)) {
    DbgPrintf(1, " Page mode set event to let IOThread continue scan.");
    PageModeRequestCancel(item);
  }
  DbgPrintf(1, "<= DoCancel ");
}

void FailJobFromWorker(CScannerManagerScannerItem *item, int32_t status) {
  ScanJob *job = Job(item);
  if (!job) return;
  int32_t none = 0;
  // Stores the status only while the slot is still 0: if -5 arrives first and -7 later, -5 stays.
  // The cancel below is requested each time.
  job->lWorkerFailure.compare_exchange_strong(none, status);
  DbgPrintf(1, " a worker ends the job with status %d", int(status));
  DoCancel(item);
}

bool IsCancelRequested(CScannerManagerScannerItem *item) {
  EnterKzCriticalSection(&item->csJobState);
  ScanJob *job = Job(item);
  const bool cancel = job && job->blCancelFlag != 0;
  LeaveKzCriticalSection(&item->csJobState);
  return cancel;
}

// ---- page-mode start signal -------------------------------------------------------

void PageModeReset(CScannerManagerScannerItem *item) {
  LockKzMutex(&item->mtxPageStart);
  if (ScanJob *job = item->pJob) {
    // Equal counters mean that no start is pending. A cancel left set would make the next wait
    // return false at once.
    job->dwPageStarts = job->dwPageStartsTaken = 0;
    job->blPageCancel = false;
  }
  UnlockKzMutex(&item->mtxPageStart);
}

void PageModeRequestStart(CScannerManagerScannerItem *item) {
  LockKzMutex(&item->mtxPageStart);
  // A count rather than a flag, so that requests made early add up: two starts before any wait let
  // two waits through, and the third blocks.
  if (ScanJob *job = item->pJob) ++job->dwPageStarts;
  BroadcastKzCondition(&item->condPageStart);
  UnlockKzMutex(&item->mtxPageStart);
}

void PageModeRequestCancel(CScannerManagerScannerItem *item) {
  LockKzMutex(&item->mtxPageStart);
  // Stays set until PageModeReset, so later waits of the same job also return false.
  if (ScanJob *job = item->pJob) job->blPageCancel = true;
  BroadcastKzCondition(&item->condPageStart);
  UnlockKzMutex(&item->mtxPageStart);
}

bool PageModeWaitForStart(CScannerManagerScannerItem *item) {
  LockKzMutex(&item->mtxPageStart);
  // The device read thread runs inside the job: the job stays until the
  // thread was joined.
  ScanJob &job = *Job(item);
  job.blPageModeWaiting = 1;
  // A cancel wins over a pending start: with 3 starts, 2 taken and the cancel set, the result is
  // false and the taken count stays 2.
  while (!job.blPageCancel && job.dwPageStarts == job.dwPageStartsTaken)
    WaitKzCondition(&item->condPageStart, &item->mtxPageStart);
  const bool started = !job.blPageCancel;
  if (started) ++job.dwPageStartsTaken;
  job.blPageModeWaiting = 0;
  job.blPageModeWoken = 1;
  UnlockKzMutex(&item->mtxPageStart);
  return started;
}

// ---- callback thread and device read thread end -------------------------------------

// Both run on threads other than the one that ends the job: the job is
// read under mtxPageStart, which FreeJob holds while it takes the job away.
void SetCallbackThread(CScannerManagerScannerItem *item, uint64_t threadId) {
  LockKzMutex(&item->mtxPageStart);
  if (ScanJob *job = item->pJob) job->qwCallbackThread = threadId;
  UnlockKzMutex(&item->mtxPageStart);
}

bool IsCallbackThread(CScannerManagerScannerItem *item) {
  LockKzMutex(&item->mtxPageStart);
  const ScanJob *job = item->pJob;
  const uint64_t t = job ? job->qwCallbackThread.load() : 0;
  UnlockKzMutex(&item->mtxPageStart);
  // An id of 0 stands for no callback thread and must not match any caller.
  return t != 0 && t == GetCurrentKzThreadId();
}

namespace {
// One flag per thread, so it needs no item and no lock. It is not a depth count: a single false
// clears it.
thread_local bool tlInScanCallback = false;
}  // namespace

bool IsInScanCallback() { return tlInScanCallback; }
void SetInScanCallback(bool inside) { tlInScanCallback = inside; }

void SetIOThreadDone(CScannerManagerScannerItem *item, bool done) {
  if (ScanJob *job = Job(item)) job->blIODone = done;
}

bool IsIOThreadDone(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  // A missing job counts as ended, so a caller polling for the end is not held up by it.
  return !job || job->blIODone;
}

void SetImageProcessThreadDone(CScannerManagerScannerItem *item, bool done) {
  if (ScanJob *job = Job(item)) job->blIPDone = done;
}

void SetJpegDecodeThreadDone(CScannerManagerScannerItem *item, bool done) {
  if (ScanJob *job = Job(item)) job->blJDDone = done;
}

void SetJpegEncodeThreadDone(CScannerManagerScannerItem *item, bool done) {
  if (ScanJob *job = Job(item)) job->blJEDone = done;
}

void SetIrUvThreadDone(CScannerManagerScannerItem *item, bool done) {
  if (ScanJob *job = Job(item)) job->blIRUVDone = done;
}

// The flags start as true, so a worker the job does not have holds nothing up; one that is used
// needs its flag cleared before readers rely on this. True says only that the writers ended: the
// pipe may still hold data to be read.
bool AreReadPipeWritersDone(CScannerManagerScannerItem *item) {
  ScanJob *job = Job(item);
  return !job || (job->blIODone && job->blDDDone && job->blIPDone && job->blJDDone && job->blJEDone && job->blIRUVDone);
}

}  // namespace kz
