// Model of a multi-model device table whose transfer size the configuration sets.
#ifndef CLASSIC_CESTRUN_H
#define CLASSIC_CESTRUN_H

#include "CConfigurableTransferModel.h"

namespace classic {

extern const Device_Features EstrunFeatures[];

class CEstrun : public CConfigurableTransferModel {
 public:
  CEstrun();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
