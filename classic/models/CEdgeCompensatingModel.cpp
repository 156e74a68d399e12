/*
 * Turns a scan request into a device window large enough for both sides of a duplex feeder whose
 * edges do not line up, and records what each side must cut away again. The normaliser reads the
 * NVM edge offsets, fixes resolution and mode, then widens and lengthens the window while adding
 * the surplus to FrontCutValues and RearCutValues. Those cuts build up over several steps, so they
 * are cleared at the start. InitializeImageVariables builds the two stage lists afterwards.
 * Derived models adjust single steps through the virtual hooks.
 */
#include "CEdgeCompensatingModel.h"

#include <math.h>
#include <string.h>

#include "KzDrvState.h"
#include "ModelConstants.h"

namespace classic {

namespace {
constexpr uint32_t kEdgeLineBoundary = 16;
}

CEdgeCompensatingModel::CEdgeCompensatingModel(const Device_Features *features, EdgeResolutionMap map)
    : CTwoSidedModel(features), eResolutionMap(map) {
  InitializeVariables();
}

void CEdgeCompensatingModel::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x10000;
  dwDuplexMode = model::kDuplexEdgeInterleaved;
  dwDuplexMultiFeedStyle = 0;
}

uint32_t CEdgeCompensatingModel::GetLineBoundary() { return kEdgeLineBoundary; }

namespace {

bool InRange(int32_t v, int32_t limit) { return v >= -limit && v <= limit; }

// The optical resolution the device scans a request at.
uint16_t MapResolution(uint16_t x, EdgeResolutionMap map) {
  if (x == 150 || x == 200 || x == 600) return x;
  if (x == 300) return map == EdgeResolutionMap::A ? 300 : 200;
  if (x < 150) return 150;
  if (x < 200) return 200;
  if (x < 300) return map == EdgeResolutionMap::A ? 300 : 200;
  return 600;
}

// The pixel multiple depends on the scan mode, so this has to be read after the mode changes;
// 4-bit data has an inquiry byte of its own.
uint32_t DeviceAlignment(const tagScanParameter &n) {
  uint32_t a = 1;
  if (n.ScanMode <= model::kGray) a = n.BitPerPixel == 4 ? InquiryData[56] : InquiryData[55];
  else if (n.ScanMode == 3 || n.ScanMode == model::kColor) a = InquiryData[54];
  else if (n.ScanMode == model::kYcc420) a = 2;
  return a ? a : 1;  // an alignment of 0 counts as 1
}

}  // namespace

bool CEdgeCompensatingModel::NearestScale() {
  return (NewScanParameter.ExtScanParam & model::kExtNearestScale) || bQualityMode == 0;
}

