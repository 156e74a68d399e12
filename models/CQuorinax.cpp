/*
 * Builds a CMorvex model from its own feature list, settings and resolution rules, which the
 * normaliser applies to each scan request.
 */
#include "CQuorinax.h"

#include <new>

#include "ModelRules.h"

namespace kz {

// The order is free, as InitObject turns each entry into one bit, but the 0 must stay last.
const Device_Features QuorinaxFeatures[] = {
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_COLOUR_CALIBRATION_BY_FLAG,
    KZ_FEATURE_NVM_AT_JOB_START,
    KZ_FEATURE_CONTINUOUS_WINDOW_PER_PAGE,
    KZ_FEATURE_DRIVER_HALFTONE,
    KZ_FEATURE_CANCEL_AT_ONCE,
    KZ_FEATURE_PADDING_INVERTED,
    KZ_FEATURE_MIN_RESOLUTION_75,
    KZ_FEATURE_SOFTWARE_JPEG,
    KZ_FEATURE_DEVICE_JPEG,
    KZ_FEATURE_FIXED_PIXEL_UNITS,
    0,
};

namespace {
const uint16_t kStays[] = {300, 600, 0};
// 200 dpi keeps a step of its own at 200 by 200, 240 goes to 300 by 300, and 400 goes to 600 by
// 600.
const ResolutionStep kSteps[] = {{200, 200, 200}, {299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CQuorinax::CQuorinax() : CQuorinax(QuorinaxFeatures) {}

CQuorinax::CQuorinax(const Device_Features *features) : CMorvex(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CQuorinax::Create() { return new (std::nothrow) CQuorinax(); }

void CQuorinax::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
