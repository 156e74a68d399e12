#include "CBorlith.h"

#include <new>

namespace kz {

const Device_Features BorlithFeatures[] = {8, 10, 12, 19, 36, 37, 48, 59, 60, 0};

CBorlith::CBorlith() : CBorlith(BorlithFeatures) {}

CBorlith::CBorlith(const Device_Features *features) : CScanner(features) {
  byQualityMode = 1;
  blR2EOPWithFeature23 = 0;
  dwTransferSize = KZ_TRANSFER_SIZE_MODEL;
  DuplexMode = 0;
}

CScanner *CBorlith::Create() { return new (std::nothrow) CBorlith(); }

void CBorlith::GetDeMuxDuplexInformation(unsigned char *flag, unsigned int *size) {
  if (flag) *flag = 1;
  if (size) *size = wDeMuxDuplex;
}

unsigned int CBorlith::GetFlashRAMCCDType() { return 3; }

}  // namespace kz
