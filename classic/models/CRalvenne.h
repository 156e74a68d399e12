// Duplex model of the CSornavi line with the drop-out colour gamma.
#ifndef CLASSIC_CRALVENNE_H
#define CLASSIC_CRALVENNE_H

#include "CSornavi.h"

namespace classic {

extern const Device_Features RalvenneFeatures[];

class CRalvenne : public CSornavi {
 public:
  CRalvenne();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
