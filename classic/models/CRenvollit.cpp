/*
 * Configures CScanner directly with its own feature list, a transfer size of 0x80000 and quality
 * mode 1.
 */
#include "CRenvollit.h"

namespace classic {

const Device_Features RenvollitFeatures[] = {1, 2, 3, 4, 6, 8, 9, 10, 11, 13, 14, 16, 17, 18, 24, 33, 0};

CRenvollit::CRenvollit() : CScanner(RenvollitFeatures) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
}

CScanner *CRenvollit::Create() { return new CRenvollit; }

}  // namespace classic
