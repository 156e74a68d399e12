// Colour-transfer-type model of the CThessik line with the drop-out colour gamma.
#ifndef CLASSIC_CKALVITTE_H
#define CLASSIC_CKALVITTE_H

#include "CThessik.h"

namespace classic {

extern const Device_Features KalvitteFeatures[];

class CKalvitte : public CThessik {
 public:
  CKalvitte();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
