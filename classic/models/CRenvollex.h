// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CRENVOLLEX_H
#define CLASSIC_CRENVOLLEX_H

#include "CScanner.h"

namespace classic {

extern const Device_Features RenvollexFeatures[];

class CRenvollex : public CScanner {
 public:
  CRenvollex();
  static CScanner *Create();
  uint8_t GetEndorserErrorCancelLevel() override;
};

}  // namespace classic

#endif
