// The running scan job's own object and the job-state helpers that the job
// control and the workers share. The device item points at the job
// (pJob) from the job start to the job end; everything here is engine-only
// state: the job's configuration flags, buffers, pipes, worker threads, the
// device read thread's page state, the application read path's position,
// what the job holds of the device, and the page-mode start counters.
#ifndef KZ_SCANJOBSTATE_H
#define KZ_SCANJOBSTATE_H

#include <stdint.h>

#include <atomic>

#include "engine/PipePacket.h"
#include "kzlld.h"
#include "log/DbgPrint.h"
#include "models/CScannerManagerScannerItem.h"
#include "platform/KzPlatform.h"

namespace kz {

class CExtPipe;
class CImageProcess;

constexpr unsigned KZ_JOB_PIPE_LIST = 8;

struct ScanJob {
  ScanJob() = default;
  // Frees the pipes, the buffers and the image pipelines; the workers are
  // joined before (EndJob).
  ~ScanJob();
  ScanJob(const ScanJob &) = delete;
  ScanJob &operator=(const ScanJob &) = delete;

  // ---- page-mode start signal, under the item's mtxPageStart ----
  uint32_t dwPageStarts = 0;       // start requests of the API
  uint32_t dwPageStartsTaken = 0;  // starts the device read thread took
  bool blPageCancel = false;
  // Page mode in use; the device read thread waits; it took the signal; it
  // no longer waits.
  uint8_t blPageModeWait = 0;
  uint8_t blPageModeWaiting = 0;
  uint8_t blPageModeWoken = 0;
  uint8_t blPageModeEnded = 0;

  // ---- flags shared between the threads ----
  // The device read thread has ended (set by the thread as its last step).
  std::atomic<bool> blIODone{true};
  // The image-processing thread has ended, or the job has none.
  std::atomic<bool> blIPDone{true};
  // The de-duplex thread has ended, or the job has none.
  std::atomic<bool> blDDDone{true};
  // The JPEG decode thread has ended, or the job has none.
  std::atomic<bool> blJDDone{true};
  // The JPEG encode thread has ended, or the job has none.
  std::atomic<bool> blJEDone{true};
  // The IR/UV split thread has ended, or the job has none.
  std::atomic<bool> blIRUVDone{true};
  // KZStopScan's stop request to the application read thread.
  std::atomic<bool> blAPReadStop{false};
  // The application's callback cancelled this page before its end.
  std::atomic<bool> blAPPageCancelled{false};
  // The device reported the end of the feeder in this job (end of file).
  std::atomic<bool> blIOEndOfFile{false};
  // The thread that runs the application's callback, or 0.
  std::atomic<uint64_t> qwCallbackThread{0};
  // A worker behind the device read thread met a failure that ends the job
  // (a rear side that cannot grow): the first such status. The device read
  // thread is stopped as by a cancel; the page end reports this status.
  std::atomic<int32_t> lWorkerFailure{0};
  // Cancel requested (under the item's csJobState).
  uint8_t blCancelFlag = 0;

  // ---- what the job holds of the device (application thread only) ----
  bool blLockTaken = false;
  bool blUnitReserved = false;
  // A release-unit packet that the application read path met: the page end
  // takes it.
  bool blHeldReleaseUnit = false;
  PIPEPACKET_HEADER HeldReleaseUnit{};

  // ---- configuration, written by the job start ----
  uint32_t blContinuousScan = 0;
  uint32_t blOpenLength = 0;
  uint32_t blContinuousDuplex = 0;
  uint32_t blDuplexScan = 0;
  uint32_t blIRUVScan = 0;
  uint32_t blEOFDuplexMode = 0;
  uint32_t blVX614DuplexMode = 0;
  uint32_t blRearSideOnly = 0;
  uint32_t blR2EOPStyle = 0;
  uint32_t blDeMuxDuplex = 0;
  uint32_t blMultiFeedAsMessage = 0;
  uint32_t blSkewAsMessage = 0;
  uint32_t blJpegMode = 0;
  uint32_t blJpegEncode = 0;
  uint32_t blJpegImageProcess = 0;
  uint32_t blDeviceJpeg = 0;
  uint32_t dwPipeMemoryUsageDivider = 0;
  int64_t i64PipeDiskModeHardLimit = 0;
  uint32_t dwBatchScanPageRangeLow = 0;
  uint32_t dwBatchScanPageRangeHigh = 0;
  int64_t i64BatchScanDisableThreshold = 0;
  uint32_t dwTransferSize = 0;
  uint32_t dwDuplexTransferMode = 0;
  // The device's interleave unit of a de-duplexed scan, in bytes.
  uint32_t dwDeMuxInformationSize = 0;
  // The page at which the application ended the job (under csJobState).
  uint32_t dwAPEndPage = 0;
  // The job start created the worker threads.
  uint32_t blThreadsStarted = 0;
  CImageProcess *pImageProcessFront = nullptr;
  CImageProcess *pImageProcessRear = nullptr;
  CImageProcess *pImageProcessIRUV = nullptr;
  // Media status kept for the next page (the rear page of a duplex sheet).
  uint8_t byMediaStatusNext = 0;

