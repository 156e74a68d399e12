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

 private:
  uint32_t dwDefaultTransferSize;
};

}  // namespace classic

#endif
