// Sheet-feeder model scanning at 200, 300 or 600 dpi within the inquiry maxima; surplus pixels are cut on the left.
#ifndef CLASSIC_CQUORIN_H
#define CLASSIC_CQUORIN_H

#include "CHelvaneFamily.h"

namespace classic {

extern const Device_Features CQuorinFeatures[];

class CQuorin : public CHelvaneFamily {
 public:
  CQuorin();
  explicit CQuorin(const Device_Features *features);
  static CScanner *Create();

 protected:
  bool ApplyResolutionRule(bool canCompress) override;
  bool SurplusOnLeft() const override { return true; }
};

}  // namespace classic

#endif