  // ---- buffers ----
  int64_t i64DeviceImageSize = 0;
  uint8_t *pAllocBuffer = nullptr;  // 16 x the transfer size
  uint8_t *pIOBufferFront = nullptr;
  uint8_t *pIOBufferRear = nullptr;
  uint8_t *pImageBufferFront = nullptr;
  uint8_t *pImageBufferRear = nullptr;
  uint8_t *pAPBuffer = nullptr;
  uint64_t qwAPBufferCapacity = 0;  // bytes of pAPBuffer
  uint32_t dwAPReadUnit = 0;
  uint32_t dwReadBlockSize = 0;
  uint8_t *pJpegDecodeBuffer = nullptr;
  uint32_t dwJpegDecodeBufferSize = 0;
  uint8_t *pJpegEncodeBuffer = nullptr;  // twice the decode buffer
  uint32_t dwJpegEncodeBufferSize = 0;
  // The IR/UV split thread's buffer: its input, IR and UV lines, a transfer
  // size each.
  uint8_t *pIRUVBuffer = nullptr;
  uint8_t *pIRUVInLine = nullptr;
  uint8_t *pIRLine = nullptr;
  uint8_t *pUVLine = nullptr;

  // ---- pipes ----
  CExtPipe *pPipeFrontIO = nullptr;
  CExtPipe *pPipeRearIO = nullptr;
  CExtPipe *pPipeFrontRead = nullptr;
  CExtPipe *pPipeRearRead = nullptr;
  // The de-duplex thread's outputs and the image-processing thread's inputs
  // (aliases of the pipes above where the plan has no pipe of their own).
  CExtPipe *pPipeFrontDeDuplexOut = nullptr;
  CExtPipe *pPipeRearDeDuplexOut = nullptr;
  CExtPipe *pPipeImageProcessIn = nullptr;
  CExtPipe *pPipeImageProcessInRear = nullptr;
  // The JPEG decode thread's output where another worker reads it.
  CExtPipe *pPipeFrontJpegDecodeOut = nullptr;
  CExtPipe *pPipeRearJpegDecodeOut = nullptr;
  // The JPEG encode thread's input (the decode output or the image-process
  // output); its output is the front read pipe.
  CExtPipe *pPipeFrontJpegEncodeIn = nullptr;
  CExtPipe *pPipeRearJpegEncodeIn = nullptr;
  // The image-processing thread's front output (the front read pipe unless
  // the JPEG encode thread reads it).
  CExtPipe *pPipeImageProcessOutFront = nullptr;
  CExtPipe *pPipeImageProcessOutRear = nullptr;
  // The IR/UV split thread's sheet stream and the holding pipes of a
  // sheet's IR and UV pages.
  CExtPipe *pPipeNormalOut = nullptr;
  CExtPipe *pPipeIROut = nullptr;
  CExtPipe *pPipeUVOut = nullptr;
  // Every pipe the job created, null after the last: the owner list.
  CExtPipe *ppPipeList[KZ_JOB_PIPE_LIST] = {};

  // ---- threads ----
  KzThreadPair thrIO{};
  KzThreadPair thrAPRead{};
  KzThreadPair thrImageProcess{};
  KzThreadPair thrDeDuplex{};
  KzThreadPair thrJpegDecode{};
  KzThreadPair thrJpegEncode{};
  KzThreadPair thrDeIRUV{};

  // ---- device read thread ----
  uint8_t byIOMediaStatus = 0;
  char szIORawFileFront[64] = {};
  char szIORawFileRear[64] = {};
  uint32_t dwIOPageState = 0;
  uint32_t dwPageMessage = 0;

