// Line-difference duplex feeder of the CKestobi line with nearest scaling for enlarging scans and Y rates; resolution map B.
#ifndef CLASSIC_CNEVRASSO_H
#define CLASSIC_CNEVRASSO_H

#include "CLineDifferenceModel.h"

namespace classic {

class CNevrasso : public CLineDifferenceModel {
 public:
  CNevrasso();
  static CScanner *Create();

  static const Device_Features Features[];
};

}  // namespace classic

#endif
