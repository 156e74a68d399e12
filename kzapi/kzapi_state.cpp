// The driver's process-wide state and its lock, the device's last status and
// the device conversation lock every exported call shares.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/ScanInitial.h"
#include "engine/ScanJobState.h"
#include "kzapi_internal.h"
#include "kzapi_jobcontrol.h"
#include "kzlld.h"

namespace kz {

CScannerManager *pManager = nullptr;

// ---- state lock ----------------------------------------------------------------------------

namespace {

// Shared and exclusive holds with a waiting start or stop served first, so
// a stream of calls from other threads cannot hold a stop off for ever. A
// thread that already holds a shared level takes another without waiting.
std::mutex g_StateMutex;
std::condition_variable g_StateCond;
unsigned g_StateReaders = 0;
unsigned g_StateWritersWaiting = 0;
bool g_StateWriter = false;
std::atomic<uint64_t> g_StateOwner{0};
thread_local unsigned t_StateSharedDepth = 0;

// A start or stop has claimed the state: pManager changes under nobody
// else. A driver stop runs.
bool g_StateWriterClaimed = false;
bool g_StateStopping = false;

constexpr std::chrono::milliseconds kStateWaitSlice{50};

// A driver stop that waits for calls stuck on silent devices: every
// device's transfers are cut (for good: the items go with the stop).
void CutEveryDevice() {
  if (!pManager) return;
  DbgPrintf(1, " KZTerminateDriver: calls still run after %d ms, device transfers cut", KZ_CANCEL_GRACE_MS);
  for (CScannerManagerScannerItem *item = pManager->GetItemHead(); item; item = item->pNext) CutTransfers(item);
}

}  // namespace

KzStateShared::KzStateShared() : m_blHeld(false) {
  if (g_StateOwner.load() == GetCurrentKzThreadId()) return;
  if (t_StateSharedDepth > 0) {
    ++t_StateSharedDepth;
    m_blHeld = true;
    std::lock_guard<std::mutex> l(g_StateMutex);
    ++g_StateReaders;
    return;
  }
  std::unique_lock<std::mutex> l(g_StateMutex);
  if (IsInScanCallback()) {
    // Not behind a waiting start or stop; refused while a stop runs.
    for (;;) {
      if (g_StateStopping) {
        m_blRefused = true;
        return;
      }
      if (!g_StateWriter) break;
      g_StateCond.wait(l);
    }
  } else {
    g_StateCond.wait(l, [] { return !g_StateWriter && g_StateWritersWaiting == 0; });
  }
  ++g_StateReaders;
  ++t_StateSharedDepth;
  m_blHeld = true;
}

KzStateShared::~KzStateShared() {
  if (!m_blHeld) return;
  --t_StateSharedDepth;
  std::lock_guard<std::mutex> l(g_StateMutex);
  if (--g_StateReaders == 0) g_StateCond.notify_all();
}

KzStateExclusive::KzStateExclusive(bool driverStop) : m_blHeld(false) {
  const uint64_t self = GetCurrentKzThreadId();
  if (g_StateOwner.load() == self) return;
  std::unique_lock<std::mutex> l(g_StateMutex);
  ++g_StateWritersWaiting;
  g_StateCond.wait(l, [] { return !g_StateWriter && !g_StateWriterClaimed; });
  g_StateWriterClaimed = true;
  if (driverStop) g_StateStopping = true;
  std::chrono::milliseconds waited{0};
  bool cut = false;
  while (g_StateReaders != 0) {
    if (g_StateCond.wait_for(l, kStateWaitSlice) != std::cv_status::timeout) continue;
    waited += kStateWaitSlice;
    if (driverStop && !cut && waited >= std::chrono::milliseconds(KZ_CANCEL_GRACE_MS)) {
      cut = true;
      l.unlock();
      CutEveryDevice();
      l.lock();
    }
  }
  --g_StateWritersWaiting;
  g_StateWriter = true;
  g_StateOwner.store(self);
  m_blHeld = true;
}

KzStateExclusive::~KzStateExclusive() {
  if (!m_blHeld) return;
  std::lock_guard<std::mutex> l(g_StateMutex);
  g_StateOwner.store(0);
  g_StateWriter = false;
  g_StateWriterClaimed = false;
  g_StateStopping = false;
  g_StateCond.notify_all();
}

// ---- status --------------------------------------------------------------------------------

bool GetLastStatusCode(CScannerManagerScannerItem *item, uint32_t *pblMessage, int64_t *pCode) {
  if (!item) return true;
  if (item->dwStatusLong != 0) {
    if (pblMessage) *pblMessage = 0;
    if (pCode) *pCode = item->dwStatusLong;
  } else {
    if (pblMessage) *pblMessage = 1;
    if (pCode) *pCode = item->dwMessageLong;
  }
  return true;
}

int32_t ItemFailureCode(CScannerManagerScannerItem *item) {
  int64_t code = 0;
  GetLastStatusCode(item, nullptr, &code);
  return code != 0 ? static_cast<int32_t>(code) : KZ_UNKNOWN_ERROR;
}

int32_t StoreTransportStatus(CScannerManagerScannerItem *item) {
  int32_t code = item->pIoObject ? item->pIoObject->lLastStatus : 0;
  if (code == 0) code = KZ_SYSTEM_ERROR;
  item->dwStatusLong = code;
  return code;
}

void RaiseTransportStatus(CScannerManagerScannerItem *item) { throw static_cast<int>(StoreTransportStatus(item)); }

KzDeviceLock::KzDeviceLock(CScannerManagerScannerItem *item) : m_pIo(item->pIoObject) {
  // A failed IoLockStart holds nothing: no IoLockEnd for it (that would
  // give back another thread's hold).
  if (!m_pIo || !m_pIo->IoLockStart()) {
    m_pIo = nullptr;
    RaiseTransportStatus(item);
  }
}

KzDeviceLock::~KzDeviceLock() {
  if (m_pIo) m_pIo->IoLockEnd();
}

}  // namespace kz
