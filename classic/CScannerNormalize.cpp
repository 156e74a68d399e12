// The base scan parameter normaliser: the device-side record N derived
// from the application's record S, and what the software stages must undo
// (cuts, scaling, padding lines).
#include <stdint.h>

#include "CScanner.h"
#include "KzDrvState.h"
#include "dbg.h"

namespace classic {

namespace {

bool FeederMethod(uint8_t method) { return method == 1 || method == 4 || method == 5; }

// Reads two inquiry bytes with the high byte first: 0x01 and 0x02 give 258.
uint32_t InquiryWord(unsigned offset) { return uint32_t(InquiryData[offset] << 8 | InquiryData[offset + 1]); }

bool AllOnes16(const tagScanParameter &n) {
  return n.LineNum == 0xFFFF && n.HiWordLineNum == 0xFFFF && n.Length == 0xFFFF && n.HiWordLength == 0xFFFF;
}

}  // namespace

// Only the device-side record changes. The application's pattern number stays in
// SaveScanParameter, where the halftone stage reads it later.
void CScanner::SetGreyScan(bool keepPattern) {
  tagScanParameter &n = NewScanParameter;
  if (!keepPattern) n.HTPatternNo = 0;
  n.ScanMode = 2;
  n.BitPerPixel = 8;
}

// Rounds down: a length of 3300 at 200 dpi gives 2200 lines. A result beyond 32 bits is held at
// all ones and the geometry is marked impossible. A length of all ones passes unmarked at 300 dpi,
// but is marked at any higher resolution.
uint32_t CScanner::LinesOf(uint64_t length, uint64_t resolution) {
  const uint64_t lines = length * resolution / 300;  // both below 2^32 and 2^16
  if (lines > UINT32_MAX) {
    blImpossibleGeometry = 1;
    return UINT32_MAX;
  }
  return uint32_t(lines);
}

void CScanner::ApplyYcc420Rule() {
  tagScanParameter &n = NewScanParameter;
  // Feature 5 allows YCC 4:2:0 at any resolution, features 1 to 4 only at their own vertical
  // resolution. The change to mode 6 also needs quality mode 0, while the change back to 24 bits
  // does not look at the quality mode.
  const bool allowed = GetFeature(5) || (n.YRes == 150 && GetFeature(1)) || (n.YRes == 200 && GetFeature(2)) ||
                       (n.YRes == 300 && GetFeature(3)) || (n.YRes == 600 && GetFeature(4));
  if (n.ScanMode == 4 && allowed && bQualityMode == 0) {
    n.ScanMode = 6;
    n.BitPerPixel = 12;
    DbgPrintf(1, "Reset Scan Mode to YCC4:2:0");
  } else if (n.ScanMode == 6 && !allowed) {
    n.ScanMode = 4;
    n.BitPerPixel = 24;
    DbgPrintf(1, "Reset Scan mode to RGB24");
  }
}

void CScanner::ApplyContinuousRule() {
  tagScanParameter &n = NewScanParameter;
  if (!(GetFeature(12) || GetFeature(21)) || !(n.ExtScanParam & 0x2000)) return;
  n.Top = 0;
  dwNewLength = InquiryWord(87);
  dwNewLineNum = LinesOf(dwNewLength, n.YRes);
  DbgPrintf(1, "Simulate continuous scan: reset length to %d/%dLine", int(dwNewLength), int(dwNewLineNum));
}

// Rounds the line count up to the boundary and notes the added lines, which the page scaling stage
// subtracts again. With a boundary of 8, 2201 lines become 2208 and 7 padding lines are recorded.
// If the sum would pass 32 bits, the count stays and the geometry is marked impossible.
uint32_t CScanner::ApplyLineBoundary() {
  uint32_t b = GetLineBoundary();
  if (b == 0) b = 1;
  const uint32_t rest = dwNewLineNum % b;
  // An unlimited count (all bits set) is not padded.
  if (rest && dwNewLineNum != UINT32_MAX) {
    const uint64_t grown = uint64_t(dwNewLineNum) + (b - rest);
    if (grown > UINT32_MAX) {
      blImpossibleGeometry = 1;
    } else {
      dwNewLineNum = uint32_t(grown);
      dwPaddingLines += int32_t(b - rest);
    }
  }
  return b;
}

void CScanner::ApplyEvenYccCounts(bool ycc422Too) {
  tagScanParameter &n = NewScanParameter;
  if (n.ScanMode != 6 && !(ycc422Too && n.ScanMode == 12)) return;
  if ((dwNewLineNum & 1) && dwNewLineNum != UINT32_MAX) {
    ++dwNewLineNum;
    ++dwPaddingLines;
  }
  // A count of 255 stays odd, because one more would wrap the byte to 0.
  if ((n.byBackgroundLines & 1) && n.byBackgroundLines < 255) ++n.byBackgroundLines;
}

void CScanner::WriteBackLengths() {
  tagScanParameter &n = NewScanParameter;
  if (AllOnes16(n)) return;
  n.LineNum = uint16_t(dwNewLineNum);
  n.HiWordLineNum = uint16_t(dwNewLineNum >> 16);
  n.Length = uint16_t(dwNewLength);
  n.HiWordLength = uint16_t(dwNewLength >> 16);
}

void CScanner::NormaliseStart(const NormaliserRules &rules) {
  tagScanParameter &n = NewScanParameter;
  const uint8_t *inq = InquiryData;
  // Starting from a fresh copy of the application's record keeps changes of an earlier run from
  // adding up.
  n = SaveScanParameter;
  blImpossibleGeometry = 0;
  dwPaddingLines = 0;
  dwNewLineNum = uint32_t(n.HiWordLineNum) << 16 | n.LineNum;
  dwNewLength = uint32_t(n.HiWordLength) << 16 | n.Length;
  dwCutLeft = dwCutRight = 0;
  blScaleImage = 0;

  // Background lines.
  if (GetFeature(9) && (!rules.backgroundNeedsInquiryBit || (inq[95] & 0x04)) &&
      (!rules.backgroundFeederOnly || FeederMethod(n.ScanMethod))) {
    if (n.byBackgroundLines == 0) {
      // YCC 4:2:0 shares its colour samples between two lines, so the smallest background there is
      // 2 lines.
      const bool ycc = n.ScanMode == 6 || (rules.backgroundYcc422AsYcc420 && n.ScanMode == 12);
      n.byBackgroundLines = ycc ? 2 : (n.ScanMode < 6 || rules.backgroundEveryModeOne ? 1 : 0);
      DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
    } else if (n.byBackgroundLines > 100) {
      n.byBackgroundLines = 100;
      DbgPrintf(1, "Reset Background Line to %d", n.byBackgroundLines);
    }
  }
  // Rear page only on a device without it.
  if (n.ScanMethod == 5 && GetFeature(15)) {
    // Method 4 is a feeder method like 5, so the feeder length test in NormaliseFinish gives the
    // same answer after this change.
    n.ScanMethod = 4;
    n.ExtScanParam |= 0x0800;
    DbgPrintf(1, "Device does not support rear page reset to duplex to simulate");
  }
}

// One resolution below 75 is enough to change both: 50 by 200 becomes 75 by 75. The scaling flag
// makes the page list bring the image back to the application's size, and the true result makes
// ApplyPixelCount recompute the counts.
bool CScanner::ApplyLowestResolution(bool lineartAsGrey) {
  tagScanParameter &n = NewScanParameter;
  if (n.XRes >= 75 && n.YRes >= 75) return false;
  n.XRes = n.YRes = 75;
  blScaleImage = 1;
  if (lineartAsGrey && n.ScanMode < 2) SetGreyScan(false);
  return true;
}

bool CScanner::ApplyHalftoneRule(bool withFeature39) {
  tagScanParameter &n = NewScanParameter;
  const uint8_t patterns = InquiryData[63];
  if (n.ScanMode != 1) return false;
  // With feature 39, a device reporting 4 patterns keeps pattern 4 but has pattern 6 scanned as
  // grey; reporting none always means grey.
  if (!GetFeature(31) && !(withFeature39 && GetFeature(39) && (patterns == 0 || patterns < n.HTPatternNo)))
    return false;
  SetGreyScan(false);
  return true;
}

bool CScanner::ApplyLineartAsGrey() {
  if (!GetFeature(44) || NewScanParameter.ScanMode >= 2) return false;
  SetGreyScan(false);
  return true;
}

// Pixel count after a mode change, on the alignment of the application's
// mode (an alignment of 0 counts as 1).
void CScanner::ApplyPixelCount(bool modeChanged, const NormaliserRules &rules) {
  tagScanParameter &n = NewScanParameter;
  if (!modeChanged) return;
  const uint32_t align = GetPixelBoundaryFWSide(&gSaveScanParameter);
  const uint32_t a = align ? align : 1;
  // At 75 dpi a width of 2550 gives 637 pixels; with an alignment of 8 that becomes 640, or 632
  // when the rules round down.
  const uint32_t exact = uint32_t(n.XRes) * n.Width / 300;
  const uint32_t w = uint16_t(rules.pixelsRoundDown ? exact : exact + a - 1);
  const uint32_t p = uint16_t(a * (w / a));
  // If scaling is already on, it absorbs the difference in width. Otherwise a line that came out
  // too short must be scaled, and a longer one only loses its surplus at the right edge: 640
  // pixels for 637 wanted adds 3 to the right cut.
  if (!blScaleImage) {
    if (p < n.PixelNum || ((rules.pixelsRoundDown || rules.pixelsScaleWhenEqual) && p == n.PixelNum))
      blScaleImage = 1;
    else
      dwCutRight += p - n.PixelNum;
  }
  n.PixelNum = uint16_t(p);
  dwNewLineNum = LinesOf(dwNewLength, n.YRes);
}

// Margin pixels at the standard resolutions.
void CScanner::ApplyMarginPixels() {
  tagScanParameter &n = NewScanParameter;
  const uint32_t align = GetPixelBoundaryFWSide(&gSaveScanParameter);
  const bool marginForm = (n.ScanMode == 2 && n.BitPerPixel == 8) || (n.ScanMode == 4 && n.BitPerPixel == 24) ||
                          (n.ScanMode < 2 && n.BitPerPixel == 1);
  const uint16_t x = n.XRes;
  if (GetFeature(33) && n.XRes == n.YRes && marginForm &&
      (x == 75 || x == 150 || x == 200 || x == 300 || x == 600)) {
    // One alignment unit is scanned extra on each side and cut off again by the page cut stage.
    // The left edge moves back by the same distance in 1/300 inch, so 8 pixels at 200 dpi shift it
    // by 12, stopping at 0.
    const uint32_t m = align;
    dwCutLeft += m;
    dwCutRight += m;
    n.PixelNum = uint16_t(n.PixelNum + 2 * m);
    if (n.Left != 0) {
      const uint16_t shift = uint16_t(m * 300 / x);
      n.Left = n.Left > shift ? uint16_t(n.Left - shift) : 0;
    }
  }
}

void CScanner::NormaliseFinish(const NormaliserRules &rules) {
  tagScanParameter &n = NewScanParameter;
  const uint8_t *inq = InquiryData;
  // The order matters: the colour mode must be settled before the even-count step tests it, and
  // the continuous rule replaces the line count that the boundary step then rounds. Writing back
  // comes last so that the record gets the final values.
  ApplyYcc420Rule();
  ApplyContinuousRule();
  const uint32_t b = ApplyLineBoundary();
  // 600-dpi feeder length.
  const bool noLengthLimit = rules.feederLengthTestsFeature55 && (pScanner ? pScanner->GetFeature(55) : GetFeature(55));
  const uint32_t maxLength = InquiryWord(87);
  if (rules.feederLengthLimit && (inq[91] == 0x80 || inq[91] == 0x81) && !noLengthLimit && n.YRes == 600 &&
      dwNewLength > maxLength && FeederMethod(n.ScanMethod)) {
    dwNewLength = maxLength;
    // Rounds down to the boundary to stay within the limit: a length of 4200 gives 8400 lines, and
    // with a boundary of 32 it becomes 8384.
    dwNewLineNum = (maxLength * 600 / 300) / b * b;
    DbgPrintf(1, "Vexmoor 600 DPI ADF Mode adjust scan length to %d/%dLine", int(dwNewLength), int(dwNewLineNum));
  }
  ApplyEvenYccCounts(rules.evenYcc422);
  WriteBackLengths();
}

void CScanner::InitializeNewScanParameter() {
  const NormaliserRules rules;
  NormaliseStart(rules);
  // Lowest resolution, halftone the device cannot make, line art as grey.
  bool modeChanged = ApplyLowestResolution(true);
  if (!modeChanged) modeChanged = ApplyHalftoneRule(true);
  // The call stands before the "or" so that it runs even when the mode has already changed.
  modeChanged = ApplyLineartAsGrey() || modeChanged;
  ApplyPixelCount(modeChanged, rules);
  // The margins come after the pixel count, which would otherwise overwrite the widened PixelNum.
  ApplyMarginPixels();
  NormaliseFinish(rules);
}

}  // namespace classic
