/*
 * Specialises CSornavi with its own feature list and the kGolventGamma adjustment.
 */
#include "CRalvenne.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features RalvenneFeatures[] = {9, 10, 11, 13, 16, 17, 20, 37, 38, 50, 51, 53, 40, 61, 39, 0};

// CSornavi's constructor has already run InitializeVariables on this list; the repeat assigns the
// same values.
CRalvenne::CRalvenne() : CSornavi(RalvenneFeatures) { InitializeVariables(); }

CScanner *CRalvenne::Create() { return new CRalvenne; }

void CRalvenne::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kGolventGamma, table, application);
}

}  // namespace classic
