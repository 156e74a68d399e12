// Colour-transfer-type family base with the drop-out colour gamma.
#ifndef CLASSIC_CILVARO_H
#define CLASSIC_CILVARO_H

#include "CColourTransferFamily.h"

namespace classic {

extern const Device_Features IlvaroFeatures[];

class CIlvaro : public CColourTransferFamily {
 public:
  CIlvaro();
  explicit CIlvaro(const Device_Features *features);
  static CScanner *Create();
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;

  // The colour transfer types of this family base and its heirs.
  static ColourTransferTypes TransferTypes;
};

}  // namespace classic

#endif
