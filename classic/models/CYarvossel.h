// Duplex model of the CBrovenka line on the base parameter rules.
#ifndef CLASSIC_CYARVOSSEL_H
#define CLASSIC_CYARVOSSEL_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features YarvosselFeatures[];

class CYarvossel : public CBrovenka {
 public:
  CYarvossel();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
};

}  // namespace classic

#endif
