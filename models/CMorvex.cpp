#include "CMorvex.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {200, 300, 600, 0};
const ResolutionStep kSteps[] = {{200, 200, 200}, {299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CMorvex::CMorvex() : CMorvex(MorvexLFeatures) {}

CMorvex::CMorvex(const Device_Features *features) : CScanner(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CMorvex::Create() { return new (std::nothrow) CMorvex(); }

void CMorvex::InitializeVariables() {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

unsigned int CMorvex::GetJPEGSizeBoundary() { return 32; }

void CMorvex::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  if (flag) *flag = 1;
  if (size) *size = wDeMuxDuplex;
}

void CMorvex::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
