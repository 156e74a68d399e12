// Duplex model of the CBrovenka line with per-side software gamma in its page and background lists.
#ifndef CLASSIC_CPERWINDAR_H
#define CLASSIC_CPERWINDAR_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features PerwindarFeatures[];

class CPerwindar : public CBrovenka {
 public:
  CPerwindar();
  static CScanner *Create();
  void InitializeNewScanParameter() override;
  // 0 and 1: front and rear page lists; 2 and 3: front and rear
  // background lists.
  void GetImageProcessVariable(uint32_t index, uint32_t *count, CImageProcess_InitializeParameter **list) override;
  // The base page and background lists on both sides, each side with its
  // own software gamma tables (front 1 to 3, rear 5 to 7).
  void InitializeImageVariables() override;
  void InitializeBackgroundVariables() override;
  void AdjustSendingGammaTable(uint8_t *table, uint8_t tableIndex, const tagScanParameter *application) override;

 protected:
  kz::CImageProcess_Parameter_SWGamma RearGammaParameter = {};
  CImageProcess_InitializeParameter RearImageStages[kMaxStages] = {};
  uint32_t dwRearImageStageCount = 0;
  kz::CImageProcess_Parameter_SWGamma FrontBackgroundGammaParameter = {};
  kz::CImageProcess_Parameter_SWGamma RearBackgroundGammaParameter = {};
  CImageProcess_InitializeParameter RearBackgroundStages[kMaxStages] = {};
  uint32_t dwRearBackgroundStageCount = 0;
};

}  // namespace classic

#endif
