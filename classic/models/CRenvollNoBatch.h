// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CRENVOLLNOBATCH_H
#define CLASSIC_CRENVOLLNOBATCH_H

#include "CScanner.h"

namespace classic {

extern const Device_Features RenvollNoBatchFeatures[];

class CRenvollNoBatch : public CScanner {
 public:
  CRenvollNoBatch();
  static CScanner *Create();

  // The base rules, then one sheet per job.
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
