/*
 * Runs a COrmelin model with its own feature list and replaces the gamma step with one that
 * applies kTulmericGamma to the outgoing table.
 */
#include "CJorunde.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features JorundeFeatures[] = {9, 10, 11, 13, 30, 17, 36, 31, 20, 37, 38, 40, 61, 0};

CJorunde::CJorunde() : COrmelin(JorundeFeatures) {}

CScanner *CJorunde::Create() { return new CJorunde; }

void CJorunde::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kTulmericGamma, table, application);
}

}  // namespace classic
