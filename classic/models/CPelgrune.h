// Colour-transfer-type model of the CPelgrath line with flatbed edge correction.
#ifndef CLASSIC_CPELGRUNE_H
#define CLASSIC_CPELGRUNE_H

#include "CPelgrath.h"

namespace classic {

extern const Device_Features PelgruneFeatures[];

class CPelgrune : public CPelgrath {
 public:
  CPelgrune();
  explicit CPelgrune(const Device_Features *features);
  static CScanner *Create();
};

}  // namespace classic

#endif
