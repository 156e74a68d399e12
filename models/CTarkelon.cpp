#include "CTarkelon.h"

#include <new>

#include "ModelRules.h"

namespace kz {

const Device_Features TarkelonFeatures[] = {8, 9, 10, 12, 19, 36, 37, 48, 59, 60, 67, 68, 61, 0};

namespace {
const uint16_t kStays[] = {300, 600, 0};
const ResolutionStep kSteps[] = {{299, 300, 300}, {0xFFFF, 600, 600}};
const NormaliserRules kRules = {kStays, kSteps, false, 0x4000004, true, false, false, false};
}  // namespace

CTarkelon::CTarkelon() : CTarkelon(TarkelonFeatures) {}

CTarkelon::CTarkelon(const Device_Features *features) : CScanner(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CTarkelon::Create() { return new (std::nothrow) CTarkelon(); }

void CTarkelon::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  if (flag) *flag = 1;
  if (size) *size = wDeMuxDuplex;
}

unsigned int CTarkelon::GetFlashRAMCCDType() { return 3; }

void CTarkelon::InitializeNewScanParameter() { RunModelNormaliser(*this, kRules); }

}  // namespace kz
