// Job and page control of the scan engine: the job start (device
// preparation, thread plan, sizes, pipes, buffers, workers), the page start
// and end, the application read thread's start and stop, the job end and
// the lamp check. It stands above the workers it starts (IOThread,
// APReadThread, ScanCalibration); the job state they share is
// ScanJobState.h.
#ifndef KZ_SCANINITIAL_H
#define KZ_SCANINITIAL_H

#include <stdint.h>

namespace kz {

struct CScannerManagerScannerItem;

// The job start: true, or false with dwStatusLong set. It makes the item's
// job object; what it built stays there for EndJob, which the caller runs
// after a failure too.
bool StartJob(CScannerManagerScannerItem *item);
bool StartPage(CScannerManagerScannerItem *item);
// False when the page ended with an error status; clears blJobRunning when
// the job is over.
bool EndPage(CScannerManagerScannerItem *item);
// Wakes and joins every worker that was started, releases the unit and the
// device lock, and frees the job object. False when a continuous job's
// final status is an error.
bool EndJob(CScannerManagerScannerItem *item);
bool DoLightCheck(CScannerManagerScannerItem *item);
// The application read thread of a page: started by KZStartScan after the
// page start, stopped (its stop request set, then joined) by KZStopScan.
bool StartAPReadThread(CScannerManagerScannerItem *item);
void StopAPReadThread(CScannerManagerScannerItem *item);

// Status of a job that needs a worker this build does not run (software
// image stages, de-duplex, IR/UV split, JPEG coding), a continuous job or a
// duplex transfer other than a front read and a rear read per block:
// refused at the job start.
constexpr int32_t KZ_JOB_PLAN_NOT_SUPPORTED = -2005;

}  // namespace kz

#endif
