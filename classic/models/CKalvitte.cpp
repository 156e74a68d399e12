/*
 * Runs a CThessik model with its own feature list and replaces the gamma step with one that
 * applies kKalvitteGamma to the outgoing table.
 */
#include "CKalvitte.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features KalvitteFeatures[] = {9, 10, 11, 13, 30, 17, 36, 31, 20, 37, 38, 40, 61, 0};

CKalvitte::CKalvitte() : CThessik(KalvitteFeatures) {}

CScanner *CKalvitte::Create() { return new CKalvitte; }

void CKalvitte::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kKalvitteGamma, table, application);
}

}  // namespace classic
