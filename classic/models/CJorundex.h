// Colour-transfer-type model of the CThessik line with fixed transfer sizes
// (the transfer size key does not apply) and the drop-out colour gamma.
#ifndef CLASSIC_CJORUNDEX_H
#define CLASSIC_CJORUNDEX_H

#include "CThessik.h"

namespace classic {

extern const Device_Features JorundexFeatures[];

class CJorundex : public CThessik {
 public:
  CJorundex();
  explicit CJorundex(const Device_Features *features);
  ~CJorundex() override;
  static CScanner *Create();

  uint32_t GetTransferSize() override;
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;

 protected:
  void InitializeVariables();

  uint32_t dwTransferSizeOverride = 0;
  uint32_t dwJpegTransferSize = 0;
};

}  // namespace classic

#endif
