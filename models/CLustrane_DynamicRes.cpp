/*
 * Scanner model that asks the shared normaliser for dynamic resolution, with kStays and kSteps as
 * the fallback. Unlike CLustrane, its constructor adds no defaults to those of the base class.
 */
#include "CLustrane_DynamicRes.h"

#include <new>

#include "ModelRules.h"

namespace kz {

namespace {
// Without a resolution table: 300, 600 and 1200 stay, the rest go up.
const uint16_t kStays[] = {300, 600, 1200, 0};
// Row order matters: with the 299 row first, 200 would lose its 300 by 200 pair.
const ResolutionStep kSteps[] = {{200, 300, 200}, {299, 300, 300}, {599, 600, 600}, {0xFFFF, 1200, 1200}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x5000004).WithDynamicResolution();
}  // namespace

CLustrane_DynamicRes::CLustrane_DynamicRes() : CLustrane_DynamicRes(Lustrane_DynamicResFeatures) {}

CLustrane_DynamicRes::CLustrane_DynamicRes(const Device_Features *features) : CMorvex_DPI200with300X200(features) {}

CLustrane_DynamicRes::~CLustrane_DynamicRes() = default;

CScanner *CLustrane_DynamicRes::Create() { return new (std::nothrow) CLustrane_DynamicRes(); }

void CLustrane_DynamicRes::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
