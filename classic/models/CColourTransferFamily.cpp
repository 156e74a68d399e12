/*
 * Turns the application's scan request into one the colour transfer models can carry out, and
 * records the cuts, shifts and scaling that bring the result back to what was asked.
 * InitializeNewScanParameter drives it: it loads the NVM edges, snaps the resolution, recomputes
 * the pixel and line counts, chooses the colour transfer type and shifts the side edges. eRules
 * selects the variant in each step. The steps pass state through NewScanParameter and the cut, pad
 * and edge members, so their order matters. The transfer size and line boundary are then derived
 * from the same parameters.
 */
#include "CColourTransferFamily.h"

#include <string.h>

#include "DuplexRules.h"
#include "ModelConstants.h"
#include "KzDrvState.h"
#include "ModelSettings.h"
#include "dbg.h"

namespace classic {

namespace {
constexpr uint32_t kFamilyTransferSize = 0x300000;
}

CColourTransferFamily::CColourTransferFamily(const Device_Features *features, ColourTransferTypes &types)
    : CScanner(features), Types(types) {
  InitializeVariables();
}

void CColourTransferFamily::InitializeVariables() {
  bQualityMode = 0;
  dwTransferSize = kFamilyTransferSize;
  dwDuplexMode = model::kDuplexBlocks;
  dwVexmoorTransferSize = ReadTransferSizeSetting();
}

void CColourTransferFamily::GetImageProcessVariable(uint32_t index, uint32_t *count,
                                                    CImageProcess_InitializeParameter **list) {
  if (index == 1) {
    if (count) *count = dwRearImageStageCount;
    if (list) *list = RearImageStages;
    return;
  }
  CScanner::GetImageProcessVariable(index, count, list);
}

// The configured size is used only if it is nonzero and can carry a line of the current scan, so
// the answer may change from one scan to the next.
uint32_t CColourTransferFamily::TransferSizeBase() const {
  if (dwVexmoorTransferSize == 0 || !TransferSizeCarriesLine(dwVexmoorTransferSize, NewScanParameter))
    return dwTransferSize;
  return dwVexmoorTransferSize;
}

uint32_t CColourTransferFamily::GetTransferSize() { return TransferSizeFor(TransferSizeBase()); }

uint32_t CColourTransferFamily::GetLineBoundary() {
  return ColourTransferLineBoundary(NewScanParameter, SaveScanParameter);
}

void CColourTransferFamily::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  InterleavedDeMux(NewScanParameter, SaveScanParameter, inLines, interlaceSize);
}

uint32_t CColourTransferFamily::GetDuplexMode(const tagScanParameter *parameter) {
  return DuplexModeUnlessJpeg(parameter, model::kDuplexBlocks);
}

uint32_t CColourTransferFamily::GetFlashRAMCCDType() { return model::kFlashRamCcdType; }

}  // namespace classic

