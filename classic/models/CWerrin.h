// Colour-transfer-type model of the COrmelin line.
#ifndef CLASSIC_CWERRIN_H
#define CLASSIC_CWERRIN_H

#include "COrmelin.h"

namespace classic {

extern const Device_Features WerrinFeatures[];

class CWerrin : public COrmelin {
 public:
  CWerrin();
  static CScanner *Create();
};

}  // namespace classic

#endif
