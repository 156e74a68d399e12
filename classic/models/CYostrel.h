// Colour-transfer-type model of the CPelgrath line scanning low resolutions at 300 x 200 dpi.
#ifndef CLASSIC_CYOSTREL_H
#define CLASSIC_CYOSTREL_H

#include "CPelgrath.h"

namespace classic {

extern const Device_Features YostrelFeatures[];

class CYostrel : public CPelgrath {
 public:
  CYostrel();
  explicit CYostrel(const Device_Features *features);
  static CScanner *Create();
};

}  // namespace classic

#endif
