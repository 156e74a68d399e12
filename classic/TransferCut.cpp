/*
 * Holds the time of a cut request and a flag that stays set once the cut strikes, both atomics
 * that transfer loops can poll without a lock.
 */
#include "TransferCut.h"

#include <time.h>

#include <atomic>

#include "dbg.h"

namespace classic {

namespace {

std::atomic<uint64_t> gRequestedAtMs{0};  // 0: no request
std::atomic<bool> gCut{false};

uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u + 1;  // never 0
}

}  // namespace

void RequestTransferCut() {
  uint64_t none = 0;
  // Stored only when no request is pending, so repeated cancels do not restart the grace time.
  gRequestedAtMs.compare_exchange_strong(none, NowMs());
}

void ClearTransferCut() {
  gRequestedAtMs.store(0);
  gCut.store(false);
}

bool TransferCutDue() {
  if (gCut.load()) return true;
  const uint64_t at = gRequestedAtMs.load();
  if (at == 0 || NowMs() - at < kCutGraceMs) return false;
  // The exchange lets only the first thread to set the flag write the log line.
  if (!gCut.exchange(true)) DbgPrintf(1, " the device does not answer: its transfers are cut");
  return true;
}

bool TransfersCut() { return gCut.load(); }

}  // namespace classic
