#include "CCaspenor.h"

namespace classic {

const Device_Features CaspenorFeatures[] = {9, 10, 11, 13, 16, 17, 30, 20, 37, 38, 49, 50, 61, 0};

CCaspenor::CCaspenor() : CCaspenar(CaspenorFeatures) {}

CCaspenor::CCaspenor(const Device_Features *features) : CCaspenar(features) {}

CScanner *CCaspenor::Create() { return new CCaspenor; }

void CCaspenor::GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) {
  if (index != 1) return CScanner::GetImageProcessVariable(index, count, list);
  if (count) *count = dwRearImageStageCount;
  if (list) *list = RearImageStages;
}

}  // namespace classic
