/*
 * Describes one scanner model to the CMorvex base: the constructors pass on its features and
 * settings, and the normaliser works from its own resolution rules.
 */
#include "CMorvex_DPI200with300X300.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {300, 600, 1200, 0};
// A request for 200 dpi falls under the first limit, 299, and is scanned at 300 by 300.
const ResolutionStep kSteps[] = {{299, 300, 300}, {599, 600, 600}, {0xFFFF, 1200, 1200}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CMorvex_DPI200with300X300::CMorvex_DPI200with300X300() : CMorvex_DPI200with300X300(Morvex_DPI200with300X300Features) {}

CMorvex_DPI200with300X300::CMorvex_DPI200with300X300(const Device_Features *features) : CMorvex(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CMorvex_DPI200with300X300::Create() { return new (std::nothrow) CMorvex_DPI200with300X300(); }

void CMorvex_DPI200with300X300::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
