// Colour-transfer-type model of the CPelgrune line.
#ifndef CLASSIC_CRIMBALD_H
#define CLASSIC_CRIMBALD_H

#include "CPelgrune.h"

namespace classic {

extern const Device_Features RimbaldFeatures[];

class CRimbald : public CPelgrune {
 public:
  CRimbald();
  explicit CRimbald(const Device_Features *features);
  static CScanner *Create();
};

}  // namespace classic

#endif
