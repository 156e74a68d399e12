/*
 * Realigns the colour rows of a sensor that reads them a few lines apart. AddRowGap lengthens the
 * scan and stores the gap in lines, which InitializeImageVariables multiplies by each channel's
 * delay, so the gap must be set first. The per-class rules also shift the leading edge and choose
 * the scaling kind.
 */
#include "CLineDifferenceModel.h"

#include <string.h>

#include "ModelConstants.h"

namespace classic {

CLineDifferenceModel::CLineDifferenceModel(const Device_Features *features, EdgeResolutionMap map,
                                           const LineDifferenceRules &rules)
    : CKestobi(features), Rules(rules) {
  // CKestobi's constructor has already chosen map A, so the caller's map is stored afterwards.
  eResolutionMap = map;
}

void CLineDifferenceModel::AdjustLeadingEdge() {
  const tagScanParameter &n = NewScanParameter;
  // Filters above 3 share the fifth entry, which keeps the index inside the table.
  if (n.ScanMode < 3) iLeadingEdgeDifference -= Rules.iFilterOffset[n.ColorFilter > 3 ? 4 : n.ColorFilter];
}

void CLineDifferenceModel::AddRowGap() {
  dwNewLength += dwDefaultLineDifference600DPI;
  // At 300 dpi the gap is 300 * 12 / 600 = 6 lines, and the scan grows by 12 lines to cover a
  // delay of two gaps.
  dwLineDifference = NewScanParameter.YRes * dwDefaultLineDifference600DPI / 600;
  dwNewLineNum += 2 * dwLineDifference;
}

bool CLineDifferenceModel::NearestScale() {
  if (CEdgeCompensatingModel::NearestScale()) return true;
  if (!Rules.blCheckScaleSizes) return false;
  // The scale record has to be filled before its sizes are compared.
  FillSharedScale();
  const CImageProcess_Parameter_Scale &r = ImageRecords.Scale;
  if (r.dwDestLength > r.dwSrcLength || r.dwSrcWidth < r.dwDestWidth) return true;
  return Rules.blCheckScaleResolution && r.dwYRateFraction[0] > r.dwYRateFraction[1];
}

void CLineDifferenceModel::InitializeImageVariables() {
  const tagScanParameter &n = NewScanParameter;
  dwFrontImageStageCount = dwRearImageStageCount = 0;
  if (n.ScanMode == model::kColor && n.ScanMethod == model::kDuplex) {
    for (unsigned c = 0; c < 3; ++c) {
      // With delays 2, 1, 0 and a gap of 6, the channels skip 12, 6 and 0 lines.
      FrontLineDifferenceParameter.dwSkipLines[c] = Rules.bFrontDelay[c] * dwLineDifference;
      RearLineDifferenceParameter.dwSkipLines[c] = Rules.bRearDelay[c] * dwLineDifference;
    }
    FrontLineDifferenceParameter.Pixel = RearLineDifferenceParameter.Pixel = n.PixelNum;
    StageList{&dwFrontImageStageCount, FrontImageStages}.Add(kz::IMAGEPROCESS_LineDifference,
                                                             &FrontLineDifferenceParameter);
    StageList{&dwRearImageStageCount, RearImageStages}.Add(kz::IMAGEPROCESS_LineDifference,
                                                           &RearLineDifferenceParameter);
  }
  // Added last, so the row alignment precedes these stages.
  AddTwoSidedStages(NearestScale());
}

}  // namespace classic
