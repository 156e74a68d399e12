// Line-difference duplex feeder of the CKestobi line; resolution map A.
#ifndef CLASSIC_CRENVOLGA_H
#define CLASSIC_CRENVOLGA_H

#include "CLineDifferenceModel.h"

namespace classic {

class CRenvolga : public CLineDifferenceModel {
 public:
  CRenvolga();
  static CScanner *Create();

  static const Device_Features Features[];
};

}  // namespace classic

#endif
