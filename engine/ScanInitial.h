// Job and page control of the scan engine: the job start (device
// preparation, thread plan, sizes, pipes, buffers, workers), the page start
// and end, the job end, the lamp check and the cancel request, plus the
// page-mode start signal between the API and the device read thread.
#ifndef KZ_SCANINITIAL_H
#define KZ_SCANINITIAL_H

#include <stdint.h>

#include "engine/CImageProcess.h"

namespace kz {

struct CScannerManagerScannerItem;

// The job start: true, or false with dwStatusLong set. What it built stays
// in the item for EndJob, which the caller runs after a failure too.
bool StartJob(CScannerManagerScannerItem *item);
bool StartPage(CScannerManagerScannerItem *item);
// False when the page ended with an error status; clears blJobRunning when
// the job is over.
bool EndPage(CScannerManagerScannerItem *item);
// Wakes and joins every worker that was started, frees the job, releases
// the unit and the device lock. False when a continuous job's final status
// is an error.
bool EndJob(CScannerManagerScannerItem *item);
bool DoLightCheck(CScannerManagerScannerItem *item);
void DumpImageProcessVariables(unsigned level, uint32_t count, const CImageProcess_InitializeParameter *list);

// Cancel request: sets blCancelFlag (when a page was started) and wakes a
// device read thread that waits between pages in page mode.
void DoCancel(CScannerManagerScannerItem *item);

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

// The device read thread has ended (set by the thread as its last step).
void SetIOThreadDone(CScannerManagerScannerItem *item, bool done);
bool IsIOThreadDone(CScannerManagerScannerItem *item);

// Status of a job that needs a worker this build does not run (software
// image stages, de-duplex, IR/UV split, JPEG coding), a continuous job or a
// duplex transfer other than a front read and a rear read per block:
// refused at the job start.
constexpr int32_t KZ_JOB_PLAN_NOT_SUPPORTED = -2005;

}  // namespace kz

#endif
