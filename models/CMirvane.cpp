/*
 * Scanner model made of a feature list and four defaults; scan parameters are handled as in
 * CMorvex_DPI200with300X200, since no method is overridden.
 */
#include "CMirvane.h"

#include <new>

namespace kz {

// Zero ends the list, so features are added above it.
const Device_Features MirvaneFeatures[] = {
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_COLOUR_CALIBRATION_BY_FLAG,
    KZ_FEATURE_NVM_AT_JOB_START,
    KZ_FEATURE_CONTINUOUS_WINDOW_PER_PAGE,
    KZ_FEATURE_CANCEL_AT_ONCE,
    KZ_FEATURE_MIN_RESOLUTION_75,
    KZ_FEATURE_SOFTWARE_JPEG,
    KZ_FEATURE_FIXED_PIXEL_UNITS,
    0,
};

CMirvane::CMirvane() : CMirvane(MirvaneFeatures) {}

CMirvane::CMirvane(const Device_Features *features) : CMorvex_DPI200with300X200(features) {
  // Set after the base constructor has run, so these values replace whatever it chose.
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CMirvane::Create() { return new (std::nothrow) CMirvane(); }

}  // namespace kz
