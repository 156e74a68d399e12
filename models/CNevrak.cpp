/*
 * Builds a CBorlith model from its own feature list and settings, and inherits the rest of its
 * behaviour.
 */
#include "CNevrak.h"

#include <new>

namespace kz {

const Device_Features NevrakFeatures[] = {
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_LISTED_36,
    KZ_FEATURE_MARK_BLOCK_STAYS,
    KZ_FEATURE_DEMUX_READ_SIZE,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_CANCEL_AT_ONCE,
    0,
};

CNevrak::CNevrak() : CNevrak(NevrakFeatures) {}

CNevrak::CNevrak(const Device_Features *features) : CBorlith(features) {
  // These must follow the base constructor, where InitObject fills the same fields with general
  // defaults.
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CNevrak::Create() { return new (std::nothrow) CNevrak(); }

}  // namespace kz
