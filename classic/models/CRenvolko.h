// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CRENVOLKO_H
#define CLASSIC_CRENVOLKO_H

#include "CScanner.h"

namespace classic {

extern const Device_Features RenvolkoFeatures[];

class CRenvolko : public CScanner {
 public:
  CRenvolko();
  static CScanner *Create();
};

}  // namespace classic

#endif
