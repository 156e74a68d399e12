/*
 * Configures CScanner directly with a short feature list, transfer size 0x40000 and quality mode
 * 1.
 */
#include "CRenvoll.h"

namespace classic {

const Device_Features RenvollFeatures[] = {8, 19, 10, 13, 9, 0};

CRenvoll::CRenvoll() : CScanner(RenvollFeatures) {
  dwTransferSize = 0x40000;
  bQualityMode = 1;
}

CScanner *CRenvoll::Create() { return new CRenvoll; }

}  // namespace classic