namespace classic {

namespace {

// Full sensor line in pixels; both stand for the same width of 8.6 inches.
constexpr uint32_t kFullWidth300 = 2580, kFullWidth600 = 5160;

// Everything except 300 is treated as 600, so call it only after the resolution has been snapped.
uint32_t FullWidthPixels(uint16_t xres) { return xres == 300 ? kFullWidth300 : kFullWidth600; }
bool InRange(int32_t v, int32_t limit) { return v >= -limit && v <= limit; }

void MakeColour(tagScanParameter &n) {
  n.ScanMode = model::kColor;
  n.HTPatternNo = 0;
  n.BitPerPixel = 24;
}

}  // namespace

// Reloads the edge members from NVM for each scan. ShiftSideEdges adds fixed offsets to these
// members, so without the reload the offsets would pile up from scan to scan.
void CColourTransferFamily::CheckNvmEdges() {
  const int32_t leadRear = int16_t(NvmData.LeadingEdgeADFRearPage);
  const int32_t leadFront = int16_t(NvmData.LeadingEgdeADFFrontPage);
  const int32_t sideRear = int16_t(NvmData.SideEdgeADFRearPage);
  const int32_t sideFront = int16_t(NvmData.SideEdgeADFFrontPage);
  bool plausible = InRange(leadRear, model::kMaxLeadingEdge) && InRange(leadFront, model::kMaxLeadingEdge) &&
                   InRange(sideRear, model::kMaxSideEdge) && InRange(sideFront, model::kMaxSideEdge);
  if (eRules == ColourTransferRules::Pelgrune)
    plausible = plausible && InRange(int16_t(NvmData.LeadingEdgeFletbed), model::kMaxLeadingEdge) &&
                InRange(int16_t(NvmData.SideEdgeFletbed), model::kMaxSideEdge);
  // One value out of range discards the whole record, which makes every edge below 0.
  if (!plausible) memset(&NvmData, 0, sizeof NvmData);
  iRearSideEdge = int16_t(NvmData.SideEdgeADFRearPage);
  iFrontSideEdge = int16_t(NvmData.SideEdgeADFFrontPage);
  // A rear edge of 20 and a front edge of 5 give 15, in 1/600 inch.
  iLeadingEdgeDifference = int16_t(NvmData.LeadingEdgeADFRearPage) - int16_t(NvmData.LeadingEgdeADFFrontPage);
  if (eRules == ColourTransferRules::Pelgrune) iFlatbedSideEdge = int16_t(NvmData.SideEdgeFletbed);
  if (eRules == ColourTransferRules::Thessik && model::IsJpegMode(NewScanParameter.ScanMode))
    iLeadingEdgeDifference = iFrontSideEdge = iRearSideEdge = 0;
}

// Step 6: the device scans at 300 or 600 dpi only. True when the pixel
// count must be computed anew.
bool CColourTransferFamily::SnapResolution(bool *scale) {
  tagScanParameter &n = NewScanParameter;
  // Saved before set() can overwrite YRes, because the choices below depend on the requested
  // value.
  const uint16_t requestedY = n.YRes;
  const bool feeder = n.ScanMethod != model::kFlatbed;
  const bool colour = n.ScanMode == model::kColor;
  bool recompute = false;
  // A changed resolution needs both software scaling and a new pixel count, so both flags are
  // raised together.
  auto set = [&](uint16_t x, uint16_t y) {
    n.XRes = x;
    n.YRes = y;
    *scale = recompute = true;
  };
  if (eRules == ColourTransferRules::Thessik) {
    if (colour) {
      if (n.XRes < 300) set(300, 300);
      else if (n.XRes != 300) set(600, 600);
    } else if (n.ScanMode <= model::kGray) {
      // YRes follows XRes here, so 200 dpi becomes 300 by 300 and 400 becomes 600 by 600.
      // SetGreyScan belongs to the same branch through the comma.
      if (n.XRes != 300 && n.XRes != 600) set(n.XRes < 300 ? 300 : 600, n.XRes < 300 ? 300 : 600), SetGreyScan(false);
      else if (n.ScanMode < model::kGray) SetGreyScan(false), recompute = true;
    }
    return recompute;
  }
  // Handled ahead of the general rules: 150 by 150 becomes 300 by 200 here, and the tests below
  // then see an accepted 300.
  const bool low = n.XRes <= 200 && n.XRes != 300 && n.XRes != 600;
  if ((eRules == ColourTransferRules::Yostrel && low) || (eRules == ColourTransferRules::Pelgrune && feeder && low))
    set(300, 200);
  // With RQPevrel a request of 400 by 400 is scanned at 600 by 400; the other rules use 600 by
  // 600.
  const uint16_t high = eRules == ColourTransferRules::RQPevrel && requestedY <= 400 ? 400 : 600;
  if (colour) {
    if (n.XRes == 300 || n.XRes == 600) {
      const uint16_t width = uint16_t(FullWidthPixels(n.XRes));
      // Too wide a request is clamped and scaled, yet recompute stays false, so the clamped count
      // is kept.
      if (n.PixelNum > width) n.PixelNum = width, *scale = true;
    } else if (n.XRes < 300) {
      uint16_t y = 300;
      // For Ormelin a vertical request of 100 is scanned at 150, 200 stays 200, and 240 goes up to
      // 300.
      if (eRules == ColourTransferRules::Ormelin) y = requestedY <= 150 ? 150 : requestedY <= 200 ? 200 : 300;
      set(300, y);
    } else {
      set(600, high);
    }
    return recompute;
  }
  if (n.XRes < 300)
    set(300, eRules == ColourTransferRules::Ormelin && feeder && requestedY <= 200 ? 200 : 300);
  else if (n.XRes != 300 && n.XRes != 600)
    set(600, high);
  // Ormelin turns modes below grey into grey. The other rules scan grey and lower modes in colour
  // when no colour filter is set, and use grey for the lower modes when one is. These changes need
  // a new pixel count but no scaling.
  if (eRules == ColourTransferRules::Ormelin) {
    if (n.ScanMode < model::kGray) SetGreyScan(false), recompute = true;
  } else if (n.ColorFilter == 0 && n.ScanMode <= model::kGray) {
    MakeColour(n), recompute = true;
  } else if (n.ColorFilter != 0 && n.ScanMode < model::kGray) {
    SetGreyScan(false), recompute = true;
  }
  return recompute;
}

// Steps 11 and 12: the colour transfer type of this scan, from the
// PevrelColorTransferType key (low byte 300 dpi, next byte 600 dpi).
void CColourTransferFamily::ChooseTransferType() {
  tagScanParameter &n = NewScanParameter;
  const bool at300 = n.XRes == 300;
  const uint32_t width = FullWidthPixels(n.XRes);
  int fallback = at300 ? ColorInputDataType_300DPIDefault : ColorInputDataType_600DPIDefault;
  if (eRules == ColourTransferRules::Ormelin) fallback = 1;
  unsigned long v = 0;
  if (!ReadModelSetting("PevrelColorTransferType", 0, 0xFFFFFFFFul, &v)) v = 0;
  // A setting of 0x0302 selects type 2 at 300 dpi and type 3 at 600. Bytes outside 1 to 5 become
  // 0, which means the fallback is used.
  const int low = int(v & 0xFF), second = int((v >> 8) & 0xFF);
  Types.ColorInputDataType_300DPI = low >= 1 && low <= 5 ? low : 0;
  Types.ColorInputDataType_600DPI = second >= 1 && second <= 5 ? second : 0;
  int t = at300 ? Types.ColorInputDataType_300DPI : Types.ColorInputDataType_600DPI;
  if (t == 0) t = fallback;
  Types.ColorInputDataType_Current = t;
  // These types replace the colour mode, so later steps must test for kYcc422 as well as kColor.
  if (t == 4 || t == 5) {
    n.ScanMode = model::kYcc422;
    n.CompressionArgument = 0;
    n.BitPerPixel = 16;
    DbgPrintf(1, "Reset Scan Mode to Pevrel YCC4:2:2");
  }
  // These types read the full sensor line, so the window is moved into the front cuts: Left 150 at
  // 600 dpi adds 300 pixels on the left. Both cuts must be computed before Left and PixelNum are
  // overwritten.
  if (t == 2 || t == 3 || t == 5) {
    dwFrontCutLeft += uint32_t(n.XRes) * n.Left / 300;
    // A window reaching past the sensor leaves nothing to cut on the right.
    const int64_t right = int64_t(int32_t(kSensorWidth) - n.Left) * n.XRes / 300 - n.PixelNum;
    dwFrontCutRight += right > 0 ? uint32_t(right) : 0;
    n.Left = 0;
    n.PixelNum = uint16_t(width);
    n.Width = uint16_t(kSensorWidth);
    DbgPrintf(1, "Reset width to %d KZ unit / %d pixels", int(kSensorWidth), int(width));
  }
}

// One side of step 15: shifts the window by the side edge in device pixels;
// where a cut would turn negative (limited) the shift is the smaller cut
// with the edge's sign, and a side still short is filled (3 bytes a pixel).
void CColourTransferFamily::ShiftSide(int32_t edge, bool limited, uint32_t *left, uint32_t *right,
                                      uint32_t *padLeft, uint32_t *padRight) {
  // Cuts of 10 and 30 with edge 20 become 30 and 10. With edge -20 the left cut would turn
  // negative, so the shift is limited to -10 and gives 0 and 40. The sum of both cuts, and so the
  // window's width, stays the same.
  const int64_t l = *left, r = *right;
  int64_t s = edge;
  if (limited || l + edge < 0 || r - edge < 0) {
    const int64_t m = l < r ? l : r;
    s = edge <= 0 ? -m : m;
  }
  const int64_t nl = l + s, nr = r - s;
  *left = nl >= 0 ? uint32_t(nl) : 0;
  if (nl < 0) *padLeft = uint32_t(3 * -nl);
  *right = nr >= 0 ? uint32_t(nr) : 0;
  if (nr < 0) *padRight = uint32_t(3 * -nr);
}

void CColourTransferFamily::ShiftSideEdges() {
  const tagScanParameter &n = NewScanParameter;
  int32_t front = iFrontSideEdge, rear = iRearSideEdge;
  if (eRules == ColourTransferRules::Ormelin) {
    front = int16_t(NvmData.SideEdgeADFFrontPage);
    rear = int16_t(NvmData.SideEdgeADFRearPage);
  } else {
    // The offset is stored in the member itself, so this must run at most once after
    // CheckNvmEdges.
    front = iFrontSideEdge += 33;
    rear = iRearSideEdge += 33;
  }
  // Edges are in 1/600 inch and the division truncates: 33 is 33 pixels at 600 dpi but 16 at 300.
  const int32_t dF = int32_t(int64_t(front) * n.XRes / 600);
  const int32_t dR = int32_t(int64_t(rear) * n.XRes / 600);
  if (eRules == ColourTransferRules::Pelgrune) {
    iFlatbedSideEdge += 25;
    const int32_t dB = int32_t(int64_t(iFlatbedSideEdge) * n.XRes / 600);
    const int64_t l = dwFrontCutLeft, r = dwFrontCutRight;
    // Tests the flatbed and the feeder shift together, whichever is in use, so a shift that does
    // not fit for one limits the other too.
    const bool limited = l + dB < 0 || l + dF < 0 || r - dF < 0;
    ShiftSide(n.ScanMethod == model::kFlatbed ? dB : dF, limited, &dwFrontCutLeft, &dwFrontCutRight, &dwFrontPadLeft,
              &dwFrontPadRight);
  } else {
    ShiftSide(dF, false, &dwFrontCutLeft, &dwFrontCutRight, &dwFrontPadLeft, &dwFrontPadRight);
  }
  ShiftSide(dR, false, &dwRearCutLeft, &dwRearCutRight, &dwRearPadLeft, &dwRearPadRight);
}

void CColourTransferFamily::InitializeNewScanParameter() {
  tagScanParameter &n = NewScanParameter;
  // Starts again from the saved request, so nothing of an earlier scan's adjustments carries over.
  n = SaveScanParameter;
  dwPaddingLines = 0;
  // Counts are split into 16-bit halves: a high word of 1 and a low word of 16 give 65552 lines.
  dwNewLineNum = uint32_t(n.HiWordLineNum) << 16 | n.LineNum;
  dwNewLength = uint32_t(n.HiWordLength) << 16 | n.Length;
  dwCutLeft = dwCutRight = dwCutTopLines = 0;
  // ChooseTransferType adds to the front cuts, so they must start from zero.
  dwFrontCutLeft = dwFrontCutRight = dwRearCutLeft = dwRearCutRight = 0;
  dwFrontPadLeft = dwFrontPadRight = dwRearPadLeft = dwRearPadRight = 0;
  fCutTop = 0.0;

  if (GetFeature(9) && (InquiryData[model::kInqBackgroundFlags] & model::kInqBackgroundLinesBit)) {
    if (n.byBackgroundLines == 0) {
      n.byBackgroundLines = n.ScanMode == model::kYcc420 || n.ScanMode == model::kYcc422 ? 2 : n.ScanMode <= 5 ? 1 : 0;
      DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
    } else if (n.byBackgroundLines > model::kMaxBackgroundLines) {
      n.byBackgroundLines = model::kMaxBackgroundLines;
      DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
    }
  }
  // Scans both sides when only the rear is wanted; the flag in ExtScanParam marks the job as such.
  if (n.ScanMethod == model::kRearOnly && GetFeature(15)) {
    n.ScanMethod = model::kDuplex;
    n.ExtScanParam |= model::kExtRearByDuplex;
    DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
  }
  // Must precede the top cut and ShiftSideEdges, which both use the values it loads.
  CheckNvmEdges();

  bool scale = false;
  const bool recompute = SnapResolution(&scale);
  const uint32_t a = GetPixelBoundaryFWSide(&gSaveScanParameter);
  if (recompute) {
    const uint16_t p = uint16_t(uint32_t(n.XRes) * n.Width / 300);
    // Rounds down to the device's pixel boundary: 2550 pixels with a boundary of 16 become 2544. A
    // boundary of 0 gives 0 instead of a division by zero.
    const uint32_t pixels = a ? a * (p / a) : 0;
    if (!scale) {
      // At an unchanged resolution the surplus is simply cut on the right: 2500 wanted out of 2544
      // leaves a cut of 44. Otherwise the image has to be scaled.
      if (SaveScanParameter.XRes == n.XRes && n.PixelNum <= pixels)
        dwFrontCutRight = pixels - n.PixelNum;
      else
        scale = true;
    }
    n.PixelNum = uint16_t(pixels);
    dwNewLineNum = LinesOf(dwNewLength, n.YRes);
  }
  blScaleImage = scale;

  if (n.ScanMethod == model::kDuplex) {
    fCutTop = fCutTopDefault - iLeadingEdgeDifference / 600.0;
    // The size of the cut in 1/300 inch, without its sign: 0.25 inch gives 75, which is 50 lines
    // at 200 dpi. Length and line count grow by the cut so that the page itself is not shortened.
    const uint32_t c = uint32_t((fCutTop < 0 ? -fCutTop : fCutTop) * 300);
    if (c) {
      dwCutTopLines = c * n.YRes / 300;
      dwNewLength += c;
      dwNewLineNum += dwCutTopLines;
    }
  }
  if (n.ScanMode == model::kColor && eRules != ColourTransferRules::Thessik) {
    ChooseTransferType();
    if (eRules != ColourTransferRules::Ormelin) dwNewLineNum += 1;
  }
  // The rear starts from the front's cuts, so this has to happen before ShiftSideEdges moves each
  // side by its own edge.
  dwRearCutLeft = dwFrontCutLeft;
  dwRearCutRight = dwFrontCutRight;
  const int t = Types.ColorInputDataType_Current;
  if ((n.ScanMode == model::kColor || n.ScanMode == model::kYcc422) && (t == 2 || t == 3 || t == 5)) ShiftSideEdges();

  ApplyContinuousRule();
  ApplyLineBoundary();
  if (n.ScanMode == model::kYcc422 || n.ScanMode == model::kYcc420) {
    // Both YCC modes need an even line count: 1001 becomes 1002, and the extra line is counted as
    // padding.
    if (dwNewLineNum & 1) dwNewLineNum += 1, dwPaddingLines += 1;
    if (n.byBackgroundLines & 1) n.byBackgroundLines += 1;
  }
  // Comes last, because the steps above still change the 32-bit line count and length.
  WriteBackLengths();
}

}  // namespace classic
