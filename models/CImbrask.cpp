/*
 * Supplies a scanner model as data: a feature list and four defaults laid over CBorlith, whose
 * behaviour is otherwise inherited.
 */
#include "CImbrask.h"

#include <new>

namespace kz {

// The closing 0 must stay last, because the extern declaration gives users no length.
const Device_Features ImbraskFeatures[] = {
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_LISTED_36,
    KZ_FEATURE_MARK_BLOCK_STAYS,
    KZ_FEATURE_DEMUX_READ_SIZE,
    KZ_FEATURE_PADDING_INVERTED,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_CANCEL_AT_ONCE,
    KZ_FEATURE_LISTED_62,
    0,
};

CImbrask::CImbrask() : CImbrask(ImbraskFeatures) {}

CImbrask::CImbrask(const Device_Features *features) : CBorlith(features) {
  // Assigned after CBorlith's constructor has run, so these values win.
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CImbrask::Create() { return new (std::nothrow) CImbrask(); }

}  // namespace kz
