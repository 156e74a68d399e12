/*
 * Scanner model that differs from CJovanter in its resolution rules, which have no 300 step. Scan
 * parameters pass through the shared normaliser with these rules; the defaults and demux answers
 * come from shared helpers.
 */
#include "CJovanter_DPI300with200X200.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {200, 600, 0};
// 300 is absent from kStays and meets the first row's limit, so it becomes 200 by 200; 301 goes on
// to 600 by 600.
const ResolutionStep kSteps[] = {{300, 200, 200}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CJovanter_DPI300with200X200::CJovanter_DPI300with200X200() : CJovanter_DPI300with200X200(Jovanter_DPI300with200X200LFeatures) {}

CJovanter_DPI300with200X200::CJovanter_DPI300with200X200(const Device_Features *features) : CScanner(features) { SetDuplexLineDefaults(*this); }

CScanner *CJovanter_DPI300with200X200::Create() { return new (std::nothrow) CJovanter_DPI300with200X200(); }

void CJovanter_DPI300with200X200::InitializeVariables() { SetDuplexLineDefaults(*this); }

unsigned int CJovanter_DPI300with200X200::GetJPEGSizeBoundary() { return 32; }

void CJovanter_DPI300with200X200::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  DeMuxDuplexFromModel(*this, flag, size);
}

void CJovanter_DPI300with200X200::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
