/*
 * Sets up the colour-transfer family with the Ilvaro rules and adjusts outgoing gamma with
 * kIlvaroGamma.
 */
#include "CIlvaro.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features IlvaroFeatures[] = {9, 10, 11, 13, 30, 16, 17, 31, 20, 37, 38, 40, 61, 0};

// Static, so all objects of this class and its heirs share one set.
ColourTransferTypes CIlvaro::TransferTypes = {0, 0, 0};

CIlvaro::CIlvaro() : CIlvaro(IlvaroFeatures) {}

// The default constructor delegates here, so eRules is set whichever list is used.
CIlvaro::CIlvaro(const Device_Features *features) : CColourTransferFamily(features, TransferTypes) {
  eRules = ColourTransferRules::Ilvaro;
}

CScanner *CIlvaro::Create() { return new CIlvaro; }

void CIlvaro::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kIlvaroGamma, table, application);
}

}  // namespace classic
