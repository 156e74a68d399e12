#include "CTwoSidedModel.h"

#include "DuplexRules.h"

namespace classic {

CTwoSidedModel::CTwoSidedModel(const Device_Features *features) : CScanner(features) {}

void CTwoSidedModel::GetImageProcessVariable(uint32_t index, uint32_t *count,
                                             CImageProcess_InitializeParameter **list) {
  if (index == 0 || index == 1) {
    if (count) *count = index == 0 ? dwFrontImageStageCount : dwRearImageStageCount;
    if (list) *list = index == 0 ? FrontImageStages : RearImageStages;
    return;
  }
  CScanner::GetImageProcessVariable(index, count, list);
}

void CTwoSidedModel::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  LineByLineDeMux(inLines, interlaceSize);
}

}  // namespace classic
