/*
 * Normalises scan parameters in a fixed order, resolution and mode first, then pixel count and
 * margins, with one strict flag choosing between two rule sets.
 */
#include "CTwoHundredDpiModel.h"

#include "ModelConstants.h"

namespace classic {

CTwoHundredDpiModel::CTwoHundredDpiModel(const Device_Features *features) : CScanner(features) {}

void CTwoHundredDpiModel::NormaliseTwoHundredDpi(bool strict) {
  tagScanParameter &n = NewScanParameter;
  NormaliserRules rules;
  rules.backgroundNeedsInquiryBit = false;
  rules.backgroundFeederOnly = !strict;
  rules.backgroundEveryModeOne = strict;
  rules.pixelsScaleWhenEqual = strict;
  rules.feederLengthLimit = !strict;
  rules.feederLengthTestsFeature55 = false;
  NormaliseStart(rules);
  bool changed = false;
  // Only XRes is tested, yet both axes change: 300 by 600 becomes 200 by 200. Values above 300
  // pass this step untouched.
  if (n.XRes > 200 && n.XRes <= 300) {
    n.XRes = n.YRes = 200;
    blScaleImage = 1;
    changed = true;
    if (n.ScanMode < model::kGray) SetGreyScan(false);
  }
  // The call stands left of the || so that it runs even when changed is already true.
  changed = ApplyLowestResolution(true) || changed;
  // The halftone rule is tried only if no earlier step changed the scan.
  if (!changed) changed = ApplyHalftoneRule(!strict);
  if (!strict) changed = ApplyLineartAsGrey() || changed;
  ApplyPixelCount(changed, rules);
  ApplyMarginPixels();
  NormaliseFinish(rules);
}

}  // namespace classic
