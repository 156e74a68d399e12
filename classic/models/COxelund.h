// Duplex model of the CBrovenka line on USB.
#ifndef CLASSIC_COXELUND_H
#define CLASSIC_COXELUND_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features OxelundFeatures[];

class COxelund : public CBrovenka {
 public:
  COxelund();
  static CScanner *Create();
};

}  // namespace classic

#endif
