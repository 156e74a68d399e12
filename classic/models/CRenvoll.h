// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CRENVOLL_H
#define CLASSIC_CRENVOLL_H

#include "CScanner.h"

namespace classic {

extern const Device_Features RenvollFeatures[];

class CRenvoll : public CScanner {
 public:
  CRenvoll();
  static CScanner *Create();
};

}  // namespace classic

#endif
