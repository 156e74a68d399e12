/*
 * Turns a saved scan request into parameters the device can scan, then builds the image and
 * background stages from them. InitializeNewScanParameter must run first, because
 * InitializeImageVariables reads the mode it leaves in NewScanParameter. Heirs steer it through
 * ApplyResolutionRule, RoundsUpAlways and SurplusOnLeft, while CanCompress decides in both steps
 * whether the compressed modes apply.
 */
#include "CHelvaneFamily.h"

#include <string.h>

#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

CHelvaneFamily::CHelvaneFamily(const Device_Features *features) : CTwoSidedModel(features) { InitializeVariables(); }

void CHelvaneFamily::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x40000;
  dwDuplexMode = 0;
  dwDuplexMultiFeedStyle = 0;
}

// Rounds up to the next of the three resolutions, or down to 600 above that: 150 becomes 200, 240
// becomes 300, 1200 becomes 600. An exact match leaves YRes alone and counts as changed when the
// device cannot compress.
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

// Names CScanner's version outright, so one defined by a class in between is not used.
uint32_t CHelvaneFamily::GetLineBoundary() { return CScanner::GetLineBoundary(); }

// A null parameter gives 0, as does a mode outside 7 to 11.
uint32_t CHelvaneFamily::GetDuplexMode(const tagScanParameter *parameter) {
  return parameter && parameter->ScanMode >= 7 && parameter->ScanMode <= 11 ? 5 : 0;
}

void CHelvaneFamily::InitializeNewScanParameter() {
  tagScanParameter &n = NewScanParameter;
  const uint8_t *inq = InquiryData;
  blLineartFromGray = 0;
  // Each run starts again from the saved request, so adjustments from an earlier run do not pile
  // up.
  n = SaveScanParameter;
  blImpossibleGeometry = 0;
  dwPaddingLines = 0;
  dwNewLineNum = uint32_t(n.HiWordLineNum) << 16 | n.LineNum;
  dwNewLength = uint32_t(n.HiWordLength) << 16 | n.Length;
  // The cuts must start at zero because the surplus is added to them further down.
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
  // Compression is settled after the resolution rule, which looks at modes 0 to 4 and would pass
  // over 8 and 11.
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
  // An inquiry byte of 0 would otherwise divide by zero below.
  const uint32_t a = align ? align : 1;
  if (modeChanged) {
    // With Width 2550, 200 dpi and alignment 8, q is 1700 / 8 = 212; 2550 % 8 is 6, so p becomes
    // 213 * 8 = 1704.
    const uint32_t q = (uint32_t(n.Width) * n.XRes / 300) / a;
    const bool roundUp = RoundsUpAlways() || n.Width % a != 0;
    const uint32_t p = uint16_t(a * (roundUp ? q + 1 : q));
    if (!blScaleImage) {
      // Without scaling, a wider line is cut back to the requested PixelNum: 1704 against 1700
      // cuts 4 pixels on each side's image. A narrower one has to be scaled instead. This must
      // precede the overwrite of PixelNum.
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
  const tagScanParameter &n = NewScanParameter;
  dwFrontImageStageCount = dwRearImageStageCount = 0;
  dwImageStageCount = 0;
  const bool canCompress = CanCompress();
  // The normaliser turns mode 4 into 8 on a compressing device, so the compressed modes have to be
  // tested for colour too.
  const bool colour = n.ScanMode == 4 || (canCompress && n.ScanMode >= 7 && n.ScanMode <= 9);
  AddTwoSidedStages(false, colour, canCompress);
}

void CHelvaneFamily::InitializeBackgroundVariables() { BuildBackgroundList(false, CanCompress()); }

}  // namespace classic
