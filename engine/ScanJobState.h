// Engine-private state of a device's scan job that the job functions and
// the workers share beside the device item: the page-mode start signal's
// counters, the device read thread's end, the thread that runs the
// callback, what the job holds of the device, a release-unit packet that
// the application read path met, and the application buffer's capacity.
#ifndef KZ_SCANJOBSTATE_H
#define KZ_SCANJOBSTATE_H

#include <stdint.h>

#include <atomic>

#include "engine/PipePacket.h"

namespace kz {

struct CScannerManagerScannerItem;

struct ScanJobState {
  // Under the item's mtxPageStart.
  uint32_t dwPageStarts = 0;       // start requests of the API
  uint32_t dwPageStartsTaken = 0;  // starts the device read thread took
  bool blPageCancel = false;

  std::atomic<bool> blIODone{true};
  // KZStopScan's stop request to the application read thread.
  std::atomic<bool> blAPReadStop{false};
  // The device reported the end of the feeder in this job (end of file).
  std::atomic<bool> blIOEndOfFile{false};
  std::atomic<uint64_t> qwCallbackThread{0};

  // Application thread only.
  bool blLockTaken = false;
  bool blUnitReserved = false;
  bool blHeldReleaseUnit = false;
  PIPEPACKET_HEADER HeldReleaseUnit{};
  uint64_t qwAPBufferCapacity = 0;
};

// The state of the item's job (made on first use, kept for the item).
ScanJobState &JobState(CScannerManagerScannerItem *item);
// A new job: every field back to its start value.
void ResetJobState(CScannerManagerScannerItem *item);

void HoldReleaseUnit(CScannerManagerScannerItem *item, const PIPEPACKET_HEADER &header);
uint64_t ApBufferCapacity(CScannerManagerScannerItem *item);
// The item's image information of the last page.
void SetItemImageInfo(CScannerManagerScannerItem *item, uint32_t width, uint32_t height, uint32_t size,
                      uint32_t bytesPerLine, uint32_t kind, uint32_t restartInterval);

}  // namespace kz

#endif
