// Line-difference duplex feeder of the CKestobi line with nearest scaling for enlarging scans; resolution map B.
#ifndef CLASSIC_CULBRANE_H
#define CLASSIC_CULBRANE_H

#include "CLineDifferenceModel.h"

namespace classic {

class CUlbrane : public CLineDifferenceModel {
 public:
  CUlbrane();
  static CScanner *Create();

  static const Device_Features Features[];
};

}  // namespace classic

#endif
