// Common part of the small models whose devices scan 201 to 300 dpi at 200
// dpi (scaled back): the base parameter rules with that limit.
#ifndef CLASSIC_CTWOHUNDREDDPIMODEL_H
#define CLASSIC_CTWOHUNDREDDPIMODEL_H

#include "CScanner.h"

namespace classic {

class CTwoHundredDpiModel : public CScanner {
 public:
  explicit CTwoHundredDpiModel(const Device_Features *features);

 protected:
  // Rule R, or with strict the stricter rule RB: background lines for
  // every method, feature 31 alone for halftone, no feature 44 step, an
  // equal pixel count scales, no 600-dpi feeder length.
  void NormaliseTwoHundredDpi(bool strict);
};

}  // namespace classic

#endif
