#include "kzapi_jobcontrol.h"

#include <time.h>

#include "device/IoObject.h"
#include "engine/ScanInitial.h"
#include "engine/ScanJobState.h"
#include "log/DbgPrint.h"

namespace kz {

namespace {

// The wait for the lock, in slices: a cancel counts its grace in them.
constexpr int kWaitSliceMs = 50;

// Under jc.mtx.
void CutLocked(CScannerManagerScannerItem *item) {
  KzJobControl &jc = item->JobControl;
  ++jc.dwCutSerial;
  if (jc.dwCutHolds++ == 0 && item->pIoObject) {
    DbgPrintf(1, " the device does not answer: its transfers are cut");
    item->pIoObject->AbortTransfers();
  }
}

// True when the transfers resume.
bool UncutLocked(CScannerManagerScannerItem *item) {
  KzJobControl &jc = item->JobControl;
  if (jc.dwCutHolds == 0) return false;
  if (--jc.dwCutHolds != 0 || !item->pIoObject) return false;
  item->pIoObject->ResumeTransfers();
  return true;
}

// A device whose transfers were cut is left in the middle of a command
// and of a sheet (the sheet's release never reached it): once they resume
// it gets that release, bounded by a short time-out, so that the next job
// starts on a new sheet. A failure is the next job's to report.
void ReleaseUnitAfterCut(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  if (!io) return;
  DbgPrintf(1, " transfers resume: the unit is released first");
  io->SetIOTimeout(KZ_RELEASE_AFTER_CUT_S);
  io->ReleaseUnit(0);
  io->SetIOTimeout(0);
}

void SleepMs(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, nullptr);
}

}  // namespace

void CutTransfers(CScannerManagerScannerItem *item) {
  LockKzMutex(&item->JobControl.mtx);
  CutLocked(item);
  UnlockKzMutex(&item->JobControl.mtx);
}

void EndCutForDriverStop(CScannerManagerScannerItem *item) {
  KzJobControl &jc = item->JobControl;
  LockKzMutex(&jc.mtx);
  bool resume = jc.dwCutHolds != 0;
  if (resume) {
    jc.dwCutHolds = 1;
    resume = UncutLocked(item);
  }
  UnlockKzMutex(&jc.mtx);
  if (resume) ReleaseUnitAfterCut(item);
}

KzJobLock::KzJobLock(CScannerManagerScannerItem *item, uint32_t call, bool cancel) : m_pItem(item) {
  KzJobControl &jc = item->JobControl;
  const bool inCallback = IsInScanCallback();
  if (call == KZ_JOBCALL_QUERY && inCallback && IsCallbackThread(item)) {
    m_blServed = true;
    LockKzMutex(&jc.mtx);
    m_dwCutSerialAtStart = jc.dwCutSerial;
    UnlockKzMutex(&jc.mtx);
    return;
  }
  const uint64_t self = GetCurrentKzThreadId();
  int waited = 0;
  LockKzMutex(&jc.mtx);
  m_qwStopsAtStart = jc.qwStopsEnded;
  m_dwCutSerialAtStart = jc.dwCutSerial;
  while (jc.dwHolder != KZ_JOBCALL_NONE) {
    if (call == KZ_JOBCALL_START && jc.dwHolder == KZ_JOBCALL_START && jc.qwHolderThread != self) {
      m_blBusy = true;
      break;
    }
    m_blWaited = true;
    if (TimedWaitKzCondition(&jc.cond, &jc.mtx, kWaitSliceMs) == 0) continue;
    waited += kWaitSliceMs;
    if (cancel && !m_blCut && waited >= KZ_CANCEL_GRACE_MS) {
      // The holder is stuck in an exchange with a device that does not
      // answer: its transfers fail at once from now on.
      CutLocked(item);
      m_blCut = true;
    }
    if (inCallback && waited >= KZ_CALLBACK_JOB_WAIT_MS) {
      m_blTimedOut = true;
      break;
    }
  }
  if (!m_blBusy && !m_blTimedOut) {
    jc.dwHolder = call;
    jc.qwHolderThread = self;
    m_blHeld = true;
    m_qwStopsAtTake = jc.qwStopsEnded;
    m_lStopResultAtTake = jc.lLastStopResult;
  } else if (m_blCut) {
    UncutLocked(item);
    m_blCut = false;
  }
  UnlockKzMutex(&jc.mtx);
}

KzJobLock::~KzJobLock() {
  if (!m_blHeld && !m_blCut) return;
  KzJobControl &jc = m_pItem->JobControl;
  LockKzMutex(&jc.mtx);
  if (m_blCut && UncutLocked(m_pItem)) {
    // Still the holder: no other job call meets the release.
    UnlockKzMutex(&jc.mtx);
    ReleaseUnitAfterCut(m_pItem);
    LockKzMutex(&jc.mtx);
  }
  if (m_blHeld) {
    jc.dwHolder = KZ_JOBCALL_NONE;
    jc.qwHolderThread = 0;
    BroadcastKzCondition(&jc.cond);
  }
  UnlockKzMutex(&jc.mtx);
}

bool KzJobLock::StopEndedWhileWaiting(int32_t *result) const {
  if (!m_blHeld || !m_blWaited || m_qwStopsAtTake == m_qwStopsAtStart) return false;
  if (result) *result = m_lStopResultAtTake;
  return true;
}

void KzJobLock::StopEnded(int32_t result) {
  KzJobControl &jc = m_pItem->JobControl;
  LockKzMutex(&jc.mtx);
  ++jc.qwStopsEnded;
  jc.lLastStopResult = result;
  UnlockKzMutex(&jc.mtx);
}

bool KzJobLock::CutSince() const {
  KzJobControl &jc = m_pItem->JobControl;
  LockKzMutex(&jc.mtx);
  const bool cut = jc.dwCutSerial != m_dwCutSerialAtStart;
  UnlockKzMutex(&jc.mtx);
  return cut;
}

void KzJobLock::Cut() {
  if (m_blCut) return;
  KzJobControl &jc = m_pItem->JobControl;
  LockKzMutex(&jc.mtx);
  CutLocked(m_pItem);
  m_blCut = true;
  UnlockKzMutex(&jc.mtx);
}

void LetDeviceAnswerCancel(CScannerManagerScannerItem *item, KzJobLock &job) {
  for (int waited = 0; waited < KZ_CANCEL_GRACE_MS; waited += 5) {
    if (IsIOThreadDone(item)) return;
    SleepMs(5);
  }
  if (!IsIOThreadDone(item)) job.Cut();
}

}  // namespace kz
