// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CBROVENK_H
#define CLASSIC_CBROVENK_H

#include "CScanner.h"

namespace classic {

extern const Device_Features BrovenkFeatures[];

class CBrovenk : public CScanner {
 public:
  CBrovenk();
  static CScanner *Create();
};

}  // namespace classic

#endif
