/*
 * Releases the heap blocks and background buffers of a device item and resets their fields, so a
 * repeated call finds null pointers and frees nothing twice.
 */
#include "CScannerManagerScannerItem.h"

#include <stdlib.h>

namespace kz {

void FreeItemBlocks(CScannerManagerScannerItem *item) {
  if (!item) return;
  if (item->ppBlock) {
    for (unsigned i = 0; i < item->byBlockCount; ++i) free(item->ppBlock[i]);
    free(item->ppBlock);
  }
  item->ppBlock = nullptr;
  item->byBlockCount = 0;
}

void ClearItemBackground(CScannerManagerScannerItem *item) {
  if (!item) return;
  free(item->pBackgroundBuffer);
  free(item->pBackgroundBufferRear);
  item->pBackgroundBuffer = nullptr;
  item->pBackgroundBufferRear = nullptr;
  item->dwBackgroundSize = 0;
  item->dwBackgroundWidth = 0;
  // The states go back to none together with the sizes, so none of them outlives the buffers freed
  // above.
  for (uint32_t &s : item->dwBackgroundState) s = KZ_BACKGROUND_STATE_NONE;
  item->blBackgroundCleared = 1;
}

}  // namespace kz
