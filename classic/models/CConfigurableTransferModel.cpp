#include "CConfigurableTransferModel.h"

#include "ModelSettings.h"

namespace classic {

CConfigurableTransferModel::CConfigurableTransferModel(const Device_Features *features, uint32_t transferSize)
    : CScanner(features), dwDefaultTransferSize(transferSize) {
  bQualityMode = 1;
  dwTransferSize = transferSize;
  if (uint32_t setting = ReadTransferSizeSetting()) dwTransferSize = setting;
}

uint32_t CConfigurableTransferModel::GetTransferSize() {
  return TransferSizeCarriesLine(dwTransferSize, NewScanParameter) ? dwTransferSize : dwDefaultTransferSize;
}

}  // namespace classic
