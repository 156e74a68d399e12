// Edge-compensating duplex feeder of the CKestobi line.
#ifndef CLASSIC_CKESTOBIX_H
#define CLASSIC_CKESTOBIX_H

#include "CKestobi.h"

namespace classic {

extern const Device_Features KestobixFeatures[];

class CKestobix : public CKestobi {
 public:
  CKestobix();
  static CScanner *Create();
};

}  // namespace classic

#endif
