// Line-difference duplex feeder of the CKestobi line with the channel delays reversed and no side-edge compensation.
#ifndef CLASSIC_CJASTREL_H
#define CLASSIC_CJASTREL_H

#include "CLineDifferenceModel.h"

namespace classic {

class CJastrel : public CLineDifferenceModel {
 public:
  CJastrel();
  static CScanner *Create();

  static const Device_Features Features[];
};

}  // namespace classic

#endif
