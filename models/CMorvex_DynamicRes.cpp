/*
 * Sets up a CMorvex model that normalises with dynamic resolution switched on and a fixed set of
 * steps beside it.
 */
#include "CMorvex_DynamicRes.h"

#include <new>

#include "ModelRules.h"

namespace kz {

namespace {
// Without a resolution table: 300, 600 and 1200 stay, the rest go up.
const uint16_t kStays[] = {300, 600, 1200, 0};
// The limits rise, so 200 gives 300 by 200, 240 gives 300 by 300 and 601 gives 1200 by 1200.
const ResolutionStep kSteps[] = {{200, 300, 200}, {299, 300, 300}, {599, 600, 600}, {0xFFFF, 1200, 1200}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004).WithDynamicResolution();
}  // namespace

CMorvex_DynamicRes::CMorvex_DynamicRes() : CMorvex_DynamicRes(Morvex_DynamicResFeatures) {}

CMorvex_DynamicRes::CMorvex_DynamicRes(const Device_Features *features) : CMorvex(features) {}

CMorvex_DynamicRes::~CMorvex_DynamicRes() = default;

CScanner *CMorvex_DynamicRes::Create() { return new (std::nothrow) CMorvex_DynamicRes(); }

void CMorvex_DynamicRes::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
