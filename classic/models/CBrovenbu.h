// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CBROVENBU_H
#define CLASSIC_CBROVENBU_H

#include "CTwoHundredDpiModel.h"

namespace classic {

extern const Device_Features BrovenbuFeatures[];

class CBrovenbu : public CTwoHundredDpiModel {
 public:
  CBrovenbu();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
