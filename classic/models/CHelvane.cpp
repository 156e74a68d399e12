/*
 * Gives CHelvaneFamily a feature list and a resolution rule that scans at 300 x 300, 300 x 200 or
 * 600 x 600.
 */
#include "CHelvane.h"

#include "KzDrvState.h"

namespace classic {

const Device_Features CHelvaneFeatures[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 29, 66, 61, 0};

CHelvane::CHelvane() : CHelvaneFamily(CHelvaneFeatures) {}

CHelvane::CHelvane(const Device_Features *features) : CHelvaneFamily(features) {}

CScanner *CHelvane::Create() { return new CHelvane; }

// Decides by XRes alone: 240 dpi is scanned at 300 x 200 and 400 dpi at 600 x 600, both with
// scaling; 300 dpi leaves YRes as requested.
bool CHelvane::ApplyResolutionRule(bool canCompress) {
  tagScanParameter &n = NewScanParameter;
  if (n.XRes == 300) {
    blScaleImage = 0;
    return !canCompress;
  }
  if (n.XRes < 300) {
    n.XRes = 300;
    n.YRes = 200;
  } else {
    n.XRes = n.YRes = 600;
  }
  blScaleImage = 1;
  return true;
}

}  // namespace classic
