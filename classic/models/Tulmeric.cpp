/*
 * Sets up one scanner model on CScanner: its feature list, a 0x200000 transfer size, quality mode
 * on, and gamma tables adjusted through kTulmericGamma.
 */
#include "Tulmeric.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features TulmericFeatures[] = {8, 9, 10, 11, 13, 14, 16, 17, 18, 39, 36, 0};

Tulmeric::Tulmeric() : CScanner(TulmericFeatures) {
  dwTransferSize = 0x200000;
  bQualityMode = 1;
}

CScanner *Tulmeric::Create() { return new Tulmeric; }

void Tulmeric::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kTulmericGamma, table, application);
}

}  // namespace classic
