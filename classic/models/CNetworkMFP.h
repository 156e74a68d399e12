// Model of a multi-model device table whose transfer size the configuration sets.
#ifndef CLASSIC_CNETWORKMFP_H
#define CLASSIC_CNETWORKMFP_H

#include "CConfigurableTransferModel.h"

namespace classic {

extern const Device_Features NetworkMFPFeatures[];

class CNetworkMFP : public CConfigurableTransferModel {
 public:
  CNetworkMFP();
  static CScanner *Create();
};

}  // namespace classic

#endif
