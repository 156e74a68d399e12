// Duplex model with the CBrovenka engine constants and the drop-out colour gamma.
#ifndef CLASSIC_CMURVELLE_H
#define CLASSIC_CMURVELLE_H

#include "CInterleavedDuplexModel.h"

namespace classic {

extern const Device_Features MurvelleFeatures[];

class CMurvelle : public CInterleavedDuplexModel {
 public:
  CMurvelle();
  explicit CMurvelle(const Device_Features *features);
  static CScanner *Create();
  void InitializeNewScanParameter() override;
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;

 protected:
  void InitializeVariables();
};

}  // namespace classic

#endif
