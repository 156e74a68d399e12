// Sheet-fed duplex model whose device sends front and rear interleaved in blocks of lines.
#ifndef CLASSIC_CBROVENKA_H
#define CLASSIC_CBROVENKA_H

#include "CInterleavedDuplexModel.h"

namespace classic {

extern const Device_Features BrovenkaFeatures[];

class CBrovenka : public CInterleavedDuplexModel {
 public:
  CBrovenka();
  explicit CBrovenka(const Device_Features *features);
  static CScanner *Create();
  void InitializeNewScanParameter() override;

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
