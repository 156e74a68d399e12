/*
 * Configures CScanner directly with a feature list, transfer size 0x80000 (524288) and quality
 * mode 1.
 */
#include "CRenvolko.h"

namespace classic {

const Device_Features RenvolkoFeatures[] = {1, 2, 3, 4, 6, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 0};

CRenvolko::CRenvolko() : CScanner(RenvolkoFeatures) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
}

CScanner *CRenvolko::Create() { return new CRenvolko; }

}  // namespace classic
