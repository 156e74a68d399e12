/*
 * Specialises CBrovenka with its own feature list, quality mode 1, its own gamma curve and duplex
 * normalisation under LowRule::Limits.
 */
#include "CNostrabe.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features NostrabeFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 39, 36, 61, 0};

// Assigned in the body, after CBrovenka's constructor, so this value replaces any the base chose.
CNostrabe::CNostrabe() : CBrovenka(NostrabeFeatures) { bQualityMode = 1; }

CScanner *CNostrabe::Create() { return new CNostrabe; }

void CNostrabe::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kNostrabeGamma, table, application);
}

void CNostrabe::InitializeNewScanParameter() { NormaliseDuplex(LowRule::Limits); }

}  // namespace classic
