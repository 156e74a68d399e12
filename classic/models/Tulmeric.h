// Simplex or separately read duplex model with its own transfer size.
#ifndef CLASSIC_TULMERIC_H
#define CLASSIC_TULMERIC_H

#include "CScanner.h"

namespace classic {

extern const Device_Features TulmericFeatures[];

class Tulmeric : public CScanner {
 public:
  Tulmeric();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
