/*
 * Runs a CKestobixel model with another feature list and adjusts the outgoing gamma table with
 * kGolventGamma; the second constructor lets an heir pass its own list.
 */
#include "CGolvent.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features CGolventFeatures[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 31, 0};

CGolvent::CGolvent() : CKestobixel(CGolventFeatures) {}

CGolvent::CGolvent(const Device_Features *features) : CKestobixel(features) {}

CScanner *CGolvent::Create() { return new CGolvent; }

void CGolvent::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kGolventGamma, table, application);
}

}  // namespace classic
