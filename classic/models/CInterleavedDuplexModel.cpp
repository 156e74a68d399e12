/*
 * Fits scan requests to feeders that deliver both sides over one stream and works out how that
 * stream is split. An heir calls NormaliseDuplex with a LowRule, which picks the treatment of low
 * resolutions, line art and halftone. The steps work on NewScanParameter and report whether they
 * changed it, and that result drives the pixel count. Line boundary and de-multiplexing compare
 * the normalised parameters with the saved ones.
 */
#include "CInterleavedDuplexModel.h"

#include "DuplexRules.h"
#include "KzDrvState.h"
#include "ModelConstants.h"

namespace classic {

CInterleavedDuplexModel::CInterleavedDuplexModel(const Device_Features *features) : CScanner(features) {}

uint32_t CInterleavedDuplexModel::GetLineBoundary() {
  return InterleavedLineBoundary(NewScanParameter, SaveScanParameter);
}

void CInterleavedDuplexModel::GetDeMuxDuplexInformation(uint8_t *inLines, uint32_t *interlaceSize) {
  InterleavedDeMux(NewScanParameter, SaveScanParameter, inLines, interlaceSize);
}

uint32_t CInterleavedDuplexModel::GetDuplexMode(const tagScanParameter *parameter) {
  return DuplexModeUnlessJpeg(parameter, dwDuplexMode);
}

uint32_t CInterleavedDuplexModel::GetFlashRAMCCDType() { return model::kFlashRamCcdType; }

// Fields not set here keep the defaults of NormaliserRules.
const CScanner::NormaliserRules CInterleavedDuplexModel::kDuplexRules = [] {
  NormaliserRules r;
  r.backgroundNeedsInquiryBit = false;
  r.backgroundFeederOnly = false;
  r.backgroundYcc422AsYcc420 = true;
  r.pixelsRoundDown = true;
  r.feederLengthLimit = false;
  r.evenYcc422 = true;
  return r;
}();

bool CInterleavedDuplexModel::ApplyHundredDpiRule() {
  tagScanParameter &n = NewScanParameter;
  // One low direction is enough: 75 x 200 and 100 x 200 both become 100 x 100 with scaling, while
  // 100 x 100 stays unscaled but still turns grey.
  if (n.ScanMode >= model::kGray || (n.XRes > 100 && n.YRes > 100)) return false;
  if (!(n.XRes == 100 && n.YRes == 100)) blScaleImage = 1;
  n.XRes = n.YRes = 100;
  SetGreyScan(true);
  return true;
}

// Rule L: the device's limits (inquiry byte 39 bit 5: the words at 40 to
// 47, else byte 38 hundreds of dpi); every line-art and halftone request
// becomes grey.
bool CInterleavedDuplexModel::ApplyInquiryLimits() {
  tagScanParameter &n = NewScanParameter;
  const uint8_t *inq = InquiryData;
  // The high byte comes first: 0x02, 0x58 is 600 dpi.
  auto word = [inq](unsigned at) { return uint16_t(inq[at] << 8 | inq[at + 1]); };
  const bool words = inq[39] & 0x20;
  const uint16_t single = uint16_t(inq[38] * 100);
  // A limit of 0 is none: the device would be asked to scan at 0 dpi.
  auto limit = [](uint16_t v, uint16_t current) { return v ? v : current; };
  const uint16_t x1w = words ? word(40) : single, y1w = words ? word(42) : single;
  const uint16_t x8w = words ? word(44) : single, y8w = words ? word(46) : single;
  if (n.ScanMode < model::kGray) {
    if (n.XRes <= 100 || n.YRes <= 100) {
      if (!(n.XRes == 100 && n.YRes == 100)) blScaleImage = 1;
      n.XRes = n.YRes = 100;
    }
    const uint16_t x1 = limit(x1w, n.XRes), y1 = limit(y1w, n.YRes);
    // If either direction exceeds its limit, both take the limits: 600 x 200 under limits of 300 x
    // 300 becomes 300 x 300, so YRes can also rise.
    if (x1 < n.XRes || y1 < n.YRes) {
      n.XRes = x1;
      n.YRes = y1;
      blScaleImage = 1;
    }
    SetGreyScan(false);
    return true;
  }
  // Grey and colour get the lowest-resolution rule before the limits, so the limits have the last
  // word.
  bool changed = ApplyLowestResolution(false);
  const uint16_t x8 = limit(x8w, n.XRes), y8 = limit(y8w, n.YRes);
  if (x8 < n.XRes || y8 < n.YRes) {
    n.XRes = x8;
    n.YRes = y8;
    blScaleImage = 1;
    changed = true;
  }
  return changed;
}

void CInterleavedDuplexModel::NormaliseDuplex(LowRule rule) {
  tagScanParameter &n = NewScanParameter;
  NormaliseStart(kDuplexRules);
  bool changed = false;
  // The cap comes before the switch so that the low-resolution rules see the capped values and the
  // mode SetGreyScan leaves.
  if (rule == LowRule::Cap300 && n.XRes > 300) {
    n.XRes = n.YRes = 300;
    blScaleImage = 1;
    changed = true;
    if (n.ScanMode < model::kGray) SetGreyScan(false);
  }
  switch (rule) {
    case LowRule::Duplex:
      // The halftone rule runs only if the 100-dpi rule did not apply, as || stops at the first
      // true.
      if (n.ScanMode < model::kGray)
        changed = ApplyHundredDpiRule() || ApplyHalftoneRule(true);
      else if (n.ScanMode <= model::kColor)
        changed = ApplyLowestResolution(false);
      changed = ApplyLineartAsGrey() || changed;
      break;
    case LowRule::D0:
    case LowRule::D1:
    case LowRule::Cap300:
      // Here each call stands left of the ||, so it runs even when changed is already true.
      if (n.ScanMode < model::kGray)
        changed = ApplyHundredDpiRule() || changed;
      else
        changed = ApplyLowestResolution(false) || changed;
      changed = (rule == LowRule::D1 ? ApplyHalftoneRule(true) : ApplyHalftoneRule(false)) || changed;
      break;
    case LowRule::Limits:
      changed = ApplyInquiryLimits();
      changed = ApplyLineartAsGrey() || changed;
      break;
  }
  // The pixel count needs the final resolution and the collected flag, so it follows every rule.
  ApplyPixelCount(changed, kDuplexRules);
  ApplyMarginPixels();
  NormaliseFinish(kDuplexRules);
}

}  // namespace classic
