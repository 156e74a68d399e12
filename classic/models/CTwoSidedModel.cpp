/*
 * Builds separate page-image stage lists for the front and rear of a duplex scan and hands them
 * out by index. The cut values must be set before AddTwoSidedStages runs, which adds a cut for a
 * side that has one, then the scaling, then the conversions. That order counts, because the
 * scaling record starts from the width and length left after the front cut.
 */
#include "CTwoSidedModel.h"

#include <string.h>

#include "DuplexRules.h"
#include "ModelConstants.h"

namespace classic {

CTwoSidedModel::CTwoSidedModel(const Device_Features *features) : CScanner(features) {}

void CTwoSidedModel::GetImageProcessVariable(uint32_t index, uint32_t *count,
                                             CImageProcess_InitializeParameter **list) {
  // Either output pointer may be null for the two side lists; other indexes go to the base class.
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

namespace {

void FillCut(kz::CImageProcess_Parameter_CutImage &r, const tagScanParameter &n, const uint32_t *cut, bool delay,
             bool colour) {
  // One-bit lines are measured in bytes: 2592 pixels become 324 and a left cut of 24 becomes 3.
  // The top cut counts lines and is not divided.
  const bool bytes = n.BitPerPixel == 1;
  memset(&r, 0, sizeof r);
  r.blColor = colour;
  r.blDelayCutTop = delay;
  r.Pixel = bytes ? n.PixelNum / 8u : n.PixelNum;
  r.dwCutLeft = bytes ? cut[kCutLeft] / 8 : cut[kCutLeft];
  r.dwCutRight = bytes ? cut[kCutRight] / 8 : cut[kCutRight];
  r.dwCutTop = cut[kCutTop];
}

bool AnyCut(const uint32_t *cut) { return cut[kCutLeft] || cut[kCutRight] || cut[kCutTop]; }

}  // namespace

void CTwoSidedModel::FillSharedScale(bool colour) {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  CImageProcess_Parameter_Scale &r = ImageRecords.Scale;
  memset(&r, 0, sizeof r);
  r.blLineart = n.ScanMode < model::kGray;
  r.blColor = colour;
  // The front cuts set the source size for both sides. The 64-bit sum cannot wrap: 2600 pixels
  // with cuts of 24 and 26 leave 2550, and cuts as wide as the line give 0.
  const uint64_t sideCuts = uint64_t(FrontCutValues[kCutLeft]) + FrontCutValues[kCutRight];
  r.dwSrcWidth = n.PixelNum > sideCuts ? uint32_t(n.PixelNum - sideCuts) : 0;
  r.dwDestWidth = s.PixelNum;
  const uint32_t lines = uint32_t(s.HiWordLineNum) << 16 | s.LineNum;
  // Without a fixed line count the length is scaled by the ratio of application to device
  // resolution instead of by two lengths.
  if (lines == UINT32_MAX || (n.ExtScanParam & model::kExtContinuous)) {
    r.blYByRate = 1;
    r.dwYRateFraction[0] = s.YRes;
    r.dwYRateFraction[1] = n.YRes;
  } else {
    const uint64_t removed = uint64_t(FrontCutValues[kCutTop]) + uint32_t(dwPaddingLines);
    r.dwSrcLength = dwNewLineNum > removed ? uint32_t(dwNewLineNum - removed) : 0;
    r.dwDestLength = lines;
  }
}

void CTwoSidedModel::AddTwoSidedStages(bool nearest, bool colour, bool deviceJpeg) {
  const tagScanParameter &n = NewScanParameter;
  const StageList front{&dwFrontImageStageCount, FrontImageStages}, rear{&dwRearImageStageCount, RearImageStages};
  const StageList both[] = {front, rear};
  if (AnyCut(FrontCutValues)) {
    FillCut(FrontCutParameter, n, FrontCutValues, FrontCutValues[kCutTop] != 0, colour);
    front.Add(kz::IMAGEPROCESS_CutImage, &FrontCutParameter);
  }
  if (AnyCut(RearCutValues)) {
    FillCut(RearCutParameter, n, RearCutValues, false, colour);
    rear.Add(kz::IMAGEPROCESS_CutImage, &RearCutParameter);
  }
  if (blScaleImage) {
    FillSharedScale(colour);
    for (const StageList &l : both)
      l.Add(nearest ? kz::IMAGEPROCESS_NearestScale : kz::IMAGEPROCESS_BiLinearScale, &ImageRecords.Scale);
  }
  ConversionRules rules;
  rules.deviceJpeg = deviceJpeg;
  rules.sideListForm = true;
  rules.appMode = SaveScanParameter.ScanMode;
  rules.appBits = SaveScanParameter.BitPerPixel;
  rules.devMode = n.ScanMode;
  rules.devBits = n.BitPerPixel;
  AddConversionChain(ImageRecords, rules, both, 2);
}

}  // namespace classic
