/*
 * Sets up a CMorvex model whose settings come from its constructors and whose scan requests are
 * normalised by its own resolution rules.
 */
#include "CMorvex_DPI300with300X200.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {600, 1200, 0};
// 300 is absent from the stays list, so a 300 dpi request takes the first step and becomes 300 by
// 200.
const ResolutionStep kSteps[] = {{300, 300, 200}, {599, 600, 600}, {0xFFFF, 1200, 1200}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CMorvex_DPI300with300X200::CMorvex_DPI300with300X200() : CMorvex_DPI300with300X200(Morvex_DPI300with300X200Features) {}

CMorvex_DPI300with300X200::CMorvex_DPI300with300X200(const Device_Features *features) : CMorvex(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CMorvex_DPI300with300X200::Create() { return new (std::nothrow) CMorvex_DPI300with300X200(); }

void CMorvex_DPI300with300X200::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
