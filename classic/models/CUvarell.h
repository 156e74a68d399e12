// Model of a multi-model device table whose transfer size the configuration sets.
#ifndef CLASSIC_CUVARELL_H
#define CLASSIC_CUVARELL_H

#include "CConfigurableTransferModel.h"

namespace classic {

extern const Device_Features UvarellFeatures[];

class CUvarell : public CConfigurableTransferModel {
 public:
  CUvarell();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
