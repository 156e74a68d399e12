// Common part of the models of multi-model device tables whose transfer
// size the VexmoorTransferSize key sets; the size is used unscaled for
// every scan mode.
#ifndef CLASSIC_CCONFIGURABLETRANSFERMODEL_H
#define CLASSIC_CCONFIGURABLETRANSFERMODEL_H

#include "CScanner.h"

namespace classic {

class CConfigurableTransferModel : public CScanner {
 public:
  CConfigurableTransferModel(const Device_Features *features, uint32_t transferSize);

  uint32_t GetTransferSize() override;

 protected:
  // The normaliser of the models that scan only a few resolutions: the
  // base steps with background lines for every method, the resolution
  // table in place of the lowest-resolution rule (300 and 600 dpi, with
  // highest 1200 dpi), line art and halftone made grey (or everything made
  // colour) and no 600-dpi feeder length.
  void NormaliseFixedResolutions(uint16_t highest, bool colour);

 private:
  uint32_t dwDefaultTransferSize;
};

}  // namespace classic

#endif
