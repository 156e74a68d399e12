// Sheet-feeder model scanning at 200, 300 or 600 dpi; a Width on the alignment still gets one more alignment unit.
#ifndef CLASSIC_CMORVEX_H
#define CLASSIC_CMORVEX_H

#include "CHelvaneFamily.h"

namespace classic {

extern const Device_Features CMorvexFeatures[];

class CMorvex : public CHelvaneFamily {
 public:
  CMorvex();
  explicit CMorvex(const Device_Features *features);
  static CScanner *Create();

 protected:
  bool ApplyResolutionRule(bool canCompress) override;
  bool RoundsUpAlways() const override { return true; }
};

}  // namespace classic

#endif
