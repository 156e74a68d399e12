// CIS section model of the CCaspenor line with the drop-out colour gamma.
#ifndef CLASSIC_CQUASTREL_H
#define CLASSIC_CQUASTREL_H

#include "CCaspenor.h"

namespace classic {

extern const Device_Features QuastrelFeatures[];

class CQuastrel : public CCaspenor {
 public:
  CQuastrel();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
