/*
 * Configures CScanner directly and limits each job to one sheet.
 */
#include "CRenvollNoBatch.h"

#include "ModelConstants.h"

namespace classic {

const Device_Features RenvollNoBatchFeatures[] = {7, 8, 10, 13, 9, 0};

CRenvollNoBatch::CRenvollNoBatch() : CScanner(RenvollNoBatchFeatures) {
  dwTransferSize = 0x40000;
  bQualityMode = 1;
}

CScanner *CRenvollNoBatch::Create() { return new CRenvollNoBatch; }

void CRenvollNoBatch::InitializeNewScanParameter() {
  CScanner::InitializeNewScanParameter();
  // Set after the base rules so they cannot overwrite it; a duplex sheet counts as two pages, any
  // other scan as one.
  NewScanParameter.byPagesThisJob = NewScanParameter.ScanMethod == model::kDuplex ? 2 : 1;
}

}  // namespace classic
