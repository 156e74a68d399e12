// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CBROVENKO_H
#define CLASSIC_CBROVENKO_H

#include "CScanner.h"

namespace classic {

extern const Device_Features BrovenkoFeatures[];

class CBrovenko : public CScanner {
 public:
  CBrovenko();
  static CScanner *Create();
};

}  // namespace classic

#endif
