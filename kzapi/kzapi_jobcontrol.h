// Job control of a device for the exported calls: the job-control lock
// that every call starting, stopping, ending or querying the device's job
// holds for its whole run, and the cut of the device's transfers that a
// cancel or a driver stop makes when the device does not answer.
#ifndef KZ_KZAPI_JOBCONTROL_H
#define KZ_KZAPI_JOBCONTROL_H

#include <stdint.h>

#include "models/CScannerManagerScannerItem.h"
#include "models/KzJobControl.h"

namespace kz {

// How long a cancel lets the device answer (end its sheet or the exchange
// in flight) before it cuts the device's transfers, in milliseconds.
constexpr int KZ_CANCEL_GRACE_MS = 500;
// How long a call from inside a scan callback waits for the job calls of
// another device before it gives up with -2000: two callbacks that wait
// for each other's device never hang.
constexpr int KZ_CALLBACK_JOB_WAIT_MS = 2000;

// Time-out of the unit release a device gets when its cut transfers
// resume, in seconds.
constexpr uint32_t KZ_RELEASE_AFTER_CUT_S = 1;

// Cuts the device's transfers (IoObject::AbortTransfers) for a driver stop;
// safe from any thread. EndCutForDriverStop, once the stop has ended the
// device's job, lets them resume and releases the unit.
void CutTransfers(CScannerManagerScannerItem *item);
void EndCutForDriverStop(CScannerManagerScannerItem *item);

// The device's job-control lock for one exported call.
//  - A start that finds another start running gets Busy() at once.
//  - A cancel that waits longer than KZ_CANCEL_GRACE_MS cuts the device's
//    transfers (the holder is stuck on a silent device), keeps them cut
//    while it holds the lock and lets them go at its end.
//  - A query on the thread that runs the device's own callback is served
//    without the lock: every call that ends the job waits for that thread.
//  - A query from inside another device's callback waits at most
//    KZ_CALLBACK_JOB_WAIT_MS, then TimedOut().
class KzJobLock {
 public:
  KzJobLock(CScannerManagerScannerItem *item, uint32_t call, bool cancel = false);
  ~KzJobLock();
  KzJobLock(const KzJobLock &) = delete;
  KzJobLock &operator=(const KzJobLock &) = delete;

  bool Held() const { return m_blHeld; }
  bool Busy() const { return m_blBusy; }
  bool TimedOut() const { return m_blTimedOut; }
  // The holder's state (blPageOpen) may be read and written: the lock is
  // held, or the call is served on the device's own callback thread.
  bool Owns() const { return m_blHeld || m_blServed; }

  // A stop ran to its end while this call waited for the lock: true with
  // that stop's result.
  bool StopEndedWhileWaiting(int32_t *result) const;
  // This call ends a stop: its result for the stops that wait.
  void StopEnded(int32_t result);
  // The device's transfers were cut since this call began (by it or by
  // another caller): a failure of the call is the cancel's.
  bool CutSince() const;
  // Cuts the device's transfers for this call, until the lock goes.
  void Cut();

 private:
  CScannerManagerScannerItem *m_pItem;
  bool m_blHeld = false;
  bool m_blServed = false;
  bool m_blBusy = false;
  bool m_blTimedOut = false;
  bool m_blCut = false;
  bool m_blWaited = false;
  uint64_t m_qwStopsAtStart = 0;
  uint64_t m_qwStopsAtTake = 0;
  int32_t m_lStopResultAtTake = 0;
  uint32_t m_dwCutSerialAtStart = 0;
};

// After a cancel: the device read thread of the job gets
// KZ_CANCEL_GRACE_MS to end on its own; when it has not, the device is
// silent and its transfers are cut for the rest of the call.
void LetDeviceAnswerCancel(CScannerManagerScannerItem *item, KzJobLock &job);

}  // namespace kz

#endif
