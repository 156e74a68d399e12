// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_CRENVOLBU_H
#define CLASSIC_CRENVOLBU_H

#include "CTwoHundredDpiModel.h"

namespace classic {

extern const Device_Features RenvolbuFeatures[];

class CRenvolbu : public CTwoHundredDpiModel {
 public:
  CRenvolbu();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
