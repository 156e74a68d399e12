/*
 * Prepares two-sided scans by snapping the resolution, turning line art and halftone into grey,
 * and building a stage list per side. InitializeNewScanParameter has to run before
 * InitializeImageVariables, which reads the normalised parameters and the shared cuts.
 */
#include "CKestobixel.h"

#include "DuplexRules.h"
#include "ModelConstants.h"

namespace classic {

const Device_Features CKestobixelFeatures[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 31, 0};

CKestobixel::CKestobixel() : CTwoSidedModel(CKestobixelFeatures) { InitializeVariables(); }

CKestobixel::CKestobixel(const Device_Features *features) : CTwoSidedModel(features) { InitializeVariables(); }

CScanner *CKestobixel::Create() { return new CKestobixel; }

void CKestobixel::InitializeVariables() {
  bQualityMode = 1;
  dwTransferSize = 0x10000;
  dwDuplexMode = 0;
}

uint32_t CKestobixel::GetDuplexMode(const tagScanParameter *parameter) {
  return DuplexModeUnlessJpeg(parameter, model::kDuplexNone);
}

void CKestobixel::InitializeNewScanParameter() {
  tagScanParameter &n = NewScanParameter;
  const NormaliserRules rules;
  blLineartFromGray = 0;
  NormaliseStart(rules);
  bool changed = false;
  if (n.ScanMode <= model::kColor) {
    const uint16_t x = n.XRes;
    // 150 becomes 200, 250 becomes 300, and 400 or 1200 becomes 600. An exact 200, 300 or 600 is
    // kept along with its YRes; otherwise YRes follows XRes.
    const uint16_t snapped = x < 200 ? 200 : (x > 200 && x < 300) ? 300 : (x > 300 && x != 600) ? 600 : x;
    if (snapped != x) {
      n.XRes = n.YRes = snapped;
      blScaleImage = 1;
      changed = true;
    }
  }
  if (n.ScanMode < model::kGray) {
    SetGreyScan(true);
    blLineartFromGray = 1;
    changed = true;
  }
  // The call comes first so that it runs even if changed is already true.
  changed = ApplyLineartAsGrey() || changed;
  ApplyPixelCount(changed, rules);
  ApplyMarginPixels();
  NormaliseFinish(rules);
}

void CKestobixel::InitializeImageVariables() {
  // Zeroed counts make a repeated call rebuild the lists instead of extending them.
  dwFrontImageStageCount = dwRearImageStageCount = 0;
  FrontCutValues[kCutLeft] = RearCutValues[kCutLeft] = dwCutLeft;
  FrontCutValues[kCutRight] = RearCutValues[kCutRight] = dwCutRight;
  FrontCutValues[kCutTop] = RearCutValues[kCutTop] = dwCutTopLines;
  AddTwoSidedStages((NewScanParameter.ExtScanParam & model::kExtNearestScale) || bQualityMode == 0);
}

}  // namespace classic
