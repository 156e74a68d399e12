// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CRENVOLLIT_H
#define CLASSIC_CRENVOLLIT_H

#include "CScanner.h"

namespace classic {

extern const Device_Features RenvollitFeatures[];

class CRenvollit : public CScanner {
 public:
  CRenvollit();
  static CScanner *Create();
};

}  // namespace classic

#endif
