/*
 * Sets up one scanner model: a feature list and four fields laid over CScanner, plus fixed answers
 * to two queries.
 */
#include "CBorlith.h"

#include <new>

namespace kz {

// Passed on as a bare pointer without a count, so the 0 has to stay last.
const Device_Features BorlithFeatures[] = {
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_LISTED_36,
    KZ_FEATURE_MARK_BLOCK_STAYS,
    KZ_FEATURE_DEMUX_READ_SIZE,
    KZ_FEATURE_PADDING_INVERTED,
    KZ_FEATURE_PAGE_MODE_WAIT,
    0,
};

// Delegating keeps the field values in one place, whichever list a derived class passes.
CBorlith::CBorlith() : CBorlith(BorlithFeatures) {}

CBorlith::CBorlith(const Device_Features *features) : CScanner(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CBorlith::Create() { return new (std::nothrow) CBorlith(); }

void CBorlith::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  if (flag) *flag = 1;
  if (size) *size = wDeMuxDuplex;
}

unsigned int CBorlith::GetFlashRAMCCDType() { return 3; }

}  // namespace kz
