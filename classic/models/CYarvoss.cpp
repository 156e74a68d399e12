/*
 * Sets up CScanner with another feature table, a 16 MiB transfer size and quality mode 1.
 */
#include "CYarvoss.h"

namespace classic {

const Device_Features YarvossFeatures[] = {10, 11, 13, 17, 0};

CYarvoss::CYarvoss() : CScanner(YarvossFeatures) {
  dwTransferSize = 0x1000000;
  bQualityMode = 1;
}

CScanner *CYarvoss::Create() { return new CYarvoss; }

}  // namespace classic
