#include "CHelvaneFamily.h"

#include <string.h>

#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

CHelvaneFamily::CHelvaneFamily(const Device_Features *features) : CScanner(features) {
  memset(&FrontCutParameter, 0, sizeof FrontCutParameter);
  memset(&RearCutParameter, 0, sizeof RearCutParameter);
  memset(FrontCutValues, 0, sizeof FrontCutValues);
  memset(RearCutValues, 0, sizeof RearCutValues);
  memset(FrontImageStages, 0, sizeof FrontImageStages);
  memset(RearImageStages, 0, sizeof RearImageStages);
  InitializeVariables();
}

void CHelvaneFamily::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x40000;
  dwDuplexMode = 0;
  dwDuplexMultiFeedStyle = 0;
}

bool FixedResolutionRule(tagScanParameter &n, uint8_t &scale, bool canCompress) {
  const uint16_t x = n.XRes;
  if (x == 200 || x == 300 || x == 600) {
    scale = 0;
    return !canCompress;
  }
  const uint16_t r = x < 200 ? 200 : (x < 300 ? 300 : 600);
  n.XRes = n.YRes = r;
  scale = 1;
  return true;
}

bool CHelvaneFamily::CanCompress() { return SelectedFeature(66) && (InquiryData[129] & 0x08); }

void CHelvaneFamily::GetImageProcessVariable(uint32_t index, uint32_t *count,
                                             CImageProcess_InitializeParameter **list) {
  if (index == 0 || index == 1) {
    if (count) *count = index == 0 ? dwFrontImageStageCount : dwRearImageStageCount;
    if (list) *list = index == 0 ? FrontImageStages : RearImageStages;
    return;
  }
  CScanner::GetImageProcessVariable(index, count, list);
}

uint32_t CHelvaneFamily::GetLineBoundary() { return CScanner::GetLineBoundary(); }

void CHelvaneFamily::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  if (inLines) *inLines = 1;
  if (interlaceSize) *interlaceSize = 1;
}

uint32_t CHelvaneFamily::GetDuplexMode(const tagScanParameter *parameter) {
  return parameter && parameter->ScanMode >= 7 && parameter->ScanMode <= 11 ? 5 : 0;
}

void CHelvaneFamily::InitializeNewScanParameter() {
  tagScanParameter &n = NewScanParameter;
  const uint8_t *inq = InquiryData;
  blLineartFromGray = 0;
  n = SaveScanParameter;
  blImpossibleGeometry = 0;
  dwPaddingLines = 0;
  dwNewLineNum = uint32_t(n.HiWordLineNum) << 16 | n.LineNum;
  dwNewLength = uint32_t(n.HiWordLength) << 16 | n.Length;
  memset(FrontCutValues, 0, sizeof FrontCutValues);
  memset(RearCutValues, 0, sizeof RearCutValues);
  dwCutLeft = dwCutRight = 0;

  if (GetFeature(9)) {
    if (n.byBackgroundLines == 0) {
      n.byBackgroundLines = n.ScanMode == 6 ? 2 : 1;
      DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
    } else if (n.byBackgroundLines > 100) {
      n.byBackgroundLines = 100;
      DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
    }
  }
  if (n.ScanMethod == 5 && GetFeature(15)) {
    n.ScanMethod = 4;
    n.ExtScanParam |= 0x0800;
    DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
  }
  const bool canCompress = CanCompress();
  bool modeChanged = false;
  blScaleImage = 0;
  if (n.ScanMode <= 4) {
    modeChanged = ApplyResolutionRule(canCompress);
    if (n.ScanMode < 2) {
      SetGreyScan(true);
      blLineartFromGray = 1;
      modeChanged = true;
    }
  }
  uint32_t align;
  if (canCompress && (n.ScanMode == 4 || n.ScanMode == 2)) {
    const bool colour = n.ScanMode == 4;
    n.ScanMode = colour ? 8 : 11;
    n.BitPerPixel = colour ? 24 : 8;
    n.CompressionArgument = 128;
    modeChanged = true;
    align = colour ? inq[54] : inq[55];
  } else {
    switch (n.ScanMode) {
      case 0: align = inq[57]; break;
      case 1: align = n.HTPatternNo == inq[64] ? inq[59] : inq[58]; break;
      case 2:
      case 10:
      case 11: align = n.BitPerPixel == 4 ? inq[56] : inq[55]; break;
      case 3:
      case 4:
      case 7:
      case 8:
      case 9: align = inq[54]; break;
      case 6: align = 2; break;
      default: align = 1;
    }
  }
  const uint32_t a = align ? align : 1;
  if (modeChanged) {
    const uint32_t q = (uint32_t(n.Width) * n.XRes / 300) / a;
    const bool roundUp = RoundsUpAlways() || n.Width % a != 0;
    const uint32_t p = uint16_t(a * (roundUp ? q + 1 : q));
    if (!blScaleImage) {
      if (p < n.PixelNum) {
        blScaleImage = 1;
      } else {
        const unsigned side = SurplusOnLeft() ? 0 : 1;
        FrontCutValues[side] += p - n.PixelNum;
        RearCutValues[side] = FrontCutValues[side];
      }
    }
    n.PixelNum = uint16_t(p);
    dwNewLineNum = LinesOf(dwNewLength, n.YRes);
  }
  ApplyYcc420Rule();
  ApplyContinuousRule();
  ApplyLineBoundary();
  ApplyEvenYccCounts();
  WriteBackLengths();
}

