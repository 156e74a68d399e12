/*
 * Runs a CBrovenka model with its own feature list and adjusts outgoing gamma with kLorbestGamma.
 */
#include "CLorbest.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features LorbestFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 36, 0};

// Set after the base constructor, so this quality mode prevails.
CLorbest::CLorbest() : CBrovenka(LorbestFeatures) { bQualityMode = 1; }

CScanner *CLorbest::Create() { return new CLorbest; }

void CLorbest::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kLorbestGamma, table, application);
}

}  // namespace classic
