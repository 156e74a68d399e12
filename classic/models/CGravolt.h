// Duplex model that sends the two sides as separate pages.
#ifndef CLASSIC_CGRAVOLT_H
#define CLASSIC_CGRAVOLT_H

#include "CInterleavedDuplexModel.h"

namespace classic {

extern const Device_Features GravoltFeatures[];

class CGravolt : public CInterleavedDuplexModel {
 public:
  CGravolt();
  explicit CGravolt(const Device_Features *features);
  static CScanner *Create();
  void InitializeNewScanParameter() override;

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
