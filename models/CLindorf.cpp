#include "CLindorf.h"

#include <new>

#include "ModelRules.h"

namespace kz {

const Device_Features LindorfFeatures[] = {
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

namespace {
const uint16_t kStays[] = {300, 600, 0};
const ResolutionStep kSteps[] = {{299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithIrUvModes().WithUnitFromApplication();
}  // namespace

CLindorf::CLindorf() : CLindorf(LindorfFeatures) {}

CLindorf::CLindorf(const Device_Features *features) : CMorvex(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CLindorf::Create() { return new (std::nothrow) CLindorf(); }

void CLindorf::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

void CLindorf::InitializeImageVariables(void *) { BuildIRUVImageList(*this); }

void CLindorf::InitializeBackgroundVariables(void *item) { BuildIRUVBackgroundList(*this, item); }

}  // namespace kz
