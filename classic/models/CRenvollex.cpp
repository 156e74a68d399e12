/*
 * Configures CScanner directly with a feature list, transfer size 0x80000 and quality mode 1, and
 * answers endorser errors with the fixed level kEndorserCancelReadRest.
 */
#include "CRenvollex.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features RenvollexFeatures[] = {1, 2, 3, 4, 6, 9, 10, 11, 13, 16, 17, 18, 40, 20, 47, 48, 24, 33, 0};

CRenvollex::CRenvollex() : CScanner(RenvollexFeatures) {
  dwTransferSize = 0x80000;
  bQualityMode = 1;
}

CScanner *CRenvollex::Create() { return new CRenvollex; }

uint8_t CRenvollex::GetEndorserErrorCancelLevel() { return model::kEndorserCancelReadRest; }

}  // namespace classic
