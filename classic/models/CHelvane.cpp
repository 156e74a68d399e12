#include "CHelvane.h"

#include <new>

namespace classic {

const Device_Features CHelvaneFeatures[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 29, 66, 61, 0};

CHelvane::CHelvane() : CScanner(CHelvaneFeatures) { InitializeVariables(); }

CHelvane::CHelvane(const Device_Features *features) : CScanner(features) { InitializeVariables(); }

CScanner *CHelvane::Create() { return new CHelvane; }

void CHelvane::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x40000;
  dwDuplexMode = 0;
  dwDuplexMultiFeedStyle = 0;
}

void CHelvane::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  if (inLines) *inLines = 1;
  if (interlaceSize) *interlaceSize = 1;
}

uint32_t CHelvane::GetDuplexMode(const tagScanParameter *parameter) {
  return parameter && parameter->ScanMode >= 7 && parameter->ScanMode <= 11 ? 5 : 0;
}

}  // namespace classic
