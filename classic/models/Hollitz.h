// Edge-compensating duplex feeder of the CKestobi line: resolution map B.
#ifndef CLASSIC_HOLLITZ_H
#define CLASSIC_HOLLITZ_H

#include "CKestobi.h"

namespace classic {

extern const Device_Features HollitzFeatures[];

class Hollitz : public CKestobi {
 public:
  Hollitz();
  static CScanner *Create();
};

}  // namespace classic

#endif
