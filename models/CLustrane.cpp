/*
 * Variant of CMorvex_DPI200with300X200 with its own defaults and its own resolution rules for the
 * shared normaliser.
 */
#include "CLustrane.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {300, 600, 1200, 0};
// 200 takes the first row and becomes the unequal pair 300 by 200, so it must stay out of kStays;
// 250 becomes 300 by 300.
const ResolutionStep kSteps[] = {{200, 300, 200}, {299, 300, 300}, {599, 600, 600}, {0xFFFF, 1200, 1200}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x5000004);
}  // namespace

CLustrane::CLustrane() : CLustrane(LustraneFeatures) {}

CLustrane::CLustrane(const Device_Features *features) : CMorvex_DPI200with300X200(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CLustrane::Create() { return new (std::nothrow) CLustrane(); }

void CLustrane::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