void CHelvaneFamily::InitializeImageVariables() {
  const tagScanParameter &s = SaveScanParameter;
  const tagScanParameter &n = NewScanParameter;
  dwFrontImageStageCount = dwRearImageStageCount = 0;
  dwImageStageCount = 0;
  const StageList lists[2] = {{&dwFrontImageStageCount, FrontImageStages}, {&dwRearImageStageCount, RearImageStages}};
  const bool canCompress = CanCompress();
  const bool colour = n.ScanMode == 4 || (canCompress && n.ScanMode >= 7 && n.ScanMode <= 9);
  const bool bytes = n.BitPerPixel == 1;
  auto cut = [&](kz::CImageProcess_Parameter_CutImage &rec, const uint32_t *v, bool delay, const StageList &list) {
    if (!v[0] && !v[1] && !v[2]) return;
    memset(&rec, 0, sizeof rec);
    rec.blColor = colour;
    rec.blDelayCutTop = delay && v[2] != 0;
    rec.Pixel = bytes ? n.PixelNum / 8u : n.PixelNum;
    rec.dwCutLeft = bytes ? v[0] / 8 : v[0];
    rec.dwCutRight = bytes ? v[1] / 8 : v[1];
    rec.dwCutTop = v[2];
    list.Add(kz::IMAGEPROCESS_CutImage, &rec);
  };
  cut(FrontCutParameter, FrontCutValues, true, lists[0]);
  cut(RearCutParameter, RearCutValues, false, lists[1]);
  StageRecords &r = ImageRecords;
  if (blScaleImage) {
    memset(&r.Scale, 0, sizeof r.Scale);
    r.Scale.blLineart = n.ScanMode < 2;
    r.Scale.blColor = colour;
    r.Scale.dwSrcWidth = n.PixelNum - FrontCutValues[0] - FrontCutValues[1];
    r.Scale.dwDestWidth = s.PixelNum;
    const uint32_t appLines = uint32_t(s.HiWordLineNum) << 16 | s.LineNum;
    if (appLines == UINT32_MAX || (n.ExtScanParam & 0x2000)) {
      r.Scale.blYByRate = 1;
      r.Scale.dwYRateFraction[0] = s.YRes;
      r.Scale.dwYRateFraction[1] = n.YRes;
    } else {
      r.Scale.dwSrcLength = dwNewLineNum - FrontCutValues[2] - uint32_t(dwPaddingLines);
      r.Scale.dwDestLength = appLines;
    }
    for (const StageList &l : lists) l.Add(kz::IMAGEPROCESS_BiLinearScale, &r.Scale);
  }
  ConversionRules rules;
  rules.deviceJpeg = canCompress;
  rules.sideListForm = true;
  rules.appMode = s.ScanMode;
  rules.appBits = s.BitPerPixel;
  rules.devMode = n.ScanMode;
  rules.devBits = n.BitPerPixel;
  AddConversionChain(r, rules, lists, 2);
}

void CHelvaneFamily::InitializeBackgroundVariables() { BuildBackgroundList(false, CanCompress()); }

}  // namespace classic
