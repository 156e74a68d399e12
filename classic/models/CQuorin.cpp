/*
 * Extends CHelvaneFamily with a resolution rule that applies the fixed resolutions first and then
 * caps the result at the maxima in the inquiry data.
 */
#include "CQuorin.h"

#include "KzDrvState.h"

namespace classic {

const Device_Features CQuorinFeatures[] = {9, 17, 10, 11, 13, 26, 30, 16, 20, 29, 66, 70, 61, 0};

CQuorin::CQuorin() : CHelvaneFamily(CQuorinFeatures) {}

CQuorin::CQuorin(const Device_Features *features) : CHelvaneFamily(features) {}

CScanner *CQuorin::Create() { return new CQuorin; }

bool CQuorin::ApplyResolutionRule(bool canCompress) {
  tagScanParameter &n = NewScanParameter;
  const bool changed = FixedResolutionRule(n, blScaleImage, canCompress);
  const bool colour = n.ScanMode == 3 || n.ScanMode == 4;
  const unsigned at = colour ? 44 : 40;
  // Maxima are stored high byte first: 0x02, 0x58 gives 600. Modes 3 and 4 read theirs four bytes
  // further on.
  const uint16_t maxX = uint16_t(InquiryData[at] << 8 | InquiryData[at + 1]);
  const uint16_t maxY = uint16_t(InquiryData[at + 2] << 8 | InquiryData[at + 3]);
  // A maximum of 0 (not reported) limits nothing.
  if (maxX && maxY && (maxX < n.XRes || maxY < n.YRes)) {
    n.XRes = maxX;
    n.YRes = maxY;
    blScaleImage = 1;
  }
  // Reports the fixed rule's result only; the cap shows through blScaleImage.
  return changed;
}

}  // namespace classic
