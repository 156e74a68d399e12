/*
 * Specialises CCaspenor with its own feature list and passes outgoing gamma tables through the
 * kQuastrelGamma adjustment, whatever the table index.
 */
#include "CQuastrel.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features QuastrelFeatures[] = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 61, 39, 0};

CQuastrel::CQuastrel() : CCaspenor(QuastrelFeatures) {}

CScanner *CQuastrel::Create() { return new CQuastrel; }

void CQuastrel::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kQuastrelGamma, table, application);
}

}  // namespace classic
