// Colour-transfer-type model of the COrmelin line with the drop-out colour gamma.
#ifndef CLASSIC_CJORUNDE_H
#define CLASSIC_CJORUNDE_H

#include "COrmelin.h"

namespace classic {

extern const Device_Features JorundeFeatures[];

class CJorunde : public COrmelin {
 public:
  CJorunde();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
