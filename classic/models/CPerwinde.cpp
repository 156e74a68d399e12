/*
 * Specialises CWendrake with its own feature list and passes outgoing gamma tables through the
 * kPerwindeGamma adjustment, whatever the table index.
 */
#include "CPerwinde.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features PerwindeFeatures[] = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 0};

CPerwinde::CPerwinde() : CWendrake(PerwindeFeatures) {}

CScanner *CPerwinde::Create() { return new CPerwinde; }

void CPerwinde::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kPerwindeGamma, table, application);
}

}  // namespace classic
