// Sheet-feeder model of the reference build: 300 dpi optical, lower requests scanned at 300 x 200, higher ones at 600 x 600.
#ifndef CLASSIC_CHELVANE_H
#define CLASSIC_CHELVANE_H

#include "CHelvaneFamily.h"

namespace classic {

extern const Device_Features CHelvaneFeatures[];

class CHelvane : public CHelvaneFamily {
 public:
  CHelvane();
  explicit CHelvane(const Device_Features *features);
  static CScanner *Create();

 protected:
  bool ApplyResolutionRule(bool canCompress) override;
};

}  // namespace classic

#endif
