// Duplex model of the CBrovenka line with extended ability fields.
#ifndef CLASSIC_CVANTROSK_H
#define CLASSIC_CVANTROSK_H

#include "CBrovenka.h"

namespace classic {

extern const Device_Features VantroskFeatures[];

class CVantrosk : public CBrovenka {
 public:
  CVantrosk();
  static CScanner *Create();
};

}  // namespace classic

#endif
