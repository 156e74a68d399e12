// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CRENVOLBU_H
#define CLASSIC_CRENVOLBU_H

#include "CScanner.h"

namespace classic {

extern const Device_Features RenvolbuFeatures[];

class CRenvolbu : public CScanner {
 public:
  CRenvolbu();
  static CScanner *Create();
};

}  // namespace classic

#endif
