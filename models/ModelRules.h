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

// A model's rules: its resolution tables, then the options it sets by
// name, e.g. NormaliserRules{kStays, kSteps}.WithDeviceJpeg(0x5000004).
struct NormaliserRules {
  const uint16_t *stays;        // XRes values that stay, ended by 0
  const ResolutionStep *steps;  // in rising order; the last catches the rest (upTo 0xFFFF)
  bool jpegStep = false;        // the device may deliver JPEG (with the device-JPEG feature)
  uint32_t jpegColorMode = 0;   // its colour mode: 0x4000004 or 0x5000004
  bool roundDown = false;       // pixel count to the unit below instead of above
  bool surplusLeft = false;     // surplus pixels go to the left cut when ScanMethod is not 0
  bool irUvModes = false;       // IR and UV requests become colour scans
  bool unitFromApplication = false;  // the pixel unit comes from the application's mode
  // The resolution comes from the device's table of native pairs
  // (ChooseDynamicResolution); stays and steps are the rule without one.
  bool dynamicResolution = false;

  constexpr NormaliserRules WithDeviceJpeg(uint32_t colorMode) const {
    NormaliserRules r = *this;
    r.jpegStep = true;
    r.jpegColorMode = colorMode;
    return r;
  }
  constexpr NormaliserRules WithDynamicResolution() const {
    NormaliserRules r = *this;
    r.dynamicResolution = true;
    return r;
  }
  constexpr NormaliserRules WithRoundDown() const {
    NormaliserRules r = *this;
    r.roundDown = true;
    return r;
  }
  constexpr NormaliserRules WithSurplusLeft() const {
    NormaliserRules r = *this;
    r.surplusLeft = true;
    return r;
  }
  constexpr NormaliserRules WithIrUvModes() const {
    NormaliserRules r = *this;
    r.irUvModes = true;
    return r;
  }
  constexpr NormaliserRules WithUnitFromApplication() const {
    NormaliserRules r = *this;
    r.unitFromApplication = true;
    return r;
  }
};

// The values the duplex lines (CMorvex, CSorbinet, CJovanter and
// CLembrosk with their kin) set in their constructors and again in
// InitializeVariables.
void SetDuplexLineDefaults(CScanner &s);
// What the models that de-multiplex duplex data answer: flag 1 and the
// model's wDeMuxDuplex.
void DeMuxDuplexFromModel(const CScanner &s, unsigned char *flag, unsigned int *size);

// The normaliser rules of the IR/UV models (CPrundle, CLindorf).
extern const NormaliserRules kIRUVModelRules;

// The newest generation's resolution choice: maps the requested XRes and
// YRes of d onto a native pair of the resolution table the inquiry points
// to (the flatbed table of the extended ability table on a feeder-and-
// flatbed device scanning on the flatbed), within the minimum and maximum
// resolutions and the scale-up limit (s.blScaleUp); without a usable table,
// or when no pair fits, the fixed rule of rules.stays and rules.steps.
// Returns whether the resolution changed (the software then scales).
bool ChooseDynamicResolution(CScanner &s, SCANPARAMETER_UNION &d, const NormaliserRules &rules);

// The model normaliser: derives NewScanParameter from APScanParameter.
void RunModelNormaliser(CScanner &s, const NormaliserRules &rules);

// Image and background stage lists of the IR/UV models.
void BuildIRUVImageList(CScanner &s);
void BuildIRUVBackgroundList(CScanner &s, void *item);

// Builds dst[i] = src[t[i]] from a curve of shadow, highlight and low point
// with brightness and gamma.
void MakeSpecialGamma(const unsigned char *src, unsigned char *dst, float gamma, int brightness, int shadow,
                      int highlight, int lowpoint);

}  // namespace kz

#endif
