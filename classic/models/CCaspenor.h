// CIS section model of the CCaspenar line with a page list per side.
#ifndef CLASSIC_CCASPENOR_H
#define CLASSIC_CCASPENOR_H

#include "CCaspenar.h"

namespace classic {

extern const Device_Features CaspenorFeatures[];

class CCaspenor : public CCaspenar {
 public:
  CCaspenor();
  explicit CCaspenor(const Device_Features *features);
  static CScanner *Create();

  // 0: front list, 1: rear list, 2 and 3: the background list.
  void GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) override;
  // The page list twice, the rear with its own section record: its left
  // edge from the rear side edge and its mirror flag by scan method.
  void InitializeImageVariables() override;

 protected:
  kz::CImageProcess_Parameter_WendrakeRgbCisPack CISPackParameterRear = {};
  CImageProcess_InitializeParameter RearImageStages[kMaxStages] = {};
  uint32_t dwRearImageStageCount = 0;
};

}  // namespace classic

#endif
