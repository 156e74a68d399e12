/*
 * Holds a transfer size that a setting can override and moves scan requests onto a few fixed
 * resolutions. The constructor keeps the model's default beside the size in use, and
 * GetTransferSize returns to that default when the other fails the line check for the current
 * scan. Derived models call NormaliseFixedResolutions, which settles resolution and mode before
 * the pixel count that depends on them.
 */
#include "CConfigurableTransferModel.h"

#include "ModelConstants.h"
#include "ModelSettings.h"

namespace classic {

CConfigurableTransferModel::CConfigurableTransferModel(const Device_Features *features, uint32_t transferSize)
    : CScanner(features), dwDefaultTransferSize(transferSize) {
  bQualityMode = 1;
  dwTransferSize = transferSize;
  // A setting of 0 leaves the model's default in force.
  if (uint32_t setting = ReadTransferSizeSetting()) dwTransferSize = setting;
}

uint32_t CConfigurableTransferModel::GetTransferSize() {
  return TransferSizeCarriesLine(dwTransferSize, NewScanParameter) ? dwTransferSize : dwDefaultTransferSize;
}

void CConfigurableTransferModel::NormaliseFixedResolutions(uint16_t highest, bool colour) {
  tagScanParameter &n = NewScanParameter;
  NormaliserRules rules;
  rules.backgroundNeedsInquiryBit = false;
  rules.backgroundFeederOnly = false;
  rules.feederLengthLimit = false;
  NormaliseStart(rules);
  bool changed = false;
  uint16_t x = n.XRes;
  // 200 becomes 300, 400 becomes 600 and 700 becomes highest.
  if (x < 300)
    x = 300;
  else if (x > 300 && x < 600)
    x = 600;
  else if (x > 600)
    x = highest;
  if (x != n.XRes) {
    n.XRes = n.YRes = x;
    blScaleImage = 1;
    changed = true;
  }
  if (colour && n.ScanMode <= model::kGray) {
    const bool mono = n.ScanMode < model::kGray;
    n.ScanMode = model::kColor;
    n.BitPerPixel = 24;
    if (mono) n.HTPatternNo = 0;
    changed = true;
  } else if (!colour && n.ScanMode < model::kGray) {
    SetGreyScan(false);
    changed = true;
  }
  // The call stands left of || so that it runs even when changed is already true.
  changed = ApplyLowestResolution(false) || changed;
  changed = ApplyLineartAsGrey() || changed;
  ApplyPixelCount(changed, rules);
  ApplyMarginPixels();
  NormaliseFinish(rules);
}

}  // namespace classic
