// Pieces the model classes share: the model normaliser with its resolution
// steps, the IR/UV stage lists and the special gamma curve for colour
// drop-out.
#ifndef KZ_MODELRULES_H
#define KZ_MODELRULES_H

#include <stdint.h>

#include "CScanner.h"

namespace kz {

// One resolution step: a requested XRes up to upTo scans at x by y.
struct ResolutionStep {
  uint16_t upTo;
  uint16_t x;
  uint16_t y;
};

struct NormaliserRules {
  const uint16_t *stays;  // XRes values that stay, ended by 0
  const ResolutionStep *steps;  // in rising order; the last catches the rest (upTo 0xFFFF)
  bool jpegStep;          // the device may deliver JPEG (with feature 65)
  uint32_t jpegColorMode; // 0x4000004 or 0x5000004
  bool roundDown;         // pixel count to the unit below instead of above
  bool surplusLeft;       // surplus pixels go to the left cut when ScanMethod is not 0
  bool irUvModes;         // IR and UV requests become colour scans
  bool unitFromApplication;  // the pixel unit comes from the application's mode
};

// The model normaliser: derives NewScanParameter from APScanParameter.
void RunModelNormaliser(CScanner &s, const NormaliserRules &rules);

// Image and background stage lists of the IR/UV models.
void BuildIRUVImageList(CScanner &s);
void BuildIRUVBackgroundList(CScanner &s, void *item);

// Builds dst[i] = src[t[i]] from a curve of shadow, highlight and low point
// with brightness and gamma.
void MakeSpecialGamma(const unsigned char *src, unsigned char *dst, float gamma, int brightness, int shadow,
                      int highlight, int lowpoint);

// Feature list of the CMorvex line, shared by its look-alikes.
#define KZ_MORVEX_L_FEATURES 9, 8, 19, 12, 60, 10, 25, 29, 15, 61, 67, 64, 65, 28, 0

}  // namespace kz

#endif
