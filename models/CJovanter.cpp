#include "CJovanter.h"

#include <new>

#include "ModelRules.h"

namespace kz {


namespace {
const uint16_t kStays[] = {200, 300, 600, 0};
const ResolutionStep kSteps[] = {{200, 200, 200}, {299, 300, 300}, {0xFFFF, 600, 600}};
constexpr NormaliserRules kRules = NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x4000004);
}  // namespace

CJovanter::CJovanter() : CJovanter(JovanterLFeatures) {}

CJovanter::CJovanter(const Device_Features *features) : CScanner(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

CScanner *CJovanter::Create() { return new (std::nothrow) CJovanter(); }

void CJovanter::InitializeVariables() {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 7;
}

unsigned int CJovanter::GetJPEGSizeBoundary() { return 32; }

void CJovanter::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  if (flag) *flag = 1;
  if (size) *size = wDeMuxDuplex;
}

void CJovanter::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
