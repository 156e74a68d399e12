// Model of a multi-model device table whose transfer size the configuration sets.
#ifndef CLASSIC_CESKALDE_H
#define CLASSIC_CESKALDE_H

#include "CConfigurableTransferModel.h"

namespace classic {

extern const Device_Features EskaldeFeatures[];

class CEskalde : public CConfigurableTransferModel {
 public:
  CEskalde();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
