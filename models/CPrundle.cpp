/*
 * Builds a CMorvex model that replaces all three steps of a parameter transform: the normaliser
 * and both stage lists use the shared IR/UV rules.
 */
#include "CPrundle.h"

#include <new>

#include "ModelRules.h"

namespace kz {

// The closing 0 ends the walk in InitObject; without it the loop would read past the array.
const Device_Features PrundleFeatures[] = {
    KZ_FEATURE_LISTED_9,
    KZ_FEATURE_BACKGROUND_LINES,
    KZ_FEATURE_BACKGROUND_WIDTH_FROM_DEVICE,
    KZ_FEATURE_DRIVER_ERROR_DIFFUSION,
    KZ_FEATURE_CONTINUOUS_READ_PATH,
    KZ_FEATURE_PAGE_MODE_WAIT,
    KZ_FEATURE_CALIBRATE_EVERY_PAGE,
    KZ_FEATURE_COLOUR_CALIBRATION_BY_FLAG,
    KZ_FEATURE_NVM_AT_JOB_START,
    KZ_FEATURE_CANCEL_AT_ONCE,
    KZ_FEATURE_MIN_RESOLUTION_75,
    KZ_FEATURE_FIXED_PIXEL_UNITS,
    KZ_FEATURE_MARK_INFRARED,
    KZ_FEATURE_CONTINUOUS_WINDOW_PER_PAGE,
    0,
};

CPrundle::CPrundle() : CPrundle(PrundleFeatures) {}

CPrundle::CPrundle(const Device_Features *features) : CMorvex(features) {}

CScanner *CPrundle::Create() { return new (std::nothrow) CPrundle(); }

void CPrundle::InitializeNewScanParameter() { RunModelNormaliser(*this, kIRUVModelRules); }

// The item is not needed here, while the background step passes it on.
void CPrundle::InitializeImageVariables(void *) { BuildIRUVImageList(*this); }

void CPrundle::InitializeBackgroundVariables(void *item) { BuildIRUVBackgroundList(*this, item); }

}  // namespace kz
