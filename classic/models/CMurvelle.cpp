/*
 * Sets up a duplex scanner on CInterleavedDuplexModel: both constructors hand over a feature list
 * and then run InitializeVariables, so an heir with its own list starts from the same defaults.
 */
#include "CMurvelle.h"

#include "ModelConstants.h"
#include "SpecialGamma.h"

namespace classic {

const Device_Features MurvelleFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 36, 0};

CMurvelle::CMurvelle() : CInterleavedDuplexModel(MurvelleFeatures) { InitializeVariables(); }

CMurvelle::CMurvelle(const Device_Features *features) : CInterleavedDuplexModel(features) { InitializeVariables(); }

CScanner *CMurvelle::Create() { return new CMurvelle; }

void CMurvelle::InitializeVariables() {
  bQualityMode = 0;
  dwTransferSize = 0x40000;
  dwDuplexMode = 3;
}

// The table index is unnamed and unused, so the kTulmericGamma adjustment does not depend on which
// table is sent.
void CMurvelle::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kTulmericGamma, table, application);
}

void CMurvelle::InitializeNewScanParameter() { NormaliseDuplex(LowRule::D0); }

}  // namespace classic
