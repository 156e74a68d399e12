// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_HASTRICK_H
#define CLASSIC_HASTRICK_H

#include "CScanner.h"

namespace classic {

extern const Device_Features HastrickFeatures[];

class Hastrick : public CScanner {
 public:
  Hastrick();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
