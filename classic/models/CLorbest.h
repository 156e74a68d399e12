// Duplex model of the CBrovenka line with the drop-out colour gamma.
#ifndef CLASSIC_CLORBEST_H
#define CLASSIC_CLORBEST_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features LorbestFeatures[];

class CLorbest : public CBrovenka {
 public:
  CLorbest();
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
