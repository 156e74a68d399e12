// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CBROVENBU_H
#define CLASSIC_CBROVENBU_H

#include "CScanner.h"

namespace classic {

extern const Device_Features BrovenbuFeatures[];

class CBrovenbu : public CScanner {
 public:
  CBrovenbu();
  static CScanner *Create();
};

}  // namespace classic

#endif
