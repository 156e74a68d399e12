/*
 * Scanner model whose variation lies in data: kRules steers the shared normaliser, while the
 * defaults and demux answers come from shared helpers.
 */
#include "CJovanter.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {200, 300, 600, 0};
// Rows go by rising upper limit: 240 is past the 200 row and takes 300 by 300, while 301 falls
// through to the 0xFFFF row and 600.
const ResolutionStep kSteps[] = {{200, 200, 200}, {299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CJovanter::CJovanter() : CJovanter(JovanterLFeatures) {}

CJovanter::CJovanter(const Device_Features *features) : CScanner(features) { SetDuplexLineDefaults(*this); }

CScanner *CJovanter::Create() { return new (std::nothrow) CJovanter(); }

void CJovanter::InitializeVariables() { SetDuplexLineDefaults(*this); }

unsigned int CJovanter::GetJPEGSizeBoundary() { return 32; }

void CJovanter::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  DeMuxDuplexFromModel(*this, flag, size);
}

void CJovanter::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
