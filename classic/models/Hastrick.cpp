/*
 * Sets up CScanner with a 512 KiB transfer size and quality mode 1, and reshapes gamma tables by
 * kHastrickGamma, whatever the table index.
 */
#include "Hastrick.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features HastrickFeatures[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 39, 24, 33, 36, 0};

Hastrick::Hastrick() : CScanner(HastrickFeatures) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
}

CScanner *Hastrick::Create() { return new Hastrick; }

void Hastrick::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kHastrickGamma, table, application);
}

}  // namespace classic