  // ---- application read path ----
  char szRawFileFront[256] = {};
  char szRawFileRear[256] = {};
  uint32_t dwAPSentLines = 0;
  uint32_t dwAPLineIndex = 0;
  CExtPipe *pReadPipeFront = nullptr;
  CExtPipe *pReadPipeRear = nullptr;
  uint8_t byReadMediaStatus = 0;
  uint32_t dwReadStage = 0;
  uint32_t dwPacketRemain = 0;
  uint32_t dwLastPacketSize = 0;
  uint32_t dwFrontPageBytes = 0;
  uint32_t blForwardToRear = 0;
  uint32_t blForwardPending = 0;  // a multi-feed code for the rear page
  uint32_t blForwardAsMessage = 0;
  int32_t lForwardCode = 0;
  uint32_t dwForwardRaised = 0;
  uint32_t blEOPPadding = 0;
  uint32_t blHaveMessage = 0;
  uint32_t dwPendingMessage = 0;
  uint32_t blNotEnoughData = 0;
  uint32_t dwPrevPacketType = 0;
  uint32_t dwLastPacketType = 0;
  uint8_t blReadInternalEntered = 0;
  // A continuous scan's stream has ended (its release unit was read).
  uint8_t blContinuousEnded = 0;
  // The status list handed to the callback: the record is packed, the
  // application reads it where it is, so it starts on an 8-byte boundary.
  alignas(8) STATUSLIST StatusList{};
};

// The item's running job: a fresh one (any job the item still held is
// freed first), the item's job (null between jobs), and the job end's
// release of it.
ScanJob &NewJob(CScannerManagerScannerItem *item);
inline ScanJob *Job(CScannerManagerScannerItem *item) { return item->pJob.load(); }
void FreeJob(CScannerManagerScannerItem *item);
// The job start created the job's worker threads (false without a job).
bool JobThreadsStarted(CScannerManagerScannerItem *item);
// The job's application read thread was started and not yet joined.
bool IsAPReadThreadRunning(CScannerManagerScannerItem *item);

// The media byte is also read by KZSensorStatus on other application
// threads, under csJobState.
void SetMediaStatus(CScannerManagerScannerItem *item, uint8_t status);

void HoldReleaseUnit(CScannerManagerScannerItem *item, const PIPEPACKET_HEADER &header);
uint64_t ApBufferCapacity(CScannerManagerScannerItem *item);
// The item's image information of the last page.
void SetItemImageInfo(CScannerManagerScannerItem *item, uint32_t width, uint32_t height, uint32_t size,
                      uint32_t bytesPerLine, uint32_t kind, uint32_t restartInterval);

// Cancel request: sets the job's blCancelFlag (when a page was started) and
// wakes a device read thread that waits between pages in page mode.
void DoCancel(CScannerManagerScannerItem *item);
// The job's cancel flag, under csJobState; false without a job.
bool IsCancelRequested(CScannerManagerScannerItem *item);
// A worker's failure that ends the job: kept (the first one) and the device
// stopped as by a cancel, so that it neither feeds on nor waits for readers.
void FailJobFromWorker(CScannerManagerScannerItem *item, int32_t status);

// ---- the page-mode start signal ----
// Under mtxPageStart: a count of start requests and a cancel flag. The
// device read thread waits in a predicate loop for either, so a spurious
// wake-up starts nothing and a request made before the wait is not lost.
void PageModeReset(CScannerManagerScannerItem *item);
// The API side: one more start (or the cancel), then a signal.
void PageModeRequestStart(CScannerManagerScannerItem *item);
void PageModeRequestCancel(CScannerManagerScannerItem *item);
// The device read thread's side: waits for the next start or a cancel;
// true when it was started, false on a cancel.
bool PageModeWaitForStart(CScannerManagerScannerItem *item);

// The thread that runs the application's callback of the item, or 0: the
// job calls refuse to be called from inside the callback.
void SetCallbackThread(CScannerManagerScannerItem *item, uint64_t threadId);
bool IsCallbackThread(CScannerManagerScannerItem *item);

// True on a thread while it runs an application's scan callback (of any
// device): the job calls refuse at once, before they take any lock.
bool IsInScanCallback();
void SetInScanCallback(bool inside);

// The device read thread has ended (set by the thread as its last step);
// true without a job.
void SetIOThreadDone(CScannerManagerScannerItem *item, bool done);
bool IsIOThreadDone(CScannerManagerScannerItem *item);
// The same for the image-processing thread (true for a job without one).
void SetImageProcessThreadDone(CScannerManagerScannerItem *item, bool done);
void SetJpegDecodeThreadDone(CScannerManagerScannerItem *item, bool done);
void SetJpegEncodeThreadDone(CScannerManagerScannerItem *item, bool done);
void SetIrUvThreadDone(CScannerManagerScannerItem *item, bool done);
// Nothing more can come into the front read pipe: every thread that writes
// towards it has ended.
bool AreReadPipeWritersDone(CScannerManagerScannerItem *item);

// The frame of a page worker's thread: its log column, the worker's run
// (nothing leaves the thread; the job end joins it) and, as its last step,
// its done flag.
template <class Worker>
void *RunPageWorker(void *arg, void (*setDone)(CScannerManagerScannerItem *, bool)) {
  CScannerManagerScannerItem *item = static_cast<CScannerManagerScannerItem *>(arg);
  DbgNewThread(GetCurrentKzThreadId());
  try {
    Worker worker(item);
    worker.Run();
  } catch (...) {
  }
  DbgDelThread(GetCurrentKzThreadId());
  setDone(item, true);
  return nullptr;
}

}  // namespace kz

#endif
