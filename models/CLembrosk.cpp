/*
 * Scanner model that sends its scan parameters through the shared normaliser with its own kRules,
 * whose lowest resolution is 300; the defaults and demux answers come from shared helpers.
 */
#include "CLembrosk.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {300, 600, 1200, 0};
// The first row whose limit reaches the request decides: 200 becomes 300 by 300, 400 becomes 600
// by 600, and 601 becomes 1200 by 1200.
const ResolutionStep kSteps[] = {{299, 300, 300}, {599, 600, 600}, {0xFFFF, 1200, 1200}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004).WithSurplusLeft();
}  // namespace

CLembrosk::CLembrosk() : CLembrosk(LembroskLFeatures) {}

CLembrosk::CLembrosk(const Device_Features *features) : CScanner(features) { SetDuplexLineDefaults(*this); }

CScanner *CLembrosk::Create() { return new (std::nothrow) CLembrosk(); }

void CLembrosk::InitializeVariables() { SetDuplexLineDefaults(*this); }

unsigned int CLembrosk::GetJPEGSizeBoundary() { return 32; }

void CLembrosk::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  DeMuxDuplexFromModel(*this, flag, size);
}

void CLembrosk::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
