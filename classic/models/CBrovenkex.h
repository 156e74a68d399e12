// Duplex model with the CBrovenka engine constants and its own low-resolution rule.
#ifndef CLASSIC_CBROVENKEX_H
#define CLASSIC_CBROVENKEX_H

#include "CInterleavedDuplexModel.h"

namespace classic {

extern const Device_Features BrovenkexFeatures[];

class CBrovenkex : public CInterleavedDuplexModel {
 public:
  CBrovenkex();
  explicit CBrovenkex(const Device_Features *features);
  static CScanner *Create();
  void InitializeNewScanParameter() override;

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
