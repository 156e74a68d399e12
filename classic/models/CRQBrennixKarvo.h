// Colour-transfer-type model of the CRQPevrel line with the larger OEM NVM record.
#ifndef CLASSIC_CRQBRENNIXKARVO_H
#define CLASSIC_CRQBRENNIXKARVO_H

#include "CRQPevrel.h"

namespace classic {

extern const Device_Features RQBrennixKarvoFeatures[];

class CRQBrennixKarvo : public CRQPevrel {
 public:
  CRQBrennixKarvo();
  static CScanner *Create();
};

}  // namespace classic

#endif
