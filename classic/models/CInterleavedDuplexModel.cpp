#include "CInterleavedDuplexModel.h"

#include "DuplexRules.h"
#include "ModelConstants.h"

namespace classic {

CInterleavedDuplexModel::CInterleavedDuplexModel(const Device_Features *features) : CScanner(features) {}

uint32_t CInterleavedDuplexModel::GetLineBoundary() {
  return InterleavedLineBoundary(NewScanParameter, SaveScanParameter);
}

void CInterleavedDuplexModel::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  InterleavedDeMux(NewScanParameter, SaveScanParameter, inLines, interlaceSize);
}

uint32_t CInterleavedDuplexModel::GetDuplexMode(const tagScanParameter *parameter) {
  return DuplexModeUnlessJpeg(parameter, dwDuplexMode);
}

uint32_t CInterleavedDuplexModel::GetFlashRAMCCDType() { return model::kFlashRamCcdType; }

}  // namespace classic
