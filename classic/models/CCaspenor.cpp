/*
 * Builds separate front and rear image stage lists for a sensor-section model, where its base
 * builds one. The scan parameters must be normalised first, because the section records use the
 * left edges and mirror flags stored then. GetImageProcessVariable afterwards hands out the rear
 * list as index 1.
 */
#include "CCaspenor.h"

#include "ModelConstants.h"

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

void CCaspenor::InitializeImageVariables() {
  const tagScanParameter &n = NewScanParameter;
  dwImageStageCount = dwRearImageStageCount = 0;
  const StageList lists[] = {{&dwImageStageCount, ImageStages}, {&dwRearImageStageCount, RearImageStages}};
  for (const StageList &l : lists) {
    AddPackedColourStage(l, ImageRecords);
    AddSoftwareGammaStage(l, ImageRecords.Gamma, 0);
  }
  // A rear-only scan runs through the front list, so its downward flag goes into front and rear
  // stays 0.
  uint8_t front = 0, rear = 0;
  switch (n.ScanMethod) {
    case model::kFlatbed: front = blCISReverseFlatbed; break;
    case model::kFeeder: front = blCISReverseUADFUpward; break;
    case model::kRearOnly: front = blCISReverseUADFDownward; break;
    case model::kDuplex:
      front = blCISReverseUADFUpward;
      rear = blCISReverseUADFDownward;
      break;
    default: break;
  }
  FillCisPack(CISPackParameter, iCISLeftFront, front);
  FillCisPack(CISPackParameterRear, iCISLeftRear, rear);
  // The packs must stand in the same order as the lists, since BuildPageLists pairs them by index.
  kz::CImageProcess_Parameter_WendrakeRgbCisPack *packs[] = {&CISPackParameter, &CISPackParameterRear};
  BuildPageLists(lists, packs, 2);
}

}  // namespace classic
