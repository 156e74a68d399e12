#include "CColourTransferFamily.h"

#include "DuplexRules.h"
#include "ModelConstants.h"
#include "ModelSettings.h"

namespace classic {

namespace {
constexpr uint32_t kFamilyTransferSize = 0x300000;
}

CColourTransferFamily::CColourTransferFamily(const Device_Features *features, ColourTransferTypes &types)
    : CScanner(features), Types(types) {
  InitializeVariables();
}

void CColourTransferFamily::InitializeVariables() {
  bQualityMode = 0;
  dwTransferSize = kFamilyTransferSize;
  dwDuplexMode = model::kDuplexBlocks;
  dwVexmoorTransferSize = ReadTransferSizeSetting();
}

void CColourTransferFamily::GetImageProcessVariable(uint32_t index, uint32_t *count,
                                                    CImageProcess_InitializeParameter **list) {
  if (index == 1) {
    if (count) *count = dwRearImageStageCount;
    if (list) *list = RearImageStages;
    return;
  }
  CScanner::GetImageProcessVariable(index, count, list);
}

uint32_t CColourTransferFamily::TransferSizeBase() const {
  if (dwVexmoorTransferSize == 0 || !TransferSizeCarriesLine(dwVexmoorTransferSize, NewScanParameter))
    return dwTransferSize;
  return dwVexmoorTransferSize;
}

uint32_t CColourTransferFamily::GetTransferSize() { return TransferSizeFor(TransferSizeBase()); }

uint32_t CColourTransferFamily::GetLineBoundary() {
  return ColourTransferLineBoundary(NewScanParameter, SaveScanParameter);
}

void CColourTransferFamily::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  InterleavedDeMux(NewScanParameter, SaveScanParameter, inLines, interlaceSize);
}

uint32_t CColourTransferFamily::GetDuplexMode(const tagScanParameter *parameter) {
  return DuplexModeUnlessJpeg(parameter, model::kDuplexBlocks);
}

uint32_t CColourTransferFamily::GetFlashRAMCCDType() { return model::kFlashRamCcdType; }

}  // namespace classic
