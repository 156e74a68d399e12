// The driver's process-wide state and its lock, the device's last status and
// the device conversation lock every exported call shares.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "kzapi_internal.h"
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

}  // namespace

KzStateShared::KzStateShared() : m_blHeld(false) {
  if (g_StateOwner.load() == GetCurrentKzThreadId()) return;
  m_blHeld = true;
  if (t_StateSharedDepth++ > 0) {
    std::lock_guard<std::mutex> l(g_StateMutex);
    ++g_StateReaders;
    return;
  }
  std::unique_lock<std::mutex> l(g_StateMutex);
  g_StateCond.wait(l, [] { return !g_StateWriter && g_StateWritersWaiting == 0; });
  ++g_StateReaders;
}

KzStateShared::~KzStateShared() {
  if (!m_blHeld) return;
  --t_StateSharedDepth;
  std::lock_guard<std::mutex> l(g_StateMutex);
  if (--g_StateReaders == 0) g_StateCond.notify_all();
}

KzStateExclusive::KzStateExclusive() : m_blHeld(false) {
  const uint64_t self = GetCurrentKzThreadId();
  if (g_StateOwner.load() == self) return;
  std::unique_lock<std::mutex> l(g_StateMutex);
  ++g_StateWritersWaiting;
  g_StateCond.wait(l, [] { return !g_StateWriter && g_StateReaders == 0; });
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

void RaiseTransportStatus(CScannerManagerScannerItem *item) {
  int32_t code = item->pIoObject ? item->pIoObject->lLastStatus : 0;
  if (code == 0) code = KZ_SYSTEM_ERROR;
  item->dwStatusLong = code;
  throw static_cast<int>(code);
}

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