void CEdgeCompensatingModel::InitializeNewScanParameter() {
  tagScanParameter &n = NewScanParameter;
  const tagScanParameter &s = SaveScanParameter;
  NormaliserRules rules;
  rules.backgroundNeedsInquiryBit = false;
  rules.backgroundFeederOnly = false;
  rules.backgroundEveryModeOne = true;
  blLineartFromGray = 0;
  memset(FrontCutValues, 0, sizeof FrontCutValues);
  memset(RearCutValues, 0, sizeof RearCutValues);
  NormaliseStart(rules);

  // NVM edges (signed, 1/600 inch); implausible ones clear the whole copy.
  const int32_t leadRear = int16_t(NvmData.LeadingEdgeADFRearPage), leadFront = int16_t(NvmData.LeadingEgdeADFFrontPage);
  const int32_t sideRear = int16_t(NvmData.SideEdgeADFRearPage), sideFront = int16_t(NvmData.SideEdgeADFFrontPage);
  bool plausible = InRange(leadRear, model::kMaxLeadingEdge) && InRange(leadFront, model::kMaxLeadingEdge);
  if (SideEdgesCount()) plausible = plausible && InRange(sideRear, model::kMaxSideEdge) && InRange(sideFront, model::kMaxSideEdge);
  if (!plausible) memset(&NvmData, 0, sizeof NvmData);
  // Read again from NvmData because the check above may have cleared it, in which case both
  // differences are 0.
  iLeadingEdgeDifference = int16_t(NvmData.LeadingEdgeADFRearPage) - int16_t(NvmData.LeadingEgdeADFFrontPage);
  iSideEdgeDifference =
      SideEdgesCount() ? int16_t(NvmData.SideEdgeADFRearPage) - int16_t(NvmData.SideEdgeADFFrontPage) : 0;

  bool changed = false;
  const uint16_t x = MapResolution(n.XRes, eResolutionMap);
  if (x != n.XRes) {
    n.XRes = n.YRes = x;
    blScaleImage = 1;
    changed = true;
  }
  if (n.ScanMode < model::kGray) {
    SetGreyScan(true);
    blLineartFromGray = 1;
    changed = true;
  }
  if (ScanGreyAsColour() && n.ScanMode == model::kGray && n.YRes == 600 && n.ColorFilter == 0) {
    n.ScanMode = model::kColor;
    n.BitPerPixel = 24;
    changed = true;
  }
  const uint32_t a = DeviceAlignment(n);
  if (changed) {
    // Goes to the next multiple above, even from an exact one: with an alignment of 16, 2550
    // pixels become 2560 and 2560 become 2576.
    const uint32_t p = uint16_t(a * ((uint32_t(n.XRes) * n.Width / 300) / a + 1));
    n.PixelNum = uint16_t(p);
    dwNewLineNum = LinesOf(n.Length, n.YRes);
    if (!blScaleImage) {
      // More pixels asked for than the window holds: scaled instead.
      if (p >= s.PixelNum)
        FrontCutValues[kCutRight] = RearCutValues[kCutRight] = p - s.PixelNum;
      else
        blScaleImage = 1;
    }
  }
  if (n.ScanMethod == model::kDuplex) {
    const int32_t d = iSideEdgeDifference;
    // Converts the offset from 1/600 inch to pixels; a difference of -30 at 300 dpi gives 15.
    const uint32_t e = uint32_t((int64_t(d < 0 ? -d : d) * n.XRes) / 600);
    // The window grows by e, and the two sides cut it at opposite edges, which brings both pages
    // to the same width. The sign chooses which side cuts left, and the stored difference ends up
    // non-negative.
    if (d < 0) {
      iSideEdgeDifference = -d;
      FrontCutValues[kCutLeft] += e;
      RearCutValues[kCutRight] += e;
    } else {
      FrontCutValues[kCutRight] += e;
      RearCutValues[kCutLeft] += e;
    }
    n.PixelNum = uint16_t(n.PixelNum + e);
    n.Width = uint16_t(n.Width + e * n.XRes / 300);
    AdjustLeadingEdge();
    // t is in 1/300 inch. With no edge difference the base of -0.5 inch gives 150, which at 600
    // dpi is a cut of 300 lines. The length grows by t and the line count by the cut, so the page
    // keeps its lines after cutting.
    const uint32_t t = uint32_t(fabs(fCutTopDefault - iLeadingEdgeDifference / 600.0) * 300);
    if (t) {
      FrontCutValues[kCutTop] = RearCutValues[kCutTop] = t * n.YRes / 300;
      dwNewLength += t;
      dwNewLineNum += FrontCutValues[kCutTop];
    }
    AddRowGap();
  }
  // Adding e can break the alignment, so the line is widened once more and both sides cut the
  // extra pixels at the right.
  if (n.PixelNum % a) {
    const uint32_t grow = a - n.PixelNum % a;
    n.PixelNum = uint16_t(n.PixelNum + grow);
    FrontCutValues[kCutRight] += grow;
    RearCutValues[kCutRight] += grow;
  }
  ApplyYcc420Rule();
  ApplyContinuousRule();
  ApplyLineBoundary();
  ApplyEvenYccCounts();
  // Comes last so that the written lengths include the changes made by the rules above.
  WriteBackLengths();
}

// Both counts restart at 0 so that a repeated call rebuilds the lists instead of extending them.
void CEdgeCompensatingModel::InitializeImageVariables() {
  dwFrontImageStageCount = dwRearImageStageCount = 0;
  AddTwoSidedStages(NearestScale());
}

}  // namespace classic
