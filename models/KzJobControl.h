// The job control of one device: the exported calls that start, stop, end
// or query the device's job run one at a time, and a cancel or a driver
// stop may cut the device's transfers when the device does not answer.
// The record lives in the device item; kzapi/ runs the rules.
#ifndef KZ_KZJOBCONTROL_H
#define KZ_KZJOBCONTROL_H

#include <stdint.h>

#include "platform/KzPlatform.h"

namespace kz {

// What the holder of a device's job-control lock does.
enum KzJobCall : uint32_t {
  KZ_JOBCALL_NONE = 0,  // the lock is free
  KZ_JOBCALL_QUERY,     // reads the job's state (status and parameter calls)
  KZ_JOBCALL_START,     // KZStartJob, KZStartScan
  KZ_JOBCALL_STOP,      // KZStopScan, KZStopJob
  KZ_JOBCALL_CLOSE,     // KZTerminateDevice
};

// Every field under mtx.
struct KzJobControl {
  mutex_Info mtx;
  cond_Info cond;
  uint32_t dwHolder;        // KzJobCall of the holder
  uint64_t qwHolderThread;  // its thread
  // A page started by KZStartScan that no stop has ended yet.
  uint8_t blPageOpen;
  // Stops that ran to their end, and the result of the last one: a stop
  // that waited for another one returns that one's result.
  uint64_t qwStopsEnded;
  int32_t lLastStopResult;
  // Callers that keep the device's transfers cut (IoObject::AbortTransfers
  // at the first, ResumeTransfers when the last lets go), and a count of
  // every cut, so that a call sees that its failure came from one.
  uint32_t dwCutHolds;
  uint32_t dwCutSerial;
};

void InitialInvalidKzJobControl(KzJobControl *jc);
bool CreateKzJobControl(KzJobControl *jc);
void DestroyKzJobControl(KzJobControl *jc);

}  // namespace kz

#endif
