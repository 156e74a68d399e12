/*
 * Sets up one model directly on CScanner: a feature list of its own, starting values, and
 * resolution rules that the shared normaliser applies to each request.
 */
#include "CTarkelon.h"

#include <new>

#include "ModelRules.h"

namespace kz {

// The closing 0 ends the list. KZ_FEATURE_FIXED_PIXEL_UNITS is absent, so with this list the
// normaliser recomputes the line width only after it has changed a parameter.
const Device_Features TarkelonFeatures[] = {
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
    KZ_FEATURE_MIN_RESOLUTION_75,
    KZ_FEATURE_JFIF_OUTPUT,
    KZ_FEATURE_CANCEL_AT_ONCE,
    0,
};

namespace {
const uint16_t kStays[] = {300, 600, 0};
// Any XRes below 300 becomes 300, and other values outside kStays, such as 400 or 1200, become
// 600.
const ResolutionStep kSteps[] = {{299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithRoundDown();
}  // namespace

CTarkelon::CTarkelon() : CTarkelon(TarkelonFeatures) {}

CTarkelon::CTarkelon(const Device_Features *features) : CScanner(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CTarkelon::Create() { return new (std::nothrow) CTarkelon(); }

void CTarkelon::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  DeMuxDuplexFromModel(*this, flag, size);
}

unsigned int CTarkelon::GetFlashRAMCCDType() { return 3; }

void CTarkelon::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
