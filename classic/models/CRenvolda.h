// Duplex model of the CBrovenka line with multi-feed status handling.
#ifndef CLASSIC_CRENVOLDA_H
#define CLASSIC_CRENVOLDA_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features RenvoldaFeatures[];

class CRenvolda : public CBrovenka {
 public:
  CRenvolda();
  static CScanner *Create();
};

}  // namespace classic

#endif
