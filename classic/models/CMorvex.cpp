/*
 * Gives CHelvaneFamily a feature list and the shared 200/300/600-dpi rule, which edits
 * NewScanParameter and blScaleImage in place.
 */
#include "CMorvex.h"

#include "KzDrvState.h"

namespace classic {

const Device_Features CMorvexFeatures[] = {9, 17, 10, 11, 13, 26, 30, 20, 29, 16, 66, 0};

CMorvex::CMorvex() : CHelvaneFamily(CMorvexFeatures) {}

CMorvex::CMorvex(const Device_Features *features) : CHelvaneFamily(features) {}

CScanner *CMorvex::Create() { return new CMorvex; }

bool CMorvex::ApplyResolutionRule(bool canCompress) {
  return FixedResolutionRule(NewScanParameter, blScaleImage, canCompress);
}

}  // namespace classic
