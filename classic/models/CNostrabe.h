// Duplex model of the CBrovenka line with resolution limits from the inquiry data.
#ifndef CLASSIC_CNOSTRABE_H
#define CLASSIC_CNOSTRABE_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features NostrabeFeatures[];

class CNostrabe : public CBrovenka {
 public:
  CNostrabe();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;
};

}  // namespace classic

#endif
