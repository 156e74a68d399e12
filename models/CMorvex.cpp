/*
 * Scanner model that is also the base of CGolventi and CLindorf. The defaults set here reach both,
 * but kRules reaches CGolventi and not CLindorf, which overrides InitializeNewScanParameter.
 */
#include "CMorvex.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {200, 300, 600, 0};
// Read from the top: 150 gives 200 by 200, 201 gives 300 by 300, and 400 gives 600 by 600.
const ResolutionStep kSteps[] = {{200, 200, 200}, {299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CMorvex::CMorvex() : CMorvex(MorvexLFeatures) {}

CMorvex::CMorvex(const Device_Features *features) : CScanner(features) { SetDuplexLineDefaults(*this); }

CScanner *CMorvex::Create() { return new (std::nothrow) CMorvex(); }

void CMorvex::InitializeVariables() { SetDuplexLineDefaults(*this); }

unsigned int CMorvex::GetJPEGSizeBoundary() { return 32; }

void CMorvex::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  DeMuxDuplexFromModel(*this, flag, size);
}

void CMorvex::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
