#include "CPerwindar.h"

#include "SpecialGamma.h"

namespace classic {

const Device_Features PerwindarFeatures[] = {9, 10, 11, 13, 16, 17, 31, 20, 37, 38, 50, 51, 53, 44, 61, 0};

CPerwindar::CPerwindar() : CBrovenka(PerwindarFeatures) { bQualityMode = 0; }

CScanner *CPerwindar::Create() { return new CPerwindar; }

void CPerwindar::GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) {
  if (index != 1 && index != 3) return CScanner::GetImageProcessVariable(index, count, list);
  if (count) *count = index == 1 ? dwRearImageStageCount : dwRearBackgroundStageCount;
  if (list) *list = index == 1 ? RearImageStages : RearBackgroundStages;
}

void CPerwindar::AdjustSendingGammaTable(uint8_t *table, uint8_t, const tagScanParameter *application) {
  AdjustSpecialGamma(kPerwindarGamma, table, application);
}

}  // namespace classic
